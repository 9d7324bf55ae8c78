'use strict';
// The screener's test files' shared set-up: the page against a loopback fake
// exchange and a scripted back-end, unlocked, on the screener.
const { openPage } = require('./page-harness');
const { startFakeExchange } = require('../../fakes/node/fake-exchange');

const COINS = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT', 'DOGEUSDT', 'PEPEUSDT', 'TSLAUSDT', 'ADAUSDT', 'LINKUSDT',
  'TONUSDT', 'AVAXUSDT', 'THINUSDT'];
// THINUSDT trades 1 M a day, below the 20 M minimum.
const SHOWN = COINS.filter((s) => s !== 'THINUSDT');

// `page` holds further options of openPage (viewport, deviceScaleFactor,
// initScript). The large chart is the page's own trade view.
async function openScreener(browser, t, { storage = {}, commands = {}, prepare, fakeOptions, beforeUnlock, page = {} } = {}) {
  const fake = await startFakeExchange(fakeOptions);
  t.after(() => fake.close());
  // ETH's funding of 0.75 % is due in an hour: it is listed in the funding popup.
  fake.market.coins.find((c) => c.symbol === 'ETHUSDT').nextFundingTime = Date.now() + 3600000;
  fake.market.coins.find((c) => c.symbol === 'SOLUSDT').nextFundingTime = Date.now() + 5 * 3600000;
  if (prepare) prepare(fake);
  const app = await openPage({ ...page, browser,
    settings: { binance_futures_rest: fake.url + '/', bybit_rest: fake.url },
    storage,
    commands: Object.assign({ get_top_coins: () => COINS, set_screener_tf: () => null }, commands),
  });
  t.after(() => app.close());
  if (beforeUnlock) await beforeUnlock(app);
  await app.unlock();
  await app.page.click('.nav-item[data-section="bot"]');
  return { app, fake, page: app.page };
}

// The screener symbol the large chart shows, or null while the trade view
// is not shown or shows a journal trade.
function largeChartSymbol(page) {
  return page.evaluate(() => (window.currentSection === 'tradeDetail' && TradeDetail.isBotSignal ? TradeDetail.currentTrade.pair : null));
}

// The grid's charts once every card has its history.
function gridLoaded(page, count) {
  return page.waitForFunction((n) => {
    const charts = Object.values(BotFeed.charts);
    return !BotFeed.isLoadingGrid && charts.length === n && charts.every((e) => e.chart.candles.length > 0 && e.chart.width > 0);
  }, count);
}

// A short fingerprint of what a chart's lower canvas shows.
function canvasPrint(page, symbol) {
  return page.evaluate((s) => {
    const data = BotFeed.charts[s].chart.mainCanvas.toDataURL();
    let h = 0;
    for (let i = 0; i < data.length; i++) h = (Math.imul(h, 31) + data.charCodeAt(i)) | 0;
    return h;
  }, symbol);
}

// The same for the candle area only: the price axis holds the countdown,
// which changes with the clock.
async function plotPrint(page, symbol) {
  // Painting is deferred to the end of a task or the next frame: wait until
  // the chart has nothing left to paint and two frames have gone by.
  await page.waitForFunction((s) => !BotFeed.charts[s].chart.needsPaint(), symbol);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.evaluate((s) => {
    const chart = BotFeed.charts[s].chart;
    const cv = chart.mainCanvas;
    const w = Math.floor((chart.width - chart.RIGHT_AXIS_WIDTH) * chart.dpr);
    const h = Math.floor((chart.height - chart.BOTTOM_AXIS_HEIGHT) * chart.dpr);
    const px = cv.getContext('2d').getImageData(0, 0, w, h).data;
    let hash = 0;
    for (let i = 0; i < px.length; i++) hash = (Math.imul(hash, 31) + px[i]) | 0;
    return [cv.width, cv.height, hash];
  }, symbol);
}

const klineRequests = (fake, interval) =>
  fake.requests.filter((r) => r.path === '/fapi/v1/klines' && new URLSearchParams(r.query).get('interval') === interval);

module.exports = { COINS, SHOWN, openScreener, largeChartSymbol, gridLoaded, canvasPrint, plotPrint, klineRequests };
