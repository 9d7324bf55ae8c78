'use strict';
// The screener tab through the real back-end (the loopback test host): a bad
// volume is refused with its reason and sends nothing; a good save switches
// the back-end's scanner to Bybit with the new minimum turnover, and the
// restarted screener follows.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, TESTHOST_MISSING } = require('./lib/testhost');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');
const { WAIT_MS } = require('../kit/until');

const browser = fileBrowser();

test('screener settings through the real back-end', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const fake = await startFakeExchange();
  t.after(() => fake.close());
  const host = await startTestHost({ settings: { binance_futures_rest: fake.url, binance_spot_rest: fake.url, bybit_rest: fake.url } });
  t.after(() => host.stop());
  const { page, errors, blocked } = await openUnlockedPage(host.url, { browser, t });
  // The screener's first list, from the back-end's Binance pass.
  await page.waitForFunction(() => BotFeed.allCoins.includes('AVAXUSDT'));

  await page.evaluate(() => {
    window.__toasts = [];
    // Every toast as it is shown, [text, type]: the container keeps each a few seconds only.
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.classList && n.classList.contains('toast')) window.__toasts.push([n.textContent, n.className.replace(/^toast toast-/, '')]);
        }
      }
    }).observe(document.getElementById('toast-container'), { childList: true });
  });
  const settingsToast = () => page.waitForFunction(() => window.__toasts.filter(([m]) => /^(Настройки скринера|Мин\. )/.test(m))
    .at(-1) || null).then((h) => h.jsonValue());
  const backendCoins = () => page.evaluate(() => PellomarShell.invoke('get_top_coins'));

  await page.click('#settingsBtn');
  await page.click('.settings-tab-btn[data-tab="screener"]');
  await page.waitForSelector('#screener-save-btn', { state: 'visible' });

  await t.test('a volume below the minimum is refused and nothing is sent', async () => {
    await page.selectOption('#screener-exchange-select', 'bybit');
    await page.fill('#screener-volume-input', '3');
    await page.click('#screener-save-btn');
    assert.deepEqual(await settingsToast(), ['Мин. объем 24ч: введите число не меньше 5 (млн $)', 'error']);
    // Nothing reached the back-end: its scanner stays on Binance.
    assert.ok(!host.output().includes('[BOT] Запуск Bybit сканера...'));
    assert.equal(await page.evaluate(() => localStorage.getItem('screener_exchange')), null);
    assert.ok((await backendCoins()).includes('AVAXUSDT'));
  });

  await t.test('a good save reaches the back-end: Bybit is scanned with the new minimum', async () => {
    // 300 M a day: TON (200 M) and AVAX (100 M) drop out, LINK (300 M) stays.
    await page.evaluate(() => { window.__toasts = []; });
    await page.fill('#screener-volume-input', '300');
    await page.click('#screener-save-btn');
    assert.deepEqual(await settingsToast(), ['Настройки скринера сохранены!', 'success']);

    const end = Date.now() + WAIT_MS;
    let coins = await backendCoins();
    while ((!coins.includes('LINKUSDT') || coins.includes('AVAXUSDT') || !host.output().includes('[BOT] Запуск Bybit сканера...'))
      && Date.now() < end) {
      await new Promise((r) => setTimeout(r, 250));
      coins = await backendCoins();
    }
    assert.ok(host.output().includes('[BOT] Запуск Bybit сканера...'), 'the scanner runs the Bybit selection');
    assert.ok(coins.includes('LINKUSDT') && !coins.includes('AVAXUSDT') && !coins.includes('TONUSDT'), coins.join());
    assert.ok(fake.requests.some((r) => r.path === '/v5/market/tickers'));

    // The restarted screener lists the new selection.
    await page.waitForFunction(() => BotFeed.allCoins.includes('LINKUSDT') && !BotFeed.allCoins.includes('AVAXUSDT'));
  });

  assert.deepEqual(errors, []);
  assert.deepEqual(blocked, []);
});
