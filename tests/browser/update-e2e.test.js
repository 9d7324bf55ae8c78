'use strict';
// The update offer, the changelog and the screenshot preview through the real
// back-end (the loopback test host): a build without an update key checks for
// no update; a loopback manifest names an installer whose signature the
// back-end refuses, which leaves the program as it was;
// the changelog after an update shows once; the preview shows a capture,
// copies it as "image/png" and hands its file to save_screenshot. Then an
// update the program accepts: a copy of the host, trusting a key of this
// test, downloads a signed installer, is replaced by it and started again.
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, TESTHOST_BINARY, TESTHOST_MISSING } = require('./lib/testhost');
const { until, WAIT_MS } = require('../kit/until');
const { fileBrowser } = require('./lib/file-browser');

// One Chromium for the file; each case starts a test host of its own, since
// each needs a back-end of its own: its own manifest address, update key,
// program file or a restart on the data of the one before.
const browser = fileBrowser();

// The manifest and the installer on 127.0.0.1, with a log of what was asked.
async function releaseServer() {
  const installer = Buffer.concat([Buffer.from('\x7fELF', 'latin1'), Buffer.alloc(4092, 7)]);
  const srv = { asked: [] };
  srv.server = http.createServer((req, res) => {
    srv.asked.push(req.url);
    if (req.url === '/latest.json') {
      res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
      res.end(JSON.stringify({ version: '9.9.9', platforms: { 'linux-x86_64': {
        url: srv.url + '/pellomar', signature: Buffer.from('untrusted comment: not ours\nRWQ=\n').toString('base64'),
      } } }));
    } else if (req.url === '/pellomar') {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.end(installer);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => srv.server.listen(0, '127.0.0.1', r));
  srv.url = `http://127.0.0.1:${srv.server.address().port}`;
  srv.close = () => new Promise((r) => { srv.server.closeAllConnections(); srv.server.close(r); });
  return srv;
}

const toastShown = (page, text) => page.waitForFunction((t) =>
  [...document.querySelectorAll('.toast')].some((el) => el.textContent === t), text);

test('update, changelog and screenshot preview through the real back-end', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const release = await releaseServer();
  t.after(() => release.close());
  // The host's private temporary folder (where an accepted installer would
  // be written) is a folder of this test; without a display no save dialog
  // can open, so save_screenshot answers with the back-end's own refusal.
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-update-e2e-'));
  t.after(() => fs.rmSync(runtime, { recursive: true, force: true }));
  // A host with an update key (a key of this test): the installer's signature is not made with it.
  const host = await startTestHost({
    args: ['--update-key', minisignKey().setting],
    settings: { update_manifest_url: release.url + '/latest.json' },
    env: { XDG_RUNTIME_DIR: runtime, DISPLAY: undefined, WAYLAND_DISPLAY: undefined },
  });
  t.after(() => host.stop());

  const sent = [];
  const alerts = [];
  const { page, errors, blocked, unlock, context } = await openUnlockedPage(host.url, { browser,
    t, unlock: false,
    prepare: async (p) => {
      p.on('websocket', (ws) => ws.on('framesent', ({ payload }) => {
        try { const m = JSON.parse(payload); if (m && m.cmd) sent.push(m); } catch (e) { /* not a call */ }
      }));
      p.on('dialog', (d) => { alerts.push(d.message()); d.accept(); });
      // What the page puts on the clipboard.
      await p.addInitScript(() => {
        const Real = window.ClipboardItem;
        window.__clipboardTypes = [];
        window.ClipboardItem = function (items, opts) {
          window.__clipboardTypes.push(Object.keys(items));
          return new Real(items, opts);
        };
      });
    },
  });
  const sentOf = (cmd) => sent.filter((m) => m.cmd === cmd);

  await t.test('the changelog after an update shows once', async () => {
    await page.evaluate(() => localStorage.setItem('last_seen_version', '1.1.8'));
    await unlock(true);
    await page.waitForSelector('#changelog-modal', { state: 'visible' });
    const version = await page.evaluate(() => PellomarShell.invoke('get_app_version'));
    assert.equal(await page.textContent('#changelog-title'), '🚀 Обновление до версии ' + version);
    await page.click('#changelog-ok-btn');
    assert.equal(await page.isVisible('#changelog-modal'), false);

    await page.reload();
    await unlock(false);
    // The changelog's own version request was answered before this one.
    await page.evaluate(() => PellomarShell.invoke('get_app_version'));
    assert.equal(await page.isVisible('#changelog-modal'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('last_seen_version')), version);
  });

  await t.test('an installer with a signature the program refuses: nothing installed, the alert says why', async () => {
    const program = fs.readFileSync(TESTHOST_BINARY);
    await page.evaluate(() => { import('./app-update.js').then(({ AppUpdate }) => AppUpdate.checkForUpdates()); }); // not awaited: it waits for the offer's answer
    await page.waitForSelector('#update-offer-overlay');
    assert.equal(await page.textContent('#update-offer-overlay h3'), '🚀 Доступна новая версия 9.9.9');
    await page.click('#update-now-btn');
    await page.waitForFunction(() => !document.getElementById('update-progress-overlay'));
    assert.deepEqual(alerts, ['Ошибка обновления: Подпись установщика не прошла проверку. Обновление отменено.']);
    // A signature that does not hold is refused before the download.
    assert.deepEqual(release.asked, ['/latest.json']);
    assert.equal(sentOf('manual_update').length, 1);
    assert.equal(sentOf('manual_update')[0].args.url, release.url + '/pellomar');
    // The program goes on as it was: running, answering, its file and the temporary folder untouched.
    assert.equal(host.process.exitCode, null);
    assert.equal(typeof await page.evaluate(() => PellomarShell.invoke('get_app_version')), 'string');
    assert.ok(fs.readFileSync(TESTHOST_BINARY).equals(program));
    const temp = path.join(runtime, `pellomar-${process.getuid()}`);
    const left = fs.existsSync(temp) ? fs.readdirSync(temp) : [];
    assert.ok(!left.includes('pellomar_update') && !left.includes('pellomar_update.sh'), left.join(','));
    assert.match(host.output(), /\[UPDATER\] Подпись не принята/);
  });

  await t.test('the screenshot preview: shows the capture, copies it as image/png, saves through save_screenshot', async () => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
    // The test host has no window to capture: its answer to take_app_screenshot
    // is a picture of the page; every other call goes to the real back-end.
    const picture = await page.screenshot();
    const tempPath = path.join(runtime, `pellomar-${process.getuid()}`, 'pellomar_screenshot.png');
    await page.routeWebSocket(/\/bridge\?/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        let call = null;
        try { call = JSON.parse(message); } catch (e) { /* passed on as it is */ }
        if (call && call.cmd === 'take_app_screenshot') {
          ws.send(JSON.stringify({ id: call.id, ok: true, value: { tempPath, b64: 'data:image/png;base64,' + picture.toString('base64') } }));
        } else {
          server.send(message);
        }
      });
    });
    await page.reload();
    await unlock(false);
    await page.click('#exportBtn');
    await page.waitForSelector('#app-screenshot-overlay', { state: 'visible' });
    const shown = await page.evaluate(() => {
      const img = document.getElementById('app-screenshot-img');
      return img.decode().then(() => ({ w: img.naturalWidth, h: img.naturalHeight }));
    });
    assert.deepEqual(shown, { w: picture.readUInt32BE(16), h: picture.readUInt32BE(20) });

    await page.click('#app-screenshot-copy');
    await page.waitForFunction(() => window.__clipboardTypes.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__clipboardTypes), [['image/png']]);
    await toastShown(page, 'Скопировано в буфер обмена!');
    const copied = await page.evaluate(async () => {
      const [item] = await navigator.clipboard.read();
      return item.types;
    });
    assert.deepEqual(copied, ['image/png']);

    await page.click('#exportBtn');
    await page.waitForSelector('#app-screenshot-overlay', { state: 'visible' });
    await page.click('#app-screenshot-save');
    await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((el) => el.textContent.startsWith('Ошибка сохранения: ')));
    assert.deepEqual(sentOf('save_screenshot').map((m) => m.args), [{ tempPath }]);
    assert.equal(await page.isVisible('#app-screenshot-overlay'), true, 'a refused save keeps the preview');
  });

  assert.deepEqual(errors, []);
  assert.deepEqual(blocked, []);
});

