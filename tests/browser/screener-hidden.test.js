'use strict';
// The screener while its window is hidden or behind another screen, against
// the loopback fake exchange: missed candles loaded on its return, the feed
// held back and applied once shown, a grid rebuilt unseen. Real animation
// frames throughout (no fake clock).
const test = require('node:test');
const assert = require('node:assert/strict');
const { fileBrowser } = require('./lib/file-browser');
const { SHOWN, openScreener, gridLoaded, klineRequests } = require('./lib/screener-page');

const browser = fileBrowser();

test('candles missed while the window was hidden are loaded on its return', async (t) => {
  let shift = 0;
  const { app, fake, page } = await openScreener(browser, t, { fakeOptions: { now: () => Date.now() + shift } });
  await gridLoaded(page, SHOWN.length);
  await page.click('#bot-tf-toolbar .bot-tf-btn[data-tf="1m"]');
  await page.waitForFunction(() => BotFeed.currentTf === '1m');
  await gridLoaded(page, SHOWN.length);
  const last = await page.evaluate(() => BotFeed.candleCache.BTCUSDT.slice(-1)[0].time);
  await app.setVisibility('hidden');
  // Three minutes go by on the exchange; no live candle reaches the page.
  shift = 3 * 60000;
  await app.setVisibility('visible');
  await page.waitForFunction((t0) => {
    const c = BotFeed.candleCache.BTCUSDT;
    const shown = BotFeed.charts.BTCUSDT.chart.candles;
    return c[c.length - 1].time >= t0 + 180 && shown[shown.length - 1].time === c[c.length - 1].time;
  }, last);
  const tail = await page.evaluate((t0) => BotFeed.charts.BTCUSDT.chart.candles.filter((c) => c.time >= t0), last);
  // No hole, and the candle that was open when the window hid has its final close.
  assert.deepEqual(tail.map((c) => c.time - last).slice(0, 4), [0, 60, 120, 180]);
  assert.ok(tail.every((c, i) => !i || c.time - tail[i - 1].time === 60));
  assert.equal(tail[0].close, fake.price('BTCUSDT', last * 1000));
  // The card shows the refilled close, and the day's change follows it.
  const close = fake.price('BTCUSDT', tail[tail.length - 1].time * 1000);
  await page.waitForFunction((c) => document.getElementById('bot-price-BTCUSDT').textContent === c, close.toFixed(2));
  const open = await dailyOpen(fake, 'BTCUSDT');
  await page.waitForFunction((c) => document.getElementById('bot-change-BTCUSDT').textContent === c,
    changeText((close - open) / open * 100));
  assert.deepEqual(app.pageErrors, []);
});

// The open of a coin's daily candle, as the fake exchange answers it.
async function dailyOpen(fake, symbol) {
  const res = await fetch(`${fake.url}/fapi/v1/klines?symbol=${symbol}&interval=1d&limit=1`);
  return Number((await res.json())[0][1]);
}

const changeText = (pct) => (pct >= 0 ? '+' : '') + pct.toFixed(2) + '%';

test('after a hidden window every page shows its candles up to now, also with a live one that came first', async (t) => {
  let shift = 0;
  // Pages of four cards: the eleven coins fill three.
  const { app, fake, page } = await openScreener(browser, t, {
    storage: { screener_cols: '2', screener_rows: '2' }, fakeOptions: { now: () => Date.now() + shift },
  });
  await gridLoaded(page, 4);
  await page.click('#bot-tf-toolbar .bot-tf-btn[data-tf="1m"]');
  await page.waitForFunction((n) => BotFeed.currentTf === '1m' && !BotFeed.isPreloading &&
    Object.values(BotFeed.candleCache).filter((c) => c.length === 500).length === n, SHOWN.length);
  await gridLoaded(page, 4);
  const symbol = await page.evaluate(() => BotFeed.allCoins[4]);
  const last = await page.evaluate((s) => BotFeed.candleCache[s].slice(-1)[0].time, symbol);
  await app.setVisibility('hidden');
  // Five minutes go by on the exchange; no live candle reaches the page.
  shift = 5 * 60000;
  await app.setVisibility('visible');
  // The page-2 coin's first live candle is the one open now.
  const now = Math.floor((Date.now() + shift) / 60000) * 60;
  const close = fake.price(symbol, now * 1000);
  await app.emit('bot_kline_update', { symbol, time: now, open: close, high: close, low: close, close, volume: 1 });
  await page.click('#bot-pagination .bot-page-btn[title="Вперед"]');
  await page.waitForFunction((s) => BotFeed.charts[s] && BotFeed.charts[s].chart.candles.length > 0, symbol);
  const tail = await page.evaluate(([s, t0]) => BotFeed.charts[s].chart.candles.filter((c) => c.time >= t0), [symbol, last]);
  // No hole between the candle shown before the hide and the live one.
  assert.ok(tail.length >= 6 && tail[tail.length - 1].time >= now, JSON.stringify(tail.map((c) => c.time - last)));
  assert.ok(tail.every((c, i) => !i || c.time - tail[i - 1].time === 60), JSON.stringify(tail.map((c) => c.time - last)));
  assert.equal(tail[0].close, fake.price(symbol, last * 1000), 'the candle open at the hide has its final close');
  const refill = klineRequests(fake, '1m').filter((r) => new URLSearchParams(r.query).get('symbol') === symbol &&
    new URLSearchParams(r.query).get('startTime') === String(last * 1000));
  assert.equal(refill.length, 1);
  assert.deepEqual(app.pageErrors, []);
});

