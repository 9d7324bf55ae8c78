// The journal cache: net profit, local dates across daylight saving, the
// statistics, comments across reloads and a cache larger than the store.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  makeStorage, state, DiaryStorage, local, restart, withStoredTrades, fakeBridge, trade, captureWarnings, toastDocument,
} from './diary-fixtures.js';

const HOUR = 3600000;

test('net profit of a trade', async (t) => {
  const base = { entryPrice: 100, exitPrice: 110, volume: 1000, commission: 1, funding: -0.5 };
  const cases = [
    { name: 'a stored pnl other than 0 wins', t: { ...base, pnl: -7.25, side: 'LONG' }, want: -7.25 },
    { name: 'a stored pnl as text', t: { ...base, pnl: '12.5', side: 'LONG' }, want: 12.5 },
    { name: 'pnl 0, long: from prices, less fees, plus signed funding', t: { ...base, pnl: 0, side: 'LONG' }, want: 98.5 },
    { name: 'pnl 0, Bybit side text "Buy"', t: { ...base, pnl: 0, side: 'Buy' }, want: 98.5 },
    { name: 'pnl 0, short', t: { ...base, pnl: 0, side: 'SHORT' }, want: -101.5 },
    { name: 'pnl as text "0", fees missing', t: { entryPrice: 100, exitPrice: 90, volume: 500, pnl: '0', side: 'sell' }, want: 50 },
    { name: 'unreadable fees count as 0', t: { ...base, pnl: 0, side: 'LONG', commission: 'x', funding: null }, want: 100 },
    { name: 'open position', t: { ...base, pnl: 0, exitPrice: 0, exitTime: 0, side: 'LONG' }, want: 0 },
    { name: 'no prices, unreadable pnl', t: { pnl: 'n/a' }, want: 0 },
    { name: 'no prices, pnl not finite', t: { pnl: Infinity, side: 'LONG' }, want: 0 },
    // A Binance record's pnl is the price difference only; Bybit's is the exchange's closed PnL.
    { name: 'Binance: pnl less fees, plus signed funding', t: { ...base, exchange: 'binance', pnl: 10, exitTime: 5 }, want: 8.5 },
    { name: 'Binance: fees turn a small gain into a loss', t: { exchange: 'binance', pnl: 0.3, commission: 0.5, funding: 0, exitTime: 5 }, want: -0.2 },
    { name: 'Binance: an even close still pays its fees', t: { ...base, exitPrice: 100, exchange: 'binance', pnl: 0, exitTime: 5 }, want: -1.5 },
    { name: 'Binance: pnl 0 with prices apart is worked from them', t: { ...base, side: 'LONG', exchange: 'binance', pnl: 0, exitTime: 5 }, want: 98.5 },
    { name: 'Binance: texts', t: { exchange: 'binance', pnl: '12.5', commission: '0.5', funding: '0.25', exitTime: 5 }, want: 12.25 },
    { name: 'Binance: an open position is 0', t: { ...base, exchange: 'binance', pnl: 0, exitPrice: 0, exitTime: 0 }, want: 0 },
    { name: 'Bybit: pnl is already net', t: { ...base, exchange: 'bybit', pnl: -7.25, exitTime: 5 }, want: -7.25 },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.ok(Math.abs(DiaryStorage.netPnl(c.t) - c.want) < 1e-9, String(DiaryStorage.netPnl(c.t))));
  }
});

test('funding paid and received on each exchange', async (t) => {
  // Binance stores income (paid negative); Bybit stores the funding fee (paid
  // positive). Closed trades worked from their prices: 100 gross, fee 1.
  const base = { entryPrice: 100, exitPrice: 110, volume: 1000, commission: 1, side: 'LONG', exitTime: 5 };
  const cases = [
    { name: 'Binance, paid 0.3', t: { ...base, exchange: 'binance', pnl: 100, funding: -0.3 }, income: -0.3, net: 98.7 },
    { name: 'Binance, received 0.3', t: { ...base, exchange: 'binance', pnl: 100, funding: 0.3 }, income: 0.3, net: 99.3 },
    { name: 'Bybit, paid 0.3', t: { ...base, exchange: 'bybit', pnl: 0, funding: 0.3 }, income: -0.3, net: 98.7 },
    { name: 'Bybit, received 0.3', t: { ...base, exchange: 'bybit', pnl: 0, funding: -0.3 }, income: 0.3, net: 99.3 },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.ok(Math.abs(DiaryStorage.fundingIncome(c.t) - c.income) < 1e-12, String(DiaryStorage.fundingIncome(c.t)));
      assert.ok(Math.abs(DiaryStorage.netPnl(c.t) - c.net) < 1e-9, String(DiaryStorage.netPnl(c.t)));
    });
  }
  assert.equal(DiaryStorage.fundingIncome({ exchange: 'bybit', funding: 'x' }), 0);
});