test('a build without an update key checks for no update and offers none', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const release = await releaseServer();
  t.after(() => release.close());
  const host = await startTestHost({ settings: { update_manifest_url: release.url + '/latest.json' } });
  t.after(() => host.stop());
  const { page } = await openUnlockedPage(host.url, { browser, t });
  // The check ends at once: no manifest is asked for, no offer is shown.
  const check = await page.evaluate((waitMs) => Promise.race([
    import('./app-update.js').then(({ AppUpdate }) => AppUpdate.checkForUpdates()).then(() => 'ended'),
    new Promise((resolve) => setTimeout(() => resolve(document.getElementById('update-offer-overlay')
      ? 'offered' : 'still running'), waitMs)),
  ]), WAIT_MS);
  assert.equal(check, 'ended');
  assert.equal(await page.evaluate(() => PellomarShell.settings.update_manifest_url), '');
  // Asked directly, the back-end refuses at once and downloads nothing.
  const direct = await page.evaluate((url) => PellomarShell.invoke('manual_update', { url, signature: '' })
    .then(() => 'resolved', (e) => e), release.url + '/pellomar');
  assert.equal(direct, 'Обновления отключены в этой сборке: ключ обновлений не задан.');
  assert.deepEqual(release.asked, []);
});

test('the progress view\'s cancel stops a stalled download and removes what was written', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  // A release server that sends the head and part of the installer, then stalls.
  let downloadClosed;
  const closed = new Promise((r) => { downloadClosed = r; });
  // Signed for 9.9.9 (of another file): the download starts, the file's own check never comes.
  const key = minisignKey();
  const server = http.createServer((req, res) => {
    if (req.url === '/latest.json') {
      res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
      res.end(JSON.stringify({ version: '9.9.9', platforms: { 'linux-x86_64': {
        url: `http://127.0.0.1:${server.address().port}/pellomar`, signature: key.sign(Buffer.from('another file')),
      } } }));
    } else {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(8 << 20) });
      res.write(Buffer.concat([Buffer.from('\x7fELF', 'latin1'), Buffer.alloc(256 << 10, 1)]));
      req.socket.on('close', downloadClosed);
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => new Promise((r) => { server.closeAllConnections(); server.close(r); }));
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-update-cancel-'));
  t.after(() => fs.rmSync(runtime, { recursive: true, force: true }));
  const host = await startTestHost({
    args: ['--update-key', key.setting],
    settings: { update_manifest_url: `http://127.0.0.1:${server.address().port}/latest.json` },
    env: { XDG_RUNTIME_DIR: runtime },
  });
  t.after(() => host.stop());
  const alerts = [];
  const { page } = await openUnlockedPage(host.url, { browser, t, prepare: (p) => p.on('dialog', (d) => { alerts.push(d.message()); d.accept(); }) });
  const checked = page.evaluate(() => import('./app-update.js').then(({ AppUpdate }) => AppUpdate.checkForUpdates()));
  await page.click('#update-now-btn');
  const temp = path.join(runtime, `pellomar-${process.getuid()}`);
  const partLeft = () => (fs.existsSync(temp) ? fs.readdirSync(temp) : []).filter((f) => f.startsWith('pellomar_update'));
  // The part received so far is on disk beside the installer's name.
  await until('the part of the download on disk', () => partLeft().some((f) => fs.statSync(path.join(temp, f)).size > 0));
  await page.click('#update-cancel-btn');
  await checked;
  await closed;  // the connection to the release server is dropped
  assert.equal(await page.$('#update-progress-overlay'), null);
  assert.deepEqual(alerts, []);
  assert.deepEqual(partLeft(), []);
  assert.match(host.output(), /\[UPDATER\] Скачивание отменено\./);
  assert.equal(await page.evaluate(() => PellomarShell.invoke('get_app_version')), '1.1.9');
});

