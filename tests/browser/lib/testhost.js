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
 * The binary is PELLOMAR_TESTHOST or <repo>/build/pellomar-testhost. Every
 * outside address of settings.json points at a closed loopback port unless
 * `settings` says otherwise, so nothing leaves the machine.
 */
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const REPO_ROOT = path.resolve(__dirname, '..', '..', '..');
const BINARY = process.env.PELLOMAR_TESTHOST || path.join(REPO_ROOT, 'build', 'pellomar-testhost');

const CLOSED = 'http://127.0.0.1:9';
const LOOPBACK_SETTINGS = {
  binance_futures_rest: CLOSED, binance_spot_rest: CLOSED, bybit_rest: CLOSED,
  binance_spot_ws: 'ws://127.0.0.1:9', bybit_ws: 'ws://127.0.0.1:9', terminal_base: CLOSED,
  update_manifest_url: CLOSED + '/latest.json', webfont_css: '',
  link_terminal_signup: 'https://tarvel.example/signup', link_community_chat: 'https://chat.example/pellomar',
};

function startTestHost(options = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-testhost-'));
  const dataDir = path.join(root, 'data');
  fs.mkdirSync(dataDir, { mode: 0o700 });
  fs.writeFileSync(path.join(dataDir, 'settings.json'),
    JSON.stringify(Object.assign({}, LOOPBACK_SETTINGS, options.settings || {})));

  const child = spawn(BINARY, ['--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });

  const stop = () => new Promise((resolve) => {
    const done = () => { fs.rmSync(root, { recursive: true, force: true }); resolve(); };
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.once('exit', done);
    child.kill('SIGTERM');
  });

  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { stop(); reject(new Error('pellomar-testhost did not start:\n' + out)); },
      options.timeoutMs || 15000);
    child.once('error', (e) => { clearTimeout(timer); stop(); reject(e); });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`pellomar-testhost ended (${code}):\n${out}`)); });
    child.stdout.on('data', () => {
      const m = /^PELLOMAR_TESTHOST (http:\/\/127\.0\.0\.1:\d+)\/index\.html\?token=([0-9a-f]+)$/m.exec(out);
      if (!m) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      resolve({ url: `${m[1]}/index.html?token=${m[2]}`, origin: m[1], token: m[2], dataDir,
        output: () => out, stop, process: child });
    });
  });
}

module.exports = { startTestHost, TESTHOST_BINARY: BINARY, LOOPBACK_SETTINGS };