test('getAll fills in the net profit without touching the stored trades', () => {
  // Bybit funding of 0.5 paid (its fee is positive).
  const closedByPrices = trade({ id: 'a', exchange: 'bybit', pnl: 0, side: 'LONG', commission: 1, funding: 0.5 });
  const withPnl = trade({ id: 'b', exchange: 'bybit', pnl: 5 });
  const open = trade({ id: 'c', pnl: 0, exitPrice: 0, exitTime: 0 });
  const binance = trade({ id: 'd', exchange: 'binance', pnl: 10, commission: 0.5, funding: -0.25 });
  withStoredTrades([closedByPrices, withPnl, open, null, binance]);
  const stored = state.get('diary_trades');
  const all = DiaryStorage.getAll();
  assert.deepEqual(all.map((x) => x.id), ['a', 'b', 'c', 'd']);
  assert.equal(all[0].pnl, 98.5);
  assert.equal(stored[0].pnl, 0, 'stored trade keeps pnl 0');
  assert.equal(all[1], stored[1], 'a trade with its own pnl is not copied');
  assert.equal(all[2], stored[2], 'an open position already at 0 is not copied');
  assert.equal(all[3].pnl, 9.25);
  assert.equal(stored[4].pnl, 10, 'the stored Binance record keeps its gross pnl');
  // What getAll gave is read as net again, not netted twice (the trade view and lists do that).
  assert.equal(DiaryStorage.netPnl(all[3]), 9.25);
  assert.equal(DiaryStorage.netPnl(DiaryStorage.getById('d')), 9.25);
  assert.equal(DiaryStorage.getStats(all).totalPnl, 98.5 + 5 + 9.25);

  for (const damaged of [{ not: 'a list' }, 'text', 42]) {
    withStoredTrades(damaged);
    assert.deepEqual(DiaryStorage.getAll(), []);
  }
  restart(makeStorage());
  assert.deepEqual(DiaryStorage.getAll(), []);
});

test('local dates and day bounds under a time zone with daylight saving', async (t) => {
  assert.equal(DiaryStorage.localDate(Date.UTC(2026, 2, 6, 23, 30)), '2026-03-07');  // 00:30 in Berlin
  const cases = [
    { date: '2026-03-10', hours: 24 },
    { date: '2026-03-29', hours: 23 },  // clocks go forward
    { date: '2026-10-25', hours: 25 },  // clocks go back
  ];
  for (const c of cases) {
    await t.test(c.date, () => {
      const { start, end } = DiaryStorage.dayBounds(c.date);
      assert.equal(end - start, c.hours * HOUR);
      assert.equal(DiaryStorage.localDate(start), c.date);
      assert.equal(DiaryStorage.localDate(end - 1), c.date);
      assert.notEqual(DiaryStorage.localDate(end), c.date);
    });
  }
  const bad = DiaryStorage.dayBounds('10.03.2026');
  assert.ok(Number.isNaN(bad.start) && Number.isNaN(bad.end));
});

test('trades of a local day', async (t) => {
  const trades = [
    trade({ id: 'span-1st-3rd', entryTime: local(2026, 3, 1, 23), exitTime: local(2026, 3, 3, 1) }),
    // Spans the short day of 29 March: closes half an hour after its end.
    trade({ id: 'span-dst', entryTime: local(2026, 3, 28, 23, 30), exitTime: local(2026, 3, 30, 0, 30) }),
    trade({ id: 'open-since-27', entryTime: local(2026, 3, 27, 9), exitTime: 0, exitPrice: 0, pnl: 0 }),
    trade({ id: 'no-entry', entryTime: undefined, exitTime: undefined, date: '2026-03-02' }),
  ];
  withStoredTrades(trades);
  const cases = [
    ['2026-03-01', ['span-1st-3rd']],
    ['2026-03-02', ['span-1st-3rd', 'no-entry']],
    ['2026-03-03', ['span-1st-3rd']],
    ['2026-03-04', []],
    ['2026-03-27', ['open-since-27']],
    ['2026-03-28', ['span-dst', 'open-since-27']],
    ['2026-03-29', ['span-dst', 'open-since-27']],
    ['2026-03-30', ['span-dst', 'open-since-27']],
  ];
  for (const [date, ids] of cases) {
    await t.test(date, () => assert.deepEqual(DiaryStorage.getTradesForDate(date).map((x) => x.id), ids));
  }
});