// A minisign key pair of this test: the public key file as the configuration
// holds it (Base64), and signatures of the digest-based kind ("ED").
function minisignKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const pk = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyId = crypto.randomBytes(8);
  const keyFile = 'untrusted comment: minisign public key ' + Buffer.from(keyId).reverse().toString('hex').toUpperCase()
    + '\n' + Buffer.concat([Buffer.from('Ed'), keyId, pk]).toString('base64') + '\n';
  // The trusted comment names the version the installer is: the program installs only a newer one.
  const sign = (data, version = '9.9.9') => {
    const digest = crypto.createHash('blake2b512').update(data).digest();
    const sig = crypto.sign(null, digest, privateKey);
    const trusted = 'timestamp:1700000000\tfile:pellomar\tversion:' + version;
    const global = crypto.sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey);
    const file = 'untrusted comment: signature from minisign secret key\n'
      + Buffer.concat([Buffer.from('ED'), keyId, sig]).toString('base64') + '\n'
      + 'trusted comment: ' + trusted + '\n' + global.toString('base64') + '\n';
    return Buffer.from(file).toString('base64');
  };
  return { setting: Buffer.from(keyFile).toString('base64'), sign };
}

const STANDIN = path.join(path.dirname(TESTHOST_BINARY), 'pellomar-update-standin');
const missingStandin = TESTHOST_MISSING || (!fs.existsSync(STANDIN) && `${STANDIN} is not built yet`);

