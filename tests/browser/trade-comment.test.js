'use strict';
// The trade view's comment as the trader types it, against a scripted
// back-end: a sync that lands mid-word leaves the box, its text, caret and
// selection alone; a comment typed just before the page goes (a reload, the
// window hidden) is saved; a comment on a trade a sync left out is kept and
// shown again when the trade comes back.
process.env.TZ = 'Europe/Berlin';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');
const { at, TODAY } = require('../kit/today');

const browser = fileBrowser();

const trade = (id, pair, h) => ({ id, exchange: 'binance', pair, side: 'LONG', date: TODAY, entryTime: at(h), exitTime: at(h + 1),
  entryPrice: 100, exitPrice: 110, volume: 1000, pnl: 9, commission: 1, funding: 0, fundingEvents: [], notes: null, fills: [] });
const BTC = trade('bn_BTCUSDT_1', 'BTCUSDT', 1);
const ETH = trade('bn_ETHUSDT_2', 'ETHUSDT', 3);

async function openTrade(t, { commands = {}, trades = [BTC, ETH], id = ETH.id } = {}) {
  const app = await openPage({ browser,
    timezoneId: 'Europe/Berlin',
    storage: { orbanex: JSON.stringify({ diary_trades: trades, app_settings: { activeExchange: 'binance', autoSync: false } }) },
    commands,
  });
  t.after(() => app.close());
  await app.unlock();
  await app.page.evaluate((tradeId) => TradeDetail.open(tradeId), id);
  await app.page.waitForSelector('#trade-detail-section:not(.section-hidden) #td-comment');
  // A sync redraws a trade view that holds a chart.
  await app.page.waitForFunction(() => !!TradeDetail.chart);
  return app;
}

const noteOf = (page, id) => page.evaluate((tradeId) => {
  const t = DiaryStorage.getById(tradeId);
  return t ? DiaryStorage.commentOf(t) : null;
}, id);

test('a sync that ends mid-word leaves the comment box alone', async (t) => {
  const renumbered = (x, n) => Object.assign({}, x, { id: x.id + '_' + n });
  const app = await openTrade(t, { commands: {
    sync_binance: () => [],
    get_trades: () => [renumbered(BTC, 5), renumbered(ETH, 6)],
  } });
  const { page } = app;
  await page.click('#td-comment');
  await page.keyboard.type('держать до второй це');
  // The caret two letters back, as if the trader went back to mend a word.
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.evaluate(() => DiaryExchangeSync.sync());
  const box = await page.evaluate(() => {
    const a = document.getElementById('td-comment');
    return { focused: document.activeElement === a, start: a.selectionStart, end: a.selectionEnd };
  });
  assert.deepEqual(box, { focused: true, start: 18, end: 18 }, 'the caret stays where it was');
  await page.keyboard.press('End');
  await page.keyboard.type('ли 62000');
  // Backspace and Ctrl+Z belong to the box: a chart shortcut taking them
  // once deleted what lay under the pointer and undid a drawing.
  await page.keyboard.press('Backspace');
  await page.keyboard.type('0');
  assert.equal(await page.inputValue('#td-comment'), 'держать до второй цели 62000');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'td-comment');
  // Saved under the name the sync gave the trade.
  await page.waitForFunction((id) => DiaryStorage.commentOf(DiaryStorage.getById(id)) === 'держать до второй цели 62000', ETH.id + '_6');
});

test('a comment typed just before the page goes is saved', async (t) => {
  await t.test('a reload right after the last key', async (tt) => {
    const app = await openTrade(tt);
    const { page } = app;
    await page.click('#td-comment');
    await page.keyboard.type('вход по пробою');
    // Well inside the 800 ms the comment waits after the last key.
    await page.reload();
    await app.unlock();
    assert.equal(await noteOf(page, ETH.id), 'вход по пробою');
  });
  await t.test('the window hidden right after the last key', async (tt) => {
    const app = await openTrade(tt);
    const { page } = app;
    await page.click('#td-comment');
    await page.keyboard.type('частичная фиксация');
    await app.setVisibility('hidden');
    // Saved before any timer of the page could run: the next read finds it.
    assert.equal(await noteOf(page, ETH.id), 'частичная фиксация');
  });
});

test('a comment on a trade a sync left out comes back with the trade', async (t) => {
  let answer = [BTC];
  const app = await openTrade(t, { commands: { sync_binance: () => [], get_trades: () => answer } });
  const { page } = app;
  await page.click('#td-comment');
  await page.keyboard.type('перезайти после');
  // The sync lands mid-comment and leaves the trade out; the trader goes on.
  await page.evaluate(() => DiaryExchangeSync.sync());
  assert.equal(await noteOf(page, ETH.id), null, 'the trade is out of the journal');
  await page.keyboard.type(' отката');
  await page.evaluate(() => TradeDetail.close());
  // The next sync brings the trade back: its comment with it.
  answer = [BTC, ETH];
  await page.evaluate(() => DiaryExchangeSync.sync());
  assert.equal(await noteOf(page, ETH.id), 'перезайти после отката');
  await page.reload();
  await app.unlock();
  assert.equal(await noteOf(page, ETH.id), 'перезайти после отката');
});

// The journal says a sync runs while it runs: the exchange and where its
// history starts (once there was a toast for 3 s and then nothing for a minute).
test('the journal shows the sync under way', async (t) => {
  let release = null;
  const app = await openPage({ browser,
    timezoneId: 'Europe/Berlin',
    storage: { orbanex: JSON.stringify({ diary_trades: [BTC], app_settings: { activeExchange: 'binance', autoSync: false } }) },
    commands: {
      get_sync_start: () => Date.UTC(2026, 0, 15, 12),
      sync_binance: () => new Promise((r) => { release = r; }),
      get_trades: () => [BTC, ETH],
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.click('.nav-item[data-section="diary"]');
  await page.waitForSelector('#diary-calendar .dcal-day');
  assert.equal(await page.isVisible('#diary-sync-line'), false);
  const done = page.evaluate(() => DiaryExchangeSync.sync());
  await app.waitFor(() => typeof release === 'function', 'the sync call');
  await page.waitForSelector('#diary-sync-line', { state: 'visible' });
  assert.equal(await page.textContent('#diary-sync-line'),
    '⏳ Синхронизация с Binance (с 15.01.2026)… История загружается, это может занять несколько минут.');
  release([ETH]);
  await done;
  assert.equal(await page.isVisible('#diary-sync-line'), false);
  await app.waitForToast(/Успешно синхронизирована 1 сделка!/, 'success');
});
