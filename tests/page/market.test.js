'use strict';
// The market service and the live feed without a page: the one number
// reader (and that the screener reads figures by it), the hosts, the
// requests and the kline rows; the live feed's single subscription, its
// drop of candles without prices and its fan-out.
const test = require('node:test');
const assert = require('node:assert/strict');
const { BotFeed, events } = require('./bot-fixtures');

const Market = globalThis.Areas.get('Market');
const LiveFeed = globalThis.Areas.get('LiveFeed');

// value, what it reads
const NUMBERS = [
  [5, 5], [-0.25, -0.25], [0, 0], ['12', 12], ['-0.5', -0.5], ['+3', 3], ['.5', 0.5], ['7.', 7],
  ['1e3', 1000], ['2.5E-2', 0.025], [' 5 ', 5], ['\t42\n', 42],
  ['12abc', NaN], ['abc', NaN], ['0x10', NaN], ['0b11', NaN], ['0o7', NaN], ['1_000', NaN], ['1,5', NaN],
  ['', NaN], ['   ', NaN], [null, NaN], [undefined, NaN], [true, NaN], [{}, NaN], [[1], NaN],
  [Infinity, NaN], [-Infinity, NaN], [NaN, NaN], ['Infinity', NaN], ['1e999', NaN], ['--1', NaN], ['1e', NaN],
];

test('the number reader: a finite number or a decimal text of one, else NaN', async (t) => {
  const readers = { market: Market.readNumber, screener: BotFeed._parts.data.num };
  for (const [name, read] of Object.entries(readers)) {
    await t.test(name, () => {
      const wrong = NUMBERS.filter(([v, want]) => !Object.is(read(v), want))
        .map(([v, want]) => JSON.stringify(v) + ' read ' + read(v) + ', not ' + want);
      assert.deepEqual(wrong, []);
    });
  }
});

test('hosts: the settings without a trailing slash, else one set of defaults', () => {
  const saved = globalThis.PellomarShell.settings;
  try {
    globalThis.PellomarShell.settings = {};
    assert.equal(Market.host('binance'), 'https://fapi.binance.com');
    assert.equal(Market.host('bybit'), 'https://api.bybit.com');
    assert.equal(Market.host('binance_futures'), 'https://fapi.binance.com');
    globalThis.PellomarShell.settings = { binance_futures_rest: 'http://127.0.0.1:9//', bybit_rest: 'http://127.0.0.1:8' };
    assert.equal(Market.host('binance'), 'http://127.0.0.1:9');
    assert.equal(Market.host('BYBIT'), 'http://127.0.0.1:8');
  } finally {
    globalThis.PellomarShell.settings = saved;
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