test('an accepted update: the signed installer replaces the program, which starts again; the changelog shows once',
  { skip: missingStandin, timeout: 300000 }, async (t) => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-update-ok-'));
    t.after(() => fs.rmSync(root, { recursive: true, force: true }));
    // The program the update replaces is a copy of the host (a hard link where
    // the file system allows): the build's own host is never touched.
    const programDir = path.join(root, 'opt');
    fs.mkdirSync(programDir);
    const program = path.join(programDir, 'pellomar');
    try { fs.linkSync(TESTHOST_BINARY, program); } catch (e) { fs.copyFileSync(TESTHOST_BINARY, program); }
    const built = fs.statSync(TESTHOST_BINARY);
    const runtime = path.join(root, 'run');
    const dataDir = path.join(root, 'data');
    fs.mkdirSync(runtime, { mode: 0o700 });
    fs.mkdirSync(dataDir, { mode: 0o700 });

    const key = minisignKey();
    const installer = fs.readFileSync(STANDIN);
    // The download is held until the test has seen the progress view, so the
    // view is looked at while the command is surely still running.
    let releaseDownload;
    const downloadHeld = new Promise((r) => { releaseDownload = r; });
    const asked = [];
    const server = http.createServer((req, res) => {
      asked.push(req.url);
      if (req.url === '/latest.json') {
        res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
        res.end(JSON.stringify({ version: '9.9.9', platforms: { 'linux-x86_64': {
          url: `http://127.0.0.1:${server.address().port}/pellomar-9.9.9`, signature: key.sign(installer),
        } } }));
      } else if (req.url === '/pellomar-9.9.9') {
        downloadHeld.then(() => {
          res.writeHead(200, { 'content-type': 'application/octet-stream' });
          res.end(installer);
        });
      } else {
        res.writeHead(404).end();
      }
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    t.after(() => new Promise((r) => { server.closeAllConnections(); server.close(r); }));
    const settings = { update_manifest_url: `http://127.0.0.1:${server.address().port}/latest.json` };
    const env = { XDG_RUNTIME_DIR: runtime, DISPLAY: undefined, WAYLAND_DISPLAY: undefined };

    const host = await startTestHost({ binary: program, args: ['--update-key', key.setting], dataDir, settings, env });
    t.after(() => host.stop());
    const alerts = [];
    const { page } = await openUnlockedPage(host.url, { browser,
      t, prepare: (p) => p.on('dialog', (d) => { alerts.push(d.message()); d.accept(); }),
    });
    // The first start stored the running version; no changelog.
    await page.waitForFunction(() => localStorage.getItem('last_seen_version') === '1.1.9');
    assert.equal(await page.isVisible('#changelog-modal'), false);

    const hostEnded = new Promise((r) => host.process.once('exit', (code, signal) => r(signal || code)));
    await page.evaluate(() => { import('./app-update.js').then(({ AppUpdate }) => AppUpdate.checkForUpdates()); }); // never settles on success
    await page.waitForSelector('#update-offer-overlay');
    await page.click('#update-now-btn');
    await until('the progress view', async () => page.evaluate(() => {
      const status = document.getElementById('update-status');
      return !!status && status.textContent === 'Скачивание...' && !document.getElementById('update-offer-overlay');
    }));
    assert.match(await page.textContent('#update-progress-overlay'), /Идет скачивание установщика/);
    const stored = await page.evaluate(() => Object.assign({}, localStorage));
    releaseDownload();

    // The host ends by itself with exit code 0; the restart script then puts
    // the installer in the program's place and starts it.
    assert.equal(await hostEnded, 0);
    assert.match(host.output(), /\[UPDATER\] Установка запущена, приложение перезапустится автоматически\./);
    const log = path.join(dataDir, 'update.log');
    const started = program + '.started';
    const tempDir = path.join(runtime, `pellomar-${process.getuid()}`);
    // The script's last step deletes it, after it started the program.
    await until('the new program to start', () => fs.existsSync(started) && !fs.existsSync(path.join(tempDir, 'pellomar_update.sh'))
      && fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('update: the program was started'));
    assert.ok(fs.readFileSync(program).equals(installer), 'the program file is the installer, byte for byte');
    assert.equal(fs.statSync(program).mode & 0o777, 0o755);
    assert.match(fs.readFileSync(started, 'utf8'), /^\d+\n$/, 'started once');
    assert.match(fs.readFileSync(log, 'utf8'), /update: the new program is in place/);
    assert.doesNotMatch(fs.readFileSync(log, 'utf8'), /FAILED/);
    assert.deepEqual(asked, ['/latest.json', '/pellomar-9.9.9']);
    const after = fs.statSync(TESTHOST_BINARY);
    assert.deepEqual([after.ino, after.size, after.mtimeMs], [built.ino, built.size, built.mtimeMs]);
    // The installer and the script were written to the private temporary
    // folder; once the installer replaced the program neither is left there.
    assert.deepEqual(fs.readdirSync(tempDir).filter((f) => f.startsWith('pellomar_update')), []);
    // The window would have vanished with the process; over the test host's
    // socket the page sees its bridge close instead, and says only that.
    assert.ok(alerts.every((a) => a === 'Ошибка обновления: the shell bridge is closed'), alerts.join('\n'));

    // The installed stand-in only notes its start: a host answering as 9.9.9
    // on the same data plays the new program. The page's stored values come
    // along, as they would in the one window (a new host is a new origin).
    const next = await startTestHost({ args: ['--app-version', '9.9.9'], dataDir, settings, env });
    t.after(() => next.stop());
    const { page: again, unlock } = await openUnlockedPage(next.url, { browser,
      t, unlock: false,
      prepare: (p) => p.addInitScript((entries) => {
        if (sessionStorage.getItem('carried')) return;
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        sessionStorage.setItem('carried', '1');
      }, stored),
    });
    await unlock(false);
    await again.waitForSelector('#changelog-modal', { state: 'visible' });
    assert.equal(await again.textContent('#changelog-title'), '🚀 Обновление до версии 9.9.9');
    assert.deepEqual(await again.$$eval('#changelog-body li', (items) => items.map((li) => li.textContent)),
      ['Исправления и улучшения производительности.']);
    await again.click('#changelog-ok-btn');
    await again.reload();
    await unlock(false);
    await again.evaluate(() => PellomarShell.invoke('get_app_version'));
    assert.equal(await again.isVisible('#changelog-modal'), false);
    assert.equal(await again.evaluate(() => localStorage.getItem('last_seen_version')), '9.9.9');
  });
