// Screener rules without a DOM: replies of the exchanges, the coin filter,
// order and paging, the grid layout, live candles, NATR and the list's
// formats; then the start and the timeframe switch against scripted answers.
import test from 'node:test';
import assert from 'node:assert/strict';
import { LiveFeed } from '../../src/services/live-feed.js';
import { BotFeed, parts, store, silenced, reply, scriptedExchange, klines, freshFeed, useExchange, settle, events } from './bot-fixtures.js';
const { data, list } = parts;

test('kline replies', async (t) => {
  await t.test('Binance rows become candles in seconds; bad rows are dropped, duplicates folded', () => {
    const rows = [
      [1700000060000, '2', '3', '1', '2.5', '10', 1700000119999, '25'],
      [1700000000000, '1', '2', '0.5', '1.5', '3', 1700000059999, 'x'],
      [1700000060000, '2', '4', '1', '3', '11', 1700000119999, '33'],
      ['t', '1', '1', '1', '1', '1'],
      [1700000120000, '1', null, '1', '1'],
      'junk',
    ];
    assert.deepEqual(data.parseKlines(rows, 'binance'), [
      { time: 1700000000, open: 1, high: 2, low: 0.5, close: 1.5, volume: 0 },
      { time: 1700000060, open: 2, high: 4, low: 1, close: 3, volume: 33 },
    ]);
  });
  await t.test('Bybit lists arrive newest first and are put oldest first', () => {
    const reply = { retCode: 0, result: { list: [['1700000060000', '2', '2', '2', '2', '5'], ['1700000000000', '1', '1', '1', '1', '4']] } };
    assert.deepEqual(data.parseKlines(reply, 'bybit').map((c) => c.time), [1700000000, 1700000060]);
    assert.deepEqual(data.parseKlines({ retCode: 10001, retMsg: 'bad' }, 'bybit'), []);
  });
  await t.test('an error object or anything not a list is a failure, not an empty history', () => {
    for (const [reply, exchange] of [[{ code: 0, msg: 'Service unavailable from a restricted location' }, 'binance'],
      [null, 'binance'], ['<html>', 'binance'], [[], 'bybit'], [null, 'bybit']]) {
      assert.throws(() => data.parseKlines(reply, exchange), /неожиданный ответ/, JSON.stringify(reply));
    }
  });
});

// Console lines of `fn`, kept out of the test output.
async function captured(fn) {
  const lines = [];
  const saved = [console.log, console.warn, console.error];
  console.log = console.warn = console.error = (...a) => lines.push(a.join(' '));
  try { await fn(); } finally { [console.log, console.warn, console.error] = saved; }
  return lines;
}

