'use strict';
// The screener through the real back-end (the loopback test host): the
// scanner selects the fake exchange's coins, the page fetches their
// histories itself, and the back-end's futures kline poll moves the charts.
const net = require('net');
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, TESTHOST_MISSING } = require('./lib/testhost');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');
const { until } = require('../kit/until');

const browser = fileBrowser();

test('screener through the real back-end', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  // No coin is listed on the spot market: the back-end polls every coin's futures klines.
  const fake = await startFakeExchange();
  t.after(() => fake.close());
  const host = await startTestHost({ settings: { binance_futures_rest: fake.url, binance_spot_rest: fake.url } });
  t.after(() => host.stop());
  const { page, errors, blocked } = await openUnlockedPage(host.url, { browser, t });
  await page.click('.nav-item[data-section="bot"]');

  const gridLoaded = () => page.waitForFunction(() => {
    const charts = Object.values(BotFeed.charts);
    return !BotFeed.isLoadingGrid && charts.length > 0 && charts.length === Math.min(BotFeed.pageSize, BotFeed.allCoins.length) &&
      charts.every((e) => e.chart.candles.length > 0);
  });

  await t.test('the grid shows the scanner\'s coins with the history fetched from the exchange', async () => {
    await gridLoaded();
    const coins = await page.evaluate(() => BotFeed.allCoins);
    assert.ok(coins.includes('BTCUSDT') && !coins.includes('THINUSDT'), coins.join());
    // Whether the list came with get_top_coins or later with "bot_top_coins",
    // the ticker snapshot was loaded: the turnover is known.
    assert.equal(await page.evaluate(() => BotFeed.volumeMap.BTCUSDT), 9e9);
    const sizes = await page.evaluate(() => Object.values(BotFeed.charts).map((e) => e.chart.candles.length));
    assert.ok(sizes.every((n) => n === 96), sizes.join());
  });

  await t.test('a kline from the back-end\'s feed moves the last candle', async () => {
    const last = await page.evaluate(() => BotFeed.candleCache.BTCUSDT.slice(-1)[0]);
    const close = Math.round(last.close * 1.05);
    fake.setClose('BTCUSDT', close);
    await page.waitForFunction((c) => BotFeed.charts.BTCUSDT.chart.candles.slice(-1)[0].close === c, close);
    assert.equal(await page.textContent('#bot-price-BTCUSDT'), close.toFixed(2));
  });

  await t.test('a timeframe change reloads the histories and restarts the back-end feed', async () => {
    await page.click('#bot-tf-toolbar .bot-tf-btn[data-tf="15m"]');
    await page.waitForFunction(() => Object.values(BotFeed.charts).length > 0 &&
      Object.values(BotFeed.charts).every((e) => e.chart.candles.length === 384));
    // The back-end's poll now asks for 15-minute candles.
    const polled15 = () => fake.requests.some((r) => r.path === '/fapi/v1/klines' &&
      /interval=15m&limit=1$/.test(r.query));
    await until('the back-end to poll the new timeframe', polled15);
    fake.setClose('ETHUSDT', 3333);
    await page.waitForFunction(() => BotFeed.charts.ETHUSDT && BotFeed.charts.ETHUSDT.chart.candles.slice(-1)[0].close === 3333);
    const step = await page.evaluate(() => { const c = BotFeed.charts.ETHUSDT.chart.candles; return c.at(-1).time - c.at(-2).time; });
    assert.equal(step, 900);
    assert.deepEqual(errors, []);
    assert.deepEqual(blocked, []);
  });
});

// A loopback port nobody listens on now.
function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

test('an exchange the back-end cannot reach: the screener says why, and the first pass that reaches it fills the grid',
  { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
    const port = await freePort();
    const exchange = `http://127.0.0.1:${port}`;
    const host = await startTestHost({ settings: { binance_futures_rest: exchange, binance_spot_rest: exchange } });
    t.after(() => host.stop());
    const { page, errors } = await openUnlockedPage(host.url, { browser, t });
    await page.click('.nav-item[data-section="bot"]');
    await page.waitForFunction(() => {
      const box = document.querySelector('#bot-chart-grid .bot-grid-status');
      return !!box && box.textContent.startsWith('Биржа недоступна');
    });
    const [title, reason, retry, button] = await page.$$eval('#bot-chart-grid .bot-grid-status > *', (els) => els.map((e) => e.textContent));
    assert.deepEqual([title, button], ['Биржа недоступна', 'Повторить']);
    // The back-end's own words for the refused connection, not a stand-in.
    assert.ok(reason && reason !== 'Нет ответа', reason);
    assert.match(retry, /^Повтор(…| через \d+ с)$/);

    const fake = await startFakeExchange({ port });
    t.after(() => fake.close());
    await page.click('#bot-chart-grid .bot-grid-status button');
    await page.waitForFunction(() => {
      const charts = Object.values(BotFeed.charts);
      return charts.length > 0 && charts.every((e) => e.chart.candles.length > 0);
    });
    assert.ok(await page.evaluate(() => BotFeed.allCoins.includes('BTCUSDT')));
    assert.equal(await page.$('#bot-chart-grid .bot-grid-status'), null);
    assert.deepEqual(errors, []);
  });