test('summary figures', async (t) => {
  const p = (pnl) => trade({ pnl, id: 'p' + pnl });
  const many = (n, pnl) => Array.from({ length: n }, (_, i) => trade({ pnl, id: 'p' + pnl + '_' + i }));
  const open = (id) => trade({ id, pnl: 0, exitTime: 0, exitPrice: 0, notes: 'Открыта' });
  const cases = [
    { name: 'no trades', trades: [],
      want: { total: 0, wins: 0, losses: 0, winrate: 0, totalPnl: 0, avgWin: 0, avgLoss: 0, profitFactor: '—' } },
    { name: 'wins only', trades: [p(10), p(30)],
      want: { total: 2, wins: 2, losses: 0, winrate: '100.0', totalPnl: 40, avgWin: 20, avgLoss: 0, profitFactor: '—' } },
    { name: 'gross profit over gross loss; a zero trade is neither',
      trades: [p(10), p(30), p(-5), trade({ id: 'even', pnl: 0, exitPrice: 100, commission: 0 })],
      want: { total: 4, wins: 2, losses: 1, winrate: '50.0', totalPnl: 35, avgWin: 20, avgLoss: -5, profitFactor: '8.00' } },
    // The rate is of the closed trades: an open position has no outcome yet.
    { name: 'an open position counts in the total, not in the rate',
      trades: [p(10), p(30), p(-5), open('open')],
      want: { total: 4, wins: 2, losses: 1, winrate: '66.7', totalPnl: 35, avgWin: 20, avgLoss: -5, profitFactor: '8.00' } },
    { name: '5 wins of 7 closed, one open', trades: [...many(5, 10), ...many(2, -4), open('o')],
      want: { total: 8, wins: 5, losses: 2, winrate: '71.4', totalPnl: 42, avgWin: 10, avgLoss: -4, profitFactor: '6.25' } },
    { name: '10 wins of 17 closed, 3 open', trades: [...many(10, 3), ...many(7, -1), open('o1'), open('o2'), open('o3')],
      want: { total: 20, wins: 10, losses: 7, winrate: '58.8', totalPnl: 23, avgWin: 3, avgLoss: -1, profitFactor: '4.29' } },
    { name: 'open positions only', trades: [open('o1'), open('o2')],
      want: { total: 2, wins: 0, losses: 0, winrate: 0, totalPnl: 0, avgWin: 0, avgLoss: 0, profitFactor: '—' } },
    { name: 'one decimal of the rate', trades: [p(1), p(2), p(-3)],
      want: { total: 3, wins: 2, losses: 1, winrate: '66.7', totalPnl: 0, avgWin: 1.5, avgLoss: -3, profitFactor: '1.00' } },
    // A losing month with 35 % wins: 7 wins of 25 $ (175 $) and 13 losses of
    // 26 $ (338 $) lose 163 $; the ratio of the averages would read 0.96.
    { name: 'a losing month reads under 1', trades: [...many(7, 25), ...many(13, -26)],
      want: { total: 20, wins: 7, losses: 13, winrate: '35.0', totalPnl: -163, avgWin: 25, avgLoss: -26, profitFactor: '0.52' } },
  ];
  for (const c of cases) await t.test(c.name, () => assert.deepEqual(DiaryStorage.getStats(c.trades), c.want));
  withStoredTrades([trade({ exchange: 'bybit', pnl: 0, commission: 1, funding: 0.5 }), trade({ id: 'bn', exchange: 'binance', pnl: 2, commission: 0.5 })]);
  assert.equal(DiaryStorage.getStats().totalPnl, 98.5 + 1.5, 'defaults to the cache, net profit applied');
});

test('day sums', () => {
  const trades = [
    trade({ id: 'a', pnl: 5, entryTime: local(2026, 3, 1, 23), exitTime: local(2026, 3, 3, 1) }),
    trade({ id: 'b', pnl: -2, entryTime: local(2026, 3, 3, 9), exitTime: local(2026, 3, 3, 10) }),
    trade({ id: 'open', pnl: 0, exitPrice: 0, exitTime: 0, entryTime: local(2026, 3, 2, 9) }),
    trade({ id: 'seconds', pnl: 1, entryTime: 1772000000, exitTime: 1772003600, date: '2026-02-20' }),
    trade({ id: 'undated', pnl: 9, entryTime: 0, exitTime: 0, date: 'someday' }),
    trade({ id: 'epoch', pnl: 9, entryTime: 0, exitTime: 0, date: '1970-01-01' }),
  ];
  const { value, warnings } = captureWarnings(() => DiaryStorage.getDailyStats(trades));
  assert.deepEqual(value, [
    { date: '2026-02-20', pnl: 1, trades: 1, wins: 1, losses: 0 },
    { date: '2026-03-02', pnl: 0, trades: 1, wins: 0, losses: 0 },
    { date: '2026-03-03', pnl: 3, trades: 2, wins: 1, losses: 1 },
  ]);
  assert.equal(warnings.length, 2);
  assert.ok(warnings.every((w) => w.startsWith('[DiaryStorage] Пропущена сделка без корректной даты:')));
});

test('favourites, drawings, settings and fills keys', () => {
  restart(makeStorage({ diary_fills_x: '[{"time":1}]', diary_fills_bad: '{not json' }));
  DiaryStorage.toggleFavorite('a');
  DiaryStorage.toggleFavorite('b');
  DiaryStorage.toggleFavorite('a');
  assert.deepEqual(DiaryStorage.getFavorites(), ['b']);
  DiaryStorage.saveDrawings('t1', [{ tool: 'level' }]);
  assert.deepEqual(DiaryStorage.getDrawings('t1'), [{ tool: 'level' }]);
  assert.deepEqual(DiaryStorage.getDrawings('t2'), []);
  const blob = JSON.parse(localStorage.getItem('orbanex'));
  assert.deepEqual(blob.diary_favorites, ['b']);
  assert.deepEqual(blob.diary_drawings, { t1: [{ tool: 'level' }] });
  assert.deepEqual(DiaryStorage.getFills('x'), [{ time: 1 }]);
  assert.deepEqual(DiaryStorage.getFills('bad'), []);
  assert.deepEqual(DiaryStorage.getFills('none'), []);
  assert.deepEqual(DiaryStorage.getSettings(), { deposit: 1000, defaultExchange: 'binance' });
  for (const [deposit, want] of [[0, 1000], [undefined, 1000], [2500, 2500], ['500', 500]]) {
    state.set('diary_settings', { deposit });
    assert.equal(DiaryStorage.getDeposit(), want);
  }
});

