'use strict';
// The exchange a Bybit user chose, through the real back-end (the loopback
// test host) with one fake exchange for Binance and another for Bybit, each
// listing a coin the other does not: the page tells the back-end its
// exchange before it takes any list, so only Bybit's coins are shown; the
// back-end keeps the choice, so after a restart its first pass scans Bybit
// without a page; and Bybit's stream port being closed is said as the
// exchange out of reach, not as connected.
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, TESTHOST_MISSING } = require('./lib/testhost');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { until } = require('../kit/until');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

test('the chosen exchange through the real back-end', { skip: TESTHOST_MISSING, timeout: 240000 }, async (t) => {
  const binance = await startFakeExchange();
  t.after(() => binance.close());
  const bybit = await startFakeExchange();
  t.after(() => bybit.close());
  // AVAX only on Binance, TON only on Bybit.
  binance.market.coins = binance.market.coins.filter((c) => ['BTCUSDT', 'ETHUSDT', 'AVAXUSDT'].includes(c.symbol));
  bybit.market.coins = bybit.market.coins.filter((c) => ['BTCUSDT', 'ETHUSDT', 'TONUSDT'].includes(c.symbol));
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-exchange-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const dataDir = path.join(root, 'data');
  fs.mkdirSync(dataDir, { mode: 0o700 });
  // Bybit's stream stays at the test host's closed loopback port.
  const settings = { binance_futures_rest: binance.url, binance_spot_rest: binance.url, bybit_rest: bybit.url };
  const tickers = (fake, p) => fake.requests.filter((r) => r.path === p).length;

  const host = await startTestHost({ dataDir, settings });
  let stopped = false;
  t.after(() => (stopped ? undefined : host.stop()));

  await t.test('a Bybit user\'s page shows Bybit\'s list from its first start', async () => {
    // Chosen in an earlier version, which told the back-end only on a save.
    const { page, errors, blocked, unlock } = await openUnlockedPage(host.url, { browser, t, unlock: false });
    await page.evaluate(() => localStorage.setItem('screener_exchange', 'bybit'));
    await unlock(true);
    await page.click('.nav-item[data-section="bot"]');
    await page.waitForFunction(() => BotFeed.allCoins.includes('TONUSDT'));
    const coins = await page.evaluate(() => PellomarShell.invoke('get_top_coins'));
    assert.deepEqual([...coins].sort(), ['BTCUSDT', 'ETHUSDT', 'TONUSDT']);
    assert.ok(!(await page.evaluate(() => BotFeed.allCoins.includes('AVAXUSDT'))));
    assert.ok(host.output().includes('[BOT] Запуск Bybit сканера...'), host.output());
    // Bybit's stream port is closed: out of reach, with the stream's error, not
    // "connected"; the reason in a few words, the stream's address in the log.
    await until('the stream failure', async () => {
      const status = await page.evaluate(() => PellomarShell.invoke('get_scanner_status'));
      return status.state === 'unreachable' && status.reason === 'нет подключения к потоку: Connection refused';
    });
    assert.match(host.output(), /Bybit WS поток завершился с ошибкой: .*127\.0\.0\.1:9/);
    assert.deepEqual(errors, []);
    assert.deepEqual(blocked, []);
  });

  await t.test('after a restart the first pass scans Bybit with no page open', async () => {
    await host.stop();
    stopped = true;
    const asked = tickers(binance, '/fapi/v1/ticker/24hr');
    const askedBybit = tickers(bybit, '/v5/market/tickers');
    const again = await startTestHost({ dataDir, settings });
    t.after(() => again.stop());
    await until('the first pass', () => /Запуск (Bybit|Binance) сканера/.test(again.output()));
    assert.match(again.output(), /Запуск Bybit сканера/);
    assert.doesNotMatch(again.output(), /Запуск Binance сканера/);
    await until('Bybit\'s tickers', () => tickers(bybit, '/v5/market/tickers') > askedBybit);
    assert.equal(tickers(binance, '/fapi/v1/ticker/24hr'), asked);
  });
});
