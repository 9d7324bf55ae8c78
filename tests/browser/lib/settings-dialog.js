'use strict';
// The settings dialog's test files' shared helpers (the page of page-harness.js).

const SECRET = 'S3cr3t-never-in-the-page';
const PASSPHRASE = 'pass-never-in-the-page';

function settingsStorage(appSettings) {
  return { orbanex: JSON.stringify({ app_settings: appSettings }) };
}

async function openDialog(app) {
  await app.page.click('#settingsBtn');
  await app.page.waitForSelector('#settings-modal', { state: 'visible' });
}

// Counts the journal's synchronisations by the first thing each one asks the
// back-end (where its run starts), which is never answered: each sync it
// counts goes on (the status line that announces it stays). Answers the
// count so far.
function countSyncs(app) {
  app.commands.get_sync_start = () => new Promise(() => {});
  return () => app.callsOf('get_sync_start').length;
}

function status(page) {
  return page.evaluate(() => {
    const el = document.getElementById('exchange-status-msg');
    return { text: el.textContent, className: el.className };
  });
}

// The status line as the action leaves it (past the "Проверка..." of a test).
async function statusAfter(page, action) {
  await page.evaluate(() => { document.getElementById('exchange-status-msg').textContent = ''; });
  await action();
  await page.waitForFunction(() => {
    const t = document.getElementById('exchange-status-msg').textContent;
    return t !== '' && t !== 'Проверка...';
  });
  return status(page);
}

function keyForm(page) {
  return page.evaluate(() => [...document.querySelectorAll('#exchange-keys-form input')].map((i) => ({
    id: i.id, type: i.type, placeholder: i.placeholder, value: i.value, autocomplete: i.autocomplete,
  })));
}

module.exports = { SECRET, PASSPHRASE, settingsStorage, openDialog, countSyncs, status, statusAfter, keyForm };