test('a kline without positive prices is no price: dropped, and said once per symbol', async (t) => {
  const good = [1700000000000, '1', '2', '0.5', '1.5', '10'];
  await t.test('in a reply of either exchange', async () => {
    const bad = [
      [1700000060000, '0', '0', '0', '0', '0'],
      [1700000120000, '1', '2', '0', '1.5', '1'],
      [1700000180000, '1', '2', '-1', '1.5', '1'],
      [1700000240000, '', '', '', '', ''],
    ];
    let parsed;
    const lines = await captured(() => { parsed = data.parseKlines([good, ...bad], 'binance', 'ZEROAUSDT'); });
    assert.deepEqual(parsed.map((c) => c.time), [1700000000]);
    const bybit = await captured(() => {
      parsed = data.parseKlines({ result: { list: [...bad].reverse().concat([good]) } }, 'bybit', 'ZEROBUSDT');
    });
    assert.deepEqual(parsed.map((c) => c.time), [1700000000]);
    const again = await captured(() => data.parseKlines([bad[0]], 'binance', 'ZEROAUSDT'));
    assert.deepEqual([lines.length, bybit.length, again.length], [1, 1, 0]);
    assert.match(lines[0], /ZEROAUSDT/);
  });
  await t.test('from the back-end\'s live feed: the cache, the card and the trade view get nothing', async () => {
        const seen = [];
    // The screener subscribed itself when it was made; the trade view subscribes after it.
    const off = [LiveFeed.subscribe((k) => seen.push(k.symbol))];
    try {
      await LiveFeed.start();
      const emit = (payload) => events.bot_kline_update(payload);
      data.resetHistory('1m');
      data.setCoins(['ZEROCUSDT']);
      // A cached candle to fold into, through the history's own path.
      useExchange({ fetch: async () => ({ json: async () => [[1700000040000, '1', '2', '0.5', '1.5', '10']] }) });
      await data.fetchHistory('ZEROCUSDT', null, '1m');
      const before = JSON.stringify(BotFeed.candleCache.ZEROCUSDT);
      const lines = await captured(() => {
        emit({ symbol: 'ZEROCUSDT', time: 1700000040, open: 1, high: 2, low: 0, close: 1.5, volume: 1 });
        emit({ symbol: 'ZEROCUSDT', time: 1700000100, open: 0, high: 0, low: 0, close: 0, volume: 0 });
        emit({ symbol: 'ZERODUSDT', time: 1700000100, open: 'x', high: 1, low: 1, close: 1, volume: 0 });
      });
      assert.equal(JSON.stringify(BotFeed.candleCache.ZEROCUSDT), before);
      assert.deepEqual(seen, []);
      assert.equal(lines.length, 2, lines.join('\n'));
      emit({ symbol: 'ZEROCUSDT', time: 1700000040, open: 1, high: 3, low: 0.5, close: 2, volume: 1 });
      assert.deepEqual(seen, ['ZEROCUSDT']);
      assert.equal(BotFeed.candleCache.ZEROCUSDT.slice(-1)[0].high, 3);
    } finally {
      for (const f of off) f();
      data.setCoins([]);
      data.resetHistory('1h');
    }
  });
});

test('timeframes: history length, live step, Bybit interval', () => {
  const table = [
    // tf, candles loaded, seconds of a live candle, Bybit interval
    ['1m', 500, 60, '1'], ['5m', 500, 300, '5'], ['15m', 384, 900, '15'], ['1h', 96, 3600, '60'],
    ['2h', 384, 3600, '120'], ['4h', 24, 14400, '240'], ['1d', 30, 86400, 'D'], ['1w', 30, 3600, 'W'],
    ['30m', 384, 1800, '30'], ['3h', 384, 3600, '60'],
  ];
  for (const [tf, n, secs, bybit] of table) {
    assert.equal(data.historyLimit(tf), n, tf);
    assert.equal(data.tfSeconds(tf), secs, tf);
    assert.equal(data.bybitInterval(tf), bybit, tf);
  }
  store.set('screener_exchange', 'bybit');
  assert.equal(parts.data.mapTf('1d'), 'D');
  for (const v of ['binance_futures', 'binance_spot']) {
    store.set('screener_exchange', v);
    assert.equal(BotFeed.getExchange(), 'binance');
    assert.equal(parts.data.mapTf('1d'), '1d');
  }
  store.delete('screener_exchange');
  assert.equal(BotFeed.getExchange(), 'binance');
});

