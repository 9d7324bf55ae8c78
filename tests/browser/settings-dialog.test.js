'use strict';
// The settings dialog's exchange keys against a scripted bridge: the key form,
// which keys reach the page, switching the exchange and saving keys.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');
const { SECRET, PASSPHRASE, settingsStorage, openDialog, countSyncs, statusAfter, keyForm } = require('./lib/settings-dialog');

const browser = fileBrowser();

test('first start: nothing chosen, nothing asked', async (t) => {
  const app = await openPage({ browser });
  t.after(() => app.close());
  await app.unlock();
  await openDialog(app);
  const { page } = app;
  assert.equal(await page.inputValue('#exchange-select'), '');
  assert.equal(await page.textContent('#exchange-select option:checked'), '— Не выбрана —');
  assert.equal(await page.textContent('#exchange-keys-form'), 'Выберите биржу.');
  assert.equal(await page.isChecked('#auto-sync-toggle'), false);
  assert.deepEqual(app.callsOf('get_exchange_keys'), []);
  assert.deepEqual(await page.evaluate(() => [SettingsApp.getActiveExchange(), SettingsApp.isAutoSync()]), [null, false]);
  assert.deepEqual(await page.evaluate(() => SettingsApp.exchanges.map((e) => [e.key, e.name, e.fields.map((f) => f.name)])), [
    ['binance', 'Binance', ['apiKey', 'apiSecret']],
    ['bybit', 'Bybit', ['apiKey', 'apiSecret']],
    ['okx', 'OKX', ['apiKey', 'apiSecret', 'passphrase']],
  ]);
});

