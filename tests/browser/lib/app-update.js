'use strict';
// The update test files' page: unlocked on playwright's fake clock, with the
// texts of its alerts (each accepted) in app.alerts.
const { openPage } = require('./page-harness');

async function openUnlocked(browser, options) {
  const app = await openPage(Object.assign({ browser, clock: {} }, options));
  app.alerts = [];
  app.page.on('dialog', (d) => { app.alerts.push(d.message()); d.accept(); });
  await app.unlock();
  return app;
}

module.exports = { openUnlocked };