// The scenario below folds the open hour and the next one. In a day's last
// hour the next one is a new UTC day, whose candle makes the screener load
// the day's opens again and re-sort (also behind another screen): there the
// exchange's clock runs two hours behind, so that both hours lie in one day
// (with a quarter of an hour to spare for a slow run).
const oneDayShift = () => (86400000 - Date.now() % 86400000 < 75 * 60000 ? -2 * 3600000 : 0);

test('behind another screen the screener applies nothing of the feed and is up to date once shown', async (t) => {
  const shift = oneDayShift();
  const { app, page } = await openScreener(browser, t, { fakeOptions: { now: () => Date.now() + shift } });
  await gridLoaded(page, SHOWN.length);
  // The NATR load re-renders the list until it ends.
  await page.waitForFunction(() => BotFeed.dailyOpenMap.BTCUSDT > 0 && document.getElementById('bot-change-BTCUSDT') &&
    Object.keys(BotFeed.natr5mMap).length === 11 && !BotFeed.statsLoading);
  const { last, open } = await page.evaluate(() => ({
    last: Object.assign({}, BotFeed.candleCache.BTCUSDT.slice(-1)[0]), open: BotFeed.dailyOpenMap.BTCUSDT,
  }));
  await page.click('.nav-item[data-section="dashboard"]');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate(() => {
    window.__mutations = 0;
    window.__paints = 0;
    const observer = new MutationObserver((records) => { window.__mutations += records.length; });
    for (const id of ['bot-chart-grid', 'bot-market-list']) {
      observer.observe(document.getElementById(id), { subtree: true, childList: true, characterData: true, attributes: true });
    }
    // Any paint of a chart's canvases fills or clears a rectangle of them (the canvases' own contexts are watched).
    for (const { chart } of Object.values(BotFeed.charts)) {
      for (const canvas of [chart.mainCanvas, chart.topCanvas]) {
        const ctx = canvas.getContext('2d');
        for (const name of ['fillRect', 'clearRect']) {
          const draw = ctx[name];
          ctx[name] = function (...args) { window.__paints++; return draw.apply(this, args); };
        }
      }
    }
  });
  // The hour's candle doubles from the day's open, then the next hour opens at three times it.
  const twice = open * 2, thrice = open * 3;
  await app.emit('bot_kline_update', { symbol: 'BTCUSDT', time: last.time, open: last.open, high: twice, low: last.low, close: twice, volume: 1 });
  await app.emit('bot_kline_update', { symbol: 'ETHUSDT', time: last.time, open: 1, high: 1, low: 1, close: 1, volume: 1 });
  await app.emit('bot_kline_update', { symbol: 'BTCUSDT', time: last.time + 3600, open: thrice, high: thrice, low: thrice, close: thrice, volume: 1 });
  // Longer than a canvas period, many frames.
  await page.waitForTimeout(400);
  const covered = await page.evaluate(() => ({
    mutations: window.__mutations, paints: window.__paints,
    cached: BotFeed.candleCache.BTCUSDT.slice(-2).map((c) => c.close),
    change: Math.round(BotFeed.changeMap.BTCUSDT * 100) / 100,
  }));
  // The feed is still folded, and the trade view reads the change of the day.
  assert.deepEqual(covered, { mutations: 0, paints: 0, cached: [twice, thrice], change: 200 });

  await page.click('.nav-item[data-section="bot"]');
  const shown = await page.evaluate(() => ({
    price: document.getElementById('bot-price-BTCUSDT').textContent,
    change: document.getElementById('bot-change-BTCUSDT').textContent,
    candles: BotFeed.charts.BTCUSDT.chart.candles.slice(-2).map((c) => [c.time, c.high, c.close]),
  }));
  assert.deepEqual(shown, {
    price: await page.evaluate((p) => ChartEngine.util.formatPrice(p), thrice),
    change: '+200.00%',
    // The candle that closed behind the other screen keeps its final values.
    candles: [[last.time, Math.max(last.high, twice), twice], [last.time + 3600, thrice, thrice]],
  });
  await page.waitForFunction(() => window.__paints > 0 && !BotFeed.charts.BTCUSDT.chart.needsPaint());
  assert.deepEqual(app.pageErrors, []);
});

