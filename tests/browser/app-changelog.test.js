'use strict';
// The changelog after an update, with a scripted back-end.
const test = require('node:test');
const assert = require('node:assert/strict');
const { fileBrowser } = require('./lib/file-browser');
const { openUnlocked } = require('./lib/app-update');

const browser = fileBrowser();

const listItems = (page) => page.$$eval('#changelog-body li', (els) => els.map((el) => el.textContent));

test('the changelog', async (t) => {
  await t.test('after an update: shown once, closed only by its buttons', async () => {
    const app = await openUnlocked(browser, { storage: { last_seen_version: '1.1.8' } });
    t.after(() => app.close());
    const { page } = app;
    await page.waitForSelector('#changelog-modal', { state: 'visible' });
    assert.equal(await page.textContent('#changelog-title'), '🚀 Обновление до версии 1.1.9');
    assert.equal((await listItems(page)).length, 8);
    assert.equal(await page.evaluate(() => localStorage.getItem('last_seen_version')), '1.1.9');
    await page.keyboard.press('Escape');
    await page.click('#changelog-modal .modal-backdrop', { position: { x: 5, y: 5 } }).catch(() => {});
    assert.equal(await page.isVisible('#changelog-modal'), true);
    await page.click('#changelog-ok-btn');
    assert.equal(await page.isVisible('#changelog-modal'), false);

    await page.reload();
    await app.unlock();
    await app.waitFor(() => app.callsOf('get_app_version').length >= 4, 'version asked again');
    assert.equal(await page.isVisible('#changelog-modal'), false);
  });

  await t.test('first start stores the version; a version without notes shows the fallback', async () => {
    const app = await openUnlocked(browser, { commands: { get_app_version: () => '7.0.1' } });
    t.after(() => app.close());
    const { page } = app;
    await page.waitForFunction(() => localStorage.getItem('last_seen_version') === '7.0.1');
    assert.equal(await page.isVisible('#changelog-modal'), false);
    await page.evaluate(() => localStorage.setItem('last_seen_version', '1.1.9'));
    await page.reload();
    await app.unlock();
    await page.waitForSelector('#changelog-modal', { state: 'visible' });
    assert.deepEqual(await listItems(page), ['Исправления и улучшения производительности.']);
  });

  await t.test('a failure shows and stores nothing', async () => {
    const app = await openUnlocked(browser, {
      storage: { last_seen_version: '1.1.8' },
      commands: { get_app_version: () => { throw 'нет версии'; } },
    });
    t.after(() => app.close());
    await app.waitFor(() => app.console.some((m) => m.text.startsWith('Changelog error')), 'logged error');
    assert.equal(await app.page.isVisible('#changelog-modal'), false);
    assert.equal(await app.page.evaluate(() => localStorage.getItem('last_seen_version')), '1.1.8');
  });
});
