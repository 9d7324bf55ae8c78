'use strict';
// The screener in Chromium against the loopback fake exchange and a scripted
// back-end: the grid of live mini charts, live candles, the timeframe, paging,
// search and sorts, funding marks, the hidden window, and the Binance block.
// Real animation frames throughout (no fake clock).
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const COINS = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT', 'DOGEUSDT', 'PEPEUSDT', 'TSLAUSDT', 'ADAUSDT', 'LINKUSDT',
  'TONUSDT', 'AVAXUSDT', 'THINUSDT'];
// THINUSDT trades 1 M a day, below the 20 M minimum.
const SHOWN = COINS.filter((s) => s !== 'THINUSDT');

async function openScreener(t, { storage = {}, commands = {}, prepare, fakeOptions, beforeUnlock, tradeView = false } = {}) {
  const fake = await startFakeExchange(fakeOptions);
  t.after(() => fake.close());
  // ETH's funding of 0.75 % is due in an hour: it is listed in the funding popup.
  fake.market.coins.find((c) => c.symbol === 'ETHUSDT').nextFundingTime = Date.now() + 3600000;
  fake.market.coins.find((c) => c.symbol === 'SOLUSDT').nextFundingTime = Date.now() + 5 * 3600000;
  if (prepare) prepare(fake);
  const app = await openPage({ browser,
    settings: { binance_futures_rest: fake.url + '/', bybit_rest: fake.url },
    storage,
    commands: Object.assign({ get_top_coins: () => COINS, set_screener_tf: () => null }, commands),
    initScript: tradeView ? undefined : () => {
      // Stands in for the large chart: records what the screener asks of it.
      window.__opened = [];
      window.__realtime = [];
      Object.defineProperty(window, 'TradeDetail', {
        configurable: true,
        set() {},
        get: () => ({
          chart: null, multiCharts: {}, isBotSignal: false, open() {}, close() {},
          openLiveSymbol: (s) => window.__opened.push(s),
          updateRealtime: (k) => window.__realtime.push(k.symbol),
        }),
      });
    },
  });
  t.after(() => app.close());
  if (beforeUnlock) await beforeUnlock(app);
  await app.unlock();
  await app.page.click('.nav-item[data-section="bot"]');
  return { app, fake, page: app.page };
}

