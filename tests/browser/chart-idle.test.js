'use strict';
// A chart left alone costs nothing: the page through the real back-end (the
// loopback test host) with the exchanges' REST on a loopback fake; once a
// journal trade's large chart has settled, nobody asks for animation frames
// and no canvas is cleared, and a chart whose candle countdown runs repaints
// its price-axis column at most once a second for it, nothing more.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, TESTHOST_MISSING } = require('./lib/testhost');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');
const { until, WAIT_MS } = require('../kit/until');

const browser = fileBrowser();

const H = 3600e3;

// Counts, from now on, the page's requests for animation frames, the
// clearing of canvases, the whole paints of the trade chart's lower canvas
// and the paints of its price-axis column alone. The painter starts a whole
// paint by filling the whole canvas and a column paint by filling the column
// above the time axis: the canvas calls tell them apart.
function startCounting() {
  const n = (window.__idle = { frames: 0, clears: 0, paints: 0, columns: 0 });
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => { n.frames++; return raf(fn); };
  const proto = CanvasRenderingContext2D.prototype;
  const clear = proto.clearRect;
  proto.clearRect = function (...a) { n.clears++; return clear.apply(this, a); };
  const fill = proto.fillRect;
  proto.fillRect = function (x, y, w, h) {
    const c = window.TradeDetail && TradeDetail.chart;
    if (c && this.canvas === c.mainCanvas && y === 0) {
      const d = c.layoutDims();
      if (x === 0 && w === c.width && h === c.height) n.paints++;
      else if (x === d.chartWidth && h === d.fullChartHeight) n.columns++;
    }
    return fill.call(this, x, y, w, h);
  };
}

const counted = (page, ms) => page.evaluate((wait) => new Promise((resolve) => {
  setTimeout(() => resolve(Object.assign({}, window.__idle)), wait);
}), ms);

// A hang guard, not a speed check.
test('idle charts', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const market = await startFakeExchange({ listSymbols: false });
  t.after(() => market.close());
  const host = await startTestHost({ settings: { binance_futures_rest: market.url, bybit_rest: market.url } });
  t.after(() => host.stop());
  const { page, errors } = await openUnlockedPage(host.url, { browser, t, deviceScaleFactor: 1 });

  const day = Math.floor(Date.now() / 86400e3) * 86400e3 - 3 * 86400e3;
  const entry = day + 10 * H + 37 * 60e3, exit = day + 15 * H + 12 * 60e3;
  const trade = {
    id: 'A1', exchange: 'binance', pair: 'BTCUSDT', side: 'LONG', entryTime: entry, exitTime: exit,
    entryPrice: market.price('BTCUSDT', entry), exitPrice: market.price('BTCUSDT', exit), volume: 1000, pnl: 12.5,
    commission: 0.8, funding: -0.25, notes: '', fundingEvents: [{ time: day + 16 * H, amount: -0.25 }],
    fills: [
      { time: entry, side: 'BUY', price: market.price('BTCUSDT', entry), qty: 0.025, usdValue: 1000, commission: 0.4, isEntry: true },
      { time: exit, side: 'SELL', price: market.price('BTCUSDT', exit), qty: 0.025, usdValue: 1000, commission: 0.4, isEntry: false },
    ],
  };
  await page.evaluate((trades) => state.set('diary_trades', trades), [trade]);
  // The pointer stays outside the window, as for a chart left alone.
  await page.mouse.move(0, 0);
  await page.evaluate(() => TradeDetail.open('A1'));
  await page.waitForFunction(() => {
    const td = window.TradeDetail;
    return td.chart && !td.chart.isDestroyed && td.candlesData.length > 0 && !document.getElementById('td-loading-overlay');
  });
  // Settled: the overlay has faded, the drawings are loaded, the first frames
  // are painted; half a second without a frame or a paint, however long the
  // machine takes to get there.
  await page.evaluate(startCounting);
  await until('the chart to settle', () => page.evaluate(() => new Promise((resolve) => {
    Object.assign(window.__idle, { frames: 0, clears: 0, paints: 0, columns: 0 });
    setTimeout(() => resolve(Object.values(window.__idle).every((v) => v === 0)), 500);
  })), WAIT_MS, 0);

  await t.test('a journal trade\'s chart asks for no frames and clears no canvas', async () => {
    await page.evaluate(startCounting);
    const n = await counted(page, 3000);
    assert.deepEqual([n.frames, n.clears, n.paints, n.columns], [0, 0, 0, 0], JSON.stringify(n));
  });

  await t.test('what the overlay paints changes: one frame, then asleep again', async () => {
    await page.evaluate(() => {
      Object.assign(window.__idle, { frames: 0, clears: 0, paints: 0, columns: 0 });
      TradeDetail.chart.requestPaint();
    });
    // Painted however late the machine gets there; then nothing more for 1.5 s.
    await until('the paint', () => page.evaluate(() => window.__idle.paints > 0));
    const n = await counted(page, 1500);
    assert.ok(n.frames >= 1 && n.frames <= 3, `frames ${n.frames}`);
    assert.deepEqual([n.paints, n.clears], [1, 1]);
  });

  await t.test('a running countdown paints its column at most once a second, nothing else', async () => {
    // A running candle, as on a live chart: the bar of now, or the next one
    // when now's closes in less than a minute (the countdown must run
    // through the whole window).
    await page.evaluate(() => {
      const c = TradeDetail.chart;
      const n = c.candles.length, last = c.candles[n - 1];
      const step = last.time - c.candles[n - 2].time;
      let open = Math.floor(Date.now() / 1000 / step) * step;
      if ((open + step) * 1000 - Date.now() < 60e3) open += step;
      c.updateLastCandle(Object.assign({}, last, { time: Math.max(open, last.time) }));
    });
    // The update's own whole paint is over once a second passes with column
    // paints only, however late the machine gets there.
    await until('the update to be painted', () => page.evaluate(() => new Promise((resolve) => {
      Object.assign(window.__idle, { frames: 0, clears: 0, paints: 0, columns: 0 });
      setTimeout(() => resolve(window.__idle.paints === 0 && window.__idle.clears === 0), 1000);
    })), WAIT_MS, 0);
    // The window is timed in the page: a loaded machine makes it longer, and
    // the bound follows what really passed.
    const n = await page.evaluate(() => new Promise((resolve) => {
      Object.assign(window.__idle, { frames: 0, clears: 0, paints: 0, columns: 0 });
      const t0 = performance.now();
      setTimeout(() => resolve(Object.assign({ ms: performance.now() - t0 }, window.__idle)), 4000);
    }));
    const most = Math.floor(n.ms / 1000) + 1;
    assert.ok(n.columns >= 2 && n.columns <= most, `column paints ${n.columns} in ${Math.round(n.ms)} ms`);
    assert.deepEqual([n.paints, n.clears], [0, 0], JSON.stringify(n));
    // A column paint takes two frames (the paint and the look after it); a
    // wake that comes before the second has turned takes one more.
    assert.ok(n.frames <= 2 * most, JSON.stringify(n));
  });

  await page.evaluate(() => TradeDetail.close());
  assert.deepEqual(errors, []);
});
