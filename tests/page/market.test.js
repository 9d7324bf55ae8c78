// The market service and the live feed without a page: the one number
// reader, the hosts, the requests and the kline rows, the tickers and the
// funding as the exchanges document their replies; the live feed's single
// subscription, its drop of candles without prices and its fan-out.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Market } from '../../src/services/market.js';
import { LiveFeed } from '../../src/services/live-feed.js';
import { ApiManager } from '../../src/services/request-manager.js';

// The shell as the bridge finds it: two local hosts, and the back-end's events.
const events = {};
const SHELL = {
  settings: { binance_futures_rest: 'http://127.0.0.1:1', bybit_rest: 'http://127.0.0.1:2' },
  invoke: async () => null,
  listen: async (name, cb) => { events[name] = cb; return () => {}; },
};
globalThis.PellomarShell = SHELL;

// value, what it reads
const NUMBERS = [
  [5, 5], [-0.25, -0.25], [0, 0], ['12', 12], ['-0.5', -0.5], ['+3', 3], ['.5', 0.5], ['7.', 7],
  ['1e3', 1000], ['2.5E-2', 0.025], [' 5 ', 5], ['\t42\n', 42],
  ['12abc', NaN], ['abc', NaN], ['0x10', NaN], ['0b11', NaN], ['0o7', NaN], ['1_000', NaN], ['1,5', NaN],
  ['', NaN], ['   ', NaN], [null, NaN], [undefined, NaN], [true, NaN], [{}, NaN], [[1], NaN],
  [Infinity, NaN], [-Infinity, NaN], [NaN, NaN], ['Infinity', NaN], ['1e999', NaN], ['--1', NaN], ['1e', NaN],
];

test('the number reader: a finite number or a decimal text of one, else NaN', () => {
  const read = Market.readNumber;
  const wrong = NUMBERS.filter(([v, want]) => !Object.is(read(v), want))
    .map(([v, want]) => JSON.stringify(v) + ' read ' + read(v) + ', not ' + want);
  assert.deepEqual(wrong, []);
});

test('hosts: the settings without a trailing slash, else one set of defaults', () => {
  const saved = SHELL.settings;
  try {
    SHELL.settings = {};
    assert.equal(Market.host('binance'), 'https://fapi.binance.com');
    assert.equal(Market.host('bybit'), 'https://api.bybit.com');
    assert.equal(Market.host('binance_futures'), 'https://fapi.binance.com');
    SHELL.settings = { binance_futures_rest: 'http://127.0.0.1:9//', bybit_rest: 'http://127.0.0.1:8' };
    assert.equal(Market.host('binance'), 'http://127.0.0.1:9');
    assert.equal(Market.host('BYBIT'), 'http://127.0.0.1:8');
  } finally {
    SHELL.settings = saved;
  }
});

test('kline and order-book requests of both exchanges', () => {
  const req = (u) => { const x = new URL(u); return [x.origin + x.pathname, Object.fromEntries(x.searchParams)]; };
  assert.deepEqual(req(Market.klinesUrl('binance', { symbol: 'BTCUSDT', interval: '1h', start: 1000, end: 2000, limit: 5 })),
    ['http://127.0.0.1:1/fapi/v1/klines', { symbol: 'BTCUSDT', interval: '1h', startTime: '1000', endTime: '2000', limit: '5' }]);
  assert.deepEqual(req(Market.klinesUrl('bybit', { symbol: 'BTCUSDT', interval: '60', end: 2000, limit: 5 })),
    ['http://127.0.0.1:2/v5/market/kline', { category: 'linear', symbol: 'BTCUSDT', interval: '60', end: '2000', limit: '5' }]);
  assert.deepEqual(req(Market.depthUrl('binance', 'ETHUSDT', 500)),
    ['http://127.0.0.1:1/fapi/v1/depth', { symbol: 'ETHUSDT', limit: '500' }]);
  assert.deepEqual(req(Market.depthUrl('bybit', 'ETHUSDT', 200)),
    ['http://127.0.0.1:2/v5/market/orderbook', { category: 'linear', symbol: 'ETHUSDT', limit: '200' }]);
});

