'use strict';
// The lock screen through the real back-end (the loopback test host): the first
// start creates the password, a restart asks for it and refuses a wrong one.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchChromium, REPO_ROOT } = require('./lib/chromium');

const HOST = process.env.PELLOMAR_TESTHOST || path.join(REPO_ROOT, 'build', 'pellomar-testhost');
const missing = !fs.existsSync(HOST) && `${HOST} is not built yet`;

// Starts the host on a data folder and resolves with its page address.
function startHost(dataDir) {
  const child = spawn(HOST, ['--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  const url = new Promise((resolve, reject) => {
    let buffered = '';
    const timer = setTimeout(() => reject(new Error('test host gave no address:\n' + output.join(''))), 20000);
    child.stdout.on('data', (chunk) => {
      output.push(String(chunk));
      buffered += chunk;
      const m = buffered.match(/^PELLOMAR_TESTHOST (http:\/\/127\.0\.0\.1:\d+\/index\.html\?token=\S+)$/m);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.stderr.on('data', (chunk) => output.push(String(chunk)));
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`test host ended (${code}):\n` + output.join(''))); });
  });
  const stop = () => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
  return { url, stop, output };
}

async function openLockScreen(url) {
  const context = await launchChromium({ viewport: { width: 1400, height: 900 } });
  const blocked = [];
  await context.route('**/*', (route) => {
    const u = new URL(route.request().url());
    if (u.hostname === '127.0.0.1') return route.continue();
    blocked.push(u.href);
    return route.abort('blockedbyclient');
  });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'lock-password-input');
  return { context, page, blocked };
}

const errorShown = (page) => page.waitForFunction(
  (before) => document.getElementById('lock-error').textContent !== before,
  '', { timeout: 10000 });

async function unlockedVersion(page) {
  await page.waitForSelector('#lock-screen', { state: 'hidden' });
  await page.waitForFunction(() => document.getElementById('app-version').textContent !== 'Версия приложения —');
  return page.textContent('#app-version');
}

test('password: create on the first start, ask after a restart', { skip: missing, timeout: 120000 }, async (t) => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-e2e-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({
    binance_futures_rest: 'http://127.0.0.1:9', binance_spot_rest: 'http://127.0.0.1:9',
    binance_spot_ws: 'ws://127.0.0.1:9', bybit_rest: 'http://127.0.0.1:9', bybit_ws: 'ws://127.0.0.1:9',
    terminal_base: 'http://127.0.0.1:9', update_manifest_url: 'http://127.0.0.1:9/latest.json',
    link_terminal_signup: 'http://127.0.0.1:9/signup', link_community_chat: 'http://127.0.0.1:9/chat',
    webfont_css: '',
  }));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));

  await t.test('first start', async () => {
    const host = startHost(dataDir);
    try {
      const { context, page, blocked } = await openLockScreen(await host.url);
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
    const host = startHost(dataDir);
    try {
      const { context, page } = await openLockScreen(await host.url);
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
