'use strict';
// The settings dialog through the real back-end (the loopback test host) with
// the exchanges pointed at a fake: keys are saved and shown again, and the
// connection test answers with the back-end's own text.
const fs = require('fs');
const path = require('path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, TESTHOST_MISSING } = require('./lib/testhost');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const SECRET = 'SK-e2e-never-in-the-page';

test('settings through the real back-end', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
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
    });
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

  await t.test('keys sealed under a lost key file: the dialog names their exchange, a save keeps them', async () => {
    const keyFile = path.join(host.dataDir, 'secret.key');
    const keysFile = path.join(host.dataDir, 'keys.json');
    const original = fs.readFileSync(keyFile);
    const entries = () => JSON.parse(fs.readFileSync(keysFile, 'utf8'));
    const before = entries();
    assert.deepEqual(Object.keys(before).sort(), ['binance', 'bybit']);
    const notice = () => page.evaluate(() => {
      const el = document.getElementById('exchange-keys-notice');
      return el.classList.contains('visible') ? el.textContent : '';
    });
    // Another key file in its place, as after a restore of the wrong backup.
    fs.writeFileSync(keyFile, Buffer.alloc(32, 9), { mode: 0o600 });
    await page.click('#settings-close-btn');
    await openSettings();
    await page.waitForFunction(() => document.getElementById('exchange-keys-notice').classList.contains('visible'));
    assert.match(await notice(), /^Сохранённые ключи не удалось открыть: Binance, Bybit\. /);
    await page.selectOption('#exchange-select', 'okx');
    await page.fill('#key-apiKey', 'OK-e2e');
    await page.fill('#key-apiSecret', 'OS-e2e');
    await page.fill('#key-passphrase', 'OP-e2e');
    assert.equal(await statusOf('#exchange-save'), 'Ключи сохранены. Синхронизация...');
    const after = entries();
    assert.deepEqual(after.binance, before.binance);
    assert.deepEqual(after.bybit, before.bybit);
    // The right key file is back: the kept keys open again.
    fs.writeFileSync(keyFile, original, { mode: 0o600 });
    await page.click('#settings-close-btn');
    await openSettings();
    await page.waitForFunction(() => /: OKX\./.test(document.getElementById('exchange-keys-notice').textContent));
    await page.selectOption('#exchange-select', 'binance');
    assert.equal(await statusOf('#exchange-test'), 'Подключение успешно! Загружаем историю...');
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