test('a kline row is a candle only with a readable open time and positive prices', () => {
  assert.deepEqual(Market.parseKlineRow([1700000061999, '1', '2', '0.5', '1.5', '10', 1700000119999, '15.5']),
    { time: 1700000061, open: 1, high: 2, low: 0.5, close: 1.5, volume: 15.5 });
  assert.equal(Market.parseKlineRow([60000, 1, 1, 1, 1, '10', 119999, '12abc']).volume, 0);
  const bad = [null, 'x', [], [1, 1, 1, 1], ['0x10', 1, 1, 1, 1], [-1, 1, 1, 1, 1], [1, '12abc', 2, 1, 1],
    [1, 0, 1, 1, 1], [1, 1, 1, -1, 1], [1, '', 1, 1, 1], [1, 1, Infinity, 1, 1]];
  for (const row of bad) assert.equal(Market.parseKlineRow(row), null, JSON.stringify(row));
});

test('every kline row gives its quote volume (USDT), the unit of the back-end\'s live candles', () => {
  // Binance: base volume 5, close time 6, quote volume 7; Bybit: volume 5, turnover 6.
  const binance = [1700000000000, '3000', '3010', '2990', '3005', '2.5', 1700000059999, '7512.5', 40, '1.2', '3606'];
  const bybit = ['1700000000000', '3000', '3010', '2990', '3005', '2.5', '7512.5'];
  const cases = [
    [binance, 'binance', 7512.5], [binance, undefined, 7512.5], [bybit, 'bybit', 7512.5],
    [binance.slice(0, 6), 'binance', 0], [bybit.slice(0, 6), 'bybit', 0],
  ];
  for (const [row, exchange, want] of cases) {
    assert.equal(Market.parseKlineRow(row, 'ETHUSDT', exchange).volume, want, `${exchange} ${row.length}`);
  }
  assert.deepEqual(Market.parseKlines({ retCode: 0, result: { list: [bybit] } }, 'bybit', 'ETHUSDT').map((c) => c.volume), [7512.5]);
  assert.deepEqual(Market.parseKlines([binance], 'binance', 'ETHUSDT').map((c) => c.volume), [7512.5]);
});

// Replies as the exchanges document them (fields trimmed to a few more than read).
const BINANCE_24H = {
  symbol: 'BTCUSDT', priceChange: '-94.99999800', priceChangePercent: '-95.960', weightedAvgPrice: '0.29628482',
  lastPrice: '4.00000200', lastQty: '200.00000000', openPrice: '99.00000000', highPrice: '100.00000000',
  lowPrice: '0.10000000', volume: '8913.30000000', quoteVolume: '15.30000000',
  openTime: 1499783499040, closeTime: 1499869899040, firstId: 28385, lastId: 28460, count: 76,
};
const BINANCE_PREMIUM = {
  symbol: 'BTCUSDT', markPrice: '11793.63104562', indexPrice: '11781.80495970',
  estimatedSettlePrice: '11781.16138815', lastFundingRate: '0.00038246', interestRate: '0.00010000',
  nextFundingTime: 1597392000000, time: 1597370495002,
};
const BYBIT_TICKER = {
  symbol: 'BTCUSDT', lastPrice: '16597.00', indexPrice: '16598.54', markPrice: '16596.00', prevPrice24h: '16464.50',
  price24hPcnt: '0.008047', highPrice24h: '30912.50', lowPrice24h: '15700.00', prevPrice1h: '16595.50',
  openInterest: '373504107', openInterestValue: '22505.67', turnover24h: '2352.94950046', volume24h: '49337318',
  fundingRate: '-0.001034', nextFundingTime: '1672387200000', predictedDeliveryPrice: '', basisRate: '',
  deliveryFeeRate: '', deliveryTime: '0', ask1Size: '1', bid1Price: '16596.00', ask1Price: '16597.50', bid1Size: '1',
};
const bybitReply = (list) => ({ retCode: 0, retMsg: 'OK', result: { category: 'linear', list }, retExtInfo: {}, time: 1672376496682 });
// A coin just listed: no funding yet, no trades in the day.
const BYBIT_NEW = Object.assign({}, BYBIT_TICKER, { symbol: 'NEWUSDT', fundingRate: '', nextFundingTime: '0', highPrice24h: '', turnover24h: '0' });

