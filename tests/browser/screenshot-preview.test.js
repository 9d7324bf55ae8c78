'use strict';
// "Экспорт PNG": the capture is taken while the page's own message layers
// (toasts and notices) are hidden, so the picture holds the screen and not
// "Создаем снимок экрана..."; they are back once the capture has answered.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();
const PNG = 'data:image/png;base64,iVBORw0KGBoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

test('the capture leaves the page\'s toasts out', async (t) => {
  let seen = null;
  const app = await openPage({ browser,
    commands: {
      take_app_screenshot: async (args, a) => {
        // What the window shows at the moment of capture.
        seen = await a.page.evaluate(() => ['toast-container', 'app-notification-container'].map((id) => {
          const e = document.getElementById(id);
          return e ? { id, shown: getComputedStyle(e).visibility !== 'hidden' && getComputedStyle(e).display !== 'none',
            toasts: e.textContent } : null;
        }).filter(Boolean));
        return { tempPath: '/tmp/pellomar_temp.png', b64: PNG };
      },
    },
  });
  t.after(() => app.close());
  await app.unlock();
  await app.page.evaluate(() => window.showAppNotification && window.showAppNotification('Заметка', 'текст'));
  await app.page.click('#exportBtn');
  await app.page.waitForSelector('#app-screenshot-overlay', { state: 'visible' });
  const toastLayer = seen.find((s) => s.id === 'toast-container');
  assert.ok(toastLayer && /Создаем снимок экрана/.test(toastLayer.toasts), JSON.stringify(seen));
  assert.deepEqual(seen.filter((s) => s.shown), [], 'no message layer shows in the capture');
  const after = await app.page.evaluate(() => getComputedStyle(document.getElementById('toast-container')).visibility);
  assert.equal(after, 'visible');
  assert.deepEqual(app.pageErrors, []);
});