// The grid's charts once every card has its history.
function gridLoaded(page, count) {
  return page.waitForFunction((n) => {
    const charts = Object.values(BotFeed.charts);
    return !BotFeed._isLoadingGrid && charts.length === n && charts.every((e) => e.chart.candles.length > 0 && e.chart.width > 0);
  }, count, { timeout: 15000 });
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
  await page.waitForFunction((s) => !BotFeed.charts[s].chart._needsPaint(), symbol);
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

test('screener grid and live charts', async (t) => {
  const { app, fake, page } = await openScreener(t);
  await gridLoaded(page, SHOWN.length);

  await t.test('the grid shows the selected coins with their history', async () => {
    const cards = await page.$$eval('#bot-chart-grid .bot-card', (els) => els.map((e) => e.dataset.symbol));
    assert.deepEqual([...cards].sort(), [...SHOWN].sort());
    const sizes = await page.evaluate(() => Object.values(BotFeed.charts).map((e) => e.chart.candles.length));
    assert.ok(sizes.every((n) => n === 96), sizes.join());
    // One history request per coin, although the grid and the pre-load both asked.
    const hist = klineRequests(fake, '1h').map((r) => new URLSearchParams(r.query));
    assert.equal(hist.length, SHOWN.length);
    assert.ok(hist.every((q) => q.get('limit') === '96'));
    assert.equal(await page.textContent('#bot-pagination .bot-page-info'), '1 / 1');
    assert.equal(await page.textContent('#bot-card-BTCUSDT .bot-card-title'), 'BTC');
    assert.deepEqual(app.pageErrors, []);
  });

  await t.test('each card shows its close once its history is in, before any live kline, and right after a rebuild', async () => {
    const read = () => page.evaluate(() => BotFeed.allCoins.map((s) => {
      const c = BotFeed.candleCache[s].slice(-1)[0];
      const node = document.getElementById('bot-price-' + s);
      return [node.textContent === ChartEngine.util.formatPrice(c.close), node.style.color === (c.close >= c.open ? 'rgb(34, 197, 94)' : 'rgb(239, 68, 68)')];
    }));
    const all = SHOWN.map(() => [true, true]);
    assert.deepEqual(await read(), all);
    // Read in the same task as the rebuild: no frame has run since.
    const rebuilt = await page.evaluate(() => {
      BotFeed._renderGrid();
      return BotFeed.allCoins.map((s) => document.getElementById('bot-price-' + s).textContent !== '—');
    });
    assert.deepEqual(rebuilt, SHOWN.map(() => true));
    assert.deepEqual(await read(), all);
  });

  await t.test('a live kline moves the last candle and the price, painted by real frames', async () => {
    const last = await page.evaluate(() => BotFeed.candleCache.PEPEUSDT.slice(-1)[0]);
    const before = await plotPrint(page, 'PEPEUSDT');
    await app.emit('bot_kline_update', { symbol: 'PEPEUSDT', time: last.time, open: last.open, high: last.high * 3, low: last.low, close: last.high * 3, volume: 5 });
    await page.waitForFunction((c) => BotFeed.charts.PEPEUSDT.chart.candles.slice(-1)[0].close === c, last.high * 3);
    // The frame loop wakes up and paints the new candle: the plot (not the
    // axis, whose countdown follows the clock) shows something else.
    assert.notDeepEqual(await plotPrint(page, 'PEPEUSDT'), before);
    // The price is written in its own frame: wait for it. A sub-cent price keeps its digits.
    await page.waitForFunction((c) => {
      const shown = Number(document.getElementById('bot-price-PEPEUSDT').textContent);
      return Math.abs(shown - c) <= c * 1e-3;
    }, last.high * 3);
    const price = await page.textContent('#bot-price-PEPEUSDT');
    assert.match(price, /^0\.0000\d+$/);
    assert.notEqual(Number(price), 0);
    assert.equal(await page.$eval('#bot-price-PEPEUSDT', (e) => e.style.color), 'rgb(34, 197, 94)');
    // A newer candle is appended without volume; the trade view saw every payload.
    await app.emit('bot_kline_update', { symbol: 'PEPEUSDT', time: last.time + 3600, open: 1, high: 1, low: 1, close: 1, volume: 7 });
    await page.waitForFunction((tm) => BotFeed.charts.PEPEUSDT.chart.candles.slice(-1)[0].time === tm, last.time + 3600);
    assert.deepEqual(await page.evaluate(() => BotFeed.candleCache.PEPEUSDT.slice(-1)[0]),
      { time: last.time + 3600, open: 1, high: 1, low: 1, close: 1 });
    // Off the hour grid: another timeframe's candle, which the grid leaves out;
    // the trade view gets it from the live feed all the same and judges it by
    // its own timeframe.
    await app.emit('bot_kline_update', { symbol: 'PEPEUSDT', time: last.time + 900, open: 1, high: 1, low: 1, close: 1, volume: 1 });
    // A coin without history is not cached but reaches the trade view.
    await app.emit('bot_kline_update', { symbol: 'NEWUSDT', time: last.time, open: 1, high: 1, low: 1, close: 1, volume: 1 });
    // No price: nobody gets it.
    await app.emit('bot_kline_update', { symbol: 'NEWUSDT', time: last.time, open: 0, high: 0, low: 0, close: 0, volume: 1 });
    assert.deepEqual(await page.evaluate(() => window.__realtime), ['PEPEUSDT', 'PEPEUSDT', 'PEPEUSDT', 'NEWUSDT']);
    assert.equal(await page.evaluate(() => BotFeed.candleCache.NEWUSDT), undefined);
    assert.deepEqual(await page.evaluate(() => BotFeed.candleCache.PEPEUSDT.slice(-1)[0].time), last.time + 3600);
  });

  await t.test('card prices follow a burst of events in one pass a second, never older than a pass and a frame', async () => {
    const result = await page.evaluate(async () => {
      const last = Object.assign({}, BotFeed.candleCache.BTCUSDT.slice(-1)[0]);
      const price = document.getElementById('bot-price-BTCUSDT');
      const writes = [];
      const observer = new MutationObserver(() => writes.push(performance.now()));
      observer.observe(price, { childList: true, characterData: true, subtree: true });
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const sent = [];
      let close = last.close;
      let cacheBehind = 0;
      try {
        // Five prices in each frame for about 1.3 s, as a busy market sends them.
        for (let i = 0; i < 80; i++) {
          for (let j = 0; j < 5; j++) {
            close = last.close * (1 + (i * 5 + j + 1) / 10000);
            window.__pellomarEmit('bot_kline_update', { symbol: 'BTCUSDT', time: last.time, open: last.open, high: Math.max(last.high, close), low: last.low, close, volume: 1 });
            // The cache takes each payload at once, whatever the pass.
            if (BotFeed.candleCache.BTCUSDT.slice(-1)[0].close !== close) cacheBehind++;
          }
          sent.push(performance.now());
          await frame();
        }
        const shown = () => price.textContent === ChartEngine.util.formatPrice(close);
        const until = performance.now() + 3000;
        while (!shown() && performance.now() < until) await frame();
      } finally {
        observer.disconnect();
      }
      // For each frame's burst, how long until a write showed it or a later one.
      const waits = sent.map((t) => { const w = writes.find((x) => x >= t); return w === undefined ? Infinity : w - t; });
      const gaps = writes.slice(1).map((w, i) => w - writes[i]);
      return { writes: writes.length, minGap: Math.min(...gaps), maxWait: Math.max(...waits), cacheBehind,
        last: price.textContent === ChartEngine.util.formatPrice(close) };
    });
    // 80 frames of payloads (about 1.3 s): the first at once, then a pass a
    // second (a timer may fire a few ms early against the frame clock), the
    // last price shown.
    assert.ok(result.writes >= 2 && result.writes <= 3, JSON.stringify(result));
    assert.ok(result.minGap >= 980, JSON.stringify(result));
    assert.ok(result.maxWait <= 1000 + 200, JSON.stringify(result));
    assert.equal(result.cacheBehind, 0);
    assert.equal(result.last, true);
  });

  await t.test('a pass writes the market list a frame after the cards', async () => {
    const seen = await page.evaluate(async () => {
      const last = Object.assign({}, BotFeed.candleCache.BTCUSDT.slice(-1)[0]);
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      // After a quiet second the next payload is shown at once.
      await new Promise((r) => setTimeout(r, 1100));
      let frames = 0, counting = true;
      const count = () => { frames++; if (counting) requestAnimationFrame(count); };
      requestAnimationFrame(count);
      const at = {};
      const observers = [['price', 'bot-price-BTCUSDT'], ['change', 'bot-change-BTCUSDT']].map(([key, id]) => {
        const o = new MutationObserver(() => { if (!(key in at)) at[key] = frames; });
        o.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
        return o;
      });
      const close = last.close * 1.05;
      window.__pellomarEmit('bot_kline_update', { symbol: 'BTCUSDT', time: last.time, open: last.open,
        high: Math.max(last.high, close), low: last.low, close, volume: 1 });
      for (let i = 0; i < 6; i++) await frame();
      counting = false;
      observers.forEach((o) => o.disconnect());
      return at;
    });
    // Both written, the list in a later frame than the card, within two.
    assert.ok(Number.isInteger(seen.price) && Number.isInteger(seen.change), JSON.stringify(seen));
    assert.ok(seen.change > seen.price && seen.change <= seen.price + 2, JSON.stringify(seen));
  });

  await t.test('funding marks, button and popup', async () => {
    assert.equal(await page.$eval('#bot-funding-ETHUSDT', (e) => [e.textContent, e.title, e.style.color].join('|')),
      '⚠️|Фандинг: 0.7500%|rgb(239, 68, 68)');
    assert.equal(await page.$eval('#bot-funding-SOLUSDT', (e) => e.style.color), 'rgb(34, 197, 94)');
    assert.equal(await page.$eval('#bot-funding-BTCUSDT', (e) => e.style.display), 'none');
    assert.equal(await page.textContent('#bot-funding-count'), '1');
    await page.click('#bot-funding-btn');
    const text = await page.textContent('#bot-funding-popup');
    assert.match(text, /⚠️ Предстоящие фандинги \(1\)Binance/);
    assert.match(text, /ETH0\.75%через 0ч 59м|ETH0\.75%через 1ч 0м/);
    await page.click('#bot-chart-grid');
    assert.equal(await page.isVisible('#bot-funding-popup'), false);
  });

  await t.test('search by the Russian layout, Enter opens the large chart', async () => {
    await page.fill('#bot-search-input', '');
    await page.type('#bot-search-input', 'иес');
    assert.equal(await page.inputValue('#bot-search-input'), 'BTC');
    assert.deepEqual(await page.$$eval('#bot-market-list .bot-list-row', (r) => r.map((e) => e.dataset.symbol)), ['BTCUSDT']);
    await page.press('#bot-search-input', 'Enter');
    assert.deepEqual(await page.evaluate(() => window.__opened), ['BTCUSDT']);
    assert.equal(await page.inputValue('#bot-search-input'), '');
    await page.type('#bot-search-input', 'zzz');
    assert.equal(await page.textContent('#bot-market-list .bot-list-empty'), 'Монеты не найдены');
    await page.press('#bot-search-input', 'Enter');
    await page.waitForFunction(() => [...document.querySelectorAll('#toast-container .toast')].some((e) => e.textContent === 'Монета не найдена'));
    await page.fill('#bot-search-input', '');
    await page.dispatchEvent('#bot-search-input', 'input');
  });

  await t.test('sorts by volume and volatility', async () => {
    await page.click('.sort-btn[data-sort="volume"]');
    const byVolume = await page.$$eval('#bot-market-list .bot-list-row', (r) => r.map((e) => e.dataset.symbol));
    assert.deepEqual(byVolume, SHOWN);
    assert.equal(await page.$eval('.sort-btn.active', (e) => e.dataset.sort), 'volume');
    assert.equal(await page.textContent('#bot-list-BTCUSDT .bot-list-volume'), '9.00B');
    await page.waitForFunction(() => Object.keys(BotFeed.natr5mMap).length === 11, null, { timeout: 15000 });
    await page.click('.sort-btn[data-sort="volatility"]');
    const natr = await page.evaluate(() => BotFeed.allCoins.map((s) => BotFeed.natr5mMap[s]));
    assert.deepEqual(natr, [...natr].sort((a, b) => b - a));
    const cell = await page.textContent(`#bot-list-${await page.evaluate(() => BotFeed.allCoins[0])} .bot-list-natr`);
    assert.match(cell, /^\d+\.\d\d%$/);
    // NATR requests went out at low priority with the 5m timeframe and 15 candles.
    const natrReq = klineRequests(fake, '5m');
    assert.equal(natrReq.length, 11);
    assert.ok(natrReq.every((r) => new URLSearchParams(r.query).get('limit') === '15'));
    await gridLoaded(page, SHOWN.length);
  });

  await t.test('a timeframe change reloads the histories and restarts the back-end feed', async () => {
    await page.click('#bot-tf-toolbar .bot-tf-btn[data-tf="15m"]');
    await page.waitForFunction(() => BotFeed.currentTf === '15m');
    await gridLoaded(page, SHOWN.length);
    await page.waitForFunction(() => Object.values(BotFeed.charts).every((e) => e.chart.candles.length === 384));
    assert.deepEqual(app.callsOf('set_screener_tf').map((c) => c.args), [{ tf: '15m' }]);
    assert.equal(klineRequests(fake, '15m').length, SHOWN.length);
    const step = await page.evaluate(() => { const c = BotFeed.candleCache.BTCUSDT; return c[1].time - c[0].time; });
    assert.equal(step, 900);
    assert.equal(await page.$eval('#bot-tf-toolbar .bot-tf-btn.active', (e) => e.dataset.tf), '15m');
    // Adding "4h" from the menu pins it and switches to it.
    await page.click('.bot-tf-add');
    assert.deepEqual(await page.$$eval('.bot-tf-menu-item', (b) => b.map((e) => e.textContent)),
      ['Добавить 2h', 'Добавить 4h', 'Добавить 1d', 'Добавить 1w']);
    await page.click('.bot-tf-menu-item:has-text("4h")');
    await page.waitForFunction(() => BotFeed.currentTf === '4h');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('bot_pinned_tfs'))), ['1m', '5m', '15m', '1h', '4h']);
    await gridLoaded(page, SHOWN.length);
  });

  await t.test('the hidden window stops painting, live updates and the funding refresh', async () => {
    await app.setVisibility('hidden');
    const state = await page.evaluate(() => ({
      stopped: BotFeed._isStopped, funding: BotFeed._fundingInterval,
      paused: Object.values(BotFeed.charts).every((e) => e.chart.isPaused),
    }));
    assert.deepEqual(state, { stopped: true, funding: null, paused: true });
    const last = await page.evaluate(() => BotFeed.candleCache.BTCUSDT.slice(-1)[0]);
    const before = await canvasPrint(page, 'BTCUSDT');
    await page.evaluate((k) => BotFeed._updateChart(k), { symbol: 'BTCUSDT', time: last.time, open: 1, high: 1e9, low: 1, close: 1e9 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await page.evaluate(() => BotFeed.candleCache.BTCUSDT.slice(-1)[0]), last);
    assert.equal(await canvasPrint(page, 'BTCUSDT'), before);
    const funding = fake.requests.filter((r) => r.path === '/fapi/v1/premiumIndex').length;
    await app.setVisibility('visible');
    // Back: the funding is loaded at once and its timer runs again.
    await app.waitFor(() => fake.requests.filter((r) => r.path === '/fapi/v1/premiumIndex').length === funding + 1, 'funding reload');
    assert.equal(await page.evaluate(() => BotFeed._isStopped || !BotFeed._fundingInterval), false);
  });
});