test('a grid rebuilt behind another screen is laid out for its cards when shown', async (t) => {
  const { app, page } = await openScreener(browser, t);
  await gridLoaded(page, SHOWN.length);
  await page.click('.nav-item[data-section="dashboard"]');
  // The scanner's next pass announces seven coins while the journal is shown.
  const seven = SHOWN.filter((s) => s !== 'TSLAUSDT').slice(0, 7);
  await app.emit('bot_top_coins', seven);
  await page.waitForFunction((n) => BotFeed.allCoins.length === n, seven.length);
  await page.click('.nav-item[data-section="bot"]');
  await gridLoaded(page, seven.length);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const shown = await page.evaluate(() => {
    const box = document.getElementById('bot-chart-grid');
    const style = getComputedStyle(box);
    const tracks = (v) => v.split(' ').filter(Boolean).length;
    const gridRect = box.getBoundingClientRect();
    const cards = [...box.querySelectorAll('.bot-card')].map((c) => c.getBoundingClientRect());
    return {
      W: box.clientWidth, H: box.clientHeight, cols: tracks(style.gridTemplateColumns), rows: tracks(style.gridTemplateRows),
      lowest: Math.max(...cards.map((r) => r.bottom)) - gridRect.top,
      sized: Object.values(BotFeed.charts).every((e) => Math.abs(e.chart.width - e.chart.mainCanvas.parentElement.clientWidth) <= 1),
    };
  });
  // The layout rule for 7 cards of at most 5 x 4 in this grid, worked by hand.
  const cols = Math.max(1, Math.min(5, Math.round(Math.sqrt(shown.W * 7 / (shown.H * 4 / 3)))));
  assert.deepEqual([shown.cols, shown.rows], [Math.min(cols, 7), Math.ceil(7 / Math.min(cols, 7))]);
  // The cards fill the grid to its bottom, and each chart has its card's size.
  assert.ok(shown.lowest > shown.H - 8, JSON.stringify(shown));
  assert.equal(shown.sized, true);
  assert.deepEqual(app.pageErrors, []);
});

test("the trade view's copy of the market list shows the changes the covered screener held back", async (t) => {
  const { app, page } = await openScreener(browser, t);
  await gridLoaded(page, SHOWN.length);
  await page.waitForFunction(() => BotFeed.dailyOpenMap.ETHUSDT > 0 && document.getElementById('bot-change-ETHUSDT') &&
    !BotFeed.statsLoading);
  const { last, open } = await page.evaluate(() => ({
    last: BotFeed.candleCache.ETHUSDT.slice(-1)[0], open: BotFeed.dailyOpenMap.ETHUSDT,
  }));
  await page.click('#bot-card-BTCUSDT .bot-open-chart-btn');
  await page.waitForFunction(() => window.currentSection === 'tradeDetail');
  await app.emit('bot_kline_update', { symbol: 'ETHUSDT', time: last.time, open: last.open, high: open * 2, low: last.low, close: open * 2, volume: 1 });
  await page.click('#td-panel-tabs .td-panel-tab[data-mode="list"]');
  assert.equal(await page.textContent('#td-asset-list [data-symbol="ETHUSDT"] .bot-list-change'), '+100.00%');
  assert.deepEqual(app.pageErrors, []);
});