test('a stored Bybit choice: the back-end scans Bybit from the page\'s start and no Binance list is ever shown',
  { skip: TESTHOST_MISSING, timeout: 240000 }, async (t) => {
    // A coin only Bybit lists tells the two exchanges' lists apart: every
    // Bybit selection holds it, a Binance one never.
    const binance = await startFakeExchange();
    t.after(() => binance.close());
    const bybit = await startFakeExchange();
    t.after(() => bybit.close());
    bybit.market.coins.push({ symbol: 'BYBUSDT', price: 2, quoteVolume: 7e8, fundingRate: 0.0001, nextFundingTime: null });
    const host = await startTestHost({ settings: { binance_futures_rest: binance.url, binance_spot_rest: binance.url, bybit_rest: bybit.url } });
    t.after(() => host.stop());
    const { page, errors, blocked } = await openUnlockedPage(host.url, { browser, t, prepare: (p) => p.addInitScript(() => {
      localStorage.setItem('screener_exchange', 'bybit');
      // Every list the screener holds, from its first script on.
      window.__lists = [];
      const seen = setInterval(() => {
        const coins = window.BotFeed && window.BotFeed.allCoins;
        if (coins && coins.length && window.__lists.at(-1) !== coins.join()) window.__lists.push(coins.join());
      }, 10);
      window.addEventListener('pagehide', () => clearInterval(seen));
    }) });
    await page.waitForFunction(() => BotFeed.allCoins.length > 0 && Object.values(BotFeed.charts).length > 0 &&
      Object.values(BotFeed.charts).every((e) => e.chart.candles.length > 0));
    const lists = await page.evaluate(() => window.__lists);
    assert.ok(lists.length && lists.every((l) => l.split(',').includes('BYBUSDT')), lists.join(' | '));
    // The host's output comes through a pipe that this process reads when it
    // gets to it: on a busy machine the page can show the list first.
    await until('the Bybit pass in the host\'s output', () => host.output().includes('[BOT] Запуск Bybit сканера...'));
    // From its first pass after the page said so, the scanner asks Bybit only.
    const after = host.output().slice(host.output().indexOf('[BOT] Запуск Bybit сканера...'));
    assert.ok(!after.includes('[BOT] Запуск Binance сканера...'), after);
    assert.deepEqual(errors, []);
    assert.deepEqual(blocked, []);
  });

test('an outage while the grid is full: a banner over the charts, and once the exchange is back the charts have no hole',
  { skip: TESTHOST_MISSING, timeout: 240000 }, async (t) => {
    const port = await freePort();
    let fake = await startFakeExchange({ port });
    t.after(() => fake.close());
    const url = `http://127.0.0.1:${port}`;
    const host = await startTestHost({ settings: { binance_futures_rest: url, binance_spot_rest: url } });
    t.after(() => host.stop());
    const { page, errors } = await openUnlockedPage(host.url, { browser, t });
    await page.click('.nav-item[data-section="bot"]');
    const full = () => page.waitForFunction(() => {
      const charts = Object.values(BotFeed.charts);
      return !BotFeed.isLoadingGrid && charts.length > 0 && charts.every((e) => e.chart.candles.length > 0);
    });
    await full();
    await page.click('#bot-tf-toolbar .bot-tf-btn[data-tf="1m"]');
    await page.waitForFunction(() => BotFeed.currentTf === '1m');
    await full();
    const cards = await page.evaluate(() => Object.keys(BotFeed.charts).length);

    // The exchange goes away; the scanner's next pass (a restart of its feeds) cannot reach it.
    await fake.close();
    await page.evaluate(() => PellomarShell.invoke('set_screener_tf', { tf: '1m' }));
    await page.waitForSelector('#bot-status-banner');
    const [title, reason, retry, button] = await page.$$eval('#bot-status-banner > *', (els) => els.map((e) => e.textContent));
    assert.deepEqual([title, button], ['Биржа недоступна', 'Повторить']);
    assert.ok(reason && reason !== 'Нет ответа', reason);
    assert.match(retry, /^Повтор(…| через \d+ с)$/);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#bot-chart-grid .bot-card canvas.bot-mini-main').length), cards);

    // Back five minutes later by the exchange's clock, which the feed never brought.
    const last = await page.evaluate(() => BotFeed.candleCache.BTCUSDT.at(-1).time);
    fake = await startFakeExchange({ port, now: () => Date.now() + 5 * 60000 });
    await page.click('#bot-status-banner button');
    await page.waitForFunction(() => !document.getElementById('bot-status-banner'));
    const now = Math.floor((Date.now() + 5 * 60000) / 60000) * 60;
    // A card rebuilt for the pass's new list is empty until its candles load.
    await page.waitForFunction((t0) => {
      const card = BotFeed.charts.BTCUSDT;
      const candles = card && card.chart.candles;
      return !!(candles && candles.length) && candles.at(-1).time >= t0;
    }, now);
    const shown = await page.evaluate(() => BotFeed.charts.BTCUSDT.chart.candles.map((c) => c.time));
    const holes = shown.filter((time, i) => i && time - shown[i - 1] !== 60);
    assert.deepEqual(holes, []);
    assert.ok(shown.filter((time) => time > last).length >= 5, String(shown.length));
    assert.deepEqual(errors, []);
  });
