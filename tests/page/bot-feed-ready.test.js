// The screener's first start when the shell still holds the back-end's
// events for the page: the chosen exchange is said once they are in. A file
// of its own: the telling happens once per page life.
import test from 'node:test';
import assert from 'node:assert/strict';
import { BotFeed, parts, store, silenced, scriptedExchange, freshFeed, settle, shell, bybitTickers, bybitKlines } from './bot-fixtures.js';
const { list, feed } = parts;

test.after(() => { list.stopFundingRefresh(); clearTimeout(feed.state.emptyListTimer); });

// The shell holds the back-end's events until the page says its listeners
// are in place, and an answer sent meanwhile reaches the page first. The
// choice waits for that: a list the back-end announced for its own exchange
// before it was told is delivered (and dropped) before the answer.
test('the stored choice is said once the events held for the page are in', () => silenced(async () => {
  const calls = [];
  const api = scriptedExchange([['/v5/market/tickers', bybitTickers(['SOLUSDT', 'ETHUSDT'])], ['/v5/market/kline', bybitKlines]]);
  const { events } = freshFeed({
    set_active_exchange: (args) => { calls.push('set_active_exchange'); return null; },
    get_top_coins: () => { calls.push('get_top_coins'); return []; },
    get_scanner_status: () => ({ state: 'connecting' }),
  }, api);
  let ready;
  shell.ready = new Promise((r) => { ready = r; });
  store.set('screener_exchange', 'bybit');
  try {
    const start = BotFeed.init();
    await settle();
    assert.deepEqual(calls, [], 'nothing is said before the page is ready');
    // Handed over with the ready call's answer: the back-end's own exchange's list.
    await events.bot_top_coins(['BNXUSDT', 'BTCUSDT']);
    ready();
    await start;
    await settle();
    assert.deepEqual(calls, ['set_active_exchange', 'get_top_coins']);
    assert.deepEqual(BotFeed.allCoins, []);
    await events.bot_top_coins(['SOLUSDT', 'ETHUSDT']);
    await settle();
    assert.deepEqual(BotFeed.allCoins, ['SOLUSDT', 'ETHUSDT']);
    list.stopFundingRefresh();
  } finally {
    shell.ready = Promise.resolve();
    store.delete('screener_exchange');
  }
}));
