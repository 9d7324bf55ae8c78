'use strict';
// The coin list across the scanner's passes, a restart under new settings
// and the re-sort after the daily opens, against scripted answers.
const test = require('node:test');
const assert = require('node:assert/strict');
const { BotFeed, store, silenced, reply, scriptedExchange, klines, freshFeed, settle } = require('./bot-fixtures');
const { list, feed } = BotFeed._parts;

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
  BotFeed._parts.grid.goToPage(3);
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

function t_cleanup() {
  list.stopFundingRefresh();
  clearTimeout(feed.state.emptyListTimer);
  store.clear();
}
