'use strict';
// A journal larger than the browser's localStorage, against a scripted
// back-end: the page works from memory, stores everything else, warns once
// and reads the journal from the back-end at the next start.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

// A journal of 10,000 trades with 4 fills each (about 11 MB of JSON) is more
// than the browser's localStorage takes.
function bigJournal(n) {
  const out = [];
  const start = Date.UTC(2025, 0, 1);
  for (let i = 0; i < n; i++) {
    const entryTime = start + i * 3600000;
    const fills = [0, 1, 2, 3].map((k) => ({ time: entryTime + k * 60000, side: k < 2 ? 'BUY' : 'SELL', price: 60123.45 + k,
      qty: 0.00831, usdValue: 499.63, commission: 0.19985, isEntry: k < 2, orderId: 8123456789 + i * 4 + k }));
    out.push({ id: `bn_BTCUSDT_${entryTime}_${entryTime + 1800000}_${i}`, exchange: 'binance', date: '',
      entryTime, exitTime: entryTime + 1800000, pair: 'BTCUSDT', side: i % 2 ? 'LONG' : 'SHORT',
      entryPrice: 60123.45, exitPrice: 60200.5, volume: 999.26, pnl: i % 3 ? 1.25 : -1, funding: -0.0123,
      fundingEvents: [{ time: entryTime + 600000, amount: -0.0123 }], commission: 0.8, notes: null, fills });
  }
  return out;
}

test('a journal larger than localStorage keeps working from memory and get_trades', { timeout: 300000 }, async (t) => {
  const journal = bigJournal(10000);
  const app = await openPage({ browser,
    storage: { orbanex: JSON.stringify({ app_settings: { activeExchange: 'binance', autoSync: false } }) },
    commands: {
      get_exchange_keys: () => ({ api_key: 'AK' }),
      sync_binance: () => journal.slice(0, 5),
      get_trades: () => journal,
    },
    // Toasts live 3 s: keep every one shown.
    initScript: () => {
      window.__toasts = [];
      new MutationObserver((list) => list.forEach((m) => m.addedNodes.forEach((n) => {
        if (n.classList && n.classList.contains('toast')) window.__toasts.push(n.textContent);
      }))).observe(document, { childList: true, subtree: true });
    },
  });
  t.after(() => app.close());
  const { page } = app;
  const toasts = () => page.evaluate(() => window.__toasts);
  const total = () => page.$eval('#diary-stats .dstat-val', (e) => e.textContent);

  await app.unlock();
  await page.click('.nav-item[data-section="diary"]');
  // Empty cache, keys stored: the journal's first load syncs, then reads get_trades.
  await page.waitForFunction(() => document.querySelector('#diary-stats .dstat-val').textContent === '10000', null, { timeout: 90000 });
  await app.waitFor(() => app.callsOf('get_trades').length === 1, 'get_trades', 90000);
  await page.waitForFunction(() => window.__toasts.includes('Успешно синхронизировано 5 сделок!'), null, { timeout: 90000 });
  const shown = await toasts();
  assert.equal(shown.filter((x) => x.startsWith('Журнал слишком большой')).length, 1, shown.join('\n'));

  // Everything else is still stored; the trades are not, and the page knows it.
  await page.evaluate(() => state.set('deposit', 2500));
  const blob = await page.evaluate(() => JSON.parse(localStorage.getItem('orbanex')));
  assert.equal(blob.diary_trades, undefined);
  assert.equal(blob.diary_trades_unstored, true);
  assert.equal(blob.deposit, 2500);
  assert.deepEqual(blob.app_settings, { activeExchange: 'binance', autoSync: false });

  // The next start reads the journal from the back-end, without a sync.
  await page.reload();
  await app.unlock();
  await app.waitFor(() => app.callsOf('get_trades').length === 2, 'get_trades after the restart', 90000);
  await page.click('.nav-item[data-section="diary"]');
  await page.waitForFunction(() => document.querySelector('#diary-stats .dstat-val').textContent === '10000', null, { timeout: 90000 });
  assert.equal(await total(), '10000');
  await page.evaluate(() => DiaryExchangeSync.autoLoad());
  assert.equal(app.callsOf('sync_binance').length, 1);
  assert.deepEqual(app.pageErrors, []);
});