test('coin filter, order and paging', async (t) => {
  const opts = { showStocks: false, showCommodities: true, minVolume: 20e6 };
  await t.test('filter table', () => {
    const cases = [
      { name: 'volume threshold inclusive', coins: ['AUSDT', 'BUSDT', 'CUSDT'], vol: { AUSDT: 20e6, BUSDT: 19.99e6 }, want: ['AUSDT'] },
      { name: 'no volumes known keeps every coin but the hidden assets', coins: ['AUSDT', 'TSLAUSDT', 'BNBUSDT'], vol: {}, want: ['AUSDT', 'BNBUSDT'] },
      { name: 'commodities hidden too', coins: ['XAUUSDT', 'BTCUSDT'], vol: {}, o: { ...opts, showCommodities: false }, want: ['BTCUSDT'] },
      { name: 'base asset is the symbol without its first USDT', coins: ['CUSDT', 'USDTCUSDT'], vol: {}, want: ['USDTCUSDT'] },
    ];
    for (const c of cases) assert.deepEqual(data.filterCoins(c.coins, c.vol, c.o || opts), c.want, c.name);
  });
  await t.test('stable order, largest first', () => {
    const v = { A: 5, B: -1, C: 5, D: 7 };
    assert.deepEqual(data.sortedByValue(['A', 'B', 'C', 'D', 'E'], (s) => Math.abs(v[s] || 0)), ['D', 'A', 'C', 'B', 'E']);
  });
  await t.test('pages and the enlarged card first', () => {
    const coins = Array.from({ length: 47 }, (_, i) => 'C' + i);
    assert.deepEqual(data.pageCoins(coins, 3, 20, null), coins.slice(40));
    assert.deepEqual(data.pageCoins(coins, 2, 20, 'C25').slice(0, 3), ['C25', 'C20', 'C21']);
    assert.deepEqual(data.pageCoins(coins, 1, 20, 'C25'), coins.slice(0, 20));
    assert.equal(data.totalPages(47, 20), 3);
    assert.equal(data.totalPages(0, 20), 0);
  });
  await t.test('grid layout table', () => {
    const cases = [
      // W, H, count, maxCols, maxRows, expanded -> cols x rows
      [1200, 600, 7, 5, 4, false, { cols: 3, rows: 3 }],
      [1200, 600, 20, 5, 4, false, { cols: 5, rows: 4 }],
      [300, 900, 20, 5, 4, false, { cols: 5, rows: 4 }],
      [1200, 600, 1, 5, 4, true, { cols: 2, rows: 2 }],
      [1200, 600, 1, 5, 4, false, { cols: 1, rows: 1 }],
      [0, 0, 7, 5, 4, false, null],
    ];
    for (const [W, H, n, mc, mr, ex, want] of cases) {
      assert.deepEqual(data.gridLayout(W, H, n, mc, mr, ex), want, `${W}x${H} ${n}`);
    }
  });
});

test('live candles fold into the cache, their volume with them', () => {
  const cache = [{ time: 3600, open: 1, high: 2, low: 0.5, close: 1.5, volume: 9 }];
  assert.equal(data.mergeLive(cache, { time: 3600, open: 9, high: 3, low: 0.7, close: 2, volume: 14 }), true);
  assert.deepEqual(cache[0], { time: 3600, open: 1, high: 3, low: 0.5, close: 2, volume: 14 });
  // A payload without a volume keeps the one known.
  assert.equal(data.mergeLive(cache, { time: 3600, open: 9, high: 3, low: 0.7, close: 2.5, volume: 0 }), true);
  assert.equal(cache[0].volume, 14);
  assert.equal(data.mergeLive(cache, { time: 0, open: 1, high: 1, low: 1, close: 1 }), false);
  assert.equal(data.mergeLive(cache, { time: 7200, open: 2, high: 2, low: 2, close: 2, volume: 3 }), true);
  assert.deepEqual(cache[1], { time: 7200, open: 2, high: 2, low: 2, close: 2, volume: 3 });
  assert.equal(data.mergeLive([], { time: 7200, open: 2, high: 2, low: 2, close: 2 }), false);
  const full = Array.from({ length: 500 }, (_, i) => ({ time: i * 60, open: 1, high: 1, low: 1, close: 1 }));
  data.mergeLive(full, { time: 500 * 60, open: 1, high: 1, low: 1, close: 1 });
  assert.equal(full.length, 500);
  assert.equal(full[0].time, 60);
});

