// The coin list across the scanner's passes, a restart under new settings
// and the re-sort after the daily opens, against scripted answers.
import test from 'node:test';
import assert from 'node:assert/strict';
import { BotFeed, parts, store, silenced, reply, scriptedExchange, klines, freshFeed, settle } from './bot-fixtures.js';
const { list, feed, data } = parts;

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

test.after(() => t_cleanup());

function tickers(symbols, volumeOf = () => '9000000000') {
  return reply(symbols.map((symbol) => ({ symbol, quoteVolume: volumeOf(symbol), lastPrice: '10' })));
}

// The daily candle of every coin opens at `open(symbol)`.
function dailyOpen(open) {
  return (u) => reply([[Date.UTC(2026, 0, 1), String(open(u.searchParams.get('symbol'))), '1', '1', '1', '1']]);
}

test('every scanner pass announces its list, also when it did not change', async (t) => {
  t.after(() => { list.stopFundingRefresh(); clearTimeout(feed.state.emptyListTimer); store.clear(); });
  const COINS = ['BTCUSDT', 'ETHUSDT', 'DOGEUSDT', 'SOLUSDT'];
  // DOGE trades under the 20 M minimum and stays out of the grid.
  const api = scriptedExchange([
    ['/fapi/v1/ticker/24hr', tickers([...COINS, 'XRPUSDT'], (s) => (s === 'DOGEUSDT' ? '1000' : '9000000000'))],
    ['/fapi/v1/premiumIndex', reply([])],
    ['/fapi/v1/klines', klines],
  ]);
  const { events } = freshFeed({
    get_top_coins: () => COINS,
    get_bot_signals: () => [{ pair: 'SOLUSDT', signalType: 'range' }],
  }, api);
  await silenced(async () => { await BotFeed.init(); await settle(); });
  assert.deepEqual(BotFeed.allCoins, ['BTCUSDT', 'ETHUSDT', 'SOLUSDT']);

  await t.test('the same list with a coin under the minimum turnover asks for nothing again', () => silenced(async () => {
    const before = api.sent.length;
    await events.bot_top_coins(COINS.slice().reverse());
    await settle();
    assert.deepEqual(api.sent.slice(before).map((s) => s.url), []);
  }));

  await t.test('a colour filter stays on; a new coin joins the full list behind it', () => silenced(async () => {
    store.set('bot_asset_colors', JSON.stringify({ ETHUSDT: '#ef4444', XRPUSDT: '#ef4444' }));
    BotFeed.filterByColor('#ef4444');
    assert.deepEqual(BotFeed.allCoins, ['ETHUSDT']);
    await events.bot_top_coins(COINS);
    await settle();
    assert.deepEqual([BotFeed.allCoins, BotFeed.activeColorFilter], [['ETHUSDT'], '#ef4444']);
    await events.bot_top_coins([...COINS, 'XRPUSDT']);
    await settle();
    assert.deepEqual(BotFeed.allCoins, ['ETHUSDT', 'XRPUSDT']);
    BotFeed.filterByColor('all');
    assert.deepEqual(BotFeed.allCoins.slice().sort(), ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT']);
  }));

  await t.test('the signal list stays on under the next pass', () => silenced(async () => {
    await BotFeed.toggleSignalsList();
    assert.deepEqual(BotFeed.allCoins, ['SOLUSDT']);
    await events.bot_top_coins(COINS);
    await settle();
    assert.deepEqual([BotFeed.allCoins, BotFeed.isSignalFilterActive], [['SOLUSDT'], true]);
    await BotFeed.toggleSignalsList();
    assert.deepEqual(BotFeed.allCoins.slice().sort(), ['BTCUSDT', 'ETHUSDT', 'SOLUSDT']);
  }));
});

test('a restart under new settings outdates every load of the old ones', () => silenced(async () => {
  t_cleanup();
  const COINS = ['BTCUSDT', 'ETHUSDT'];
  // The old settings' NATR (15m) and daily opens are held until the new start has loaded its own.
  const api = scriptedExchange([
    ['/fapi/v1/ticker/24hr', tickers(COINS)], ['/fapi/v1/premiumIndex', reply([])],
    [/interval=15m/, 'hold'],
    [/interval=1d/, 'hold'],
    // Flat 5m candles: a NATR of 0 % tells the new timeframe's figures from the old ones.
    [/interval=5m/, (u) => reply(Array.from({ length: Number(u.searchParams.get('limit')) },
      (_, i) => [(1_700_000_000 + i * 300) * 1000, '1', '1', '1', '1', '1']))],
    ['/fapi/v1/klines', klines],
  ]);
  freshFeed({ get_top_coins: () => COINS }, api);
  store.set('screener_natr_tf', '15m');
  await BotFeed.init();
  await settle();
  await wait(600);
  await settle();
  const old = api.held.splice(0);
  assert.equal(old.filter((h) => h.url.includes('interval=15m')).length, 2);
  assert.equal(old.filter((h) => h.url.includes('interval=1d')).length, 2);

  store.set('screener_natr_tf', '5m');
  feed.restart();
  await settle();
  await wait(600);
  await settle();
  // The new start's daily opens: 2 for every coin.
  for (const h of api.held.splice(0)) h.resolve(dailyOpen(() => 2)(new URL(h.url)));
  await settle();
  assert.deepEqual(Object.keys(BotFeed.natr5mMap).sort(), COINS, 'the new NATR load ran');
  // Now the old replies come in: an open of 100 and 15m candles with a wide range.
  for (const h of old) {
    const u = new URL(h.url);
    h.resolve(u.searchParams.get('interval') === '1d' ? dailyOpen(() => 100)(u) : klines(u));
  }
  await settle();
  for (const s of COINS) {
    assert.equal(BotFeed.natr5mMap[s], 0, s + ' NATR of the 5m candles');
    assert.equal(BotFeed.dailyOpenMap[s], 2, s + ' open of the new load');
  }
}));

test('the re-sort after the daily opens keeps the user\'s page and its coins', () => silenced(async () => {
  t_cleanup();
  const COINS = Array.from({ length: 50 }, (_, i) => 'C' + i + 'USDT');
  const api = scriptedExchange([
    ['/fapi/v1/ticker/24hr', tickers(COINS)], ['/fapi/v1/premiumIndex', reply([])],
    [/interval=1d/, 'hold'], ['/fapi/v1/klines', klines],
  ]);
  freshFeed({ get_top_coins: () => COINS }, api);
  await BotFeed.init();
  await settle();
  parts.grid.goToPage(3);
  const shown = BotFeed.allCoins.slice(40, 50);
  // The last closes run 1..96 for every coin; opens falling with the index put C49 first.
  for (const h of api.held.splice(0)) {
    const u = new URL(h.url);
    h.resolve(dailyOpen((s) => 100 - Number(s.slice(1, -4)))(u));
  }
  await settle();
  assert.equal(BotFeed.currentPage, 3);
  assert.deepEqual(BotFeed.allCoins.slice(40, 50), shown);
  assert.equal(BotFeed.allCoins[0], 'C39USDT', 'the other coins are sorted by their change');
  // A click on a sort button still starts at page 1.
  BotFeed.sortBy('change');
  assert.equal(BotFeed.currentPage, 1);
}));

test('a shorter list from the scanner under a later page shows a page that exists', () => silenced(async () => {
  t_cleanup();
  const COINS = Array.from({ length: 45 }, (_, i) => 'C' + i + 'USDT');
  // The daily opens (whose re-sort would clamp the page) do not come back.
  const api = scriptedExchange([
    ['/fapi/v1/ticker/24hr', tickers(COINS)], ['/fapi/v1/premiumIndex', reply([])],
    [/interval=1d/, 'hold'], ['/fapi/v1/klines', klines],
  ]);
  const { events } = freshFeed({ get_top_coins: () => COINS }, api);
  await BotFeed.init();
  await settle();
  parts.grid.goToPage(3);
  assert.equal(BotFeed.currentPage, 3);
  await events.bot_top_coins(COINS.slice(0, 15));
  await settle();
  assert.deepEqual([BotFeed.allCoins.length, BotFeed.currentPage], [15, 1]);
  await events.bot_top_coins(COINS.slice(0, 30));
  parts.grid.goToPage(2);
  await events.bot_top_coins(COINS.slice(0, 25));
  await settle();
  assert.equal(BotFeed.currentPage, 2, 'a page that still exists stays');
}));

test('NATR loads for the whole list, also for coins a filter hides when it starts', () => silenced(async () => {
  t_cleanup();
  const COINS = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT'];
  const api = scriptedExchange([
    ['/fapi/v1/ticker/24hr', tickers(COINS)], ['/fapi/v1/premiumIndex', reply([])], ['/fapi/v1/klines', klines],
  ]);
  freshFeed({ get_top_coins: () => COINS }, api);
  store.set('bot_asset_colors', JSON.stringify({ ETHUSDT: '#ef4444' }));
  await BotFeed.init();
  // The statistics start 500 ms after the histories: the filter is on by then.
  BotFeed.filterByColor('#ef4444');
  await wait(600);
  await settle();
  assert.deepEqual(BotFeed.allCoins, ['ETHUSDT']);
  assert.deepEqual(Object.keys(BotFeed.natr5mMap).sort(), COINS.slice().sort());
  assert.ok(COINS.every((s) => BotFeed.natr5mMap[s] > 0), JSON.stringify(BotFeed.natr5mMap));
  BotFeed.filterByColor('all');
}));

test('a signal\'s swap undone after a re-sort leaves every coin where the sort put it', async (t) => {
  // Twelve coins on pages of four; volumes and daily changes rise with the index.
  const COINS = Array.from({ length: 12 }, (_, i) => 'C' + i + 'USDT');
  const index = (s) => Number(s.slice(1, -4));
  const byValue = COINS.slice().reverse();
  async function onPage3(opens) {
    t_cleanup();
    store.set('screener_cols', '2');
    store.set('screener_rows', '2');
    const api = scriptedExchange([
      ['/fapi/v1/ticker/24hr', tickers(COINS, (s) => String(30e6 + index(s) * 1e6))], ['/fapi/v1/premiumIndex', reply([])],
      [/interval=1d/, opens ? 'hold' : reply([])], ['/fapi/v1/klines', klines],
    ]);
    freshFeed({ get_top_coins: () => COINS }, api);
    await BotFeed.init();
    await settle();
    parts.grid.goToPage(3);
    return api;
  }
  // C1 signals from page 1: it takes the place of C8, the first coin of page 3.
  function signalC1() {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    BotFeed.triggerSignal('C1USDT', 'momentum');
    assert.deepEqual(BotFeed.allCoins.slice(8, 9).concat(BotFeed.allCoins[1]), ['C1USDT', 'C8USDT']);
  }
  t.after(() => { store.delete('screener_cols'); store.delete('screener_rows'); t_cleanup(); });

  await t.test('sorted by the user meanwhile', () => silenced(async () => {
    await onPage3(false);
    signalC1();
    try {
      BotFeed.sortBy('volume');
      t.mock.timers.tick(5000);
    } finally {
      t.mock.timers.reset();
    }
    assert.equal(BotFeed.expandedSymbol, null);
    assert.deepEqual(BotFeed.allCoins, byValue);
  }));

  await t.test('re-sorted by the daily opens meanwhile, which keeps the page shown', () => silenced(async () => {
    const api = await onPage3(true);
    signalC1();
    // Every last close is 96; opens falling with the index make the change rise with it.
    for (const h of api.held.splice(0)) {
      const u = new URL(h.url);
      h.resolve(dailyOpen((s) => 50 - index(s))(u));
    }
    await settle();
    try {
      t.mock.timers.tick(5000);
    } finally {
      t.mock.timers.reset();
    }
    assert.equal(BotFeed.expandedSymbol, null);
    // Page 3 keeps the coins it showed before the signal; the others follow their change.
    const page3 = ['C8USDT', 'C9USDT', 'C10USDT', 'C11USDT'];
    const rest = byValue.filter((s) => !page3.includes(s));
    assert.deepEqual(BotFeed.allCoins, rest.slice(0, 8).concat(page3));
  }));
});

test('a live candle of the next UTC day loads the daily opens again: the change and the "%" sort follow', () => silenced(async () => {
  t_cleanup();
  const DAY = 86400;
  const today = Math.floor(Date.now() / 86400000);
  // The first load finds today's opens at 10, the one after the day change tomorrow's at 20.
  let loads = 0;
  const daily = (u) => {
    if (u.searchParams.get('symbol') === 'BTCUSDT') loads++;
    const next = loads > 1;
    return reply([[(today + (next ? 1 : 0)) * DAY * 1000, next ? '20' : '10', '1', '1', '1', '1']]);
  };
  const api = scriptedExchange([
    ['/fapi/v1/ticker/24hr', tickers(['BTCUSDT', 'ETHUSDT'])], ['/fapi/v1/premiumIndex', reply([])],
    ['/fapi/v1/klines', (u) => (u.searchParams.get('interval') === '1d' ? daily(u) : klines(u))],
  ]);
  freshFeed({ get_top_coins: () => ['BTCUSDT', 'ETHUSDT'] }, api);
  await BotFeed.init();
  await settle();
  // The list's "Изм.24" texts. Both histories end at a close of 96.
  const shown = () => ['BTCUSDT', 'ETHUSDT'].map((s) => data.formatChange(BotFeed.changeMap[s]));
  assert.deepEqual(shown(), ['+860.00%', '+860.00%']);

  // A live candle of yesterday's day keeps yesterday's opens.
  BotFeed.updateChart({ symbol: 'ETHUSDT', time: (today + 1) * DAY - 3600, open: 12, high: 12, low: 12, close: 12, volume: 1 });
  await settle();
  assert.equal(loads, 1);
  assert.deepEqual(shown(), ['+860.00%', '+20.00%']);

  // 00:00 UTC: BTC's candle of the new day at 30, ETH still at its last close.
  BotFeed.updateChart({ symbol: 'BTCUSDT', time: (today + 1) * DAY, open: 30, high: 30, low: 30, close: 30, volume: 1 });
  BotFeed.updateChart({ symbol: 'BTCUSDT', time: (today + 1) * DAY, open: 30, high: 31, low: 30, close: 31, volume: 1 });
  await settle();
  assert.equal(loads, 2, 'loaded again once');
  assert.deepEqual(shown(), ['+55.00%', '-40.00%']);
  // The "%" sort by the new changes: |55| before |-40|.
  assert.deepEqual(BotFeed.allCoins, ['BTCUSDT', 'ETHUSDT']);
  BotFeed.updateChart({ symbol: 'ETHUSDT', time: (today + 1) * DAY, open: 30, high: 30, low: 30, close: 30, volume: 1 });
  await settle();
  assert.equal(loads, 2);
  assert.deepEqual(shown(), ['+55.00%', '+50.00%']);
  assert.deepEqual(BotFeed.allCoins, ['BTCUSDT', 'ETHUSDT']);
}));

test('a failed NATR read shows "—" and is tried again with the next statistics load', () => silenced(async () => {
  t_cleanup();
  let failing = true;
  const natr = (u) => {
    if (failing && u.searchParams.get('symbol') === 'ETHUSDT') return Promise.reject(new TypeError('Failed to fetch'));
    return klines(u, { step: 300 });
  };
  const api = scriptedExchange([
    ['/fapi/v1/ticker/24hr', tickers(['BTCUSDT', 'ETHUSDT'])], ['/fapi/v1/premiumIndex', reply([])],
    ['/fapi/v1/klines', (u) => (u.searchParams.get('interval') === '5m' ? natr(u) : klines(u))],
  ]);
  freshFeed({ get_top_coins: () => ['BTCUSDT', 'ETHUSDT'] }, api);
  await BotFeed.init();
  await wait(600);
  await settle();
  assert.ok(Number.isNaN(BotFeed.natr5mMap.ETHUSDT));
  assert.equal(list.statText(BotFeed.natr5mMap.ETHUSDT), '—');
  const btc = BotFeed.natr5mMap.BTCUSDT;
  assert.ok(btc > 0);

  failing = false;
  const asked = () => api.sent.filter((s) => s.url.includes('interval=5m')).map((s) => new URL(s.url).searchParams.get('symbol'));
  const before = asked().length;
  await list.loadStatsInBackground();
  // Only the failed one is asked again; the known one keeps its value.
  assert.deepEqual(asked().slice(before), ['ETHUSDT']);
  assert.ok(BotFeed.natr5mMap.ETHUSDT > 0);
  assert.equal(BotFeed.natr5mMap.BTCUSDT, btc);
}));

function t_cleanup() {
  list.stopFundingRefresh();
  clearTimeout(feed.state.emptyListTimer);
  store.clear();
}
