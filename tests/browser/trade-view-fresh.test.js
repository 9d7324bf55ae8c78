'use strict';
// The trade view's canvases against a fresh paint, through the real back-end
// with the exchanges pointed at a loopback fake: a live chart back from a
// hidden window, the funding countdown on a chart of another timeframe than
// the screener's, and the grid's cells after Ctrl+Z with the pointer off the
// grid. Stale means the canvas differs from what painting it afresh gives.
const test = require('node:test');
const assert = require('node:assert/strict');
const { tradeViewSetup, controlVisibility, TESTHOST_MISSING } = require('./lib/trade-view-setup');
const { fileBrowser } = require('./lib/file-browser');
const { until } = require('../kit/until');

const browser = fileBrowser();
const MIN = 60e3;

const env = tradeViewSetup(browser);
const openCase = env.openCase;

const chartReady = (page) => page.waitForFunction(() => {
  const td = window.TradeDetail;
  return td.chart && !td.chart.isDestroyed && td.candlesData.length > 0 && !document.getElementById('td-loading-overlay');
});
const frames = (page, n = 3) => page.evaluate((k) => new Promise((r) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : r());
  step(k);
}), n);

// ETHUSDT's live chart on one-minute candles, loaded: the time of its last candle.
async function openLiveMinutes(page) {
  await page.evaluate(() => TradeDetail.openLiveSymbol('ETHUSDT'));
  await chartReady(page);
  await page.evaluate(() => TradeDetail.setTf('1m'));
  await page.waitForFunction(() => TradeDetail.candlesData.length > 1
    && TradeDetail.candlesData[1].time - TradeDetail.candlesData[0].time === 60 && !document.getElementById('td-loading-overlay'));
  return page.evaluate(() => TradeDetail.candlesData.at(-1).time);
}

// The upper canvas of `chart` (a page expression) as painted now, then after
// painting it afresh: the count of pixels that differ in the box (all when omitted).
const topAgainstFresh = (page, chartExpr, box) => page.evaluate(([expr, b]) => {
  const chart = eval(expr); // eslint-disable-line no-eval
  const cv = chart.topCanvas;
  const r = b || { x: 0, y: 0, w: cv.width, h: cv.height };
  const ctx = cv.getContext('2d');
  const before = ctx.getImageData(r.x, r.y, r.w, r.h).data;
  chart.requestPaint();
  chart.render();
  const after = ctx.getImageData(r.x, r.y, r.w, r.h).data;
  let differ = 0;
  for (let i = 0; i < before.length; i += 4) {
    if (before[i] !== after[i] || before[i + 1] !== after[i + 1] || before[i + 2] !== after[i + 2] || before[i + 3] !== after[i + 3]) differ++;
  }
  return differ;
}, [chartExpr, box || null]);

test('a live chart back from a hidden window shows what a freshly loaded chart shows', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const { page, errors } = await openCase(t);
  const setHidden = await controlVisibility(page);
  env.lag = 10 * MIN;
  const before = await openLiveMinutes(page);

  await setHidden(true);
  env.lag = 0; // ten minutes pass while the window is hidden
  await setHidden(false);
  const now = Math.floor(Date.now() / MIN) * 60;
  await page.waitForFunction((t0) => TradeDetail.candlesData.at(-1).time >= t0, now, { timeout: 15000 });
  const seen = await page.evaluate(async (oldLast) => {
    const live = TradeDetail.chart;
    const c = TradeDetail.candlesData;
    let holes = 0;
    for (let i = 1; i < c.length; i++) if (c[i].time - c[i - 1].time !== 60) holes++;
    // A chart built afresh on the same size, loaded now, with the live chart's view.
    const box = live.mainCanvas.parentElement.getBoundingClientRect();
    const holder = document.createElement('div');
    holder.style.cssText = `position:fixed;left:0;top:0;width:${box.width}px;height:${box.height}px;visibility:hidden`;
    const a = document.createElement('canvas'), b = document.createElement('canvas');
    for (const cv of [a, b]) cv.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%';
    holder.append(a, b);
    document.body.append(holder);
    const fresh = new ChartEngine(a, b);
    fresh.setTheme(live.theme);
    fresh.timeAxisLeft = live.timeAxisLeft; // the trade view's room for its drawing toolbar
    fresh.onDrawOverlay = () => {}; // its legend on the upper canvas, as the live chart's
    fresh.resize();
    const trade = TradeDetail.currentTrade;
    fresh.setData(await TradeDetail.fetchCandles(trade.pair, '1m', trade.entryTime, trade.exitTime));
    fresh.viewport.barSpacing = live.viewport.barSpacing;
    fresh.viewport.offset = live.viewport.offset;
    fresh.calculatePriceRange();
    live.requestPaint(); live.render(); fresh.render();
    // The plot up to three bars before the newest (the running bar may move meanwhile).
    const L = live.layoutDims();
    const w = Math.floor(live.indexToX(live.candles.length - 4)), h = Math.floor(L.priceAreaHeight);
    const p = live.ctx.getImageData(0, 0, w, h).data, q = fresh.ctx.getImageData(0, 0, w, h).data;
    let differ = 0, firstAt = null;
    for (let i = 0; i < p.length; i += 4) {
      if (p[i] !== q[i] || p[i + 1] !== q[i + 1] || p[i + 2] !== q[i + 2]) { differ++; if (!firstAt) firstAt = [(i / 4) % w, Math.floor(i / 4 / w)]; }
    }
    window.__freshInfo = { firstAt, live: [live.viewport.priceMin, live.viewport.priceMax, live.candles.length], fresh: [fresh.viewport.priceMin, fresh.viewport.priceMax, fresh.candles.length] };
    fresh.destroy();
    holder.remove();
    return { holes, differ, added: c.at(-1).time - oldLast, w, h };
  }, before);
  assert.equal(seen.holes, 0, 'one candle a minute, none missing');
  assert.ok(seen.added >= 9 * 60, `the missed minutes came in (${seen.added / 60})`);
  assert.ok(seen.w > 100 && seen.h > 100);
  assert.equal(seen.differ, 0, 'the chart is what a fresh load paints: ' + JSON.stringify(await page.evaluate(() => window.__freshInfo)));
  assert.deepEqual(errors, []);
});

