'use strict';
// A journal trade in the trade view against a scripted back-end: the metrics
// card's captions for a trade and for a live symbol, an open position's
// header, and a view left open across a sync that closes the position.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const H = 3600e3;
const ENTRY = Math.floor(Date.now() / H) * H - 5 * H;
const EXIT = ENTRY + 3 * H;

// An open Bybit position (its pnl is already net; 0 while open), and the
// same trade once closed, under the id a later sync gives it.
const OPEN = {
  id: `bb_BTCUSDT_${ENTRY}_open_0`, exchange: 'bybit', pair: 'BTCUSDT', side: 'LONG', date: '2026-01-01', entryTime: ENTRY, exitTime: 0,
  entryPrice: 100, exitPrice: 0, volume: 1000, pnl: 0, commission: 0.4, funding: 0, fundingEvents: [], notes: 'Открыта', fills: [],
};
const CLOSED = Object.assign({}, OPEN, { id: `bb_BTCUSDT_${ENTRY}_${EXIT}_0`, exitTime: EXIT, exitPrice: 110, pnl: 78.3, commission: 1, notes: null });

async function openTrade(t, commands) {
  const app = await openPage({
    browser,
    storage: { orbanex: JSON.stringify({ diary_trades: [OPEN], app_settings: { activeExchange: 'bybit', autoSync: false } }) },
    commands,
  });
  t.after(() => app.close());
  await app.unlock();
  await app.page.evaluate((id) => TradeDetail.open(id), OPEN.id);
  await app.page.waitForFunction(() => TradeDetail.chart && !document.getElementById('td-loading-overlay'));
  return app;
}

const captions = (page) => page.evaluate(() => ['td-info-price', 'td-info-change', 'td-info-high', 'td-info-low', 'td-info-volume']
  .map((id) => document.getElementById(id).previousElementSibling.textContent));
const header = (page) => page.evaluate(() => ['td-header-status', 'td-header-pnl', 'td-header-roi']
  .map((id) => document.getElementById(id).textContent));

test('a journal trade\'s figures stand under its own captions, a live symbol\'s under the market\'s; an open position has no result yet', { timeout: 120000 }, async (t) => {
  const { page } = await openTrade(t, {});
  assert.deepEqual(await captions(page), ['Вход', 'ROI', 'Выход', 'Объём', 'Комиссия']);
  assert.deepEqual(await header(page), ['Открыта', '—', '—']);
  await page.evaluate(() => TradeDetail.openLiveSymbol('ETHUSDT'));
  assert.deepEqual(await captions(page), ['Текущая цена', 'Изм. 24ч (%)', 'Хай 24ч', 'Лоу 24ч', 'Объём 24ч ($)']);
  await page.evaluate((id) => TradeDetail.open(id), OPEN.id);
  assert.deepEqual(await captions(page), ['Вход', 'ROI', 'Выход', 'Объём', 'Комиссия']);
});

test('a trade view left open across a sync that closes the position shows the closed trade', { timeout: 120000 }, async (t) => {
  const app = await openTrade(t, { sync_bybit: () => [CLOSED], get_trades: () => [CLOSED] });
  const { page } = app;
  assert.deepEqual(await header(page), ['Открыта', '—', '—']);
  await page.evaluate(() => DiaryExchangeSync.sync());
  await page.waitForFunction(() => !DiaryExchangeSync.isSyncing);
  // Net pnl 78.30 of a volume of 1000: ROI 7.83 %.
  assert.deepEqual(await header(page), ['Закрыта', '+$78.30', '+7.83%']);
  assert.deepEqual(await page.evaluate(() => [TradeDetail.currentTrade.id, PL_Memory.diaryTradeId, document.getElementById('td-info-volume').textContent]),
    [CLOSED.id, CLOSED.id, '-$1.00']);
  // The fills made from the trade now hold its exit.
  assert.equal(await page.evaluate(() => document.querySelectorAll('#td-fills-body tr').length), 2);
});