const BTC_TICKER = { symbol: 'BTCUSDT', lastPrice: 4.000002, highPrice: 100, lowPrice: 0.1, quoteVolume: 15.3 };
const BTC_FUNDING = { symbol: 'BTCUSDT', markPrice: 11793.63104562, fundingRate: 0.00038246, nextFundingTime: 1597392000000 };
const BYBIT_BTC = { symbol: 'BTCUSDT', lastPrice: 16597, highPrice: 30912.5, lowPrice: 15700, quoteVolume: 2352.94950046,
  markPrice: 16596, fundingRate: -0.001034, nextFundingTime: 1672387200000 };
const BYBIT_NEW_RECORD = Object.assign({}, BYBIT_BTC, { symbol: 'NEWUSDT', fundingRate: NaN, nextFundingTime: 0, highPrice: NaN, quoteVolume: 0 });

// `fetch` answers `body` for every request; the requests are kept in `asked`.
function exchangeAnswering(body, status = 200) {
  const asked = [];
  globalThis.fetch = async (u) => {
    const x = new URL(u);
    asked.push([x.origin + x.pathname, Object.fromEntries(x.searchParams)]);
    return { status, json: async () => body };
  };
  return asked;
}

test('tickers and funding: one request each, the documented replies read as numbers', async (t) => {
  t.after(() => { delete globalThis.fetch; });
  const cases = [
    // what is asked, the reply, the request sent, the records
    ['Binance 24 h, one symbol', () => Market.ticker24h('binance', 'BTCUSDT'), BINANCE_24H,
      ['http://127.0.0.1:1/fapi/v1/ticker/24hr', { symbol: 'BTCUSDT' }], [BTC_TICKER]],
    ['Binance 24 h, every symbol (other quotes too)', () => Market.ticker24h('binance_futures'),
      [BINANCE_24H, Object.assign({}, BINANCE_24H, { symbol: 'BTCUSDC', quoteVolume: 'n/a' }), { lastPrice: '1' }],
      ['http://127.0.0.1:1/fapi/v1/ticker/24hr', {}], [BTC_TICKER, Object.assign({}, BTC_TICKER, { symbol: 'BTCUSDC', quoteVolume: NaN })]],
    ['Binance premium index, one symbol', () => Market.premiumIndex('BTCUSDT'), BINANCE_PREMIUM,
      ['http://127.0.0.1:1/fapi/v1/premiumIndex', { symbol: 'BTCUSDT' }], [BTC_FUNDING]],
    ['Binance premium index, every symbol', () => Market.premiumIndex(), [BINANCE_PREMIUM, null],
      ['http://127.0.0.1:1/fapi/v1/premiumIndex', {}], [BTC_FUNDING]],
    ['Bybit tickers, one symbol', () => Market.bybitTickers('BTCUSDT'), bybitReply([BYBIT_TICKER]),
      ['http://127.0.0.1:2/v5/market/tickers', { category: 'linear', symbol: 'BTCUSDT' }], [BYBIT_BTC]],
    ['Bybit tickers, every symbol; a new coin\'s empty funding is no rate, not 0', () => Market.bybitTickers(),
      bybitReply([BYBIT_TICKER, BYBIT_NEW]), ['http://127.0.0.1:2/v5/market/tickers', { category: 'linear' }],
      [BYBIT_BTC, BYBIT_NEW_RECORD]],
    ['Bybit 24 h is its tickers', () => Market.ticker24h('bybit', 'BTCUSDT'), bybitReply([BYBIT_TICKER]),
      ['http://127.0.0.1:2/v5/market/tickers', { category: 'linear', symbol: 'BTCUSDT' }], [BYBIT_BTC]],
  ];
  for (const [name, ask, body, request, records] of cases) {
    await t.test(name, async () => {
      const asked = exchangeAnswering(body);
      assert.deepEqual(await ask(), records);
      assert.deepEqual(asked, [request]);
    });
  }
});