test('comments survive a reload from the back-end', async () => {
  const entryOpen = local(2026, 3, 12, 9);
  withStoredTrades([
    trade({ id: 'bn_BTCUSDT_100_200_0', entryTime: 100e10, exitTime: 200e10 }),
    trade({ id: 'bn_ETHUSDT_300_400_1', pair: 'ETHUSDT', entryTime: 300e10, exitTime: 400e10 }),
    trade({ id: 'bb_SOLUSDT_' + entryOpen + '_open_0', exchange: 'bybit', pair: 'SOLUSDT', entryTime: entryOpen, exitTime: 0, notes: 'Открыта' }),
    trade({ id: 'untouched', pair: 'XRPUSDT', entryTime: 500e10 }),
  ]);
  DiaryStorage.saveTradeNote('bn_BTCUSDT_100_200_0', 'вход по плану');
  DiaryStorage.saveTradeNote('bn_ETHUSDT_300_400_1', 'поздний вход');
  DiaryStorage.saveTradeNote('bb_SOLUSDT_' + entryOpen + '_open_0', 'держу до цели');
  DiaryStorage.saveTradeNote('missing', 'nothing happens');

  // The next run renumbers one trade and closes the open one: both get new ids.
  fakeBridge({
    get_trades: () => [
      trade({ id: 'bn_BTCUSDT_100_200_0', entryTime: 100e10, exitTime: 200e10 }),
      trade({ id: 'bn_ETHUSDT_300_400_0', pair: 'ETHUSDT', entryTime: 300e10, exitTime: 400e10 }),
      trade({ id: 'bb_SOLUSDT_' + entryOpen + '_999_0', exchange: 'bybit', pair: 'SOLUSDT', entryTime: entryOpen, exitTime: 999e10 }),
      trade({ id: 'untouched', pair: 'XRPUSDT', entryTime: 500e10 }),
      trade({ id: 'same-pair-other-entry', pair: 'BTCUSDT', entryTime: 101e10 }),
    ],
  });
  await DiaryStorage.reloadFromBackend();
  const notes = Object.fromEntries(DiaryStorage.getAll().map((x) => [x.id, x.notes]));
  assert.deepEqual(notes, {
    'bn_BTCUSDT_100_200_0': 'вход по плану',
    'bn_ETHUSDT_300_400_0': 'поздний вход',
    ['bb_SOLUSDT_' + entryOpen + '_999_0']: 'держу до цели',
    untouched: null,
    'same-pair-other-entry': null,
  });
  assert.ok(DiaryStorage.getById('bn_ETHUSDT_300_400_0').updatedAt > 0);

  // And after a restart of the page, from the stored blob.
  restart(localStorage);
  await DiaryStorage.reloadFromBackend();
  assert.equal(DiaryStorage.getById('bn_ETHUSDT_300_400_0').notes, 'поздний вход');
});

// A reload may not return every trade (a sync that did not confirm an open
// position): its comment waits under its id, as its star does, until a later
// reload finds the trade again, under the same id or a new one.
test('a comment outlives a reload that does not return its trade', async (t) => {
  const entry = local(2026, 3, 12, 9);
  const position = (id) => trade({ id, pair: 'SOLUSDT', entryTime: entry, exitTime: 0, exitPrice: 0, pnl: 0, notes: 'Открыта' });
  const other = trade({ id: 'bb_BTCUSDT_other' });
  for (const back of ['bb_SOLUSDT_open_0', 'bb_SOLUSDT_open_1']) {
    await t.test(back, async () => {
      const storage = makeStorage();
      restart(storage);
      state.set('diary_trades', [position('bb_SOLUSDT_open_0'), other]);
      DiaryStorage.saveTradeNote('bb_SOLUSDT_open_0', 'держу до цели');
      DiaryStorage.toggleFavorite('bb_SOLUSDT_open_0');
      fakeBridge({ get_trades: () => [other] });
      await DiaryStorage.reloadFromBackend();
      restart(storage);
      fakeBridge({ get_trades: () => [other, position(back)] });
      await DiaryStorage.reloadFromBackend();
      assert.deepEqual(DiaryStorage.getFavorites(), [back]);
      assert.equal(DiaryStorage.commentOf(DiaryStorage.getById(back)), 'держу до цели');
      restart(storage);
      assert.equal(DiaryStorage.commentOf(DiaryStorage.getById(back)), 'держу до цели', 'and from the stored page data');
    });
  }
});

test('a failed or odd get_trades keeps the cache', async () => {
  for (const answer of [() => { throw 'database is locked'; }, () => ({ trades: [] }), () => null]) {
    withStoredTrades([trade({ id: 'kept' })]);
    fakeBridge({ get_trades: answer });
    await assert.rejects(DiaryStorage.reloadFromBackend());
    assert.deepEqual(DiaryStorage.getAll().map((x) => x.id), ['kept']);
  }
  delete globalThis.PellomarShell;
  await DiaryStorage.reloadFromBackend();
  assert.deepEqual(DiaryStorage.getAll().map((x) => x.id), ['kept']);
});