test('after a hidden window a cached series is refilled from its last candle before it is shown', async (t) => {
  const minute = (m) => Math.floor(Date.now() / 60000 - m) * 60;
  // 1m candles from `from` on, `n` of them; `sent` keeps the request's query.
  const sent = [];
  function exchange(rows) {
    useExchange({
      fetch: async (url) => {
        const q = new URL(url).searchParams;
        sent.push(Object.fromEntries(q));
        return { json: async () => rows(q) };
      },
    });
  }
  const row = (time, close) => [time * 1000, '1', '9', '0.5', String(close), '1'];
  t.after(() => { data.setCoins([]); data.resetHistory('1h'); });
  // name, minutes hidden, query of the refill, first candle cached after it
  const cases = [
    ['a short hide: from the last candle on, live candles kept', 5,
      (last) => ({ symbol: 'AUSDT', interval: '1m', startTime: String(last * 1000), limit: '500' }), (last) => last - 9 * 60],
    ['longer than one request: the whole history again', 600,
      () => ({ symbol: 'AUSDT', interval: '1m', limit: '500' }), () => minute(499)],
  ];
  for (const [name, hidden, query, first] of cases) {
    data.resetHistory('1m');
    sent.length = 0;
    const last = minute(hidden);
    exchange(() => Array.from({ length: 10 }, (_, i) => row(last - (9 - i) * 60, 1)));
    await data.fetchHistory('AUSDT', null, '1m');
    data.markStale();
    // A live candle of now arrives before the series is shown.
    data.foldLive('AUSDT', { time: minute(0), open: 3, high: 3, low: 3, close: 3 });
    exchange((q) => {
      if (q.get('startTime')) return Array.from({ length: hidden }, (_, i) => row(last + i * 60, 2));
      return Array.from({ length: 500 }, (_, i) => row(minute(0) - (499 - i) * 60, 2));
    });
    const series = await data.fetchHistory('AUSDT', null, '1m');
    assert.deepEqual(sent[1], query(last), name);
    assert.ok(series.every((c, i) => !i || c.time - series[i - 1].time === 60), name + ': no hole');
    assert.equal(series[series.length - 1].time, minute(0), name);
    assert.equal(series[0].time, first(last), name);
    assert.ok(series.every((c) => c.time < last || c.time === minute(0) || c.close === 2), name + ': the refill\'s closes');
    assert.equal(await data.fetchHistory('AUSDT', null, '1m'), series);
    assert.equal(sent.length, 2, name + ': refilled once');
  }
});

test('a live candle more than one step after the cached ones refills the series from its last candle before it is shown', async (t) => {
  const minute = (m) => Math.floor(Date.now() / 60000 - m) * 60;
  const sent = [];
  const row = (time, close) => [time * 1000, '1', '9', '0.5', String(close), '1'];
  t.after(() => { data.setCoins([]); data.resetHistory('1h'); });
  data.resetHistory('1m');
  // History up to five minutes ago; the feed missed the minutes since.
  const last = minute(5);
  useExchange({
    fetch: async (url) => {
      const q = new URL(url).searchParams;
      sent.push(Object.fromEntries(q));
      if (q.get('startTime')) return { json: async () => Array.from({ length: 6 }, (_, i) => row(last + i * 60, 2)) };
      return { json: async () => Array.from({ length: 10 }, (_, i) => row(last - (9 - i) * 60, 1)) };
    },
  });
  await data.fetchHistory('GUSDT', null, '1m');
  // The next minute's candle is no gap.
  data.foldLive('GUSDT', { time: last, open: 1, high: 1, low: 1, close: 1.5 });
  assert.equal(data.isStale('GUSDT'), false);
  data.foldLive('GUSDT', { time: minute(0), open: 3, high: 3, low: 3, close: 3 });
  assert.equal(data.isStale('GUSDT'), true);
  const series = await data.fetchHistory('GUSDT', null, '1m');
  assert.deepEqual(sent[1], { symbol: 'GUSDT', interval: '1m', startTime: String(last * 1000), limit: '500' });
  assert.ok(series.every((c, i) => !i || c.time - series[i - 1].time === 60), 'no hole');
  assert.deepEqual(series.slice(-6).map((c) => c.close), [2, 2, 2, 2, 2, 2]);
  assert.equal(data.isStale('GUSDT'), false);
  // The rule itself: one step on is the next candle, more is a gap.
  const { leavesGap } = LiveFeed;
  assert.deepEqual([[600, 660, 60], [600, 661, 60], [600, 600, 60], [600, 1e9, 0]].map((a) => leavesGap(...a)), [false, true, false, false]);
});

