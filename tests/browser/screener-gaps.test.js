'use strict';
// Gaps in the screener's live feed, in Chromium against the loopback fake
// exchange and a scripted back-end: a live candle that comes more than one
// step after a chart's last candle, and an outage of the exchange said over
// a full grid. Each series is loaded up to now before it is drawn again.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const COINS = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT', 'DOGEUSDT', 'PEPEUSDT', 'TSLAUSDT', 'ADAUSDT'];

// The screener on one-minute candles, every card's chart loaded; `now` is the exchange's clock.
async function openMinuteGrid(t, now) {
  const fake = await startFakeExchange({ now });
  t.after(() => fake.close());
  const app = await openPage({ browser,
    settings: { binance_futures_rest: fake.url + '/', bybit_rest: fake.url },
    commands: { get_top_coins: () => COINS, set_screener_tf: () => null, get_scanner_status: () => ({ state: 'connected' }),
      retry_scanner: () => null },
  });
  t.after(() => app.close());
  await app.unlock();
  const { page } = app;
  await page.click('.nav-item[data-section="bot"]');
  await page.click('#bot-tf-toolbar .bot-tf-btn[data-tf="1m"]');
  await page.waitForFunction((n) => BotFeed.currentTf === '1m' && !BotFeed.isLoadingGrid && Object.keys(BotFeed.charts).length === n &&
    Object.values(BotFeed.charts).every((e) => e.chart.candles.length > 1 && e.chart.candles[1].time - e.chart.candles[0].time === 60),
  COINS.length);
  return { app, fake, page };
}

// The times of a series that do not follow the one before by `step` seconds.
const holes = (candles, step) => candles.filter((c, i) => i && c.time - candles[i - 1].time !== step).map((c) => c.time);

test('gaps in the feed: a live candle more than one step on, an outage over a full grid; each series is loaded up to now before it is drawn', async (t) => {
  let shift = 0;
  const { app, fake, page } = await openMinuteGrid(t, () => Date.now() + shift);

  await t.test('a live candle more than one step after a chart\'s last candle loads the missed ones first', async () => {
    const last = await page.evaluate(() => BotFeed.candleCache.ETHUSDT.slice(-1)[0].time);
    // Four minutes go by on the exchange without a candle from the feed; then
    // the feed's candle of now.
    shift = 4 * 60000;
    const now = Math.floor((Date.now() + shift) / 60000) * 60;
    const close = fake.price('ETHUSDT', now * 1000);
    await app.emit('bot_kline_update', { symbol: 'ETHUSDT', time: now, open: close, high: close, low: close, close, volume: 1 });
    await page.waitForFunction((t0) => BotFeed.charts.ETHUSDT.chart.candles.slice(-1)[0].time >= t0, now);
    const shown = await page.evaluate(() => BotFeed.charts.ETHUSDT.chart.candles.map((c) => ({ time: c.time, close: c.close })));
    assert.deepEqual(holes(shown, 60), []);
    const missed = shown.filter((c) => c.time >= last && c.time < now);
    assert.deepEqual(missed.map((c) => c.close), missed.map((c) => fake.price('ETHUSDT', c.time * 1000)));
    assert.ok(missed.length >= 4, JSON.stringify(missed));
  });

  await t.test('an outage: a banner over the charts; back connected, every series is loaded up to now', async () => {
    const banner = () => page.evaluate(() => {
      const box = document.getElementById('bot-status-banner');
      return box && [...box.children].map((e) => e.textContent);
    });
    assert.equal(await banner(), null);
    await app.emit('bot_scanner_status', { state: 'unreachable', reason: 'Connection refused', retryInMs: 20000 });
    await page.waitForSelector('#bot-status-banner');
    const [title, reason, retry, button] = await banner();
    assert.deepEqual([title, reason, button], ['Биржа недоступна', 'Connection refused', 'Повторить']);
    // A count down from the back-end's 20 s (how far it has gone depends on
    // how long the page took to get here; the countdown itself is
    // screener-status's).
    const [, left] = /^Повтор через (\d+) с$/.exec(retry) || [];
    assert.ok(Number(left) >= 1 && Number(left) <= 20, retry);
    // The charts stay, visible below it.
    const view = await page.evaluate(() => {
      const b = document.getElementById('bot-status-banner').getBoundingClientRect();
      const grid = document.getElementById('bot-chart-grid').getBoundingClientRect();
      return { cards: document.querySelectorAll('#bot-chart-grid .bot-card').length, charts: Object.keys(BotFeed.charts).length,
        banner: b.height > 0 && b.bottom <= grid.top, grid: grid.height };
    });
    assert.deepEqual(view, { cards: COINS.length, charts: COINS.length, banner: true, grid: view.grid });
    assert.ok(view.grid > 300, String(view.grid));
    await page.click('#bot-status-banner button');
    // The page's call crosses the bridge after the click itself has returned.
    await app.waitFor(() => app.callsOf('retry_scanner').length === 1, 'the retry asked of the back-end');
    await page.waitForFunction(() => document.getElementById('bot-status-banner').textContent === 'Подключение к бирже…');

    // Five minutes of outage; the exchange answers again.
    const last = await page.evaluate(() => BotFeed.candleCache.BTCUSDT.slice(-1)[0].time);
    shift += 5 * 60000;
    const now = Math.floor((Date.now() + shift) / 60000) * 60;
    await app.emit('bot_scanner_status', { state: 'connected' });
    await page.waitForFunction(() => !document.getElementById('bot-status-banner'));
    // Without a single live candle the charts reach now, and the cards show their closes.
    await page.waitForFunction((t0) => BotFeed.charts.BTCUSDT.chart.candles.slice(-1)[0].time >= t0, now);
    const shown = await page.evaluate(() => BotFeed.charts.BTCUSDT.chart.candles.map((c) => c.time));
    assert.deepEqual(holes(shown.map((time) => ({ time })), 60), []);
    assert.ok(shown.filter((time) => time > last).length >= 5);
    const close = fake.price('BTCUSDT', shown[shown.length - 1] * 1000);
    await page.waitForFunction((c) => document.getElementById('bot-price-BTCUSDT').textContent === c, close.toFixed(2));
  });
  assert.deepEqual(app.pageErrors, []);
});
