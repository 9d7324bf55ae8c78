'use strict';
// What the live screener holds on to, in Debian's Chromium: the whole page
// (scripted bridge, loopback fake exchange), 30 coins, 20 on the grid; rounds
// of 100 "bot_kline_update" events and a momentum signal (the grid rebuilt),
// and every --check rounds, after two forced garbage collections: the JS heap,
// the DOM counters (nodes, listeners), the page's elements and canvases, the
// number of canvas text measurements the round made, and a heap snapshot's
// objects by name against the previous check (the names that grew most).
//
//   node bench/page/screener-retained.js [--rounds 150] [--check 50] [--signals 1]
const { openPage } = require('../../tests/browser/lib/page-harness');
const { startFakeExchange } = require('../../tests/fakes/node/fake-exchange');

const arg = (name, def) => {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const ROUNDS = arg('rounds', 150);
const CHECK = arg('check', 50);
const SIGNALS = arg('signals', 1);

function coins(n) {
  return Array.from({ length: n }, (_, i) => ({ symbol: 'C' + String(i).padStart(2, '0') + 'USDT', price: 1 + i * 3.7,
    quoteVolume: 1e9 - i * 1e6, fundingRate: 0.0001, nextFundingTime: null }));
}

// A heap snapshot's objects, closures, arrays and native objects by name: { name: { n, size } }.
async function snapshotCounts(cdp) {
  const chunks = [];
  const on = ({ chunk }) => chunks.push(chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', on);
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  cdp.off('HeapProfiler.addHeapSnapshotChunk', on);
  const snap = JSON.parse(chunks.join(''));
  const f = snap.snapshot.meta.node_fields, types = snap.snapshot.meta.node_types[0];
  const n = f.length, ti = f.indexOf('type'), ni = f.indexOf('name'), si = f.indexOf('self_size');
  const counts = {};
  for (let i = 0; i < snap.nodes.length; i += n) {
    const type = types[snap.nodes[i + ti]];
    if (!['object', 'closure', 'array', 'native'].includes(type)) continue;
    const name = (type === 'object' || type === 'native' ? '' : type + ' ') + snap.strings[snap.nodes[i + ni]].slice(0, 60);
    const c = counts[name] || (counts[name] = { n: 0, size: 0 });
    c.n++;
    c.size += snap.nodes[i + si];
  }
  return counts;
}

async function main() {
  const fake = await startFakeExchange();
  fake.market.coins = coins(30);
  const symbols = fake.market.coins.map((c) => c.symbol);
  const app = await openPage({
    settings: { binance_futures_rest: fake.url, bybit_rest: fake.url },
    commands: { get_top_coins: () => symbols, set_screener_tf: () => null, get_symbol_drawings: () => '[]' },
    viewport: { width: 1600, height: 1000 },
    storage: { sound_enabled: 'false', push_enabled: 'false' },
  });
  const { page } = app;
  await app.unlock();
  await page.click('.nav-item[data-section="bot"]');
  await page.waitForFunction(() => {
    const c = Object.values(BotFeed.charts);
    return !BotFeed.isLoadingGrid && c.length === 20 && c.every((e) => e.chart.candles.length > 0);
  }, null, { timeout: 60000 });
  await page.waitForFunction(() => Object.keys(BotFeed.dailyOpenMap).length > 0 && !BotFeed.statsLoading, null, { timeout: 60000 });
  await page.evaluate(() => {
    window.__measured = 0;
    const proto = CanvasRenderingContext2D.prototype;
    const measure = proto.measureText;
    proto.measureText = function (t) { window.__measured++; return measure.call(this, t); };
  });
  const cdp = await app.context.newCDPSession(page);
  await cdp.send('HeapProfiler.enable');
  const check = async (label) => {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = await cdp.send('Runtime.getHeapUsage');
    const dom = await cdp.send('Memory.getDOMCounters');
    const shown = await page.evaluate(() => ({ elements: document.getElementsByTagName('*').length,
      canvases: document.getElementsByTagName('canvas').length, measured: window.__measured }));
    console.log(`${label}: JS heap ${(heap.usedSize / 1e6).toFixed(2)} MB, DOM nodes ${dom.nodes}, listeners ${dom.jsEventListeners},` +
      ` elements ${shown.elements}, canvases ${shown.canvases}, texts measured so far ${shown.measured}`);
    return snapshotCounts(cdp);
  };
  let prev = await check('start');
  const fed = await page.evaluate(() => BotFeed.allCoins.slice(0, 30));
  for (let r = 1; r <= ROUNDS; r++) {
    await page.evaluate((list) => {
      for (let k = 0; k < 100; k++) {
        const s = list[k % list.length];
        const c = BotFeed.candleCache[s] && BotFeed.candleCache[s].slice(-1)[0];
        if (c) window.__pellomarEmit('bot_kline_update', { symbol: s, time: c.time, open: c.open, high: c.high, low: c.low, close: c.open * (1 + Math.sin(k) * 0.002), volume: 1 });
      }
    }, fed);
    if (SIGNALS) await app.emit('bot_signal_triggered', { symbol: fed[r % fed.length], kind: 'momentum', text: 'bench' });
    await new Promise((res) => setTimeout(res, 300));
    await page.waitForFunction(() => !BotFeed.isLoadingGrid, null, { timeout: 60000 });
    if (r % CHECK) continue;
    const now = await check('round ' + r);
    const grew = Object.entries(now).map(([k, v]) => [k, v.n - ((prev[k] || {}).n || 0), v.size - ((prev[k] || {}).size || 0)])
      .filter((d) => d[2] > 0).sort((a, b) => b[2] - a[2]).slice(0, 8);
    console.log('  grew most since the last check: ' + grew.map(([k, n, b]) => `${k} ${n >= 0 ? '+' : ''}${n} (+${b} B)`).join(' | '));
    prev = now;
  }
  await app.close();
  await fake.close();
}

main().catch((e) => { console.error(e); process.exit(1); });