test('a refill whose series a new timeframe dropped meanwhile settles without touching anything', async (t) => {
  const { live } = parts;
  t.after(() => { data.setCoins([]); data.resetHistory('1h'); });
  data.resetHistory('1m');
  const held = [];
  useExchange({
    fetch: (url) => {
      const rows = [[Math.floor(Date.now() / 60000 - 9) * 60000, '1', '2', '0.5', '1.5', '1']];
      if (new URL(url).searchParams.get('startTime')) return new Promise((resolve) => held.push(() => resolve({ json: async () => rows })));
      return Promise.resolve({ json: async () => rows });
    },
  });
  await data.fetchHistory('HUSDT', null, '1m');
  data.markStale();
  const refilled = live.refillChart('HUSDT', { isDestroyed: false, candles: [] });
  await settle();
  assert.equal(held.length, 1);
  data.resetHistory('5m');
  held[0]();
  assert.equal(await refilled, undefined);
  assert.equal(data.cached('HUSDT'), undefined);
});

test('NATR, formats, search text, funding window', async (t) => {
  await t.test('NATR example and its limits', () => {
    const k = [[10, 9, 9.5], [10.5, 9.6, 10], [10.2, 9.8, 10.1]].map(([high, low, close]) => ({ high, low, close }));
    const r = parts.data.calculateNatrFromData('X', k, 2);
    assert.equal(r.natr.toFixed(2), '6.93');
    assert.equal(r.range.toFixed(2), '3.96');
    // Fewer klines than the limit still divide by the limit.
    assert.equal(parts.data.calculateNatrFromData('X', k.slice(0, 2), 4).natr, (1.0 / 4) / 10 * 100);
    assert.deepEqual(parts.data.calculateNatrFromData('X', [{ high: 1, low: 1, close: 0 }], 2), { natr: 0, range: 0 });
  });
  await t.test('volume and change cells', () => {
    for (const [v, s] of [[999999, '1000.0K'], [1e6, '1.00M'], [2.5e9, '2.50B'], [999, '999'], [0, '0'], [undefined, '0']]) {
      assert.equal(data.formatVolume(v), s);
    }
    assert.equal(data.formatChange(0), '+0.00%');
    assert.equal(data.formatChange(-10), '-10.00%');
    // Coloured by sign; only what reads 0.00 % is muted.
    for (const [pct, muted] of [[-10, false], [-9.99, false], [0.01, false], [-0.006, false], [0, true], [0.004, true], [-0.004, true]]) {
      assert.equal(data.changeIsMuted(pct), muted, String(pct));
    }
  });
  await t.test('Russian layout keys read as the Latin ones', () => {
    assert.equal(data.translitSearch('иес'), 'BTC');
    assert.equal(data.translitSearch('btc'), 'BTC');
    assert.equal(data.translitSearch('ЕЩТ'), 'TON');
    assert.equal(data.translitSearch('1000з'), '1000P');
  });
  await t.test('funding entries due within three hours at the threshold', () => {
    const now = 1_000_000_000;
    const e = (rate, diff) => data.upcomingFundingEntry('XUSDT', 'Binance', rate, now + diff, now, 0.005);
    assert.ok(e('0.005', (2 * 60 + 59) * 60000));
    assert.equal(e('-0.006', 3 * 3600000), null);
    assert.equal(e('0.01', 0), null);
    assert.equal(e('0.01', -5), null);
    assert.equal(e('0.0049', 60000), null);
    assert.equal(e('x', 60000), null);
    assert.deepEqual(e('-0.01', 60000), { symbol: 'XUSDT', exchange: 'Binance', rate: -0.01, nextTime: now + 60000, diffMs: 60000 });
  });
});

