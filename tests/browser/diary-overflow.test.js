'use strict';
// A journal larger than the browser's localStorage, against a scripted
// back-end: the cache is kept in the page's IndexedDB, so the next start
// shows it without reading the journal from the back-end; a store filled by
// an older cache still keeps what the trader writes.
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

test('a journal larger than localStorage survives a restart in the page\'s IndexedDB', { timeout: 300000 }, async (t) => {
  const journal = bigJournal(10000);
  const app = await openPage({ browser,
    storage: { orbanex: JSON.stringify({ app_settings: { activeExchange: 'binance', autoSync: false } }) },
    commands: {
      get_exchange_keys: () => ({ api_key: 'AK' }),
      sync_binance: () => journal.slice(0, 5),
      // The database holds the journal once a sync has filled it.
      get_trades: (args, a) => (a.callsOf('sync_binance').length ? journal : []),
    },
  });
  t.after(() => app.close());
  const { page } = app;
  const toasts = async () => (await app.toasts()).map((x) => x.text);
  const total = () => page.$eval('#diary-stats .dstat-val', (e) => e.textContent);

  await app.unlock();
  await page.click('.nav-item[data-section="diary"]');
  // No cache: the start reads the journal from the back-end, which holds
  // none yet; keys are stored, so the journal's first load syncs and reads
  // get_trades again.
  await page.waitForFunction(() => document.querySelector('#diary-stats .dstat-val').textContent === '10000');
  await app.waitFor(() => app.callsOf('get_trades').length === 2, 'get_trades');
  await app.waitForToast(/^Успешно синхронизировано 5 сделок!$/, 'success');
  // Stored whole: once a read of the page's database (which waits for the
  // writes before it) finds every trade.
  const stored = () => page.evaluate(() => new Promise((resolve) => {
    const req = indexedDB.open('pellomar_journal');
    req.onsuccess = () => {
      const db = req.result;
      const tx = db.transaction('trades');
      const all = tx.objectStore('trades').getAll();
      tx.oncomplete = () => { db.close(); resolve(all.result.reduce((n, part) => n + part.length, 0)); };
    };
  }));
  assert.equal(await stored(), 10000);
  const shown = await toasts();
  assert.equal(shown.filter((x) => x.startsWith('Журнал слишком большой')).length, 0, shown.join('\n'));
  await page.evaluate(() => state.set('deposit', 2500));
  const blob = await page.evaluate(() => JSON.parse(localStorage.getItem('orbanex')));
  assert.equal(blob.diary_trades, undefined);
  assert.notEqual(blob.diary_trades_unstored, true);
  assert.equal(blob.deposit, 2500);

  // The next start shows the journal from its cache: no read of the journal, no sync.
  await page.reload();
  await app.unlock();
  await page.click('.nav-item[data-section="diary"]');
  await page.waitForFunction(() => document.querySelector('#diary-stats .dstat-val').textContent === '10000');
  assert.equal(await total(), '10000');
  await page.evaluate(() => DiaryExchangeSync.autoLoad());
  assert.equal(app.callsOf('get_trades').length, 2);
  assert.equal(app.callsOf('sync_binance').length, 1);
  assert.deepEqual(app.pageErrors, []);
});

// How many characters (keys and values) this browser's store takes for a
// page, measured once in an empty one: filled with blocks of halving size,
// then the last few characters one by one.
let quota = null;
async function storeQuota(page) {
  if (quota === null) {
    quota = await page.evaluate(() => {
      const saved = Object.entries(localStorage);
      localStorage.clear();
      const put = (k, n) => {
        try { localStorage.setItem(k, 'x'.repeat(n)); return true; } catch (e) { return false; }
      };
      let used = 0;
      let block = 0;
      for (let size = 1 << 24; size >= 16; size >>= 1) {
        while (put('~' + block, size)) { used += ('~' + block).length + size; block++; }
      }
      // '~' with n characters takes n + 1.
      let free = 0;
      while (put('~', free)) free++;
      localStorage.clear();
      for (const [k, v] of saved) localStorage.setItem(k, v);
      return used + free;
    });
  }
  return quota;
}

// Stores `cache` as the journal cache, padded (JSON allows trailing blanks)
// up to `free` characters short of what the store takes; answers the room
// then left, as measured.
async function fillStore(page, cache, free) {
  const total = await storeQuota(page);
  return page.evaluate(([text, left, all]) => {
    localStorage.removeItem('diary_trades');
    let used = 0;
    for (const [k, v] of Object.entries(localStorage)) used += k.length + v.length;
    localStorage.setItem('diary_trades', text + ' '.repeat(all - used - left - 'diary_trades'.length - text.length));
    const fits = (n) => {
      try { localStorage.setItem('~', 'x'.repeat(n)); return true; } catch (e) { return false; } finally { localStorage.removeItem('~'); }
    };
    for (let n = 0; n < left + 2; n++) if (!fits(n)) return n;
    return -1;
  }, [cache, free, total]);
}

