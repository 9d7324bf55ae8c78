'use strict';
// The lock screen against a scripted back-end: both forms, their messages, and
// what the page looks like right after unlocking.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const text = (page, sel) => page.textContent(sel);
const visible = (page, sel) => page.isVisible(sel);

// A back-end with no password yet; create_password stores one.
function freshBackend() {
  let stored = null;
  return {
    is_password_set: () => stored !== null,
    create_password: ({ password }) => {
      if (password.length < 4) throw 'Пароль слишком короткий (мин. 4 символа)';
      stored = password;
      return null;
    },
    verify_password: ({ password }) => password === stored,
  };
}

async function focusedId(page) {
  return page.evaluate(() => document.activeElement && document.activeElement.id);
}

test('first start: the create form', async (t) => {
  const app = await openPage({ browser, commands: freshBackend() });
  t.after(() => app.close());
  const { page } = app;
  await page.waitForFunction(() => document.getElementById('lock-submit-btn').textContent === 'Создать пароль');

  assert.equal(await text(page, '#lock-text'), 'Создайте пароль для защиты терминала');
  assert.equal(await visible(page, '#lock-confirm-input'), true);
  assert.equal(await page.getAttribute('#lock-confirm-input', 'placeholder'), 'Повторите пароль');
  assert.equal(await page.getAttribute('#lock-password-input', 'placeholder'), 'Пароль');
  assert.equal(await focusedId(page), 'lock-password-input');
  assert.equal(await visible(page, '#lock-error'), false);
  assert.equal(await visible(page, '.app-container'), true); // the page lies under the lock

  // The first start says the password cannot be recovered.
  assert.equal(await text(page, '#lock-note'), 'Пароль нельзя восстановить: запишите его. Забытый пароль не сбросить без удаления данных программы (журнала и ключей бирж).');
  assert.equal(await visible(page, '#lock-note'), true);

  await t.test('an empty password submits nothing and says why', async () => {
    // Once both Enter and the button did nothing and said nothing.
    for (const press of [() => page.press('#lock-password-input', 'Enter'), () => page.click('#lock-submit-btn')]) {
      const before = app.calls.length;
      await page.evaluate(() => { document.getElementById('lock-error').textContent = ''; });
      await press();
      await page.waitForFunction(() => document.getElementById('lock-error').textContent !== '');
      assert.equal(await text(page, '#lock-error'), 'Придумайте пароль: не короче 4 символов');
      assert.equal(await visible(page, '#lock-error'), true);
      assert.equal(await focusedId(page), 'lock-password-input');
      assert.equal(app.calls.length, before);
    }
  });

  await t.test('Enter in the password field moves on to the confirmation', async () => {
    await page.fill('#lock-password-input', 'abcd');
    await page.press('#lock-password-input', 'Enter');
    assert.equal(await focusedId(page), 'lock-confirm-input');
    assert.equal(app.callsOf('create_password').length, 0);
  });

  await t.test('two different entries', async () => {
    await page.fill('#lock-confirm-input', 'abce');
    await page.press('#lock-confirm-input', 'Enter');
    await page.waitForFunction(() => document.getElementById('lock-error').textContent !== '');
    assert.equal(await text(page, '#lock-error'), 'Пароли не совпадают!');
    assert.equal(await page.inputValue('#lock-password-input'), '');
    assert.equal(await page.inputValue('#lock-confirm-input'), '');
    assert.equal(await focusedId(page), 'lock-password-input');
    assert.equal(app.callsOf('create_password').length, 0);
  });

  await t.test('a short password shows the back-end text and keeps the fields', async () => {
    await page.fill('#lock-password-input', 'abc');
    await page.fill('#lock-confirm-input', 'abc');
    await page.click('#lock-submit-btn');
    await page.waitForFunction(() => document.getElementById('lock-error').textContent.startsWith('Пароль'));
    assert.equal(await text(page, '#lock-error'), 'Пароль слишком короткий (мин. 4 символа)');
    assert.equal(await page.inputValue('#lock-password-input'), 'abc');
    assert.equal(await page.inputValue('#lock-confirm-input'), 'abc');
    assert.equal(await visible(page, '#lock-screen'), true);
  });

  await t.test('a good password unlocks only after create_password answered', async () => {
    let release;
    const gate = new Promise((r) => { release = r; });
    const create = app.commands.create_password;
    app.commands.create_password = async (args) => { await gate; return create(args); };
    await page.fill('#lock-password-input', 'abcd');
    await page.fill('#lock-confirm-input', 'abcd');
    await page.click('#lock-submit-btn');
    await app.waitFor(() => app.callsOf('create_password').length === 2, 'create_password');
    await page.waitForTimeout(150);
    assert.equal(await visible(page, '#lock-screen'), true);
    assert.equal(app.callsOf('get_app_version').length, 0, 'the start-up waits for the back-end');
    release();
    await page.waitForSelector('#lock-screen', { state: 'hidden' });
    assert.deepEqual(app.callsOf('create_password').at(-1).args, { password: 'abcd' });
  });
});

