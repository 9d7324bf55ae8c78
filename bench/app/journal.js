'use strict';
// The journal at 300, 10,000 and 50,000 trades in the real window under a
// private Xvfb with openbox, on a real diary.db (bench/page/journal-scale.js):
// the first show after a restart of the program, each calendar mode, the last
// full year's list, a star in it, a scroll, and a sync that brings one new
// trade from the fake Binance account. Times are the page's, from the action
// to the next frame (bench/page/journal-steps.js).
//   node bench/app/journal.js [--sizes 300,10000,50000] [--binary PATH[,PATH]]   (after building pellomar-smoke)
const fs = require('fs');
const os = require('os');
const path = require('path');
const { startDesktop, makeHome } = require('../../tests/smoke/lib/desktop');
const { startFakeExchange } = require('../../tests/fakes/node/fake-exchange');
const { startControl, startSessionBus, probeAnswer } = require('./window_run');
const { runApp, SMOKE } = require('../../tests/smoke/lib/desktop');
const { makeTrades, writeDb, binanceHistory } = require('../page/journal-scale');

const opt = (name, def) => { const i = process.argv.indexOf('--' + name); return i > 0 ? process.argv[i + 1] : def; };
const SIZES = opt('sizes', '300,10000,50000').split(',').map(Number);
const BINARIES = opt('binary', SMOKE).split(',');
const STEPS = fs.readFileSync(path.join(__dirname, '../page/journal-steps.js'), 'utf8');
const PROBE = fs.readFileSync(path.join(__dirname, 'journal_probe.js'), 'utf8');
const ms = (v) => (v >= 1000 ? (v / 1000).toFixed(2) + ' s' : v.toFixed(0) + ' ms');

(async () => {
  const desk = await startDesktop();
  const bus = await startSessionBus();
  let done;
  const ctl = await startControl(async (step, body) => { if (step === 'done') done(body); return null; });
  const rows = [];
  const now = Date.now() - Date.now() % 3600000;
  try {
    for (const n of SIZES) {
      for (const binary of BINARIES) {
        const trades = makeTrades(n, now);
        const fake = await startFakeExchange();
        const { history, recent } = binanceHistory(trades, now);
        Object.assign(fake.history, history);
        const home = makeHome({ binance_futures_rest: fake.url });
        const run = async (phase) => {
          const file = path.join(os.tmpdir(), `journal-probe-${process.pid}.js`);
          fs.writeFileSync(file, STEPS + '\n' + PROBE.replace(/__CONTROL__/g, ctl.url).replace(/'__PHASE__'/g, `'${phase}'`)
            .replace(/'__TOTAL__'/g, `'${n}'`));
          const reported = new Promise((r) => { done = r; });
          const app = runApp(desk, home, { probe: file, binary, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
          const late = setTimeout(() => console.error(`${phase} still running; the program said:\n${app.output()}`), 120000);
          try {
            return await probeAnswer(app, reported);
          } finally {
            clearTimeout(late);
          }
        };
        try {
          await run('create');
          writeDb(path.join(home.dataDir, 'diary.db'), trades);
          const fill = await run('fill');
          const before = fake.requests.length;
          const r = await run('measure');
          rows.push(Object.assign({ n, binary, recent, cached: fill.cached, requests: fake.requests.length - before }, r));
          console.error(`done ${n} on ${binary}`);
        } finally {
          await fake.close();
          home.remove();
        }
      }
    }
  } finally {
    await ctl.close();
    bus.stop();
    await desk.stop();
  }
  console.log('| trades | build | after restart | week | month | quarter | year | day | year list (rows drawn) | star | scroll | back | sync (re-read + new): answer + reload | longest frame gap in sync |');
  console.log('| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |');
  for (const r of rows) {
    const m = r.modes;
    console.log(`| ${r.n} | ${path.relative(process.cwd(), r.binary)} | ${ms(r.restartShow)} | ${ms(m.week)} | ${ms(m.month)} | ` +
      `${ms(m.quarter)} | ${ms(m.year)} | ${ms(m.day)} | ${ms(r.year.open)} (${r.year.rows} of ${r.year.count}) | ` +
      `${ms(r.year.star)} | ${ms(r.year.scroll)} | ${ms(r.year.back)} | ${ms(r.sync.total)} (${r.recent} + 1): ` +
      `${ms(r.sync.answer)} + ${ms(r.sync.reload)} | ${ms(r.sync.longestFrameGap)} |`);
  }
  for (const n of SIZES) {
    const same = rows.filter((r) => r.n === n);
    for (const r of same.slice(1)) {
      console.log(`${n} trades: figures of ${path.relative(process.cwd(), r.binary)} against ${path.relative(process.cwd(), same[0].binary)}: ` +
        (JSON.stringify(r.figures) === JSON.stringify(same[0].figures) ? 'equal' : 'DIFFER') +
        `; the year's list ${JSON.stringify(r.year.list) === JSON.stringify(same[0].year.list) ? 'equal' : 'DIFFER'}`);
    }
  }
})().catch((e) => { console.error(e); process.exit(1); });
