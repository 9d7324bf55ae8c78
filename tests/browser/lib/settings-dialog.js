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

// Replaces the journal's synchronisation with a counter; each sync it counts
// goes on (the status line that announces it stays).
function countSyncs(page) {
  return page.evaluate(() => {
    window.__syncs = 0;
    window.DiaryExchangeSync.sync = () => { window.__syncs++; return new Promise(() => {}); };
  });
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