test('start and timeframe switch', async (t) => {
  t.after(() => { list.stopFundingRefresh(); clearTimeout(parts.feed.state.emptyListTimer); });

  await t.test('a Binance block answered with an error object falls back to the back-end list and keeps the coins', () => silenced(async () => {
    const api = scriptedExchange([
      ['/fapi/v1/ticker/24hr', reply({ code: 0, msg: 'Service unavailable from a restricted location according to b. Eligibility' }, 451)],
      ['/fapi/v1/premiumIndex', reply({ code: 0, msg: 'restricted' }, 451)],
      ['/fapi/v1/klines', (u) => (u.searchParams.get('interval') === '1d' ? reply({ code: 0, msg: 'restricted' }, 451) : klines(u))],
    ]);
    const { toasts } = freshFeed({ get_top_coins: () => ['BTCUSDT', 'ETHUSDT', 'TSLAUSDT'] }, api);
    store.set('screener_show_stocks', 'false');
    await BotFeed.init();
    await settle();
    store.delete('screener_show_stocks');
    assert.deepEqual(toasts, [['⚠️ Binance API временно недоступен. Идем по запасному пути.', 'error']]);
    assert.deepEqual(BotFeed.allBinanceSymbols, ['BTCUSDT', 'ETHUSDT', 'TSLAUSDT']);
    // The sort after the daily opens must not drop every coin for want of volumes.
    assert.deepEqual(BotFeed.allCoins, ['BTCUSDT', 'ETHUSDT']);
    assert.equal(BotFeed.candleCache.BTCUSDT.length, 96);
  }));

  await t.test('an empty start list, then "bot_top_coins": the ticker snapshot is loaded then', () => silenced(async () => {
    const api = scriptedExchange([
      ['/fapi/v1/ticker/24hr', reply([
        { symbol: 'BTCUSDT', quoteVolume: '9000000000', lastPrice: '50000' },
        { symbol: 'DOGEUSDT', quoteVolume: '1000', lastPrice: '0.1' },
        { symbol: 'ETHUSDT', quoteVolume: '5000000000', lastPrice: '3000' },
        { symbol: 'BTCUSDT_250328', quoteVolume: '1', lastPrice: '1' },
      ])],
      ['/fapi/v1/premiumIndex', reply([{ symbol: 'BTCUSDT', lastFundingRate: '0.0001', nextFundingTime: Date.now() + 60000 }])],
      ['/fapi/v1/klines', klines],
    ]);
    const { events, toasts } = freshFeed({ get_top_coins: () => [] }, api);
    await BotFeed.init();
    assert.deepEqual(BotFeed.allCoins, []);
    assert.equal(api.sent.length, 0);
    await events.bot_top_coins(['DOGEUSDT', 'ETHUSDT', 'BTCUSDT']);
    await settle();
    assert.deepEqual(toasts, []);
    assert.ok(api.sent.some((s) => s.url === 'http://127.0.0.1:1/fapi/v1/ticker/24hr' && s.weight === 40 && s.priority === 'low'));
    assert.deepEqual(BotFeed.allBinanceSymbols, ['BTCUSDT', 'DOGEUSDT', 'ETHUSDT']);
    assert.equal(BotFeed.volumeMap.ETHUSDT, 5e9);
    assert.equal(BotFeed.fundingMap.BTCUSDT, 0.0001);
    // DOGE is under the 20 M turnover; the rest ordered by change (all equal: back-end order).
    assert.deepEqual(BotFeed.allCoins, ['ETHUSDT', 'BTCUSDT']);
    // The same set again changes nothing.
    const before = api.sent.length;
    await events.bot_top_coins(['ETHUSDT', 'BTCUSDT']);
    assert.equal(api.sent.length, before);
  }));

  await t.test('history requests: high priority, weight 1, the timeframe\'s limit', () => silenced(async () => {
    const api = scriptedExchange([['/fapi/v1/ticker/24hr', reply([])], ['/fapi/v1/premiumIndex', reply([])], ['/fapi/v1/klines', klines]]);
    freshFeed({ get_top_coins: () => ['BTCUSDT'] }, api);
    await BotFeed.init();
    await settle();
    const hist = api.sent.filter((s) => s.url.includes('interval=1h'));
    assert.deepEqual(hist.map((s) => [s.url, s.weight, s.priority]),
      [['http://127.0.0.1:1/fapi/v1/klines?symbol=BTCUSDT&interval=1h&limit=96', 1, 'high']]);
  }));

  await t.test('replies of the old timeframe never land in the new cache', () => silenced(async () => {
    const api = scriptedExchange([
      ['/fapi/v1/ticker/24hr', reply([])], ['/fapi/v1/premiumIndex', reply([])],
      [/interval=1h|interval=15m/, 'hold'],
    ]);
    freshFeed({ get_top_coins: () => ['BTCUSDT', 'ETHUSDT'], set_screener_tf: () => null }, api);
    await BotFeed.init();
    await settle();
    assert.equal(api.held.length, 2);
    BotFeed.setTf('15m');
    await settle();
    assert.equal(api.held.length, 4);
    // The hour replies come in after the switch, before the new ones.
    for (const h of api.held.splice(0, 2)) h.resolve(klines(new URL(h.url), { step: 3600 }));
    await settle();
    for (const h of api.held.splice(0)) h.resolve(klines(new URL(h.url), { step: 900 }));
    await settle();
    for (const s of ['BTCUSDT', 'ETHUSDT']) {
      const c = BotFeed.candleCache[s];
      assert.equal(c.length, 384, s);
      assert.ok(c.every((x, i) => !i || x.time - c[i - 1].time === 900), s + ' holds only 15m candles');
    }
    assert.equal(BotFeed.currentTf, '15m');
  }));

  await t.test('a timeframe change pre-loads although the previous pre-load still runs', () => silenced(async () => {
    const api = scriptedExchange([
      ['/fapi/v1/ticker/24hr', reply([])], ['/fapi/v1/premiumIndex', reply([])],
      [/interval=1h/, 'hold'], [/interval=5m/, 'hold'],
      ['/fapi/v1/klines', (u) => klines(u, { step: 900 })],
    ]);
    const calls = [];
    freshFeed({ get_top_coins: () => ['BTCUSDT', 'ETHUSDT', 'XRPUSDT'], set_screener_tf: (a) => calls.push(a) }, api);
    await BotFeed.init();
    await settle();
    BotFeed.setTf('5m');
    BotFeed.setTf('15m');
    await settle();
    assert.deepEqual(Object.keys(BotFeed.candleCache).sort(), ['BTCUSDT', 'ETHUSDT', 'XRPUSDT']);
    assert.deepEqual(calls, [{ tf: '5m' }, { tf: '15m' }]);
  }));
});