test('a journal larger than the store stays in memory and is read again at the next start', async () => {
  const big = Array.from({ length: 400 }, (_, i) => trade({ id: 'bn_' + i, fills: [{ time: i, price: 100, qty: 1 }] }));
  const quota = 60000;
  assert.ok(JSON.stringify(big).length > quota);
  const storage = makeStorage({}, { quota });
  restart(storage);
  state.set('app_settings', { activeExchange: 'binance', autoSync: false });
  fakeBridge({ get_trades: () => big.map((x) => Object.assign({}, x)) });

  const { warnings } = await captureWarnings(() => DiaryStorage.reloadFromBackend());
  assert.equal(DiaryStorage.getAll().length, 400, 'the page works from memory');
  assert.equal(warnings.length, 1, warnings.join('\n'));
  assert.match(warnings[0], /не помещается в хранилище страницы \(400 сделок\)/);

  // Other keys are still stored, the trades are not, and the marker is.
  DiaryStorage.toggleFavorite('bn_3');
  DiaryStorage.saveTradeNote('bn_5', 'комментарий');
  const blob = JSON.parse(storage.getItem('orbanex'));
  assert.equal(blob.diary_trades, undefined);
  assert.equal(blob.diary_trades_unstored, true);
  assert.deepEqual(blob.app_settings, { activeExchange: 'binance', autoSync: false });
  assert.deepEqual(blob.diary_favorites, ['bn_3']);
  assert.equal(blob.diary_notes.bn_5.notes, 'комментарий');

  // The next start has no cache and knows it must ask the back-end; the comment comes back.
  restart(storage);
  assert.equal(DiaryStorage.getAll().length, 0);
  assert.equal(DiaryStorage.needsBackendLoad(), true);
  const again = await captureWarnings(() => DiaryStorage.reloadFromBackend());
  assert.equal(again.warnings.length, 0, 'warned once, not at every reload');
  assert.equal(DiaryStorage.getById('bn_5').notes, 'комментарий');

  // Once the journal fits again it is stored and the marker cleared.
  fakeBridge({ get_trades: () => big.slice(0, 10) });
  await DiaryStorage.reloadFromBackend();
  const fitted = JSON.parse(storage.getItem('orbanex'));
  assert.equal(JSON.parse(storage.getItem('diary_trades')).length, 10);
  assert.equal(fitted.diary_trades_unstored, false);
  restart(storage);
  assert.equal(DiaryStorage.needsBackendLoad(), false);
  assert.equal(DiaryStorage.getAll().length, 10);
});

// The cache is a copy of the database; what the trader wrote or set is not.
// A store that the cache has filled to within a few characters gives way to
// the trader's writes: the cache goes, and the next start reads the journal
// from the back-end.
test('a store filled by the cache keeps what the trader writes after it', async (t) => {
  const journal = Array.from({ length: 200 }, (_, i) => trade({ id: 'bb_' + i, entryTime: local(2026, 3, 1) + i * HOUR,
    exitTime: local(2026, 3, 1) + i * HOUR + 1000, fills: [{ time: i, price: 100, qty: 1 }] }));
  const cache = JSON.stringify(journal);
  // The blob and the cache, with `free` characters of the store left over.
  function filled(blob, free, extra = {}) {
    const items = Object.assign({ orbanex: blob, diary_trades: cache }, extra);
    const used = Object.entries(items).reduce((n, [k, v]) => n + k.length + v.length, 0);
    return makeStorage(items, { quota: used + free });
  }
  const { doc, toasts } = toastDocument();
  globalThis.document = doc;
  t.after(() => { delete globalThis.document; });

  await t.test('a star, a comment, a drawing and a deposit', async () => {
    const storage = filled(JSON.stringify({ deposit: 5000, app_settings: { activeExchange: 'bybit' } }), 20);
    restart(storage);
    assert.equal(DiaryStorage.getAll().length, 200);
    toasts.length = 0;
    const { warnings } = captureWarnings(() => {
      DiaryStorage.toggleFavorite('bb_1');
      DiaryStorage.saveTradeNote('bb_1', 'вход по пробою');
      DiaryStorage.saveDrawings('bb_1', [{ tool: 'level', price: 3000 }]);
      state.set('deposit', 25000);
    });
    assert.equal(DiaryStorage.getAll().length, 200, 'the page goes on with the journal in memory');
    assert.equal(storage.getItem('diary_trades'), null, 'the cache gave way');
    assert.equal(warnings.filter((w) => w.startsWith('[DiaryStorage]')).length, 1, warnings.join('\n'));
    assert.deepEqual(toasts, [], 'nothing was lost, nothing to say');

    assert.deepEqual(marksOf(storage), { deposit: 25000, favourites: ['bb_1'], drawings: [{ tool: 'level', price: 3000 }],
      comment: undefined, trades: 0 });
    assert.equal(DiaryStorage.needsBackendLoad(), true, 'the next start reads the journal from the back-end');
    fakeBridge({ get_trades: () => journal.map((x) => Object.assign({}, x)) });
    await DiaryStorage.reloadFromBackend();
    assert.equal(DiaryStorage.getById('bb_1').notes, 'вход по пробою');
    assert.deepEqual(marksOf(storage).favourites, ['bb_1'], 'a reload that finds no room for the cache keeps them');
  });

  await t.test('no room even without the cache: said once, kept in memory', () => {
    const storage = filled(JSON.stringify({ deposit: 5000 }), 5, { screener_notes: 'x'.repeat(50) });
    restart(storage);
    toasts.length = 0;
    const big = Array.from({ length: 4000 }, (_, i) => ({ tool: 'level', price: i }));
    assert.ok(JSON.stringify(big).length > cache.length);
    const { warnings } = captureWarnings(() => {
      DiaryStorage.saveDrawings('bb_1', big);
      DiaryStorage.saveDrawings('bb_2', big);
    });
    assert.deepEqual(DiaryStorage.getDrawings('bb_2'), big, 'the page goes on with the value in memory');
    assert.equal(toasts.length, 1, JSON.stringify(toasts));
    assert.equal(toasts[0][0], 'error');
    assert.match(toasts[0][1], /Хранилище страницы переполнено/);
    assert.ok(warnings.some((w) => w.startsWith('[state] Не удалось сохранить настройки')), warnings.join('\n'));
  });

  await t.test('a damaged blob with no room for its copy', () => {
    const damaged = '{"deposit":5000,"diary_favorites":["bb_1"],"diary_notes":{"bb_1":{"no';
    const storage = filled(damaged, 10);
    captureWarnings(() => restart(storage));
    assert.equal(storage.getItem('orbanex_unreadable'), damaged, 'copied aside once the cache made room');
    const notices = state.takeNotices();
    assert.equal(notices.length, 1, notices.join('\n'));
    assert.match(notices[0], /orbanex_unreadable/);
    DiaryStorage.toggleFavorite('bb_7');
    restart(storage);
    assert.deepEqual(DiaryStorage.getFavorites(), ['bb_7'], 'the page store is written again');
    assert.deepEqual(state.takeNotices(), []);
  });
});

