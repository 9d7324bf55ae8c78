'use strict';
// The settings dialog against a scripted bridge: the key form, saving and
// testing keys, the status line, automatic update and the password change.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const SECRET = 'S3cr3t-never-in-the-page';
const PASSPHRASE = 'pass-never-in-the-page';

function settingsStorage(appSettings) {
  return { orbanex: JSON.stringify({ app_settings: appSettings }) };
}

async function openDialog(app) {
  await app.page.click('#settingsBtn');
  await app.page.waitForSelector('#settings-modal', { state: 'visible' });
}

// Replaces the journal's synchronisation with a counter.
function countSyncs(page) {
  return page.evaluate(() => {
    window.__syncs = 0;
    window.DiaryExchangeSync.sync = () => { window.__syncs++; return Promise.resolve(); };
  });
}

function status(page) {
  return page.evaluate(() => {
    const el = document.getElementById('exchange-status-msg');
    return { text: el.textContent, className: el.className };
  });
}

// The status line as the action leaves it (past the "Проверка..." of a test).
async function statusAfter(page, action) {
  await page.evaluate(() => { document.getElementById('exchange-status-msg').textContent = ''; });
  await action();
  await page.waitForFunction(() => {
    const t = document.getElementById('exchange-status-msg').textContent;
    return t !== '' && t !== 'Проверка...';
  });
  return status(page);
}

function keyForm(page) {
  return page.evaluate(() => [...document.querySelectorAll('#exchange-keys-form input')].map((i) => ({
    id: i.id, type: i.type, placeholder: i.placeholder, value: i.value, autocomplete: i.autocomplete,
  })));
}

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
  await countSyncs(page);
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
    assert.equal(await page.evaluate(() => window.__syncs), 1);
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
    const syncs = await page.evaluate(() => window.__syncs);
    const s = await statusAfter(page, () => page.click('#exchange-save'));
    assert.deepEqual(s, { text: 'Ошибка: Отказано в доступе (os error 13)', className: 'settings-status visible error' });
    assert.deepEqual(await page.evaluate(() => state.get('app_settings')), { activeExchange: 'bybit', autoSync: false });
    assert.equal(await page.evaluate(() => window.__syncs), syncs);
    assert.ok(app.console.some((m) => m.type === 'error' && m.text.startsWith('[Settings] Ошибка:')));
  });
});

