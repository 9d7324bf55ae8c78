'use strict';
// The update offer, the changelog and the screenshot preview through the real
// back-end (the loopback test host): a loopback manifest names an installer
// whose signature the back-end refuses, which leaves the program as it was;
// the changelog after an update shows once; the preview shows a capture,
// copies it as "image/png" and hands its file to save_screenshot.
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, TESTHOST_BINARY } = require('./lib/testhost');

const missing = !fs.existsSync(TESTHOST_BINARY) && `${TESTHOST_BINARY} is not built yet`;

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

test('update, changelog and screenshot preview through the real back-end', { skip: missing, timeout: 180000 }, async (t) => {
  const release = await releaseServer();
  t.after(() => release.close());
  // The host's private temporary folder (where an accepted installer would
  // be written) is a folder of this test; without a display no save dialog
  // can open, so save_screenshot answers with the back-end's own refusal.
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-update-e2e-'));
  t.after(() => fs.rmSync(runtime, { recursive: true, force: true }));
  const host = await startTestHost({
    settings: { update_manifest_url: release.url + '/latest.json' },
    env: { XDG_RUNTIME_DIR: runtime, DISPLAY: undefined, WAYLAND_DISPLAY: undefined },
  });
  t.after(() => host.stop());

  const sent = [];
  const alerts = [];
  const { page, errors, blocked, unlock, context } = await openUnlockedPage(host.url, {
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
    await page.evaluate(() => { AppUpdate.checkForUpdates(); }); // not awaited: it waits for the offer's answer
    await page.waitForSelector('#update-offer-overlay');
    assert.equal(await page.textContent('#update-offer-overlay h3'), '🚀 Доступна новая версия 9.9.9');
    await page.click('#update-now-btn');
    await page.waitForFunction(() => !document.getElementById('update-progress-overlay'));
    assert.deepEqual(alerts, ['Ошибка обновления: Подпись установщика не прошла проверку. Обновление отменено.']);
    assert.deepEqual(release.asked, ['/latest.json', '/pellomar']);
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