// A cache that cannot be read is set aside; the journal is then read from
// the back-end, not left empty.
test('a cache that is not a list at start is read from the back-end', () => {
  for (const text of ['[{"id":"bb_1","pnl":1', '{"trades":[]}', null]) {
    const items = { orbanex: '{}' };
    if (text !== null) items.diary_trades = text;
    const storage = makeStorage(items);
    captureWarnings(() => restart(storage));
    state.takeNotices();
    assert.equal(DiaryStorage.getAll().length, 0, String(text));
    assert.equal(DiaryStorage.needsBackendLoad(), true, String(text));
  }
  restart(makeStorage({ orbanex: '{}', diary_trades: '[]' }));
  assert.equal(DiaryStorage.needsBackendLoad(), false, 'an empty list is a journal without trades');
});

// A sync numbers its trades by their place in its own list: one new trade
// before them renumbers every later one. What the trader marked goes with
// the trade (same exchange, pair and entry), also across a page restart.
test('stars, drawings and comments follow a renumbered trade', async (t) => {
  const btc = (n, over) => trade(Object.assign({ id: 'bn_BTCUSDT_100_200_' + n, exchange: 'binance', entryTime: 100e10, exitTime: 200e10 }, over));
  const eth = (n) => trade({ id: 'bn_ETHUSDT_300_400_' + n, exchange: 'binance', pair: 'ETHUSDT', entryTime: 300e10, exitTime: 400e10 });
  const sol = (n) => trade({ id: 'bn_SOLUSDT_500_600_' + n, exchange: 'binance', pair: 'SOLUSDT', entryTime: 500e10, exitTime: 600e10 });
  const fresh = (n) => trade({ id: 'bn_XRPUSDT_50_60_' + n, exchange: 'binance', pair: 'XRPUSDT', entryTime: 50e10, exitTime: 60e10 });
  const storage = makeStorage();
  restart(storage);
  state.set('diary_trades', [btc(0), eth(1), sol(2)]);
  DiaryStorage.toggleFavorite('bn_ETHUSDT_300_400_1');
  DiaryStorage.toggleFavorite('bn_SOLUSDT_500_600_2');
  DiaryStorage.saveDrawings('bn_ETHUSDT_300_400_1', [{ tool: 'level', price: 3000 }]);

  await t.test('a sync that puts a new trade first', async () => {
    fakeBridge({ get_trades: () => [fresh(0), btc(1), eth(2), sol(3)] });
    await DiaryStorage.reloadFromBackend();
    assert.deepEqual(DiaryStorage.getFavorites().sort(), ['bn_ETHUSDT_300_400_2', 'bn_SOLUSDT_500_600_3']);
    assert.deepEqual(DiaryStorage.getDrawings('bn_ETHUSDT_300_400_2'), [{ tool: 'level', price: 3000 }]);
    assert.deepEqual(Object.keys(state.get('diary_drawings')), ['bn_ETHUSDT_300_400_2'], 'moved, not copied');
  });

  await t.test('a trade missing from one answer keeps its marks until it comes back', async () => {
    // The SOL trade is not in this answer (a partial read): its star waits under its old id.
    fakeBridge({ get_trades: () => [fresh(0), btc(1), eth(2)] });
    await DiaryStorage.reloadFromBackend();
    assert.ok(DiaryStorage.getFavorites().includes('bn_SOLUSDT_500_600_3'));
    restart(storage);  // and the page is started again meanwhile
    fakeBridge({ get_trades: () => [fresh(0), fresh(1), btc(2), eth(3), sol(4)].map((x, i) => (i === 1 ? Object.assign(x, { pair: 'ADAUSDT', id: 'ada' }) : x)) });
    await DiaryStorage.reloadFromBackend();
    assert.deepEqual(DiaryStorage.getFavorites().sort(), ['bn_ETHUSDT_300_400_3', 'bn_SOLUSDT_500_600_4']);
    assert.deepEqual(DiaryStorage.getDrawings('bn_ETHUSDT_300_400_3'), [{ tool: 'level', price: 3000 }]);
  });

  await t.test('a comment typed while the sync renumbers its trade', async () => {
    // The trade view holds the id it was opened with; the sync lands before the save.
    const opened = DiaryStorage.getById('bn_BTCUSDT_100_200_2');
    assert.ok(opened);
    fakeBridge({ get_trades: () => [fresh(0), fresh(1), fresh(2), btc(3), eth(4), sol(5)].map((x, i) => (i < 3 ? Object.assign(x, { id: 'new' + i, entryTime: i }) : x)) });
    await DiaryStorage.reloadFromBackend();
    DiaryStorage.saveTradeNote(opened.id, 'typed during the sync');
    assert.equal(DiaryStorage.getById('bn_BTCUSDT_100_200_3').notes, 'typed during the sync');
    // The drawings' auto-save of the open chart lands under the trade too.
    DiaryStorage.saveDrawings(opened.id, [{ tool: 'trend' }]);
    assert.deepEqual(DiaryStorage.getDrawings('bn_BTCUSDT_100_200_3'), [{ tool: 'trend' }]);
    restart(storage);
    assert.equal(DiaryStorage.getById('bn_BTCUSDT_100_200_3').notes, 'typed during the sync');
  });
});

