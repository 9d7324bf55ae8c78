// The screener's first start in a page's life: the back-end starts on its own
// exchange, so the page says the chosen one before it asks for the coin list,
// and a list that comes before the back-end knows is not shown. A file of its
// own: the telling happens once per page life.
import test from 'node:test';
import assert from 'node:assert/strict';
import { BotFeed, parts, store, silenced, reply, scriptedExchange, freshFeed, settle, bybitTickers, bybitKlines } from './bot-fixtures.js';
const { list, feed } = parts;

test.after(() => { list.stopFundingRefresh(); clearTimeout(feed.state.emptyListTimer); });

test('a back-end that refuses the choice still gets its lists shown; the next start says it again', () => silenced(async () => {
  const api = scriptedExchange([['/fapi/v1/ticker/24hr', reply([])], ['/fapi/v1/premiumIndex', reply([])]]);
  // No set_active_exchange: the call is refused.
  const { events } = freshFeed({ get_top_coins: () => [] }, api);
  await BotFeed.init();
  await events.bot_top_coins(['BTCUSDT']);
  await settle();
  assert.deepEqual(BotFeed.allCoins, ['BTCUSDT']);
  list.stopFundingRefresh();
}));

test('a stored Bybit choice reaches the back-end before the first coin list', () => silenced(async () => {
  const calls = [];
  let told;
  // The back-end still holds its own exchange's list until its next pass.
  let held = ['BNXUSDT', 'BTCUSDT'];
  const api = scriptedExchange([['/v5/market/tickers', bybitTickers(['SOLUSDT', 'ETHUSDT'])], ['/v5/market/kline', bybitKlines]]);
  const { events } = freshFeed({
    set_active_exchange: (args) => { calls.push(['set_active_exchange', args]); return new Promise((r) => { told = r; }); },
    get_top_coins: () => { calls.push(['get_top_coins']); return held; },
    get_scanner_status: () => ({ state: 'connecting' }),
  }, api);
  store.set('screener_exchange', 'bybit');
  try {
    const start = BotFeed.init();
    await settle();
    assert.deepEqual(calls, [['set_active_exchange', { exchange: 'bybit' }]], 'nothing is asked before the back-end knows');
    // The back-end's pass on its own exchange announces a list meanwhile.
    await events.bot_top_coins(['BNXUSDT', 'BTCUSDT']);
    await settle();
    assert.deepEqual(BotFeed.allCoins, []);
    assert.equal(api.sent.length, 0);

    told(null);
    await start;
    assert.deepEqual(calls.map((c) => c[0]), ['set_active_exchange', 'get_top_coins']);
    await settle();
    assert.deepEqual(BotFeed.allCoins, [], 'the list answered at once is the other exchange\'s');
    // The pass on the chosen exchange.
    held = ['SOLUSDT', 'ETHUSDT'];
    await events.bot_top_coins(held);
    await settle();
    assert.deepEqual(BotFeed.allCoins, ['SOLUSDT', 'ETHUSDT']);
    assert.ok(api.sent.every((s) => new URL(s.url).port === '2'), 'only Bybit is asked');

    // Told once: a later start (a settings save tells the back-end itself) says it no more.
    list.stopFundingRefresh();
    await BotFeed.init();
    assert.equal(calls.filter((c) => c[0] === 'set_active_exchange').length, 1);
  } finally {
    store.delete('screener_exchange');
  }
}));
