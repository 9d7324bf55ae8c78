'use strict';
// The journal at 300, 10,000 and 50,000 trades through the real back-end (the
// loopback test host on a real diary.db) and the page in Debian's Chromium:
// the first show (no cache), the first show after a restart (the page loaded
// again on the same store), each calendar mode, the last full year's list, a
// star in it, a scroll, and a sync that brings one new trade from the fake
// Binance account. Every time is from the action to the next frame.
//
//   node bench/page/journal-bench.js [--sizes 300,10000,50000] [--host PATH[,PATH]]
//
// --host: test-host builds to run side by side (default build/pellomar-testhost);
// each row names its build. The figures (tiles, year and month tiles) of the
// builds are compared and the differences printed.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { startTestHost, openUnlockedPage } = require('../../tests/browser/lib/testhost');
const { launchBrowser } = require('../../tests/browser/lib/chromium');
const { startFakeExchange } = require('../../tests/fakes/node/fake-exchange');
const { makeTrades, writeDb, binanceHistory } = require('./journal-scale');

const opt = (name, def) => { const i = process.argv.indexOf('--' + name); return i > 0 ? process.argv[i + 1] : def; };
const SIZES = opt('sizes', '300,10000,50000').split(',').map(Number);
const HOSTS = opt('host', process.env.PELLOMAR_TESTHOST || path.resolve(__dirname, '../../build/pellomar-testhost')).split(',');
const STEPS = fs.readFileSync(path.join(__dirname, 'journal-steps.js'), 'utf8');

// A fresh context per run, its browser given by the caller: the context is
// the browser profile, so "a restart" is the page loaded again in it.
const contextBrowser = (b) => ({ newContext: (t, o) => b.newContext(o) });

async function runOne(browser, host, n, now) {
  const trades = makeTrades(n, now);
  const fake = await startFakeExchange();
  const { history, recent } = binanceHistory(trades, now);
  Object.assign(fake.history, history);
  // The host's start makes the schema; the journal is then written in beside it.
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-journal-bench-'));
  const dataDir = path.join(root, 'data');
  fs.mkdirSync(dataDir, { mode: 0o700 });
  const h = await startTestHost({ binary: host, dataDir, settings: { binance_futures_rest: fake.url } });
  const dbPath = path.join(dataDir, 'diary.db');
  writeDb(dbPath, trades);
  const dbBytes = fs.statSync(dbPath).size + (fs.existsSync(dbPath + '-wal') ? fs.statSync(dbPath + '-wal').size : 0);
  const out = { n, dbBytes, recent };
  const { page, errors, unlock } = await openUnlockedPage(h.url, { browser: contextBrowser(browser), unlock: false,
    viewport: { width: 1400, height: 900 },
    prepare: async (p) => {
      await p.addInitScript(STEPS);
      await p.addInitScript(() => {
        if (!localStorage.getItem('orbanex')) {
          localStorage.setItem('orbanex', JSON.stringify({ app_settings: { activeExchange: 'binance', autoSync: false } }));
        }
      });
    } });
  try {
    await unlock(true);
    await page.evaluate(() => window.PellomarShell.invoke('save_exchange_keys',
      { exchange: 'binance', apiKey: 'AK', apiSecret: 'SK', passphrase: null }));
    out.firstShow = await page.evaluate((total) => JournalSteps.show(total), n);
    // The cache must be written before the page goes (a store may finish late).
    await page.waitForTimeout(1000);
    out.cached = await page.evaluate(() => JournalSteps.stored());
    await page.reload();
    await unlock(false);
    out.restartShow = await page.evaluate((total) => JournalSteps.show(total), n);
    out.modes = await page.evaluate(() => JournalSteps.modes());
    out.figures = await page.evaluate(() => JournalSteps.figures());
    out.year = await page.evaluate(() => JournalSteps.yearList());
    const before = fake.requests.length;
    out.sync = await page.evaluate(() => JournalSteps.sync());
    out.syncRequests = fake.requests.length - before;
    out.errors = errors.slice();
    out.stored = require('child_process').execFileSync('sqlite3', [dbPath, 'SELECT count(*) FROM trades']).toString().trim();
  } finally {
    await page.context().close();
    await h.stop();
    await fake.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
  return out;
}

const ms = (v) => (v >= 1000 ? (v / 1000).toFixed(2) + ' s' : v.toFixed(0) + ' ms');

(async () => {
  const browser = await launchBrowser();
  const results = [];
  try {
    // One journal per size for every build: its times are those of this hour.
    const now = Date.now() - Date.now() % 3600000;
    for (const n of SIZES) {
      for (const host of HOSTS) {
        const r = await runOne(browser, host, n, now);
        r.host = host;
        results.push(r);
        console.error(`done ${n} on ${host}`);
      }
    }
  } finally {
    await browser.close();
  }
  const name = (h) => path.relative(process.cwd(), h);
  console.log('| trades | build | diary.db | first show | after restart | week | month | quarter | year | day | year list (rows drawn) | star | scroll | back | sync (re-read + new): answer + reload | longest frame gap in sync |');
  console.log('| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |');
  for (const r of results) {
    const m = r.modes;
    console.log(`| ${r.n} | ${name(r.host)} | ${(r.dbBytes / 1e6).toFixed(1)} MB | ${ms(r.firstShow)} | ${ms(r.restartShow)} | ` +
      `${ms(m.week)} | ${ms(m.month)} | ${ms(m.quarter)} | ${ms(m.year)} | ${ms(m.day)} | ` +
      `${ms(r.year.open)} (${r.year.rows} of ${r.year.count}) | ${ms(r.year.star)} | ${ms(r.year.scroll)} | ${ms(r.year.back)} | ` +
      `${ms(r.sync.total)} (${r.recent} + 1, ${r.syncRequests} requests): ${ms(r.sync.answer)} + ${ms(r.sync.reload)} | ${ms(r.sync.longestFrameGap)} |`);
    if (r.errors.length) {
      console.log('page errors:', r.errors.join('\n'));
      process.exitCode = 1;
    }
  }
  for (const n of SIZES) {
    const same = results.filter((r) => r.n === n);
    console.log(`\n${n} trades, tiles: ${same[0].figures.tiles.join(' · ')}; after the sync: ${same[0].sync.tiles.join(' · ')} (the database holds ${same[0].stored})`);
    for (const r of same.slice(1)) {
      const a = JSON.stringify(same[0].figures);
      const b = JSON.stringify(r.figures);
      console.log(`  ${name(r.host)} against ${name(same[0].host)}: figures ${a === b ? 'equal' : 'DIFFER'}` +
        `, the year's list ${JSON.stringify(same[0].year.list) === JSON.stringify(r.year.list) ? 'equal' : 'DIFFER'}` +
        `, after the sync ${JSON.stringify(same[0].sync.tiles) === JSON.stringify(r.sync.tiles) ? 'equal' : 'DIFFER'}`);
      if (a !== b) console.log('   ', a, '\n   ', b);
    }
  }
})().catch((e) => { console.error(e); process.exit(1); });