test('stored keys: only the API key reaches the page', async (t) => {
  const app = await openPage({ browser,
    storage: settingsStorage({ activeExchange: 'okx', autoSync: true }),
    commands: {
      get_exchange_keys: ({ exchange }) => ({ api_key: 'AK-' + exchange, api_secret: SECRET, passphrase: PASSPHRASE }),
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  // The start-up's first load already asks for the chosen exchange's key, and
  // so does the empty journal, to tell whether to point to the settings: once
  // when drawn, once more when its read from the back-end has ended.
  await app.waitFor(() => app.callsOf('get_exchange_keys').length === 3, 'the start-up\'s key lookups');
  await openDialog(app);
  await page.waitForFunction(() => document.getElementById('key-apiKey').value === 'AK-okx');

  assert.deepEqual(app.callsOf('get_exchange_keys').map((c) => c.args), Array(4).fill({ exchange: 'okx' }));
  assert.deepEqual(await keyForm(page), [
    { id: 'key-apiKey', type: 'text', placeholder: 'API Key', value: 'AK-okx', autocomplete: 'off' },
    { id: 'key-apiSecret', type: 'password', placeholder: 'API Secret', value: '', autocomplete: 'off' },
    { id: 'key-passphrase', type: 'password', placeholder: 'Passphrase', value: '', autocomplete: 'off' },
  ]);
  assert.equal(await page.isChecked('#auto-sync-toggle'), true);
  assert.deepEqual(await page.evaluate(() => [SettingsApp.getActiveExchange(), SettingsApp.isAutoSync()]),
    [{ key: 'okx', name: 'OKX' }, true]);

  const leaks = await page.evaluate(([secret, pass]) => {
    const storage = Object.keys(localStorage).map((k) => localStorage.getItem(k)).join('\n');
    const values = [...document.querySelectorAll('input')].map((i) => i.value).join('\n');
    const markup = document.documentElement.outerHTML;
    return [storage, values, markup].filter((text) => text.includes(secret) || text.includes(pass)).length;
  }, [SECRET, PASSPHRASE]);
  assert.equal(leaks, 0);
  assert.ok(!app.console.some((m) => m.text.includes(SECRET) || m.text.includes(PASSPHRASE)));
});

test('switching the exchange', async (t) => {
  let release = null;
  const app = await openPage({ browser,
    storage: settingsStorage({ activeExchange: 'binance', autoSync: false }),
    commands: {
      get_exchange_keys: ({ exchange }) => (release
        ? new Promise((resolve) => { release = () => resolve({ api_key: 'AK-' + exchange, api_secret: SECRET }); })
        : { api_key: 'AK-' + exchange, api_secret: SECRET }),
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();

  await t.test('rebuilds the form empty and fetches nothing', async () => {
    await openDialog(app);
    await page.waitForFunction(() => document.getElementById('key-apiKey').value === 'AK-binance');
    const asked = app.callsOf('get_exchange_keys').length;
    await page.selectOption('#exchange-select', 'bybit');
    assert.deepEqual((await keyForm(page)).map((f) => f.value), ['', '']);
    await page.selectOption('#exchange-select', '');
    assert.equal(await page.textContent('#exchange-keys-form'), 'Выберите биржу.');
    assert.equal(app.callsOf('get_exchange_keys').length, asked);
  });

  await t.test('the next opening goes back to the stored exchange', async () => {
    await page.click('#settings-close-btn');
    await openDialog(app);
    assert.equal(await page.inputValue('#exchange-select'), 'binance');
    await page.waitForFunction(() => document.getElementById('key-apiKey').value === 'AK-binance');
  });

  await t.test('a key reply that arrives after a switch is dropped', async () => {
    await page.click('#settings-close-btn');
    release = true; // the next lookup waits until released
    const asked = app.callsOf('get_exchange_keys').length;
    await openDialog(app);
    await app.waitFor(() => app.callsOf('get_exchange_keys').length === asked + 1, 'the delayed lookup');
    await page.selectOption('#exchange-select', 'bybit');
    await page.fill('#key-apiSecret', 'typed');
    release();
    // The reply has landed once the bridge answered; give the page a turn.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.deepEqual((await keyForm(page)).map((f) => f.value), ['', 'typed']);
    // Back to Binance: still a fresh, empty form, not the late reply.
    await page.selectOption('#exchange-select', 'binance');
    assert.deepEqual((await keyForm(page)).map((f) => f.value), ['', '']);
    release = null;
  });
});

test('saving keys', async (t) => {
  const saved = [];
  let saveError = null;
  const app = await openPage({ browser,
    commands: {
      save_exchange_keys: async (args, app) => {
        // The exchange choice is stored before the back-end is asked.
        const stored = await app.page.evaluate(() => JSON.parse(localStorage.getItem('orbanex')).app_settings);
        saved.push({ args, stored });
        if (saveError) throw saveError;
        return null;
      },
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  const syncCount = countSyncs(app);
  await openDialog(app);

  await t.test('validation', async () => {
    let s = await statusAfter(page, () => page.click('#exchange-save'));
    assert.deepEqual(s, { text: 'Выберите биржу', className: 'settings-status visible error' });
    await page.selectOption('#exchange-select', 'binance');
    await page.fill('#key-apiKey', '  AK  ');
    await page.fill('#key-apiSecret', '   ');
    s = await statusAfter(page, () => page.click('#exchange-save'));
    assert.deepEqual(s, { text: 'Заполните API Key и API Secret', className: 'settings-status visible error' });
    assert.deepEqual(saved, []);
    assert.equal(await page.evaluate(() => state.get('app_settings')), undefined);
  });

  await t.test('success stores the choice, saves and starts a synchronisation', async () => {
    await page.check('#auto-sync-toggle');
    await page.fill('#key-apiSecret', ' ' + SECRET + ' ');
    const s = await statusAfter(page, () => page.click('#exchange-save'));
    assert.deepEqual(s, { text: 'Ключи сохранены. Синхронизация...', className: 'settings-status visible success' });
    assert.deepEqual(saved, [{
      args: { exchange: 'binance', apiKey: 'AK', apiSecret: SECRET, passphrase: null },
      stored: { activeExchange: 'binance', autoSync: true },
    }]);
    await app.waitFor(() => syncCount() === 1, 'the synchronisation');
    assert.ok(!(await page.evaluate(() => localStorage.getItem('orbanex'))).includes(SECRET));
  });

  await t.test('OKX sends its passphrase, null when empty', async () => {
    await page.selectOption('#exchange-select', 'okx');
    await page.fill('#key-apiKey', 'OK1');
    await page.fill('#key-apiSecret', 'OS1');
    await statusAfter(page, () => page.click('#exchange-save'));
    await page.fill('#key-passphrase', ' phrase ');
    await page.fill('#key-apiKey', 'OK2');
    await statusAfter(page, () => page.click('#exchange-save'));
    assert.deepEqual(saved.slice(1).map((s) => s.args), [
      { exchange: 'okx', apiKey: 'OK1', apiSecret: 'OS1', passphrase: null },
      { exchange: 'okx', apiKey: 'OK2', apiSecret: 'OS1', passphrase: 'phrase' },
    ]);
    assert.deepEqual(await page.evaluate(() => SettingsApp.getActiveExchange()), { key: 'okx', name: 'OKX' });
  });

  await t.test('a rejected save shows the text; the choice stays stored', async () => {
    saveError = 'Отказано в доступе (os error 13)';
    await page.selectOption('#exchange-select', 'bybit');
    await page.fill('#key-apiKey', 'BK');
    await page.fill('#key-apiSecret', 'BS');
    await page.uncheck('#auto-sync-toggle');
    const syncs = syncCount();
    const s = await statusAfter(page, () => page.click('#exchange-save'));
    assert.deepEqual(s, { text: 'Ошибка: Отказано в доступе (os error 13)', className: 'settings-status visible error' });
    assert.deepEqual(await page.evaluate(() => state.get('app_settings')), { activeExchange: 'bybit', autoSync: false });
    assert.equal(syncCount(), syncs);
    assert.ok(app.console.some((m) => m.type === 'error' && m.text.startsWith('[Settings] Ошибка:')));
  });
});
