'use strict';
// Signal lines through the real back-end (the loopback test host) with the
// Binance market pointed at a fake: a level drawn with the mouse on a live
// chart and marked with the bell is stored by the back-end, and its proximity
// tracker raises "proximity_alert" as the fake's price lies near it.
const http = require('http');
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, TESTHOST_MISSING } = require('./lib/testhost');
const { until, WAIT_MS } = require('../kit/until');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

// Binance's public market data, as much as the scanner and its futures poll
// read: one USDT perpetual, no spot market (so the REST poll feeds it), and a
// one-candle kline answer around 100.
function startFakeMarket() {
  return new Promise((resolve) => {
    const requests = [];
    const server = http.createServer((req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      requests.push(url.pathname + url.search);
      const send = (body) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(body)); };
      if (url.pathname === '/fapi/v1/ticker/24hr') return send([{ symbol: 'BTCUSDT', quoteVolume: '900000000000' }]);
      if (url.pathname === '/api/v3/ticker/24hr') return send([]);
      if (url.pathname === '/fapi/v1/klines') {
        const open = Math.floor(Date.now() / 60000) * 60000;
        return send([[open, '100.0', '100.2', '99.8', '100.0', '1000', open + 59999, '100000', 10, '500', '50000', '0']]);
      }
      res.writeHead(404);
      res.end('{}');
    });
    server.listen(0, '127.0.0.1', () => resolve({
      url: 'http://127.0.0.1:' + server.address().port, requests,
      close: () => new Promise((r) => server.close(r)),
    }));
  });
}

// The trade view's part, done by hand on its container: a live chart of the
// symbol with the tools attached (the chart's candles need no market data).
function buildLiveChart() {
  // The page's own chart container, taken out of the hidden trade view section.
  const box = document.getElementById('trade-tv-chart') || document.createElement('div');
  box.id = 'trade-tv-chart';
  box.replaceChildren();
  Object.assign(box.style, { position: 'fixed', left: '100px', top: '100px', width: '900px', height: '500px', zIndex: '5000' });
  for (const id of ['chart-main-canvas', 'chart-top-canvas']) {
    const cv = document.createElement('canvas');
    cv.id = id;
    Object.assign(cv.style, { position: 'absolute', left: '0', top: '0', width: '100%', height: '100%' });
    box.appendChild(cv);
  }
  document.body.appendChild(box);
  const now = Math.floor(Date.now() / 60000) * 60;
  const candles = [];
  for (let i = 0; i < 200; i++) {
    const c = 100 + Math.sin(i / 9) * 1.5;
    candles.push({ time: now - (199 - i) * 60, open: c, high: c + 0.3, low: c - 0.3, close: c, volume: 1000 });
  }
  const chart = new ChartEngine(box.children[0], box.children[1]);
  chart.resize();
  chart.setData(candles);
  // A stand-in trade view around this chart (the page's own keeps its fields
  // read only), with no fill or funding marks of its own.
  const td = { chart, currentTrade: { pair: 'BTCUSDT' }, isBotSignal: true, candlesData: candles,
    drawFills() {}, drawFunding() {}, setActiveMultiTf() {} };
  DiaryDraw.init(td);
  DiaryDraw.drawingLayer = chart.topCanvas;
  DiaryDraw.topCtx = chart.topCtx;
  chart.onDrawOverlay = (ctx, rect) => DiaryDraw.redraw(ctx, rect);
  window.__alerts = [];
  return Promise.all([
    DiaryDraw.loadChartDrawings(),
    PellomarShell.listen('proximity_alert', (p) => window.__alerts.push(p)),
  ]).then(() => {
    const r = chart.mainCanvas.getBoundingClientRect();
    return { x: r.left + 500, y: r.top + chart.priceToY(100.6) };
  });
}

test('a signal line drawn on the live chart raises proximity_alert', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const market = await startFakeMarket();
  t.after(() => market.close());
  const host = await startTestHost({ settings: { binance_futures_rest: market.url, binance_spot_rest: market.url } });
  t.after(() => host.stop());
  const { page, errors, blocked } = await openUnlockedPage(host.url, { browser, t, deviceScaleFactor: 1 });

  const at = await page.evaluate(buildLiveChart);
  await page.hover('#td-vtoolbar');
  await page.click('#td-vtoolbar .td-tool-btn[data-tool="level"]');
  await page.mouse.click(at.x, at.y);
  await page.click('#j-drawing-toolbar [data-dt="alert"]');

  // stored by the back-end, as the page wrote it
  await until('the signal line stored', async () => {
    const text = await page.evaluate(() => PellomarShell.invoke('get_symbol_drawings', { symbol: 'BTCUSDT' }));
    return !!text && JSON.parse(text).length === 1 && JSON.parse(text)[0].notify === true;
  }, WAIT_MS, 200);

  await page.waitForFunction(() => window.__alerts.length > 0, null, { polling: 200 });
  const alert = await page.evaluate(() => window.__alerts[0]);
  assert.equal(alert.symbol, 'BTCUSDT');
  assert.match(alert.message, /^⚠️ Приближение к уровню 100\.\d{4}$/);
  // the line's own price (live candles may rescale the chart under the pointer)
  const level = await page.evaluate(async () => JSON.parse(await PellomarShell.invoke('get_symbol_drawings', { symbol: 'BTCUSDT' }))[0]);
  assert.ok(Math.abs(alert.price - level.start.price) < 1e-9, `alert at ${alert.price}, line at ${level.start.price}`);
  assert.equal(alert.message, '⚠️ Приближение к уровню ' + level.start.price.toFixed(4));
  assert.equal(alert.currentPrice, 100);
  assert.ok(market.requests.some((r) => r.startsWith('/fapi/v1/klines?symbol=BTCUSDT&interval=1m')));
  assert.deepEqual(errors, []);
  assert.deepEqual(blocked, []);
});