// The browser's own store filled by the journal cache to within 40
// characters: the trader's deposit, star and comment are still kept after
// a restart; the cache moves out of the way into the page's IndexedDB.
test('a store the cache has filled keeps the trader\'s deposit, star and comment', { timeout: 240000 }, async (t) => {
  const journal = bigJournal(500);
  const app = await openPage({ browser,
    storage: { orbanex: JSON.stringify({ app_settings: { activeExchange: 'binance', autoSync: false }, diary_settings: { deposit: 5000 } }) },
    commands: { get_trades: () => journal },
  });
  t.after(() => app.close());
  const { page } = app;
  assert.equal(await fillStore(page, JSON.stringify(journal), 40), 40);
  await page.reload();
  await app.unlock();
  await page.click('.nav-item[data-section="diary"]');
  await page.waitForFunction(() => document.querySelector('#diary-stats .dstat-val').textContent === '500');

  const id = journal[7].id;
  await page.fill('#diary-deposit-input', '25000');
  await page.press('#diary-deposit-input', 'Enter');
  await page.evaluate((x) => { DiaryStorage.toggleFavorite(x); DiaryStorage.saveTradeNote(x, 'вход по пробою'); }, id);
  assert.deepEqual(app.pageErrors, []);

  await page.reload();
  await app.unlock();
  await page.click('.nav-item[data-section="diary"]');
  await page.waitForFunction(() => document.querySelector('#diary-stats .dstat-val').textContent === '500');
  assert.equal(await page.inputValue('#diary-deposit-input'), '25000');
  assert.deepEqual(await page.evaluate((x) => [DiaryStorage.getFavorites(), DiaryStorage.getById(x).notes], id),
    [[id], 'вход по пробою']);
  // The cache gave way to them by moving to the page's IndexedDB, not by
  // being dropped: the journal is not read from the back-end.
  assert.equal(app.callsOf('get_trades').length, 0, 'the journal read from the back-end');
  assert.equal(await page.evaluate(() => localStorage.getItem('diary_trades')), null);
  assert.deepEqual(app.pageErrors, []);
});

// A cache key that cannot be read is set aside with its toast, and the
// journal the database holds is shown all the same.
test('a damaged cache key: the journal is read from the back-end', { timeout: 120000 }, async (t) => {
  const journal = bigJournal(3);
  const app = await openPage({ browser,
    storage: { orbanex: JSON.stringify({ app_settings: { activeExchange: 'binance', autoSync: false } }), diary_trades: '[{"id":"bn_1","pnl":' },
    commands: { get_trades: () => journal },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await app.waitForToast(/diary_trades_unreadable/, 'error');
  await page.click('.nav-item[data-section="diary"]');
  await page.waitForFunction(() => document.querySelector('#diary-stats .dstat-val').textContent === '3');
  assert.equal(app.callsOf('get_trades').length, 1);
  assert.equal(await page.evaluate(() => localStorage.getItem('diary_trades_unreadable')), '[{"id":"bn_1","pnl":');
});

// The window closed right after a sync, before the page's database had
// committed the sync's list: the next start must not show the list stored
// before it, which lacks the trade the sync brought.
test('a cache write the page did not live to finish: the next start reads the journal from the back-end', { timeout: 120000 }, async (t) => {
  const [old, fresh] = bigJournal(2);
  const app = await openPage({ browser,
    storage: { orbanex: JSON.stringify({ app_settings: { activeExchange: 'binance', autoSync: false } }), diary_trades: JSON.stringify([old]) },
    commands: {
      get_exchange_keys: () => ({ api_key: 'AK' }),
      sync_binance: () => [fresh],
      get_trades: (args, a) => (a.callsOf('sync_binance').length ? [fresh, old] : [old]),
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  assert.equal(app.callsOf('get_trades').length, 0, 'the first start shows the stored list');
  // From here every write of the page's database stays open: a request
  // issued from each answer keeps its transaction from committing.
  await page.evaluate(() => {
    const open = IDBDatabase.prototype.transaction;
    IDBDatabase.prototype.transaction = function (names, mode, ...rest) {
      const tx = open.call(this, names, mode, ...rest);
      if (mode === 'readwrite') {
        const store = tx.objectStore(tx.objectStoreNames[0]);
        const spin = () => { store.count().onsuccess = spin; };
        spin();
      }
      return tx;
    };
  });
  await page.evaluate(() => DiaryExchangeSync.sync());
  assert.equal(await page.evaluate(() => DiaryStorage.getAll().length), 2);
  await page.reload();
  await app.unlock();
  await page.click('.nav-item[data-section="diary"]');
  await page.waitForFunction(() => document.querySelector('#diary-stats .dstat-val').textContent === '2');
  assert.deepEqual((await page.evaluate(() => DiaryStorage.getAll().map((x) => x.id))).sort(), [fresh.id, old.id].sort());
  // The list read then is stored whole, and the start after trusts it again.
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('orbanex')).diary_cache_unsettled === false);
  const reads = app.callsOf('get_trades').length;
  await page.reload();
  await app.unlock();
  await page.click('.nav-item[data-section="diary"]');
  await page.waitForFunction(() => document.querySelector('#diary-stats .dstat-val').textContent === '2');
  assert.equal(app.callsOf('get_trades').length, reads);
  assert.deepEqual(app.pageErrors, []);
});

// A blob that cannot be read, in a store the cache has filled: its copy is
// made once the cache gives way (the journal's scripts load after the page
// store has read its blob), and the page store is written again.
test('a damaged blob in a full store is copied aside and the store written again', { timeout: 240000 }, async (t) => {
  const damaged = '{"deposit":5000,"diary_favorites":["bn_BTCUSDT_1"],"app_settings":{"activeExch';
  const journal = bigJournal(50);
  const app = await openPage({ browser, storage: { orbanex: damaged }, commands: { get_trades: () => journal } });
  t.after(() => app.close());
  const { page } = app;
  // The copy the first load made had room; this start's has none.
  await page.evaluate(() => localStorage.removeItem('orbanex_unreadable'));
  assert.equal(await fillStore(page, JSON.stringify(journal), 20), 20);
  await page.reload();
  await app.unlock();
  await app.waitForToast(/orbanex_unreadable/, 'error');
  assert.equal(await page.evaluate(() => localStorage.getItem('orbanex_unreadable')), damaged);
  await page.evaluate(() => state.set('deposit', 2500));
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('orbanex')).deposit), 2500);
  assert.deepEqual(app.pageErrors, []);
});
