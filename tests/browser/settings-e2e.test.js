'use strict';
// The settings dialog through the real back-end (the loopback test host) with
// the exchanges pointed at a fake: keys are saved and shown again, and the
// connection test answers with the back-end's own text.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, TESTHOST_MISSING } = require('./lib/testhost');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const SECRET = 'SK-e2e-never-in-the-page';

test('settings through the real back-end', { skip: TESTHOST_MISSING, timeout: 180000 }, async (t) => {
  const fake = await startFakeExchange();
  t.after(() => fake.close());
  fake.rejectKeys.add('BK-rejected');

  const host = await startTestHost({ settings: { binance_futures_rest: fake.url, bybit_rest: fake.url } });
  t.after(() => host.stop());
  const consoleText = [];
  const { page, errors, blocked } = await openUnlockedPage(host.url, { browser,
    t, prepare: (p) => p.on('console', (m) => consoleText.push(m.text())),
  });

  const openSettings = async () => {
    await page.click('#settingsBtn');
    await page.waitForSelector('#settings-modal', { state: 'visible' });
  };
  const statusOf = async (button) => {
    await page.evaluate(() => { document.getElementById('exchange-status-msg').textContent = ''; });
    await page.click(button);
    const handle = await page.waitForFunction(() => {
      const text = document.getElementById('exchange-status-msg').textContent;
      return text && text !== 'Проверка...' ? text : null;
    }, null, { timeout: 30000 });
    return handle.jsonValue();
  };

  await t.test('save Binance keys, test them and see the key again', async () => {
    await openSettings();
    await page.selectOption('#exchange-select', 'binance');
    await page.fill('#key-apiKey', 'AK-e2e');
    await page.fill('#key-apiSecret', SECRET);
    assert.equal(await statusOf('#exchange-save'), 'Ключи сохранены. Синхронизация...');

    assert.equal(await statusOf('#exchange-test'), 'Подключение успешно! Загружаем историю...');
    const account = fake.requests.filter((r) => r.path === '/fapi/v2/account');
    assert.ok(account.length >= 1);
    assert.equal(account.at(-1).apiKey, 'AK-e2e');

    await page.click('#settings-close-btn');
    await openSettings();
    await page.waitForFunction(() => document.getElementById('key-apiKey').value === 'AK-e2e');
    assert.equal(await page.inputValue('#key-apiSecret'), '');
  });

  await t.test('a rejected Bybit key shows the back-end text', async () => {
    await page.selectOption('#exchange-select', 'bybit');
    await page.fill('#key-apiKey', 'BK-rejected');
    await page.fill('#key-apiSecret', 'BS-e2e');
    assert.equal(await statusOf('#exchange-save'), 'Ключи сохранены. Синхронизация...');
    const text = await statusOf('#exchange-test');
    assert.ok(text.startsWith('Ошибка: Bybit ошибка: '), text);
    assert.ok(text.includes('10003'), text);
  });

  await t.test('no keys for OKX', async () => {
    await page.selectOption('#exchange-select', 'okx');
    assert.equal(await statusOf('#exchange-test'), 'Ошибка: Ключи не найдены');
  });

  await t.test('a wrong old password is refused', async () => {
    await page.click('.settings-tab-btn[data-tab="security"]');
    await page.fill('#old-pass-input', 'not-it');
    await page.fill('#new-pass-input', 'kora-7742');
    await page.click('#change-pass-btn');
    await page.waitForFunction(() => document.getElementById('pass-status-msg').textContent !== '');
    assert.equal(await page.textContent('#pass-status-msg'), '❌ Ошибка: Неверный старый пароль');
  });

  const stored = await page.evaluate(() => Object.keys(localStorage).map((k) => localStorage.getItem(k)).join('\n'));
  assert.ok(!stored.includes(SECRET));
  assert.ok(!consoleText.some((line) => line.includes(SECRET)));
  assert.deepEqual(errors, []);
  assert.deepEqual(blocked, []);
});
