'use strict';
// The settings dialog through the real back-end (the loopback test host) with
// the exchanges pointed at a fake: keys are saved and shown again, and the
// connection test answers with the back-end's own text.
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { spawn } = require('child_process');
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchChromium, REPO_ROOT } = require('./lib/chromium');
const { startFakeExchange } = require('../fakes/node/fake-exchange');

const HOST = process.env.PELLOMAR_TESTHOST || path.join(REPO_ROOT, 'build', 'pellomar-testhost');
const missing = !fs.existsSync(HOST) && `${HOST} is not built yet`;

function launchHost(dataDir) {
  const child = spawn(HOST, ['--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const m = /^PELLOMAR_TESTHOST (http:\/\/127\.0\.0\.1:\d+\/\S+)$/.exec(line);
      if (m) resolve(m[1]);
    });
    child.once('exit', (code) => reject(new Error('test host ended with ' + code)));
    setTimeout(() => reject(new Error('test host printed no address')), 20000).unref();
  });
  const stop = () => (child.exitCode !== null ? Promise.resolve()
    : new Promise((resolve) => { child.once('exit', resolve); child.kill('SIGTERM'); }));
  return { address, stop };
}

const SECRET = 'SK-e2e-never-in-the-page';

test('settings through the real back-end', { skip: missing, timeout: 180000 }, async (t) => {
  const fake = await startFakeExchange();
  t.after(() => fake.close());
  fake.rejectKeys.add('BK-rejected');

  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-settings-e2e-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const dead = 'http://127.0.0.1:9';
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({
    binance_futures_rest: fake.url, bybit_rest: fake.url,
    binance_spot_rest: dead, binance_spot_ws: 'ws://127.0.0.1:9', bybit_ws: 'ws://127.0.0.1:9',
    terminal_base: dead, update_manifest_url: dead + '/latest.json',
    link_terminal_signup: dead + '/signup', link_community_chat: dead + '/chat', webfont_css: '',
  }));

  const host = launchHost(dataDir);
  t.after(() => host.stop());
  const context = await launchChromium({ viewport: { width: 1400, height: 900 } });
  t.after(() => context.close());
  const blocked = [];
  await context.route('**/*', (route) => {
    const u = new URL(route.request().url());
    if (u.hostname === '127.0.0.1') return route.continue();
    blocked.push(u.href);
    return route.abort('blockedbyclient');
  });
  const page = await context.newPage();
  const consoleText = [];
  page.on('console', (m) => consoleText.push(m.text()));
  await page.goto(await host.address);

  // First start: create the local password.
  await page.waitForFunction(() => document.getElementById('lock-submit-btn').textContent === 'Создать пароль');
  await page.fill('#lock-password-input', 'kora-7741');
  await page.fill('#lock-confirm-input', 'kora-7741');
  await page.click('#lock-submit-btn');
  await page.waitForSelector('#lock-screen', { state: 'hidden' });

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
  assert.deepEqual(blocked, []);
});
