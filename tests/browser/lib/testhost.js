'use strict';
/*
 * Starts build/pellomar-testhost (the loopback test host: the page from the
 * embedded assets over HTTP, the bridge over a WebSocket, the real back-end
 * behind it) on a fresh data folder.
 *
 *   const { startTestHost } = require('./lib/testhost');
 *   const host = await startTestHost({ settings: { bybit_rest: 'http://127.0.0.1:1234' } });
 *   host.url      // 'http://127.0.0.1:PORT/index.html?token=TOKEN'
 *   host.origin   // 'http://127.0.0.1:PORT'
 *   host.token, host.dataDir, host.output()  // what it printed so far
 *   await host.stop();                       // ends it and removes the folder
 *
 * `options.dataDir`: start on that folder instead (settings.json written only
 * when it has none; the folder stays), to start again on the same data.
 *
 * `options.binary`: run that file instead (a copy of the host, which an
 * accepted update may replace); `options.args`: more arguments after the
 * data folder (`--update-key BASE64`, `--app-version V`).
 *
 * The binary is PELLOMAR_TESTHOST or <repo>/build/pellomar-testhost. Every
 * outside address of settings.json points at a closed loopback port unless
 * `settings` says otherwise, so nothing leaves the machine.
 *
 * The page of a host in Chromium, past the lock screen:
 *
 *   const { context, page, errors, blocked, unlock } = await openUnlockedPage(host.url, { browser, t });
 *   // errors: uncaught page errors as text; blocked: every non-loopback
 *   // address the page asked for (each is refused); unlock(create) passes
 *   // the lock screen again after a reload (create: first start).
 *
 * Options: `browser` (the file's fileBrowser(), required: the page gets a
 * fresh context in it), `t` (the test: the context is closed after it; the
 * refusing proxy closes with the context, with or without `t`), `viewport`,
 * `deviceScaleFactor`, `password`, `prepare(page)` (run before the page
 * loads: init scripts, console listeners), `unlock: false` (stop at the lock
 * screen). openUnlockedPage takes the URL or a promise of it.
 * PELLOMAR_CPU_SLOWDOWN=N runs the page N times slower (Chromium's CPU
 * throttling), to see how a test behaves on a loaded machine.
 */
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { refusingProxy, proxyOptions } = require('./refusing-proxy');
const { WAIT_MS } = require('../../kit/until');

const REPO_ROOT = path.resolve(__dirname, '..', '..', '..');
const BINARY = process.env.PELLOMAR_TESTHOST || path.join(REPO_ROOT, 'build', 'pellomar-testhost');

// Why a file's end-to-end cases cannot run (false when they can), for
// `test(name, { skip: TESTHOST_MISSING }, ...)`: a developer may run the page
// tests before building the host. CTest shows such a file as skipped, and
// scripts/run-ctest.sh (the test run of scripts/test.sh) fails a run in
// which anything was skipped.
const TESTHOST_MISSING = !fs.existsSync(BINARY) && `${BINARY} is not built yet`;

const CLOSED = 'http://127.0.0.1:9';
const LOOPBACK_SETTINGS = {
  binance_futures_rest: CLOSED, binance_spot_rest: CLOSED, bybit_rest: CLOSED,
  binance_spot_ws: 'ws://127.0.0.1:9', bybit_ws: 'ws://127.0.0.1:9', terminal_base: CLOSED,
  update_manifest_url: CLOSED + '/latest.json', webfont_css: '',
  link_terminal_signup: 'https://tarvel.example/signup', link_community_chat: 'https://chat.example/pellomar',
};