// The journal cache is hundreds of times larger than the rest of the page
// store: it has its own key, so a small write does not re-serialise it.
test('the journal cache is stored apart from the page store', async (t) => {
  const journal = Array.from({ length: 300 }, (_, i) => trade({ id: 'bb_' + i, fills: [{ time: i, price: 100, qty: 1 }] }));
  const blobOf = (storage) => JSON.parse(storage.getItem('orbanex'));

  await t.test('a stored blob of the old layout is moved once, losing nothing', () => {
    const old = { deposit: 2500, theme: 'light', diary_trades: journal, diary_favorites: ['bb_3'], diary_notes: { bb_1: { notes: 'n' } } };
    // Room for the old blob, but not for two copies of the journal at once.
    const text = JSON.stringify(old);
    const storage = makeStorage({ orbanex: text }, text.length + 2000);
    restart(storage);
    assert.equal(DiaryStorage.getAll().length, 300);
    const blob = blobOf(storage);
    assert.equal(blob.diary_trades, undefined);
    assert.deepEqual([blob.deposit, blob.theme, blob.diary_favorites, blob.diary_notes], [2500, 'light', ['bb_3'], { bb_1: { notes: 'n' } }]);
    assert.equal(JSON.parse(storage.getItem('diary_trades')).length, 300);
    restart(storage);
    assert.equal(DiaryStorage.getAll().length, 300, 'read from its own key at the next start');
    assert.equal(state.get('deposit'), 2500);
  });

  await t.test('a small write writes the small state only', () => {
    const storage = makeStorage({ orbanex: JSON.stringify({ diary_trades: journal }) });
    restart(storage);
    const written = [];
    const setItem = storage.setItem.bind(storage);
    storage.setItem = (k, v) => { written.push([k, String(v).length]); setItem(k, v); };
    state.set('deposit', 1234);
    DiaryStorage.toggleFavorite('bb_7');
    DiaryStorage.saveTradeNote('bb_9', 'заметка');
    const cacheSize = storage.getItem('diary_trades').length;
    assert.ok(written.length >= 3 && written.every(([k, n]) => k !== 'diary_trades' && n < cacheSize / 50), JSON.stringify(written));
    restart(storage);
    assert.deepEqual([state.get('deposit'), DiaryStorage.getFavorites(), DiaryStorage.getById('bb_9').notes], [1234, ['bb_7'], 'заметка']);
  });
});

// Every mark the trader made, read back after the next start.
function marksOf(storage) {
  restart(storage);
  const commented = DiaryStorage.getAll().find((t) => t.id === 'bb_1');
  return {
    deposit: state.get('deposit'),
    favourites: DiaryStorage.getFavorites(),
    drawings: DiaryStorage.getDrawings('bb_1'),
    comment: commented ? commented.notes : undefined,
    trades: DiaryStorage.getAll().length,
  };
}

// The position calculator's write at unlock, a star and a setting: the writes
// a first start makes before the user does anything.
function firstStartWrites() {
  state.setMultiple({ entryPercent: 50, entryAmount: 500, stopPercent: 1.6 });
  state.set('app_settings', { activeExchange: 'bybit' });
}

test('a migration that cannot finish keeps every stored mark', async (t) => {
  // The earlier layout: the cache, with the only copy of a comment, inside the blob.
  const old = {
    deposit: 5000, diary_favorites: ['bb_1'], diary_drawings: { bb_1: [{ tool: 'level', price: 3000 }] },
    diary_trades: [trade({ id: 'bb_1', notes: 'вход по пробою', updatedAt: 1700000000000 }), trade({ id: 'bb_2' })],
  };
  const want = { deposit: 5000, favourites: ['bb_1'], drawings: [{ tool: 'level', price: 3000 }], comment: 'вход по пробою', trades: 2 };

  await t.test('the cache\'s own key refuses its write', () => {
    const storage = makeStorage({ orbanex: JSON.stringify(old) });
    const setItem = storage.setItem.bind(storage);
    storage.setItem = (k, v) => {
      if (k === 'diary_trades') throw Object.assign(new Error('full'), { name: 'QuotaExceededError' });
      setItem(k, v);
    };
    captureWarnings(() => restart(storage));
    firstStartWrites();
    assert.deepEqual(captureWarnings(() => marksOf(storage)).value, want);
    assert.ok(JSON.parse(storage.getItem('orbanex')).diary_trades, 'the blob keeps the cache');
    // Once the key takes writes again, the next start finishes the move.
    storage.setItem = setItem;
    assert.deepEqual(marksOf(storage), want);
    assert.equal(JSON.parse(storage.getItem('orbanex')).diary_trades, undefined);
    assert.equal(JSON.parse(storage.getItem('diary_trades')).length, 2);
  });

  await t.test('the blob itself refuses the rewrite', () => {
    const storage = makeStorage({ orbanex: JSON.stringify(old) });
    storage.failWrites = true;
    captureWarnings(() => restart(storage));
    captureWarnings(firstStartWrites);
    assert.equal(storage.getItem('diary_trades'), null, 'nothing moved while the blob could not be rewritten');
    storage.failWrites = false;
    assert.deepEqual(marksOf(storage), want);
  });

  await t.test('a damaged blob of the earlier layout', () => {
    const text = JSON.stringify(old).slice(0, -40);
    const storage = makeStorage({ orbanex: text });
    captureWarnings(() => restart(storage));
    firstStartWrites();
    assert.equal(storage.getItem('orbanex_unreadable'), text, 'the stored text is kept as it was');
    assert.match(state.takeNotices()[0], /orbanex_unreadable/);
  });
});