test('candles missed while the window was hidden are loaded on its return', async (t) => {
  let shift = 0;
  const { app, fake, page } = await openScreener(t, { fakeOptions: { now: () => Date.now() + shift } });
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
  }, last, { timeout: 15000 });
  const tail = await page.evaluate((t0) => BotFeed.charts.BTCUSDT.chart.candles.filter((c) => c.time >= t0), last);
  // No hole, and the candle that was open when the window hid has its final close.
  assert.deepEqual(tail.map((c) => c.time - last).slice(0, 4), [0, 60, 120, 180]);
  assert.ok(tail.every((c, i) => !i || c.time - tail[i - 1].time === 60));
  assert.equal(tail[0].close, fake.price('BTCUSDT', last * 1000));
  // The card shows the refilled close, and the day's change follows it.
  const close = fake.price('BTCUSDT', tail[tail.length - 1].time * 1000);
  await page.waitForFunction((c) => document.getElementById('bot-price-BTCUSDT').textContent === c, close.toFixed(2), { timeout: 5000 });
  const open = await dailyOpen(fake, 'BTCUSDT');
  await page.waitForFunction((c) => document.getElementById('bot-change-BTCUSDT').textContent === c,
    changeText((close - open) / open * 100), { timeout: 5000 });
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
  const { app, fake, page } = await openScreener(t, {
    storage: { screener_cols: '2', screener_rows: '2' }, fakeOptions: { now: () => Date.now() + shift },
  });
  await gridLoaded(page, 4);
  await page.click('#bot-tf-toolbar .bot-tf-btn[data-tf="1m"]');
  await page.waitForFunction((n) => BotFeed.currentTf === '1m' && !BotFeed._isPreloading &&
    Object.values(BotFeed.candleCache).filter((c) => c.length === 500).length === n, SHOWN.length, { timeout: 15000 });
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
  await page.waitForFunction((s) => BotFeed.charts[s] && BotFeed.charts[s].chart.candles.length > 0, symbol, { timeout: 15000 });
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