test('an error reply or another shape rejects: it is never "no symbols"', async (t) => {
  t.after(() => { delete globalThis.fetch; });
  const cases = [
    ['unknown symbol', () => Market.ticker24h('binance', 'NOPE'), { code: -1121, msg: 'Invalid symbol.' }, 400, /Invalid symbol/],
    ['ban', () => Market.premiumIndex(), { code: -1003, msg: 'Way too many requests; IP banned until 1597370495002.' }, 418, /banned/],
    ['a text', () => Market.premiumIndex('BTCUSDT'), 'Forbidden', 403, /Binance/],
    ['null', () => Market.ticker24h('binance'), null, 200, /Binance/],
    ['Bybit refusal', () => Market.bybitTickers('NOPE'),
      { retCode: 10001, retMsg: 'params error: symbol invalid', result: {}, retExtInfo: {}, time: 1672376496682 }, 200, /symbol invalid/],
    ['Bybit without a list', () => Market.ticker24h('bybit'), { retCode: 0, retMsg: 'OK', result: {} }, 200, /Bybit/],
    ['Bybit as a list', () => Market.bybitTickers(), [BYBIT_TICKER], 200, /Bybit/],
  ];
  for (const [name, ask, body, status, message] of cases) {
    await t.test(name, async () => {
      exchangeAnswering(body, status);
      await assert.rejects(ask(), message);
    });
  }
});

test('getJson goes through the request manager only when given a weight and a priority', async (t) => {
  t.after(() => { delete globalThis.fetch; });
  const asked = exchangeAnswering([BINANCE_24H]);
  const spent = ApiManager.currentWeight;
  assert.deepEqual(await Market.ticker24h('binance'), [BTC_TICKER]);
  assert.equal(ApiManager.currentWeight, spent, 'plain');
  assert.deepEqual(await Market.ticker24h('binance', undefined, { weight: 40, priority: 'high' }), [BTC_TICKER]);
  assert.equal(ApiManager.currentWeight, spent + 40, 'managed');
  assert.equal(asked.length, 2);
});

// Console lines of `fn`, kept out of the test output.
function captured(fn) {
  const lines = [];
  const saved = console.warn;
  console.warn = (...a) => lines.push(a.join(' '));
  try { fn(); } finally { console.warn = saved; }
  return lines;
}

test('the live feed: one subscription, candles with prices only, each subscriber in turn', async (t) => {
  const got = [];
  const off = [
    LiveFeed.subscribe((k) => got.push(['grid', k.symbol, k.close])),
    LiveFeed.subscribe(() => { throw new Error('broken subscriber'); }),
    LiveFeed.subscribe((k) => got.push(['trade view', k.symbol, k.close])),
  ];
  t.after(() => off.forEach((f) => f()));
  const first = LiveFeed.start();
  assert.equal(LiveFeed.start(), first, 'subscribed once');
  await first;
  const emit = (p) => events.bot_kline_update(p);

  await t.test('numbers as texts are read; a throwing subscriber does not stop the next one', () => {
    const errors = [];
    const saved = console.error;
    console.error = (...a) => errors.push(a.join(' '));
    try {
      emit({ symbol: 'AUSDT', time: '1700000000', open: '1', high: '2', low: '0.5', close: '1.5', volume: 'x' });
    } finally { console.error = saved; }
    assert.deepEqual(got.splice(0), [['grid', 'AUSDT', 1.5], ['trade view', 'AUSDT', 1.5]]);
    assert.equal(errors.length, 1);
  });

  await t.test('no prices, no time or no symbol: nobody gets it, said once per symbol', () => {
    const lines = captured(() => {
      emit({ symbol: 'BUSDT', time: 1700000000, open: 1, high: 1, low: 0, close: 1 });
      emit({ symbol: 'BUSDT', time: 1700000000, open: '12abc', high: 1, low: 1, close: 1 });
      emit({ symbol: 'BUSDT', time: 'soon', open: 1, high: 1, low: 1, close: 1 });
      emit({ time: 1700000000, open: 1, high: 1, low: 1, close: 1 });
      emit(null);
    });
    assert.deepEqual(got, []);
    assert.equal(lines.length, 1, lines.join('\n'));
    assert.match(lines[0], /BUSDT/);
  });

  await t.test('while the document is hidden nothing is delivered', () => {
    globalThis.document = { hidden: true };
    try {
      emit({ symbol: 'CUSDT', time: 1700000000, open: 1, high: 1, low: 1, close: 1 });
    } finally { delete globalThis.document; }
    assert.deepEqual(got, []);
  });
});
