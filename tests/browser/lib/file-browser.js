'use strict';
/*
 * One Chromium per test file, a fresh context for every case.
 *
 * Starting Chromium costs more than most cases' checks, so a test file
 * launches it once and each case opens its own browser context in it: its
 * own storage, cookies, routes and pages, nothing left over from the case
 * before. Write every browser test file this way:
 *
 *   const test = require('node:test');
 *   const { fileBrowser } = require('./lib/file-browser');
 *   const browser = fileBrowser();   // once, at the top of the file (closed after its last test)
 *
 *   test('a case', async (t) => {
 *     // the page with a scripted bridge (page-harness.js):
 *     const app = await openPage({ browser, storage: {...} });
 *     t.after(() => app.close());
 *     // or a test host's page past the lock screen (testhost.js), closed after t:
 *     const { page } = await openUnlockedPage(host.url, { browser, t });
 *     // or a bare context, closed after t:
 *     const context = await browser.newContext(t, { viewport: { width: 800, height: 600 } });
 *   });
 *
 * A case states what it starts from (stored data, a locked or unlocked page)
 * and sets it up in its own context; subtests of one case share their case's
 * page and run in order. Chromium is launched at the first context, so a file
 * whose cases are all skipped starts none.
 *
 * fileBrowser() registers its close with node:test's top-level `after`, which
 * is why it is called at the top of the file and not inside a test: called
 * twice it throws, and called inside a test it would close the browser after
 * that test, so the next case fails on a closed browser rather than quietly
 * launching another.
 */
const { after } = require('node:test');
const { launchBrowser } = require('./chromium');
const { WAIT_MS } = require('../../kit/until');

let created = false;

function fileBrowser() {
  if (created) throw new Error('fileBrowser() is called once, at the top of the test file');
  created = true;
  let launched = null;
  let closed = false;
  const browser = {
    // The playwright Browser, launched on first use.
    get() {
      if (closed) return Promise.reject(new Error("the file's browser is closed: fileBrowser() belongs at the top of the file"));
      return launched || (launched = launchBrowser());
    },
    // A fresh context (playwright's newContext options); closed after `t` when given.
    async newContext(t, options = {}) {
      const context = await (await browser.get()).newContext(options);
      // Playwright's 30 s for an action or a wait is short on a machine loaded
      // twice over; each is a bound on a condition, over as soon as it holds.
      context.setDefaultTimeout(WAIT_MS);
      if (t) t.after(() => context.close());
      return context;
    },
    async close() {
      closed = true;
      const running = launched && await launched.catch(() => null);
      if (running) await running.close();
    },
  };
  after(() => browser.close());
  return browser;
}

module.exports = { fileBrowser };
