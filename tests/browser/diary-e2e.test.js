'use strict';
// The journal through the real back-end (the loopback test host) with Binance
// pointed at a fake account: keys saved, the sync fills the journal, a reload
// shows it without a new sync, and a second sync keeps one record per trade.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, recordToasts, TESTHOST_MISSING } = require('./lib/testhost');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');
const { WAIT_MS } = require('../kit/until');

const browser = fileBrowser();

const HOUR = 3600000;
const DAY = 24 * HOUR;

// A closed round trip on the fake account: entry and exit fills with a fee of
// 0.6 each, the realised profit, and a funding payment half an hour in.
function roundTrip(history, { symbol, side, qty, entry, exit, at, hours, id, funding = 0 }) {
  const close = at + hours * HOUR;
  const exitSide = side === 'BUY' ? 'SELL' : 'BUY';
  history.fills.push(
    { symbol, id: id * 10 + 1, orderId: id * 10 + 1, side, price: String(entry), qty: String(qty), realizedPnl: '0',
      commission: '0.6', commissionAsset: 'USDT', positionSide: 'BOTH', time: at },
    { symbol, id: id * 10 + 2, orderId: id * 10 + 2, side: exitSide, price: String(exit), qty: String(qty),
      realizedPnl: String((side === 'BUY' ? exit - entry : entry - exit) * qty), commission: '0.6',
      commissionAsset: 'USDT', positionSide: 'BOTH', time: close });
  history.income.push({ symbol, incomeType: 'REALIZED_PNL', income: String((side === 'BUY' ? exit - entry : entry - exit) * qty),
    asset: 'USDT', time: close, tranId: id });
  if (funding) {
    history.income.push({ symbol, incomeType: 'FUNDING_FEE', income: String(funding), asset: 'USDT', time: at + HOUR / 2,
      tranId: 1000 + id });
  }
}

function ddmmyyyy(ms) {
  const d = new Date(ms);
  return String(d.getDate()).padStart(2, '0') + '.' + String(d.getMonth() + 1).padStart(2, '0') + '.' + d.getFullYear();
}

