'use strict';
// The settings dialog against a scripted bridge: automatic update, its tabs,
// the password change, and the page without the desktop shell.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');
const { settingsStorage, openDialog, status, statusAfter } = require('./lib/settings-dialog');

const browser = fileBrowser();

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
    className: 'settings-status visible', color: 'var(--negative-text)', fields: ['wrong', 'abcd'] });
  assert.deepEqual(await attempt(' old pass ', 'abc'), { text: '❌ Ошибка: Пароль слишком короткий (мин. 4 символа)',
    className: 'settings-status visible', color: 'var(--negative-text)', fields: [' old pass ', 'abc'] });
  // Sent as typed, blanks included; success empties both fields.
  assert.deepEqual(await attempt(' old pass ', ' new '), { text: '✅ Пароль успешно изменен!',
    className: 'settings-status visible', color: 'var(--positive-text)', fields: ['', ''] });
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