test('testing the connection', async (t) => {
  let answer = null;
  const app = await openPage({ browser,
    commands: {
      test_exchange_connection: () => {
        if (typeof answer === 'function') return answer();
        return answer;
      },
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await countSyncs(page);
  await openDialog(app);

  const cases = [
    { name: 'no exchange chosen', select: '', answer: null,
      want: { text: 'Выберите биржу', className: 'settings-status visible error' }, syncs: 0, asked: false },
    { name: 'no keys stored', select: 'bybit', answer: () => { throw 'Ключи не найдены'; },
      want: { text: 'Ошибка: Ключи не найдены', className: 'settings-status visible error' }, syncs: 0, asked: true },
    { name: 'okx', select: 'okx', answer: () => { throw 'Неизвестная биржа'; },
      want: { text: 'Ошибка: Неизвестная биржа', className: 'settings-status visible error' }, syncs: 0, asked: true },
    { name: 'a reply without the word of success is shown as it is', select: 'binance', answer: 'Binance: ответ получен',
      want: { text: 'Binance: ответ получен', className: 'settings-status visible success' }, syncs: 0, asked: true },
    { name: 'success starts a synchronisation', select: 'binance', answer: 'Binance: подключение успешно',
      want: { text: 'Подключение успешно! Загружаем историю...', className: 'settings-status visible success' },
      syncs: 1, asked: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.selectOption('#exchange-select', c.select);
      answer = c.answer;
      const asked = app.callsOf('test_exchange_connection').length;
      const syncs = await page.evaluate(() => window.__syncs);
      assert.deepEqual(await statusAfter(page, () => page.click('#exchange-test')), c.want);
      const calls = app.callsOf('test_exchange_connection').slice(asked);
      assert.deepEqual(calls.map((x) => x.args), c.asked ? [{ exchange: c.select }] : []);
      assert.equal(await page.evaluate(() => window.__syncs) - syncs, c.syncs);
    });
  }

  await t.test('"Проверка..." while the back-end answers', async () => {
    let release;
    answer = () => new Promise((resolve) => { release = () => resolve('Bybit: подключение успешно'); });
    await page.selectOption('#exchange-select', 'bybit');
    await page.click('#exchange-test');
    await page.waitForFunction(() => document.getElementById('exchange-status-msg').textContent === 'Проверка...');
    assert.equal((await status(page)).className, 'settings-status visible info');
    await app.waitFor(() => typeof release === 'function', 'the test call');
    release();
    await page.waitForFunction(() => document.getElementById('exchange-status-msg').textContent
      === 'Подключение успешно! Загружаем историю...');
  });
});

test('the status line hides 6 s after the latest message', async (t) => {
  const start = Date.UTC(2024, 2, 1, 10);
  const app = await openPage({ browser,
    clock: { time: start },
    commands: { test_exchange_connection: () => { throw 'Ключи не найдены'; } },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await openDialog(app);
  await page.clock.pauseAt(start + 60000);
  const visible = () => page.evaluate(() => document.getElementById('exchange-status-msg').classList.contains('visible'));

  await page.click('#exchange-save');
  assert.equal((await status(page)).text, 'Выберите биржу');
  await page.clock.runFor(3000);
  // A second message gets its own full 6 s.
  await page.click('#exchange-test');
  await page.clock.runFor(5999);
  assert.equal(await visible(), true);
  await page.clock.runFor(1);
  assert.equal(await visible(), false);
  assert.equal((await status(page)).className, 'settings-status error');
});

test('automatic update switch', async (t) => {
  const app = await openPage({ browser, storage: settingsStorage({ activeExchange: 'bybit' }) });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await openDialog(app);
  await page.check('#auto-sync-toggle');
  assert.deepEqual(await page.evaluate(() => state.get('app_settings')), { activeExchange: 'bybit', autoSync: true });
  // Closing without saving keeps it; so does a page restart.
  await page.click('.modal-backdrop', { position: { x: 5, y: 5 } });
  assert.equal(await page.isVisible('#settings-modal'), false);
  await page.reload();
  await app.unlock();
  await openDialog(app);
  assert.equal(await page.isChecked('#auto-sync-toggle'), true);
  assert.equal(await page.evaluate(() => SettingsApp.isAutoSync()), true);
  await page.uncheck('#auto-sync-toggle');
  assert.deepEqual(await page.evaluate(() => state.get('app_settings')), { activeExchange: 'bybit', autoSync: false });
});

test('tabs survive closing and opening', async (t) => {
  const app = await openPage({ browser });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await openDialog(app);
  await page.click('.settings-tab-btn[data-tab="security"]');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#settings-modal'), false);
  await openDialog(app);
  assert.deepEqual(await page.$$eval('#settings-modal .active', (els) => els.map((e) => e.id || e.dataset.tab)),
    ['security', 'tab-security']);
  assert.equal(await page.isVisible('#old-pass-input'), true);
});

test('password change', async (t) => {
  const app = await openPage({ browser,
    commands: {
      change_password: ({ oldPass, newPass }) => {
        if (oldPass !== ' old pass ') throw 'Неверный старый пароль';
        if (newPass.length < 4) throw 'Пароль слишком короткий (мин. 4 символа)';
        return null;
      },
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await openDialog(app);
  await page.click('.settings-tab-btn[data-tab="security"]');

  const attempt = async (oldPass, newPass) => {
    await page.fill('#old-pass-input', oldPass);
    await page.fill('#new-pass-input', newPass);
    const before = app.callsOf('change_password').length;
    await page.click('#change-pass-btn');
    await app.waitFor(() => app.callsOf('change_password').length === before + 1, 'change_password');
    await page.waitForFunction(() => document.getElementById('pass-status-msg').classList.contains('visible'));
    return page.evaluate(() => {
      const el = document.getElementById('pass-status-msg');
      return { text: el.textContent, className: el.className, color: el.style.color,
        fields: [document.getElementById('old-pass-input').value, document.getElementById('new-pass-input').value] };
    });
  };

  assert.deepEqual(await attempt('wrong', 'abcd'), { text: '❌ Ошибка: Неверный старый пароль',
    className: 'settings-status visible', color: 'var(--negative)', fields: ['wrong', 'abcd'] });
  assert.deepEqual(await attempt(' old pass ', 'abc'), { text: '❌ Ошибка: Пароль слишком короткий (мин. 4 символа)',
    className: 'settings-status visible', color: 'var(--negative)', fields: [' old pass ', 'abc'] });
  // Sent as typed, blanks included; success empties both fields.
  assert.deepEqual(await attempt(' old pass ', ' new '), { text: '✅ Пароль успешно изменен!',
    className: 'settings-status visible', color: 'var(--positive)', fields: ['', ''] });
  assert.deepEqual(app.callsOf('change_password').at(-1).args, { oldPass: ' old pass ', newPass: ' new ' });
});

test('without the desktop shell', async (t) => {
  const app = await openPage({ browser, storage: settingsStorage({ activeExchange: 'binance', autoSync: false }) });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.evaluate(() => { delete window.PellomarShell; });
  const asked = app.callsOf('get_exchange_keys').length;
  await openDialog(app);
  // Loading stops before the key lookup, silently.
  assert.equal(await page.inputValue('#exchange-select'), 'binance');
  assert.equal(await page.inputValue('#key-apiKey'), '');
  assert.equal((await status(page)).text, '');

  await page.selectOption('#exchange-select', 'bybit');
  await page.fill('#key-apiKey', 'BK');
  await page.fill('#key-apiSecret', 'BS');
  let s = await statusAfter(page, () => page.click('#exchange-save'));
  assert.equal(s.className, 'settings-status visible error');
  assert.equal(s.text, 'Ошибка: Оболочка приложения недоступна');
  // The choice is stored before the missing shell is noticed.
  assert.deepEqual(await page.evaluate(() => state.get('app_settings')), { activeExchange: 'bybit', autoSync: false });

  s = await statusAfter(page, () => page.click('#exchange-test'));
  assert.equal(s.text, 'Ошибка: Оболочка приложения недоступна');
  assert.equal(app.callsOf('get_exchange_keys').length, asked);
  assert.deepEqual(app.callsOf('save_exchange_keys'), []);
});