test('behind another screen the screener applies nothing of the feed and is up to date once shown', async (t) => {
  const { app, page } = await openScreener(t);
  await gridLoaded(page, SHOWN.length);
  // The NATR load re-renders the list until it ends.
  await page.waitForFunction(() => BotFeed.dailyOpenMap.BTCUSDT > 0 && document.getElementById('bot-change-BTCUSDT') &&
    Object.keys(BotFeed.natr5mMap).length === 11 && !BotFeed._statsLoading, null, { timeout: 15000 });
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
    for (const { chart } of Object.values(BotFeed.charts)) {
      for (const name of ['render', '_renderTop', '_renderColumn']) {
        const paint = chart[name];
        chart[name] = function (...args) { window.__paints++; return paint.apply(this, args); };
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
  await page.waitForFunction(() => window.__paints > 0 && !BotFeed.charts.BTCUSDT.chart._needsPaint());
  assert.deepEqual(app.pageErrors, []);
});

test('a grid rebuilt behind another screen is laid out for its cards when shown', async (t) => {
  const { app, page } = await openScreener(t);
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
  const { app, page } = await openScreener(t, { tradeView: true });
  await gridLoaded(page, SHOWN.length);
  await page.waitForFunction(() => BotFeed.dailyOpenMap.ETHUSDT > 0 && document.getElementById('bot-change-ETHUSDT') &&
    !BotFeed._statsLoading, null, { timeout: 15000 });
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

test('while the scanner cannot reach its exchange the screener says so, retries on request, and fills on the first list', async (t) => {
  let status = { state: 'connecting' };
  const { app, page } = await openScreener(t, {
    commands: { get_top_coins: () => [], get_scanner_status: () => status, retry_scanner: () => null },
  });
  const notice = () => page.evaluate(() => {
    const box = document.querySelector('#bot-chart-grid .bot-grid-status');
    return box && [...box.children].map((e) => e.textContent);
  });
  const shows = (want) => page.waitForFunction((w) => {
    const box = document.querySelector('#bot-chart-grid .bot-grid-status');
    return !!box && w.every((text) => box.textContent.includes(text));
  }, want, { timeout: 10000 });

  await t.test('asked at its start: connecting', async () => {
    await shows(['Подключение к бирже…']);
    assert.ok(app.callsOf('get_scanner_status').length >= 1);
    assert.deepEqual(await notice(), ['Подключение к бирже…']);
  });

  await t.test('unreachable: the reason, the retry counting down, and "Повторить"', async () => {
    await app.emit('bot_scanner_status', { state: 'unreachable', reason: 'Connection refused', retryInMs: 20000 });
    await shows(['Биржа недоступна']);
    const [title, reason, retry, button] = await notice();
    assert.deepEqual([title, reason, button], ['Биржа недоступна', 'Connection refused', 'Повторить']);
    assert.match(retry, /^Повтор через (19|20) с$/);
    // The count goes down with the clock.
    await page.waitForFunction(() => /через 1[0-8] с/.test(document.querySelector('#bot-chart-grid .bot-grid-status').textContent),
      null, { timeout: 5000 });
  });

  await t.test('"Повторить" asks the back-end to try at once and says it connects', async () => {
    await page.click('#bot-chart-grid .bot-grid-status button');
    await shows(['Подключение к бирже…']);
    assert.equal(app.callsOf('retry_scanner').length, 1);
    await app.emit('bot_scanner_status', { state: 'unreachable', reason: 'HTTP 451: ответ биржи не читается', retryInMs: 40000 });
    await shows(['HTTP 451: ответ биржи не читается', 'Повтор через 40 с']);
  });

  await t.test('the first list fills the grid', async () => {
    status = { state: 'connected' };
    await app.emit('bot_scanner_status', status);
    await app.emit('bot_top_coins', COINS);
    await gridLoaded(page, SHOWN.length);
    assert.equal(await page.$('#bot-chart-grid .bot-grid-status'), null);
    assert.deepEqual(app.pageErrors, []);
  });
});

test('a restart that fails leaves an empty screener with the failure and a retry', async (t) => {
  let down = false;
  const { page } = await openScreener(t, {
    commands: {
      get_top_coins: () => { if (down) throw 'Сканер недоступен'; return COINS; },
      update_screener_params: () => null,
      set_active_exchange: () => null,
    },
  });
  await gridLoaded(page, SHOWN.length);
  assert.equal(await page.textContent('#bot-funding-count'), '1');
  down = true;
  await page.click('#settingsBtn');
  await page.click('.settings-tab-btn[data-tab="screener"]');
  await page.click('#screener-save-btn');
  await page.waitForSelector('#bot-chart-grid .bot-grid-failure', { timeout: 15000 });
  const screen = await page.evaluate(() => ({
    cards: document.querySelectorAll('#bot-chart-grid .bot-card').length,
    charts: Object.keys(BotFeed.charts).length,
    pages: document.querySelector('#bot-pagination .bot-page-info').textContent,
    list: document.getElementById('bot-market-list').textContent,
    funding: document.getElementById('bot-funding-count').textContent,
    failure: document.querySelector('#bot-chart-grid .bot-grid-failure').textContent,
  }));
  assert.deepEqual(screen, { cards: 0, charts: 0, pages: '1 / 0', list: 'ТикерИзм.24ОбъемNATRРенжМонеты не найдены',
    funding: '0', failure: 'Ошибка загрузки скринера. Проверьте интернет.Повторить' });
  down = false;
  await page.evaluate(() => document.querySelector('#bot-chart-grid .bot-grid-failure button').click());
  await gridLoaded(page, SHOWN.length);
});

test('cards say while they load and when a read failed; a failed NATR read is unknown', async (t) => {
  await t.test('loading', async () => {
    const { fake, page } = await openScreener(t, { prepare: (f) => { f.delay['/fapi/v1/klines'] = 3000; } });
    await page.waitForFunction((n) => {
      const cards = [...document.querySelectorAll('#bot-chart-grid .bot-card')];
      return cards.length === n && cards.every((c) => (c.querySelector('.bot-card-status') || {}).textContent === 'Загрузка…');
    }, SHOWN.length, { timeout: 15000 });
    delete fake.delay['/fapi/v1/klines'];
    // Loaded charts and no word left over them, seen together: the daily opens
    // that arrive meanwhile may re-sort the page and build its cards again,
    // which say "Загрузка…" until their charts have candles.
    await page.waitForFunction((n) => {
      const charts = Object.values(BotFeed.charts);
      const words = [...document.querySelectorAll('#bot-chart-grid .bot-card-status')].filter((e) => e.textContent);
      return !BotFeed._isLoadingGrid && charts.length === n && charts.every((e) => e.chart.candles.length > 0) && !words.length;
    }, SHOWN.length, { timeout: 90000 });
  });
  await t.test('while the exchange limits requests', async () => {
    const LIMITED = 'Биржа ограничила запросы, ждём...';
    const { page } = await openScreener(t, {
      prepare: (fake) => fake.fail('/fapi/v1/klines', 429, { code: -1003, msg: 'Too many requests.' }, { times: 1 }),
    });
    const statuses = (want) => page.waitForFunction(([n, w]) => {
      const shown = [...document.querySelectorAll('#bot-chart-grid .bot-card-status')].map((e) => e.textContent);
      return shown.length === n && shown.every((x) => x === w);
    }, [SHOWN.length, want], { timeout: 15000 });
    await statuses(LIMITED);
    // The two-minute wait is not sat out: its end is announced as the request manager does.
    await page.evaluate(() => { ApiManager.limitedUntil = 0; ApiManager._announceLimit(false); });
    await statuses('Загрузка…');
  });
  await t.test('a failed read', async () => {
    const { page } = await openScreener(t, {
      prepare: (fake) => fake.fail('/fapi/v1/klines', 500, { code: -1000, msg: 'An unknown error occurred while processing the request.' }),
    });
    await page.waitForFunction((n) => {
      const shown = [...document.querySelectorAll('#bot-chart-grid .bot-card-status')].map((e) => e.textContent);
      return shown.length === n && shown.every((x) => x === 'Нет данных');
    }, SHOWN.length, { timeout: 15000 });
    await page.waitForFunction(() => !BotFeed._statsLoading && Object.keys(BotFeed.natr5mMap).length > 0, null, { timeout: 15000 });
    await page.waitForFunction(() => document.querySelector('#bot-list-BTCUSDT .bot-list-natr').textContent === '—');
    assert.equal(await page.textContent('#bot-list-BTCUSDT .bot-list-range'), '—');
  });
});

test('pages, colour marks and the Binance block', async (t) => {
  const { app, fake, page } = await openScreener(t, {
    storage: { screener_cols: '2', screener_rows: '2', screener_show_stocks: 'false',
      bot_asset_colors: JSON.stringify({ ETHUSDT: '#22c55e', SOLUSDT: 'red;background:url(http://x)' }) },
  });
  const shown = SHOWN.filter((s) => s !== 'TSLAUSDT');
  await gridLoaded(page, 4);

  await t.test('paging with pre-loaded histories sends no new requests', async () => {
    const firstPage = await page.evaluate(() => Object.keys(BotFeed.charts));
    const prints = [];
    for (const s of firstPage) prints.push(await plotPrint(page, s));
    assert.equal(await page.textContent('#bot-pagination .bot-page-info'), '1 / 3');
    assert.equal(await page.$('#bot-pagination [title="В начало"]'), null);
    assert.equal(await page.$eval('#bot-pagination [title="Назад"]', (b) => b.disabled), true);
    await page.waitForFunction((n) => Object.keys(BotFeed.candleCache).length === n, shown.length);
    const sent = klineRequests(fake, '1h').length;
    await page.click('#bot-pagination [title="Вперед"]');
    await gridLoaded(page, 4);
    const page2 = await page.evaluate(() => Object.keys(BotFeed.charts));
    assert.deepEqual(page2, await page.evaluate(() => BotFeed.allCoins.slice(4, 8)));
    assert.equal(klineRequests(fake, '1h').length, sent);
    await page.click('#bot-pagination [title="Вперед"]');
    await gridLoaded(page, 2);
    assert.equal(await page.textContent('#bot-pagination .bot-page-info'), '3 / 3');
    assert.equal(await page.$eval('#bot-pagination [title="Вперед"]', (b) => b.disabled), true);
    // The list highlights this page's rows.
    const current = await page.$$eval('.bot-list-current', (r) => r.map((e) => e.dataset.symbol));
    assert.deepEqual(current, await page.evaluate(() => BotFeed.allCoins.slice(8)));
    await page.click('#bot-pagination [title="В начало"]');
    await gridLoaded(page, 4);
    // Charts built on the canvases of the previous page's charts paint exactly
    // what charts on new canvases painted, each in its own card.
    const again = [];
    for (const s of firstPage) again.push(await plotPrint(page, s));
    assert.deepEqual(again, prints);
    assert.deepEqual(await page.evaluate(() => Object.keys(BotFeed.charts).filter((s) =>
      BotFeed.charts[s].chart.mainCanvas.parentElement !== document.getElementById('bot-chart-' + s))), []);
  });

  await t.test('only palette colours mark a card; the filter keeps the marked coins', async () => {
    const marks = await page.$$eval('#bot-market-list .asset-color-marker.marked', (m) => m.map((e) => e.closest('.bot-list-row').dataset.symbol));
    assert.deepEqual(marks, ['ETHUSDT']);
    await page.click('#bot-list-BTCUSDT .asset-color-marker');
    await page.click('#asset-color-picker [data-color="#22c55e"]');
    await page.click('#bot-color-filter-btn');
    await page.click('#bot-color-filter-popup [data-color="#22c55e"]');
    await gridLoaded(page, 2);
    assert.deepEqual((await page.evaluate(() => BotFeed.allCoins)).sort(), ['BTCUSDT', 'ETHUSDT']);
    assert.equal(await page.textContent('#bot-pagination .bot-page-info'), '1 / 1');
    await page.click('#bot-color-filter-btn');
    await page.click('#bot-color-filter-popup [data-color="all"]');
    await gridLoaded(page, 4);
    assert.equal(await page.evaluate(() => BotFeed.allCoins.length), shown.length);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('bot_asset_colors'))),
      { ETHUSDT: '#22c55e', BTCUSDT: '#22c55e' });
  });

  await t.test('a double click enlarges a card to two by two', async () => {
    const second = await page.evaluate(() => BotFeed.allCoins[1]);
    // The pointer leaves the colour button, whose hover hint would cover the grid.
    await page.mouse.move(1, 1);
    await page.dblclick('#bot-card-' + second);
    await gridLoaded(page, 4);
    assert.equal(await page.$eval('#bot-chart-grid .bot-card', (e) => e.dataset.symbol), second);
    const span = await page.$eval('#bot-card-' + second, (e) => getComputedStyle(e).gridColumnStart);
    assert.equal(span, 'span 2');
    await page.dblclick('#bot-card-' + second);
    await gridLoaded(page, 4);
    assert.equal(await page.evaluate(() => BotFeed.expandedSymbol), null);
    assert.deepEqual(app.pageErrors, []);
  });
});

test('a page change hands the charts of the page to the next page\'s coins', async (t) => {
  // Kline answers held back: the first history asked for (a coin of the
  // first page) and, once `holdOlder` is set, older candles.
  const held = [];
  let holdOlder = false;
  let holdDrawings = false;
  const { app, page } = await openScreener(t, {
    // Two by two without the stock: 10 coins on pages of 4, 4 and 2.
    storage: { screener_cols: '2', screener_rows: '2', screener_show_stocks: 'false' },
    commands: {
      // Each coin has a line of its own; from the second page on the drawings never arrive.
      get_symbol_drawings: ({ symbol }) => (holdDrawings ? new Promise(() => {}) :
        JSON.stringify([{ id: symbol, type: 'horizontal', start: { time: 0, price: 1 }, end: null }])),
    },
    beforeUnlock: (a) => a.page.route((u) => u.pathname === '/fapi/v1/klines', (route) => {
      const q = new URL(route.request().url()).searchParams;
      const history = q.get('interval') === '1h' && q.get('limit') === '96' && !q.get('endTime');
      const older = !!q.get('endTime');
      if ((history && !held.some((h) => !h.older)) || (older && holdOlder)) {
        held.push({ symbol: q.get('symbol'), older, route });
        return;
      }
      route.fallback();
    }),
  });
  const release = (older) => held.find((h) => h.older === older).route.fallback();
  // Per card: which chart of the first page it holds (-1: a new one), whether
  // that chart shows the candles of the card's coin, sits in the card at its
  // width, and the drawings it shows.
  const cards = () => page.evaluate(() => Object.keys(BotFeed.charts).map((s) => {
    const chart = BotFeed.charts[s].chart;
    const holder = document.getElementById('bot-chart-' + s);
    return {
      s,
      pool: window.__pool.indexOf(chart),
      own: chart.candles.length > 0 && JSON.stringify(chart.candles) === JSON.stringify(BotFeed.candleCache[s]),
      inCard: chart.mainCanvas.parentElement === holder,
      sized: chart.width === Math.floor(holder.getBoundingClientRect().width),
      drawings: chart.miniDrawings.map((d) => d.id).join(),
    };
  }));
  // Coins whose drawings were answered show them; the others none.
  let drawn = new Set();
  const expect = (coins, pool) =>
    coins.map((s, i) => ({ s, pool: pool[i], own: true, inCard: true, sized: true, drawings: drawn.has(s) ? s : '' }));

  // The first page, after the daily opens' re-sort, one card still waiting.
  await page.waitForFunction(() => BotFeed.allCoins.length === 10 && BotFeed.allCoins.every((s) => s in BotFeed.dailyOpenMap) &&
    Object.keys(BotFeed.candleCache).length === 9 && Object.values(BotFeed.charts).length === 4 &&
    Object.values(BotFeed.charts).filter((e) => e.chart.candles.length).length === 3 &&
    Object.values(BotFeed.charts).every((e) => e.chart.miniDrawings.length === 1), null, { timeout: 15000 });
  const coins = await page.evaluate(() => BotFeed.allCoins.slice());
  const [p1, p2, p3] = [coins.slice(0, 4), coins.slice(4, 8), coins.slice(8)];
  const waiting = held[0].symbol;
  assert.ok(p1.includes(waiting), waiting);
  await page.evaluate((list) => { window.__pool = list.map((s) => BotFeed.charts[s].chart); }, p1);
  drawn = new Set(app.callsOf('get_symbol_drawings').map((c) => c.args.symbol));
  holdDrawings = true;
  assert.ok(p2.some((s) => !drawn.has(s)) && p3.some((s) => !drawn.has(s)), [...drawn].join());

  await t.test('the next page\'s coins get the same charts, each with its own candles and none of the old drawings', async () => {
    await page.click('#bot-pagination [title="Вперед"]');
    await gridLoaded(page, 4);
    assert.deepEqual(await cards(), expect(p2, [0, 1, 2, 3]));
  });

  await t.test('late answers for the old coins do not land on the charts they had', async () => {
    // The waiting coin's history arrives now; it goes to its cache only.
    release(false);
    await page.waitForFunction((s) => (BotFeed.candleCache[s] || []).length === 96, waiting);
    // The left-edge hook asks for the new coin; its older candles come after the next page change.
    holdOlder = true;
    await page.evaluate((s) => { BotFeed.charts[s].chart.onScrollLeftEdge(); }, p2[0]);
    await app.waitFor(() => held.some((h) => h.older), 'older history asked');
    assert.equal(held.find((h) => h.older).symbol, p2[0]);
    assert.deepEqual(await cards(), expect(p2, [0, 1, 2, 3]));
    // The last page has two coins: two charts go on (sized for the new layout), two are destroyed.
    await page.click('#bot-pagination [title="Вперед"]');
    await gridLoaded(page, 2);
    release(true);
    await page.waitForFunction((s) => !BotFeed._loadingHistoryMap[s], p2[0]);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await cards(), expect(p3, [0, 1]));
    assert.deepEqual(await page.evaluate(() => window.__pool.map((c) => c.isDestroyed)), [false, false, true, true]);
  });

  await t.test('back on the first page two kept charts and two new ones show its coins and their drawings again', async () => {
    await page.click('#bot-pagination [title="В начало"]');
    await gridLoaded(page, 4);
    assert.deepEqual(await cards(), expect(p1, [0, 1, -1, -1]));
    assert.deepEqual(await page.evaluate(() => BotFeed.allCoins), coins);
  });

  await t.test('a page change behind another screen builds new charts, sized once the screener is shown', async () => {
    await page.evaluate(() => { window.__pool = Object.values(BotFeed.charts).map((e) => e.chart); });
    await page.click('.nav-item[data-section="dashboard"]');
    await page.evaluate(() => BotFeed._parts.grid.goToPage(2));
    await page.waitForFunction(() => !BotFeed._isLoadingGrid && Object.values(BotFeed.charts).length === 4 &&
      Object.values(BotFeed.charts).every((e) => e.chart.candles.length > 0));
    assert.deepEqual(await page.evaluate(() => window.__pool.map((c) => c.isDestroyed)), [true, true, true, true]);
    await page.click('.nav-item[data-section="bot"]');
    await gridLoaded(page, 4);
    assert.deepEqual(await cards(), expect(p2, [-1, -1, -1, -1]));
    assert.deepEqual(app.pageErrors, []);
  });
});

test('a Binance block falls back to the back-end list and the grid keeps its coins', async (t) => {
  const { app, page } = await openScreener(t, {
    prepare: (fake) => {
      const body = { code: 0, msg: 'Service unavailable from a restricted location according to b. Eligibility' };
      fake.fail('/fapi/v1/ticker/24hr', 451, body);
      fake.fail('/fapi/v1/premiumIndex', 451, body);
    },
  });
  await page.waitForFunction(() => [...document.querySelectorAll('#toast-container .toast')]
    .some((e) => e.textContent === '⚠️ Binance API временно недоступен. Идем по запасному пути.'));
  // The daily opens' sort has run, and every coin is still there (no volumes known).
  await page.waitForFunction(() => Object.keys(BotFeed.changeMap).length > 0, null, { timeout: 15000 });
  await gridLoaded(page, 12);
  assert.deepEqual(await page.evaluate(() => BotFeed.allBinanceSymbols), COINS);
  assert.deepEqual(app.pageErrors, []);
});
