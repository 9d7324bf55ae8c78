'use strict';
// Trade view benchmark in Debian's Chromium against the loopback market fake
// (scripted bridge, the page served from src/):
//
//   node bench/page/trade-view-bench.js [--reps 3] [--frames 240]
//
// 1. Open a journal trade 30 days old (the chart is built at 1h), then switch
//    it to 1m: requests, candles and the time from the call to the first
//    painted frame with the candles.
// 2. Panning: a live chart holding 3,500 candles and the 1m trade chart,
//    panned by 3 bars every animation frame; per frame the time the engine
//    takes to paint it (render(): both canvases and the overlay hook) and the
//    interval between frames.
const { openPage } = require('../../tests/browser/lib/page-harness');
const { startFakeExchange } = require('../../tests/fakes/node/fake-exchange');

const arg = (name, def) => {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const REPS = arg('reps', 3);
const FRAMES = arg('frames', 240);

const q = (xs, p) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
const fmt = (ms) => ms.toFixed(ms < 10 ? 2 : 0) + ' ms';

async function main() {
  const market = await startFakeExchange({ listSymbols: false });
  const entry = Date.now() - 30 * 86400e3;
  // The journal's one trade, as a synchronisation leaves it. The back-end
  // answers it too: the journal's start may read the back-end after the page
  // was handed it, and must find it there as well.
  const trade = { id: 'T30', exchange: 'binance', pair: 'BTCUSDT', side: 'LONG', entryTime: entry, exitTime: entry + 3 * 3600e3,
    entryPrice: 40000, exitPrice: 40400, volume: 1000, pnl: 10, commission: 1, fills: [] };
  const app = await openPage({
    settings: { binance_futures_rest: market.url, bybit_rest: market.url },
    commands: { get_symbol_drawings: () => null, get_trades: () => [trade] },
  });
  await app.unlock();
  const page = app.page;
  await page.evaluate((tr) => {
    state.set('diary_trades', [tr]);
    window.__ready = () => new Promise((resolve) => {
      const look = () => {
        const td = TradeDetail;
        if (td.chart && td.candlesData.length && !document.getElementById('td-loading-overlay')) {
          requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
        } else requestAnimationFrame(look);
      };
      look();
    });
  }, trade);

  const klines = () => market.requests.filter((r) => r.path === '/fapi/v1/klines').length;
  const open = [], toMinute = [];
  for (let r = 0; r < REPS; r++) {
    market.requests.length = 0;
    const o = await page.evaluate(async () => {
      const t0 = performance.now();
      TradeDetail.open('T30');
      await window.__ready();
      return { ms: performance.now() - t0, candles: TradeDetail.candlesData.length };
    });
    o.requests = klines();
    open.push(o);
    market.requests.length = 0;
    const m = await page.evaluate(async () => {
      const t0 = performance.now();
      await TradeDetail.setTf('1m');
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return { ms: performance.now() - t0, candles: TradeDetail.candlesData.length };
    });
    m.requests = market.requests.filter((x) => x.path === '/fapi/v1/klines' && x.params.interval === '1m').length;
    toMinute.push(m);
  }

  // The 1m chart of that closed trade after a live kline of its symbol arrives: what stays under the trade.
  const afterLive = await page.evaluate(async (tr) => {
    const td = TradeDetail;
    const before = td.candlesData.length;
    const keep = BotFeed.currentTf;
    BotFeed.setTf('1m');
    const t0 = performance.now();
    td.updateRealtime({ symbol: 'BTCUSDT', time: Math.floor(Date.now() / 60000) * 60, open: 1, high: 1, low: 1, close: 1, volume: 1 });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const ms = performance.now() - t0;
    BotFeed.setTf(keep);
    const c = td.candlesData;
    const inTrade = c.filter((x) => x.time * 1000 >= tr.entryTime && x.time * 1000 <= tr.exitTime).length;
    return { before, after: c.length, inTrade, ms };
  }, { entryTime: entry, exitTime: entry + 3 * 3600e3 });

  // Panning the chart in TradeDetail.chart: each frame's view painted at once
  // (render()), so the chart's own frame finds nothing left to paint.
  const pan = (frames) => page.evaluate(async (n) => {
    const chart = TradeDetail.chart;
    const spent = [];
    const gaps = [];
    let last = performance.now();
    chart.viewport.offset = 0;
    for (let i = 0; i < n; i++) {
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      gaps.push(now - last);
      last = now;
      chart.viewport.offset += 3;
      chart.clampOffset();
      chart.calculatePriceRange();
      const t = performance.now();
      chart.render();
      spent.push(performance.now() - t);
    }
    return { spent, gaps, candles: chart.candles.length };
  }, frames);

  const minuteChart = await pan(FRAMES);
  await page.evaluate(async () => {
    TradeDetail.openLiveSymbol('ETHUSDT');
    await window.__ready();
    const base = TradeDetail.candlesData[0].time;
    const extra = [];
    for (let k = 2500; k > 0; k--) {
      const t = base - k * 3600;
      extra.push({ time: t, open: 2000, high: 2010 + (k % 7), low: 1990 - (k % 5), close: 2000 + (k % 11), volume: 1000 + k, oi: 0 });
    }
    const all = extra.concat(TradeDetail.candlesData).slice(-3500);
    TradeDetail.chart.setData(all);
  });
  const live = await pan(FRAMES);

  console.log('open 30-day-old trade at 1h: ' + open.map((o) => `${fmt(o.ms)} (${o.requests} kline requests, ${o.candles} candles)`).join('; '));
  console.log(`a live 1m kline on that chart: ${afterLive.before} → ${afterLive.after} candles, ${afterLive.inTrade} within the trade, ${fmt(afterLive.ms)} to the next frames`);
  console.log('switch it to 1m:            ' + toMinute.map((o) => `${fmt(o.ms)} (${o.requests} kline requests, ${o.candles} candles)`).join('; '));
  for (const [name, r] of [['pan 1m trade chart', minuteChart], ['pan live chart', live]]) {
    console.log(`${name} (${r.candles} candles, ${r.spent.length} frames painted): paint median ${fmt(q(r.spent, 0.5))}, p95 ${fmt(q(r.spent, 0.95))}, max ${fmt(Math.max(...r.spent))}; `
      + `frame interval median ${fmt(q(r.gaps, 0.5))}, p95 ${fmt(q(r.gaps, 0.95))}`);
  }
  if (app.pageErrors.length) console.log('page errors:', app.pageErrors);
  await app.close();
  await market.close();
}

main().catch((e) => { console.error(e); process.exit(1); });
