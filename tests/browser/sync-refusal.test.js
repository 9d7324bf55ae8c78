'use strict';
// A synchronisation the exchange refuses (keys it does not know), through the
// real back-end (the loopback test host): the page says "Ошибка
// синхронизации: …" with the exchange's own text, never "no new trades", and
// the journal stays empty.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, recordToasts, TESTHOST_MISSING } = require('./lib/testhost');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');
const { WAIT_MS } = require('../kit/until');

const browser = fileBrowser();

test('refused keys reject the sync with the exchange text', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const fake = await startFakeExchange();
  t.after(() => fake.close());
  fake.rejectKeys.add('AK-refused');
  const host = await startTestHost({ settings: { binance_futures_rest: fake.url, bybit_rest: fake.url } });
  t.after(() => host.stop());
  const toasts = [];
  const { page, errors, blocked } = await openUnlockedPage(host.url, { browser,
    t,
    prepare: (p) => recordToasts(p, toasts),
  });
  const waitToast = async (prefix) => {
    const end = Date.now() + WAIT_MS;
    for (;;) {
      const found = toasts.find((x) => x.startsWith(prefix));
      if (found) return found;
      if (Date.now() > end) throw new Error('no toast ' + prefix + ' in ' + JSON.stringify(toasts));
      await new Promise((r) => setTimeout(r, 50));
    }
  };

  const cases = [
    { exchange: 'binance', text: 'Ошибка синхронизации: Binance ошибка: Invalid API-key, IP, or permissions for action.' },
    { exchange: 'bybit', text: 'Ошибка синхронизации: Bybit ошибка: API key is invalid.' },
  ];
  for (const c of cases) {
    toasts.length = 0;
    await page.click('#settingsBtn');
    await page.selectOption('#exchange-select', c.exchange);
    await page.fill('#key-apiKey', 'AK-refused');
    await page.fill('#key-apiSecret', 'SK-refused');
    await page.click('#exchange-save');
    assert.equal(await waitToast('Ошибка синхронизации'), c.text);
    assert.ok(!toasts.includes('Новых сделок не найдено'), JSON.stringify(toasts));
    await page.click('#settings-close-btn');
  }
  assert.deepEqual(await page.evaluate(() => PellomarShell.invoke('get_trades', {})), []);
  assert.deepEqual(errors, []);
  assert.deepEqual(blocked, []);
});