// A day list drawn before a sync holds the ids of that time; a sync that
// brings one new trade renumbers them.
test('a mark made with an id from before a sync lands on its trade', async () => {
  const btc = (n) => trade({ id: 'bn_BTCUSDT_100_200_' + n, exchange: 'binance', entryTime: 100e10, exitTime: 200e10 });
  const eth = (n) => trade({ id: 'bn_ETHUSDT_300_400_' + n, exchange: 'binance', pair: 'ETHUSDT', entryTime: 300e10, exitTime: 400e10 });
  const fresh = trade({ id: 'bn_XRPUSDT_50_60_0', exchange: 'binance', pair: 'XRPUSDT', entryTime: 50e10, exitTime: 60e10 });
  const storage = makeStorage();
  restart(storage);
  state.set('diary_trades', [btc(0), eth(1)]);
  DiaryStorage.toggleFavorite('bn_BTCUSDT_100_200_0');
  fakeBridge({ get_trades: () => [fresh, btc(1), eth(2)] });
  await DiaryStorage.reloadFromBackend();

  // The rows still carry ..._0 and ..._1.
  DiaryStorage.toggleFavorite('bn_ETHUSDT_300_400_1');
  assert.deepEqual(DiaryStorage.getFavorites().sort(), ['bn_BTCUSDT_100_200_1', 'bn_ETHUSDT_300_400_2']);
  DiaryStorage.toggleFavorite('bn_BTCUSDT_100_200_0');
  assert.deepEqual(DiaryStorage.getFavorites(), ['bn_ETHUSDT_300_400_2'], 'un-starring removes the star, adds no dead id');
  assert.equal(DiaryStorage.getById('bn_ETHUSDT_300_400_1').id, 'bn_ETHUSDT_300_400_2', 'the open icon finds its trade');
  restart(storage);
  assert.deepEqual(DiaryStorage.getFavorites(), ['bn_ETHUSDT_300_400_2'], 'and it holds after a restart');
});

test('the back-end\'s state note of an open position is no comment', () => {
  const cases = [
    [{ notes: 'Открыта' }, ''],
    [{ notes: null }, ''],
    [{ notes: 'Открыта', updatedAt: 5 }, 'Открыта'],  // the user's own word
    [{ notes: 'стоп за хаем', updatedAt: 5 }, 'стоп за хаем'],
  ];
  for (const [over, want] of cases) assert.equal(DiaryStorage.commentOf(trade(over)), want, JSON.stringify(over));
});

test('the journal deposit', () => {
  const storage = makeStorage();
  restart(storage);
  assert.equal(DiaryStorage.getDeposit(), 1000);
  for (const bad of ['', 'abc', '0', '-5']) assert.equal(DiaryStorage.setDeposit(bad), false, bad);
  assert.equal(DiaryStorage.getDeposit(), 1000);
  assert.equal(DiaryStorage.setDeposit('5000'), true);
  restart(storage);
  assert.deepEqual(DiaryStorage.getSettings(), { deposit: 5000, defaultExchange: 'binance' });
  assert.equal(DiaryStorage.getDeposit(), 5000);
});

test('a deposit as typed', () => {
  const cases = [
    ['5000', 5000], [' 7500.5 ', 7500.5], ['0.5', 0.5], ['.5', 0.5], ['12.', 12], ['007', 7],
    ['7500,5', 7500.5], ['10 000', 10000], ['1,000.5', null], ['1 00', null],
    ['1e400', null], ['1e4', null], ['-3', null], ['+3', null], ['0', null], ['0.000', null],
    ['', null], [' ', null], ['abc', null], ['12abc', null], ['0x10', null], ['Infinity', null], ['1.2.3', null],
    ['1' + '0'.repeat(400), null], [null, null], [undefined, null],
    // No account holds more than a trillion dollars.
    ['1 000 000 000 000', 1e12], ['1000000000000,01', null], ['99999999999999999999999', null],
  ];
  for (const [text, want] of cases) assert.equal(DiaryStorage.parseDeposit(text), want, JSON.stringify(text));
  restart(makeStorage());
  for (const bad of ['1e4', Infinity, NaN, -1, 1e23]) assert.equal(DiaryStorage.setDeposit(bad), false, String(bad));
  assert.equal(DiaryStorage.setDeposit(2500), true);
  assert.equal(DiaryStorage.getDeposit(), 2500);
  // What an earlier build stored is read as no deposit, never shown as "1e+23".
  state.set('diary_settings', { deposit: 1e23 });
  assert.equal(DiaryStorage.getDeposit(), 1000);
});