test('password set: the entry form', async (t) => {
  const app = await openPage({ browser, commands: { verify_password: ({ password }) => password === 'secret' } });
  t.after(() => app.close());
  const { page } = app;
  await page.waitForFunction(() => document.activeElement.id === 'lock-password-input');
  assert.equal(await text(page, '#lock-text'), 'Введите пароль для входа');
  assert.equal(await text(page, '#lock-submit-btn'), 'Войти');
  assert.equal(await visible(page, '#lock-confirm-input'), false);
  assert.equal(await visible(page, '#lock-note'), false);

  await t.test('an empty password: asked for, nothing sent', async () => {
    const before = app.callsOf('verify_password').length;
    await page.click('#lock-submit-btn');
    await page.waitForFunction(() => document.getElementById('lock-error').textContent !== '');
    assert.equal(await text(page, '#lock-error'), 'Введите пароль');
    assert.equal(app.callsOf('verify_password').length, before);
  });

  await t.test('a wrong password', async () => {
    await page.fill('#lock-password-input', 'wrong');
    await page.press('#lock-password-input', 'Enter');
    await page.waitForFunction(() => document.getElementById('lock-error').textContent !== '');
    assert.equal(await text(page, '#lock-error'), 'Неверный пароль!');
    assert.equal(await visible(page, '#lock-error'), true);
    assert.equal(await page.inputValue('#lock-password-input'), '');
    assert.equal(await focusedId(page), 'lock-password-input');
    assert.deepEqual(app.callsOf('verify_password').map((c) => c.args), [{ password: 'wrong' }]);
    assert.equal(app.callsOf('set_window_active').length, 0, 'nothing starts while locked');
  });

  await t.test('a rejected verify_password shows its text', async () => {
    app.commands.verify_password = () => { throw 'Ошибка чтения <b>password.hash</b>'; };
    await page.fill('#lock-password-input', 'secret');
    await page.click('#lock-submit-btn');
    await page.waitForFunction(() => document.getElementById('lock-error').textContent.startsWith('Ошибка'));
    assert.equal(await text(page, '#lock-error'), 'Ошибка чтения <b>password.hash</b>');
    assert.equal(await page.locator('#lock-error b').count(), 0, 'back-end text is never markup');
    assert.equal(await page.inputValue('#lock-password-input'), 'secret');
    app.commands.verify_password = ({ password }) => password === 'secret';
  });

  await t.test('a running check shows on the button and a second press sends nothing', async () => {
    let release;
    const gate = new Promise((r) => { release = r; });
    app.commands.verify_password = async () => { await gate; return false; };
    const before = app.callsOf('verify_password').length;
    await page.fill('#lock-password-input', 'slow');
    await page.click('#lock-submit-btn');
    await page.waitForFunction(() => document.getElementById('lock-submit-btn').textContent === '⏳ Проверка пароля…');
    assert.equal(await page.getAttribute('#lock-submit-btn', 'aria-busy'), 'true');
    assert.equal(await page.isDisabled('#lock-submit-btn'), true);
    await page.press('#lock-password-input', 'Enter');
    await app.waitFor(() => app.callsOf('verify_password').length === before + 1, 'verify_password');
    release();
    await page.waitForFunction(() => document.getElementById('lock-submit-btn').textContent === 'Войти');
    assert.equal(app.callsOf('verify_password').length, before + 1, 'the second press sent nothing');
    assert.equal(await page.isDisabled('#lock-submit-btn'), false);
    assert.equal(await text(page, '#lock-error'), 'Неверный пароль!');
    app.commands.verify_password = ({ password }) => password === 'secret';
    await page.fill('#lock-password-input', 'secret');
  });

  await t.test('the right password unlocks and starts the page', async () => {
    await page.click('#lock-submit-btn');
    await page.waitForSelector('#lock-screen', { state: 'hidden' });
    await page.waitForFunction(() => document.getElementById('app-version').textContent !== 'Версия приложения —');
    assert.equal(await text(page, '#app-version'), 'Версия приложения 1.1.9');
    assert.equal(await text(page, '#pageTitle'), 'Калькулятор РМ');
    assert.equal(await page.getAttribute('.nav-item.active', 'data-section'), 'dashboard');
    assert.equal(await page.locator('.nav-item.active').count(), 1);
    assert.equal(await visible(page, '#dashboard-section'), true);
    for (const id of ['takeprofit-section', 'diary-section', 'day-trades-section', 'bot-section',
      'trade-detail-section', 'instruction-section']) {
      assert.equal(await visible(page, '#' + id), false, id);
    }
    assert.deepEqual(app.callsOf('set_window_active').map((c) => c.args), [{ active: true }]);
    await app.waitFor(() => app.readyCount > 0, 'ready()');
    await page.waitForTimeout(100);
    assert.equal(app.readyCount, 1);
    for (const name of ['bot_kline_update', 'proximity_alert']) assert.ok(app.subscriptions.includes(name), name);
    assert.deepEqual(app.pageErrors, []);
  });
});

test('is_password_set rejected: the entry form stays and a submission ends silently', async (t) => {
  const app = await openPage({ browser, commands: { is_password_set: () => { throw 'нет связи'; } } });
  t.after(() => app.close());
  const { page } = app;
  await page.waitForFunction(() => document.activeElement.id === 'lock-password-input');
  assert.equal(await text(page, '#lock-text'), 'Введите пароль для входа');
  await page.fill('#lock-password-input', 'secret');
  await page.click('#lock-submit-btn');
  await app.waitFor(() => app.callsOf('is_password_set').length === 2, 'second is_password_set');
  await page.waitForTimeout(100);
  assert.equal(app.callsOf('verify_password').length, 0);
  assert.equal(await visible(page, '#lock-error'), false);
  assert.equal(await visible(page, '#lock-screen'), true);
});
