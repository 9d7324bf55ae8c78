'use strict';
// The lock screen through the real back-end (the loopback test host): the first
// start creates the password, a restart asks for it and refuses a wrong one.
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, TESTHOST_MISSING } = require('./lib/testhost');
const { fileBrowser } = require('./lib/file-browser');

// The case restarts the host on the same data folder: a back-end of its own.
const browser = fileBrowser();

async function openLockScreen(url) {
  const opened = await openUnlockedPage(url, { browser, unlock: false });
  await opened.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'lock-password-input');
  return opened;
}

const errorShown = (page) => page.waitForFunction(
  (before) => document.getElementById('lock-error').textContent !== before, '');

async function unlockedVersion(page) {
  await page.waitForSelector('#lock-screen', { state: 'hidden' });
  await page.waitForFunction(() => document.getElementById('app-version').textContent !== 'Версия приложения —');
  return page.textContent('#app-version');
}

test('password: create on the first start, ask after a restart', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-e2e-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));

  await t.test('first start', async () => {
    const host = await startTestHost({ dataDir });
    try {
      const { context, page, blocked } = await openLockScreen(host.url);
      try {
        assert.equal(await page.textContent('#lock-text'), 'Создайте пароль для защиты терминала');
        assert.equal(await page.textContent('#lock-submit-btn'), 'Создать пароль');

        await page.fill('#lock-password-input', 'abc');
        await page.fill('#lock-confirm-input', 'abc');
        const shortShown = errorShown(page);
        await page.click('#lock-submit-btn');
        await shortShown;
        assert.equal(await page.textContent('#lock-error'), 'Пароль слишком короткий (мин. 4 символа)');

        await page.fill('#lock-password-input', 'kora-7741');
        await page.fill('#lock-confirm-input', 'kora-7741');
        await page.click('#lock-submit-btn');
        assert.equal(await unlockedVersion(page), 'Версия приложения 1.1.9');
        assert.equal(await page.textContent('#pageTitle'), 'Калькулятор РМ');
        assert.deepEqual(blocked, []);
      } finally {
        await context.close();
      }
    } finally {
      await host.stop();
    }
  });

  await t.test('restart: the entry form refuses a wrong password', async () => {
    const host = await startTestHost({ dataDir });
    try {
      const { context, page } = await openLockScreen(host.url);
      try {
        await page.waitForFunction(() => document.getElementById('lock-submit-btn').textContent === 'Войти');
        assert.equal(await page.textContent('#lock-text'), 'Введите пароль для входа');
        assert.equal(await page.isVisible('#lock-confirm-input'), false);

        await page.fill('#lock-password-input', 'kora-7742');
        const wrongShown = errorShown(page);
        await page.press('#lock-password-input', 'Enter');
        await wrongShown;
        assert.equal(await page.textContent('#lock-error'), 'Неверный пароль!');
        assert.equal(await page.isVisible('#lock-screen'), true);

        await page.fill('#lock-password-input', 'kora-7741');
        await page.press('#lock-password-input', 'Enter');
        assert.equal(await unlockedVersion(page), 'Версия приложения 1.1.9');
      } finally {
        await context.close();
      }
    } finally {
      await host.stop();
    }
  });
});
