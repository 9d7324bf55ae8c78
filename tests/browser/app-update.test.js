'use strict';
// The update check a minute after unlocking against a loopback manifest,
// with a scripted back-end.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('http');
const { fileBrowser } = require('./lib/file-browser');
const { openUnlocked } = require('./lib/app-update');

const browser = fileBrowser();

// A manifest server on 127.0.0.1 whose answer each test sets.
async function manifestServer() {
  const srv = { status: 200, body: '{}', hits: 0 };
  srv.server = http.createServer((req, res) => {
    srv.hits++;
    res.writeHead(srv.status, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end(srv.body);
  });
  await new Promise((r) => srv.server.listen(0, '127.0.0.1', r));
  srv.url = `http://127.0.0.1:${srv.server.address().port}/latest.json`;
  srv.close = () => new Promise((r) => srv.server.close(r));
  return srv;
}

// Fires the start-up's one-minute timer and waits for the check's manifest request.
async function runCheck(app, srv) {
  const before = srv ? srv.hits : 0;
  await app.page.clock.runFor(60000);
  if (srv) await app.waitFor(() => srv.hits > before, 'manifest request');
}

test('the update check', async (t) => {
  const srv = await manifestServer();
  t.after(() => srv.close());
  const manifest = (version, entry) => JSON.stringify({ version, platforms: { 'linux-x86_64': entry } });

  await t.test('an offer with the version as text; "Позже" ends it for this page load', async () => {
    srv.status = 200;
    srv.body = manifest('2.0<i id="injected">x</i>', { url: 'http://127.0.0.1:9/setup', signature: 's' });
    const app = await openUnlocked(browser, { settings: { update_manifest_url: srv.url } });
    t.after(() => app.close());
    const { page } = app;
    await runCheck(app, srv);
    await page.waitForSelector('#update-offer-overlay');
    assert.equal(await page.textContent('#update-offer-overlay h3'), '🚀 Доступна новая версия 2.0<i id="injected">x</i>');
    assert.equal(await page.$('#injected'), null);
    assert.notEqual(await page.evaluate(() => document.activeElement && document.activeElement.id), 'update-now-btn');
    await page.click('#update-later-btn');
    assert.equal(await page.$('#update-offer-overlay'), null);
    await page.clock.runFor(120000);
    assert.equal(srv.hits, 1);
    assert.equal(app.callsOf('manual_update').length, 0);
  });

  await t.test('a refused installer: the progress view goes and the alert says why', async () => {
    srv.body = manifest('1.1.10', { url: 'http://127.0.0.1:9/setup' }); // no signature
    let refuse;
    const app = await openUnlocked(browser, {
      settings: { update_manifest_url: srv.url },
      commands: { manual_update: () => new Promise((_, reject) => { refuse = reject; }) },
    });
    t.after(() => app.close());
    const { page } = app;
    await runCheck(app, srv);
    await page.click('#update-now-btn');
    assert.equal(await page.$('#update-offer-overlay'), null);
    await app.waitFor(() => refuse, 'manual_update sent');
    assert.deepEqual(app.callsOf('manual_update')[0].args, { url: 'http://127.0.0.1:9/setup', signature: '', version: '1.1.10' });
    assert.equal(await page.textContent('#update-status'), 'Скачивание...');
    refuse('Подпись установщика не прошла проверку');
    await app.waitFor(() => app.alerts.length === 1, 'alert');
    assert.deepEqual(app.alerts, ['Ошибка обновления: Подпись установщика не прошла проверку']);
    assert.equal(await page.$('#update-progress-overlay'), null);
  });

  await t.test('the cancel: a stopped download ends quietly; a refused one says the update is being installed', async () => {
    srv.body = manifest('1.1.10', { url: 'http://127.0.0.1:9/setup', signature: 's' });
    for (const c of [
      { name: 'stopped', cancel: () => true, status: null, alerts: [] },
      { name: 'nothing running yet', cancel: () => false, status: 'Скачивание...', button: true },
      { name: 'refused', cancel: () => { throw 'Установщик уже проверен и устанавливается'; },
        status: 'Обновление устанавливается, приложение перезапустится...', button: false },
    ]) {
      let refuse;
      const app = await openUnlocked(browser, {
        settings: { update_manifest_url: srv.url },
        commands: {
          manual_update: () => new Promise((_, reject) => { refuse = reject; }),
          cancel_update: c.cancel,
        },
      });
      t.after(() => app.close());
      const { page } = app;
      await runCheck(app, srv);
      await page.click('#update-now-btn');
      await app.waitFor(() => refuse, 'manual_update sent');
      await page.click('#update-cancel-btn');
      await app.waitFor(() => app.callsOf('cancel_update').length === 1, 'cancel_update sent');
      if (c.status === null) {
        refuse('Обновление отменено пользователем.');
        await page.waitForSelector('#update-progress-overlay', { state: 'detached' });
        assert.deepEqual(app.alerts, [], c.name);
        continue;
      }
      await page.waitForFunction((text) => document.getElementById('update-status').textContent === text, c.status);
      assert.equal(!!(await page.$('#update-cancel-btn:not([disabled])')), c.button, c.name);
      assert.notEqual(await page.$('#update-progress-overlay'), null, c.name);
      assert.deepEqual(app.alerts, [], c.name);
    }
  });

  await t.test('quiet ends: 404, not newer, empty address', async () => {
    const quiet = [
      [404, manifest('9.0.0', { url: 'http://127.0.0.1:9/setup' })],
      [200, manifest('1.1.9.0', { url: 'http://127.0.0.1:9/setup' })],
      [200, manifest('1.2.0', { url: '' })],
    ];
    for (const [status, body] of quiet) {
      srv.status = status;
      srv.body = body;
      const app = await openUnlocked(browser, { settings: { update_manifest_url: srv.url } });
      await runCheck(app, srv);
      // The check has read the manifest once its version request and the request are done.
      await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      await app.page.clock.runFor(10);
      assert.equal(await app.page.$('#update-offer-overlay'), null, body);
      assert.deepEqual(app.alerts, [], body);
      await app.close();
    }
  });

  await t.test('errors show one alert: no network, not JSON, no entry for the platform', async () => {
    const loud = [
      ['http://127.0.0.1:9/latest.json', null, /^Ошибка обновления: Failed to fetch/],
      [srv.url, 'not json', /^Ошибка обновления: .*JSON/],
      [srv.url, JSON.stringify({ version: '2.0', platforms: { 'windows-x86_64': { url: 'x' } } }),
        /^Ошибка обновления: в манифесте нет платформы linux-x86_64$/],
    ];
    for (const [url, body, message] of loud) {
      srv.status = 200;
      if (body !== null) srv.body = body;
      const app = await openUnlocked(browser, { settings: { update_manifest_url: url } });
      await runCheck(app, body === null ? null : srv);
      await app.waitFor(() => app.alerts.length > 0, 'alert');
      assert.equal(app.alerts.length, 1);
      assert.match(app.alerts[0], message);
      assert.ok(app.console.some((m) => m.text.startsWith('Ошибка проверки обновлений:')));
      await app.close();
    }
  });
});