test('colour marks accept only palette colours', () => {
  store.set('bot_asset_colors', JSON.stringify({
    AUSDT: '#ef4444', BUSDT: 'red;background:url(http://x)', CUSDT: '#A855F7', DUSDT: 5, EUSDT: '#123456',
  }));
  assert.equal(BotFeed.getAssetColor('AUSDT'), '#ef4444');
  assert.equal(BotFeed.getAssetColor('BUSDT'), null);
  assert.equal(BotFeed.getAssetColor('CUSDT'), '#a855f7');
  assert.equal(BotFeed.getAssetColor('DUSDT'), null);
  assert.equal(BotFeed.getAssetColor('EUSDT'), null);
  BotFeed.setAssetColor('FUSDT', 'url(javascript:1)');
  BotFeed.setAssetColor('AUSDT', null);
  BotFeed.setAssetColor('GUSDT', '#22c55e');
  assert.deepEqual(JSON.parse(store.get('bot_asset_colors')), { CUSDT: '#a855f7', GUSDT: '#22c55e' });
  store.set('bot_asset_colors', '[not json');
  assert.equal(BotFeed.getAssetColor('GUSDT'), null);
  store.delete('bot_asset_colors');
});

test('colour filter always filters the full list', () => {
  store.set('bot_asset_colors', JSON.stringify({ A: '#ef4444', B: '#22c55e', C: '#ef4444' }));
  data.releaseSnapshot();
  data.setCoins(['A', 'B', 'C', 'D']);
  BotFeed.filterByColor('#ef4444');
  assert.deepEqual(BotFeed.allCoins, ['A', 'C']);
  BotFeed.filterByColor('#22c55e');
  assert.deepEqual(BotFeed.allCoins, ['B']);
  BotFeed.filterByColor('all');
  assert.deepEqual(BotFeed.allCoins, ['A', 'B', 'C', 'D']);
  assert.equal(BotFeed.activeColorFilter, null);
  store.delete('bot_asset_colors');
});