test('a live candle more than one step after the chart\'s last one loads the missed candles before it is drawn', { skip: TESTHOST_MISSING, timeout: 120000 }, async (t) => {
  const { page, errors } = await openCase(t);
  // The screener streams the chart's timeframe.
  await page.evaluate(() => BotFeed.setTf('1m'));
  env.lag = 6 * MIN;
  const before = await openLiveMinutes(page);
  // The feed missed six minutes; its next candle is the one open now.
  env.lag = 0;
  const now = Math.floor(Date.now() / MIN) * 60;
  const close = env.market.price('ETHUSDT', now * 1000);
  await page.evaluate((k) => TradeDetail.updateRealtime(k), { symbol: 'ETHUSDT', time: now, open: close, high: close, low: close, close, volume: 1 });
  await page.waitForFunction((t0) => TradeDetail.chart.candles.at(-1).time >= t0, now, { timeout: 15000 });
  const tail = await page.evaluate((t0) => TradeDetail.chart.candles.filter((c) => c.time >= t0).map((c) => [c.time, c.close]), before);
  assert.ok(tail.every(([time], i) => !i || time - tail[i - 1][0] === 60), 'no hole: ' + JSON.stringify(tail.map(([time]) => time - before)));
  assert.ok(tail.length >= 6, String(tail.length));
  assert.deepEqual(tail.slice(1, -1).map(([, c]) => c), tail.slice(1, -1).map(([time]) => env.market.price('ETHUSDT', time * 1000)));
  assert.deepEqual(errors, []);
});