test('journal through the real back-end', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const fake = await startFakeExchange();
  t.after(() => fake.close());
  const now = Date.now();
  const base = now - (now % HOUR) - 2 * HOUR;
  // Worked by hand, net of the two fees of 0.6 and with the funding paid or received:
  //   BTC long  0.01 × (61000 − 60000) = 10,  − 1.2 − 0.25 =   8.55
  //   ETH short 1 × (3000 − 3050)      = −50, − 1.2        = −51.20
  //   ETH long  1 × (3030 − 3000)      = 30,  − 1.2 + 0.25 =  29.05
  // Total −13.60 (the price differences alone would give −10); average win 18.80.
  // The BTC trade is looked up by its day: it opens at 10:00 two days back, so
  // that it never runs over midnight (a trade of two days is listed with a
  // note under its row).
  const btcAt = new Date(base - 2 * DAY).setHours(10, 0, 0, 0);
  roundTrip(fake.history, { id: 1, symbol: 'BTCUSDT', side: 'BUY', qty: 0.01, entry: 60000, exit: 61000, at: btcAt, hours: 1, funding: -0.25 });
  roundTrip(fake.history, { id: 2, symbol: 'ETHUSDT', side: 'SELL', qty: 1, entry: 3000, exit: 3050, at: base - 5 * DAY, hours: 1 });
  roundTrip(fake.history, { id: 3, symbol: 'ETHUSDT', side: 'BUY', qty: 1, entry: 3000, exit: 3030, at: base - 8 * DAY, hours: 1, funding: 0.25 });

  const host = await startTestHost({ settings: { binance_futures_rest: fake.url } });
  t.after(() => host.stop());
  const toasts = [];
  const { page, errors, blocked, unlock } = await openUnlockedPage(host.url, { browser,
    t, unlock: false,
    prepare: (p) => recordToasts(p, toasts),
  });
  const syncRequests = () => fake.requests.filter((r) => r.path === '/fapi/v1/income').length;
  const waitToast = async (text) => {
    const end = Date.now() + WAIT_MS;
    while (!toasts.includes(text)) {
      if (Date.now() > end) throw new Error('no toast ' + text + ' in ' + JSON.stringify(toasts));
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const journal = async () => {
    await page.click('.nav-item[data-section="diary"]');
    await page.waitForSelector('#diary-section:not(.section-hidden) #diary-calendar .dcal-day');
    return page.evaluate(() => ({
      tiles: [...document.querySelectorAll('#diary-stats .dstat-val')].map((e) => e.textContent),
      trades: DiaryStorage.getAll().map((x) => ({ id: x.id, pair: x.pair, pnl: x.pnl, day: DiaryStorage.tradeDay(x) })),
    }));
  };

  await unlock(true);
  let first;

  await t.test('saved keys start a sync that fills the journal', async () => {
    await page.click('#settingsBtn');
    await page.selectOption('#exchange-select', 'binance');
    await page.fill('#key-apiKey', 'AK-journal');
    await page.fill('#key-apiSecret', 'SK-journal');
    await page.click('#exchange-save');
    await waitToast('Успешно синхронизировано 3 сделки!');
    // An empty Binance journal is read 30 days back.
    assert.ok(toasts.includes('Синхронизация с Binance (с ' + ddmmyyyy(Date.now() - 30 * DAY) + ')...'), toasts.join('\n'));
    await page.click('#settings-close-btn');

    first = await journal();
    assert.equal(first.trades.length, 3);
    assert.deepEqual(first.trades.map((x) => x.pair).sort(), ['BTCUSDT', 'ETHUSDT', 'ETHUSDT']);
    // The profit factor is gross profit over gross loss: (8.55 + 29.05) / 51.20.
    assert.deepEqual(first.tiles, ['3', '66.7%', '-$14', '0.73', '+$19', '-$51']);

    // The BTC trade's day in the calendar and in its list. Two days back may be last month.
    const btc = first.trades.find((x) => x.pair === 'BTCUSDT');
    const [y, m] = btc.day.split('-').map(Number);
    await page.evaluate(([yy, mm]) => { DiaryCalendar.showMonth(yy, mm - 1); }, [y, m]);
    const cell = await page.$eval(`.dcal-day[data-date="${btc.day}"]`, (e) => ({ cls: e.className, pnl: e.querySelector('.dcal-pnl').textContent }));
    assert.equal(cell.cls, 'dcal-day pos');
    assert.equal(cell.pnl, '+$8.55');
    await page.click(`.dcal-day[data-date="${btc.day}"]`);
    await page.waitForSelector('#day-trades-section:not(.section-hidden) .dt-table');
    const rows = await page.$$eval('.dt-table tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim())));
    assert.deepEqual(rows.map((r) => [r[1], r[5], r[8]]), [['BTCUSDT', '+$8.55', '-$0.25']]);
    assert.match(await page.textContent('.dt-summary'), /Итог: \+\$8\.55/);
    await page.keyboard.press('Escape');
  });

  await t.test('a reload shows the same journal without a new sync', async () => {
    const before = syncRequests();
    await page.reload();
    await unlock(false);
    const again = await journal();
    // What the journal's automatic first load does: the cache is not empty, so nothing.
    await page.evaluate(() => DiaryExchangeSync.autoLoad());
    assert.deepEqual(again, first);
    assert.equal(syncRequests(), before);
  });

  await t.test('a second sync, at start with automatic update, keeps one record per trade', async () => {
    await page.click('#settingsBtn');
    await page.check('#auto-sync-toggle');
    await page.click('#settings-close-btn');
    const before = syncRequests();
    toasts.length = 0;
    await page.reload();
    await unlock(false);
    // Binance goes back one day before the last exit: the newest trade is read
    // again, and as it is already in the journal, nothing is new.
    await waitToast('Новых сделок не найдено');
    assert.ok(toasts.includes('Синхронизация с Binance (с ' + ddmmyyyy(btcAt + HOUR - DAY) + ')...'), toasts.join('\n'));
    assert.ok(syncRequests() > before);
    const second = await journal();
    assert.equal(second.trades.length, 3);
    assert.equal(new Set(second.trades.map((x) => x.pair + ' ' + x.pnl + ' ' + x.day)).size, 3);
    assert.deepEqual(second.tiles, first.tiles);
  });

  assert.deepEqual(errors, []);
  assert.deepEqual(blocked, []);
});