test('sorting by volatility puts coins without NATR last; volume sort drops thin coins', () => silenced(async () => {
  // Turnover from the ticker snapshot; NATR from 5m klines: flat for B (0 %), ranging for C; none for A and D.
  let volumes = { A: 30e6, B: 30e6, C: 30e6, D: 30e6 };
  const candles = (u, high) => reply(Array.from({ length: Number(u.searchParams.get('limit')) },
    (_, i) => [(1_700_000_000 + i * 300) * 1000, '1', high, '1', '1', '10']));
  const api = scriptedExchange([
    ['/fapi/v1/ticker/24hr', () => reply(Object.entries(volumes).map(([symbol, v]) => ({ symbol, quoteVolume: String(v), lastPrice: '1' })))],
    ['/fapi/v1/premiumIndex', reply([])],
    ['/fapi/v1/klines', (u) => candles(u, u.searchParams.get('symbol') === 'C' ? '1.5' : '1')],
  ]);
  freshFeed({}, api);
  data.setCoins(['A', 'B', 'C', 'D']);
  await list.loadTickerSnapshot(BotFeed.allCoins);
  await list.loadCoinStats('B');
  await list.loadCoinStats('C');
  list.stopFundingRefresh();
  assert.deepEqual([BotFeed.natr5mMap.B, BotFeed.natr5mMap.C > 0], [0, true]);
  BotFeed.sortBy('volatility');
  assert.deepEqual(BotFeed.allCoins, ['C', 'B', 'A', 'D']);
  volumes = { A: 10e6, B: 30e6, C: 25e6, D: 40e6 };
  await list.loadTickerSnapshot(BotFeed.allCoins);
  list.stopFundingRefresh();
  BotFeed.sortBy('volume');
  assert.deepEqual(BotFeed.allCoins, ['D', 'B', 'C']);
  assert.equal(BotFeed.currentPage, 1);
}));

test('BotFeed shows its parts\' state read only: other areas change it through the operations', () => {
  const writable = Object.entries(Object.getOwnPropertyDescriptors(BotFeed))
    .filter(([, d]) => d.set || (d.writable && typeof d.value !== 'function'))
    .map(([name]) => name);
  assert.deepEqual(writable, []);
  data.setCoins(['A', 'B']);
  assert.throws(() => { BotFeed.allCoins = []; }, TypeError);
  assert.throws(() => { parts.data.TOKEN_STOCKS.push('BTC'); }, TypeError);
  assert.deepEqual(BotFeed.allCoins, ['A', 'B']);
  // Made once: a member is neither replaced nor added, and none is underscored.
  assert.throws(() => { BotFeed.updateChart = () => {}; }, TypeError);
  assert.throws(() => { BotFeed._parts = parts; }, TypeError);
  assert.throws(() => { parts.data.fetchHistory = async () => []; }, TypeError);
  assert.deepEqual(Object.keys(BotFeed).filter((k) => k.startsWith('_')), []);
});