function startTestHost(options = {}) {
  // A given data folder is the caller's (a restart on the same data): kept at the stop.
  const root = options.dataDir ? null : fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-testhost-'));
  const dataDir = options.dataDir || path.join(root, 'data');
  if (root) fs.mkdirSync(dataDir, { mode: 0o700 });
  if (!fs.existsSync(path.join(dataDir, 'settings.json'))) {
    fs.writeFileSync(path.join(dataDir, 'settings.json'),
      JSON.stringify(Object.assign({}, LOOPBACK_SETTINGS, options.settings || {})));
  }

  // `options.env`: variables to set (a value of undefined removes one).
  const env = Object.assign({}, process.env, options.env || {});
  for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];
  const child = spawn(options.binary || BINARY, ['--data-dir', dataDir, ...(options.args || [])], { stdio: ['ignore', 'pipe', 'pipe'], env });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });

  const stop = () => new Promise((resolve) => {
    const done = () => { if (root) fs.rmSync(root, { recursive: true, force: true }); resolve(); };
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.once('exit', done);
    child.kill('SIGTERM');
  });

  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { stop(); reject(new Error('pellomar-testhost did not start:\n' + out)); },
      options.timeoutMs || WAIT_MS);
    child.once('error', (e) => { clearTimeout(timer); stop(); reject(e); });
    const endedEarly = (code) => { clearTimeout(timer); reject(new Error(`pellomar-testhost ended (${code}):\n${out}`)); };
    child.once('exit', endedEarly);
    const started = () => {
      const m = /^PELLOMAR_TESTHOST (http:\/\/127\.0\.0\.1:\d+)\/index\.html\?token=([0-9a-f]+)$/m.exec(out);
      if (!m) return;
      clearTimeout(timer);
      // Only this start-up's own listeners go: the caller's (and stop's) stay.
      child.off('exit', endedEarly);
      child.stdout.off('data', started);
      resolve({ url: `${m[1]}/index.html?token=${m[2]}`, origin: m[1], token: m[2], dataDir,
        output: () => out, stop, process: child });
    };
    child.stdout.on('data', started);
  });
}

const PASSWORD = 'kora-7741';

async function openUnlockedPage(url, options = {}) {
  if (!options.browser) throw new Error("openUnlockedPage takes the file's browser: openUnlockedPage(url, { browser, t })");
  const launch = { viewport: options.viewport || { width: 1400, height: 900 } };
  if (options.deviceScaleFactor !== undefined) launch.deviceScaleFactor = options.deviceScaleFactor;
  const blocked = [];
  const refuser = await refusingProxy(blocked);
  launch.proxy = proxyOptions(refuser);
  // The proxy lives as long as the context, whoever closes that (after `t`, or the case itself).
  let context;
  try {
    context = await options.browser.newContext(options.t, launch);
  } catch (e) {
    await refuser.close();
    throw e;
  }
  context.on('close', () => refuser.close());
  const page = await context.newPage();
  const slowdown = Number(process.env.PELLOMAR_CPU_SLOWDOWN);
  if (slowdown > 1) await (await context.newCDPSession(page)).send('Emulation.setCPUThrottlingRate', { rate: slowdown });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (options.prepare) await options.prepare(page);
  const password = options.password || PASSWORD;
  const unlock = async (create) => {
    await page.waitForFunction((c) => document.getElementById('lock-submit-btn').textContent === (c ? 'Создать пароль' : 'Войти'), create);
    await page.fill('#lock-password-input', password);
    if (create) await page.fill('#lock-confirm-input', password);
    await page.click('#lock-submit-btn');
    await page.waitForSelector('#lock-screen', { state: 'hidden' });
    // The journal's start reads its cache and, with none, the back-end's
    // trades: a case that hands the page a journal of its own does so after
    // that, or the start's reload replaces it with the back-end's.
    await page.evaluate(() => window.DiaryStorage && window.DiaryStorage.whenLoaded());
  };
  await page.goto(await url);
  if (options.unlock !== false) await unlock(true);
  return { context, page, errors, blocked, unlock };
}

// Records the text of every toast the page shows into `into`, from the
// first script on (pass it as, or call it from, openUnlockedPage's prepare).
async function recordToasts(page, into) {
  await page.exposeFunction('__toast', (text) => into.push(text));
  await page.addInitScript(() => {
    new MutationObserver((list) => list.forEach((m) => m.addedNodes.forEach((n) => {
      if (n.classList && n.classList.contains('toast')) window.__toast(n.textContent);
    }))).observe(document, { childList: true, subtree: true });
  });
}

module.exports = { startTestHost, openUnlockedPage, recordToasts, TESTHOST_BINARY: BINARY, TESTHOST_MISSING, LOOPBACK_SETTINGS };