test('the funding countdown ticks and leaves with its funding on a chart of another timeframe', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const { page, errors } = await openCase(t);
  env.lag = 0;
  const eth = env.market.market.coins.find((c) => c.symbol === 'ETHUSDT'); // funding 0.75 %
  eth.nextFundingTime = Date.now() + 10 * MIN;
  t.after(() => { eth.nextFundingTime = null; });
  await page.evaluate(() => BotFeed.setTf('1h'));
  await page.evaluate(() => TradeDetail.openLiveSymbol('ETHUSDT'));
  await chartReady(page);
  await page.evaluate(() => TradeDetail.setTf('4h')); // not the screener's: no live candle reaches it
  await page.waitForFunction(() => TradeDetail.candlesData.length > 1
    && TradeDetail.candlesData[1].time - TradeDetail.candlesData[0].time === 14400 && !document.getElementById('td-loading-overlay'));
  await page.waitForFunction(() => TradeDetail.upcomingFunding !== null);
  await page.mouse.move(5, 5);
  await frames(page);
  // The countdown's text stands 70 px from the right edge, above the line.
  // Its box is taken anew at each look from where the line stands then: a
  // layout that settles late or a line that moves does not leave the look on
  // an empty box. A checksum of its pixels keeps a failure message short.
  const grab = () => page.evaluate(() => {
    const c = TradeDetail.chart;
    const f = TradeDetail.upcomingFunding;
    if (!f) return null;
    const y = Math.round(c.priceToY(f.price));
    const b = { x: c.width - 160, y: Math.max(0, y - 40), w: 100, h: 40 };
    const d = c.topCanvas.getContext('2d').getImageData(b.x, b.y, b.w, b.h).data;
    let h = 0;
    for (let i = 0; i < d.length; i++) h = (h * 31 + d[i]) >>> 0;
    return { box: b, sum: h, shows: f.price };
  });
  // A look at a line that moved since starts the comparison again there.
  let base = await grab(), last = base;
  const ticks = async () => {
    last = await grab();
    if (!base || !last || last.shows !== base.shows) { base = last; return false; }
    return last.sum !== base.sum;
  };
  await until('the countdown to move on by itself', ticks, 30000)
    .catch((e) => { throw new Error(e.message + ': ' + JSON.stringify({ base, last })); });
  // A fresh paint reads the clock anew: one made after a second turned and
  // before the countdown's tick repainted shows the next second. A canvas the
  // tick keeps up with matches one of the next tries; a stale one none.
  let differ;
  const end = Date.now() + 30000; // a loaded machine's ticks come late: it ends at the first match
  while ((differ = await topAgainstFresh(page, 'TradeDetail.chart')) !== 0 && Date.now() < end) await frames(page);
  assert.equal(differ, 0, 'the upper canvas is what a fresh paint gives');

  // The funding passes: line, rate and countdown go; the next funding is asked for.
  // 20 s ahead: the refresh and the checks before the funding passes fit a busy machine.
  const soon = Date.now() + 20000;
  eth.nextFundingTime = soon;
  await page.evaluate(() => TradeDetail.renderInfo()); // the metrics load the funding again
  await page.waitForFunction((at) => TradeDetail.nextFundingTime === at, soon);
  // The line stands at the mark price the refresh answered (the fake's 3000)
  // moved by the rate (0.75 %), and the countdown's next ticks keep it there
  // (no live candle reaches this chart to move it).
  const [tick, readAt] = await page.evaluate(() => [TradeDetail.upcomingFunding, Date.now()]);
  assert.notEqual(tick, null);
  assert.ok(Math.abs(tick.price - 3022.5) < 1e-6, `the line at ${tick.price}`);
  await page.waitForFunction((t0) => Date.now() > t0 + 2500, readAt); // two ticks of the countdown and more
  const later = await page.evaluate(() => TradeDetail.upcomingFunding);
  assert.ok(later && Math.abs(later.price - 3022.5) < 1e-6, `the line moved to ${later && later.price}`);
  env.market.requests.length = 0;
  eth.nextFundingTime = soon + 8 * 60 * MIN; // what the exchange answers once it has passed
  await page.waitForFunction(() => TradeDetail.upcomingFunding === null, null, { timeout: soon - Date.now() + 20000 });
  await frames(page);
  assert.equal(await topAgainstFresh(page, 'TradeDetail.chart'), 0, 'nothing of the passed funding stays on the canvas');
  await page.waitForFunction(() => TradeDetail.nextFundingTime > Date.now() + 60 * 60e3, null, { timeout: 30000 });
  assert.ok(env.market.requests.some((r) => r.path === '/fapi/v1/premiumIndex'));
  assert.deepEqual(errors, []);
});

test('Ctrl+Z with the pointer off the grid repaints every cell', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const { page, errors } = await openCase(t);
  env.lag = 0;
  await page.evaluate(() => TradeDetail.openLiveSymbol('SOLUSDT'));
  await chartReady(page);
  await page.click('#td-multichart-btn');
  await page.click('#td-multichart-menu .td-mc-apply');
  await page.waitForFunction(() => Object.keys(TradeDetail.multiCharts).length === 4
    && Object.values(TradeDetail.multiCharts).every((c) => c.candles.length > 0));
  // A level drawn with the mouse on the active cell.
  const at = await page.evaluate(() => {
    const r = TradeDetail.multiCharts[TradeDetail.activeMultiTf].mainCanvas.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 3 };
  });
  await page.hover('#td-vtoolbar');
  await page.click('#td-vtoolbar .td-tool-btn[data-tool="level"]');
  await page.mouse.click(at.x, at.y);
  await page.waitForFunction(() => DiaryDraw.drawings.length === 1);
  await page.mouse.move(at.x, at.y + 80);
  await page.mouse.move(5, 5); // off the grid
  await frames(page);
  await page.keyboard.press('Control+KeyZ');
  await page.waitForFunction(() => DiaryDraw.drawings.length === 0);
  await frames(page, 4);
  const tfs = await page.evaluate(() => Object.keys(TradeDetail.multiCharts));
  for (const tf of tfs) {
    assert.equal(await topAgainstFresh(page, `TradeDetail.multiCharts['${tf}']`), 0, `the ${tf} cell shows no undone level`);
  }
  assert.deepEqual(errors, []);
});
