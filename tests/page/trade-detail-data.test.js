// Trade view market data without a page: candle windows, chunked and paged
// loading against an in-process exchange stand-in, kline parsing, the live
// candle rule and the correlation's alignment.
import test from 'node:test';
import assert from 'node:assert/strict';
import { model } from './chart-fixtures.js';
import { ChartUtil } from '../../src/chart/chart-util.js';
import * as CandleRules from '../../src/trade-view/candle-rules.js';
import { createCandleLoader } from '../../src/trade-view/candle-loader.js';
import { createMarketData } from '../../src/trade-view/market-data.js';
import { createMetrics, rules as metricsRules } from '../../src/trade-view/metrics.js';
import * as LiveFollow from '../../src/trade-view/live-follow.js';

const { candleWindow, parseRow, mergeRealtime, olderOnly, readPinned, servedTf, cleanSymbol } = CandleRules;
const { correlation } = metricsRules;
const TF = ChartUtil.timeframes;

const H = 3600000, D = 86400000;
const NOW = Date.UTC(2026, 11, 15, 12, 0, 0);

// What the candle loader asks: { getJson(url, via), lowPaused } (via: the
// request manager's weight and priority, null for a plain request). Each
// test puts its own exchange here.
let exchange = null;
const net = { getJson: (url, via) => exchange.getJson(url, via), lowPaused: () => exchange.lowPaused };
const loader = createCandleLoader(net);
const SETTINGS = { settings: { binance_futures_rest: 'http://127.0.0.1:1/', bybit_rest: 'http://127.0.0.1:2' } };
// The back-end's host object, which names the exchanges' hosts.
globalThis.PellomarShell = SETTINGS;

// An exchange holding candles of `lenSec` from `fromMs` to `toMs` for each
// symbol, answering like Binance (ascending from startTime) and Bybit (the
// newest `limit` of the range, newest first).
function fakeExchange({ fromMs, toMs, lenSec, oi = {}, fail = {} }) {
  const log = [];
  // At most `limit` rows of the range: the oldest (Binance) or the newest
  // (Bybit). Only those are built, so a long walk costs what it answers.
  const rowsIn = (start, end, limit, newest) => {
    const out = [];
    const step = lenSec * 1000;
    let first = Math.max(fromMs, Math.ceil(start / step) * step);
    const last = Math.min(end, toMs);
    if (newest) first += Math.max(0, Math.floor((last - first) / step) - (limit - 1)) * step;
    for (let t = first; t <= last && out.length < limit; t += step) {
      const p = 100 + (t / step) % 7;
      out.push([t, String(p), String(p + 2), String(p - 2), String(p + 1), '12.5', t + step - 1, '999']);
    }
    return out;
  };
  const answer = (url, managed, weight, priority) => {
    const u = new URL(url);
    const q = Object.fromEntries(u.searchParams);
    log.push({ path: u.pathname, q, managed, weight, priority });
    if (fail[u.pathname] && fail[u.pathname](log.length, q)) throw new TypeError('Failed to fetch');
    if (u.pathname === '/fapi/v1/klines') {
      const start = q.startTime !== undefined ? Number(q.startTime) : toMs - Number(q.limit) * lenSec * 1000;
      const end = q.endTime !== undefined ? Number(q.endTime) : toMs;
      return rowsIn(start, end, Number(q.limit), false);
    }
    if (u.pathname === '/v5/market/kline') {
      const start = q.start !== undefined ? Number(q.start) : 0;
      const end = q.end !== undefined ? Number(q.end) : toMs;
      return { retCode: 0, retMsg: 'OK', result: { list: rowsIn(start, end, Number(q.limit), true).reverse() } };
    }
    if (u.pathname === '/futures/data/openInterestHist') {
      return Object.entries(oi).map(([t, v]) => ({ timestamp: Number(t), sumOpenInterestValue: String(v) }));
    }
    return { code: -1, msg: 'no route' };
  };
  exchange = { lowPaused: false, getJson: async (url, via) => answer(url, !!via, via && via.weight, via && via.priority) };
  return log;
}

// The back-end's stream as the screener has it: its timeframe, exchange and coins.
const streaming = (tf, coins = null) => () => ({ tf, exchange: 'binance', coins });

// The market-data part over a stand-in of the page object (`td`, whose
// fields the part only reads) and of the other parts; `stream`: what the
// back-end streams (nothing unless given).
// Every case's parts end with it: a live chart's poll must not outlive its
// case and reach the next case's stand-ins.
const made = [];
test.afterEach(() => {
  while (made.length) made.pop().clear();
});

function subject(over, stream = () => null) {
  const td = Object.assign({ currentTrade: null, isBotSignal: false, isMultiChart: false, chart: null }, over);
  let gen = 1;
  const view = {
    td, gen: () => gen,
    parts: {
      marks: { prepare() {} }, btcCompare: { reload() {} }, fundingLine: { update() {} }, tfBar: { render() {} },
      grid: { renderMenu() {}, realtime() {} },
    },
    core: { showLoading() {}, hideLoading() {}, showNote() {}, showStall() {} },
    // The screener before its first list: no funding, change or volume figures.
    peers: { bot: {} },
  };
  const part = createMarketData(view, { fetchCandles: loader.fetchCandles, streamNow: stream });
  view.parts.data = part;
  made.push(part);
  view.parts.metrics = createMetrics(view);
  return Object.assign({}, part, { metrics: view.parts.metrics, setGen: (g) => { gen = g; } });
}

function assertSeries(candles) {
  for (let i = 1; i < candles.length; i++) assert.ok(candles[i].time > candles[i - 1].time, `ascending at ${i}`);
}

test('candle window', () => {
  const cases = [
    ['live 1h: 1000 hours back, 2 days ahead', { tf: '1h', live: true, entryTime: NOW, exitTime: 0 }, NOW - 1000 * H, NOW + 2 * D],
    ['live 1m', { tf: '1m', live: true, entryTime: NOW, exitTime: 0 }, NOW - 1000 * 60000, NOW + 2 * D],
    ['live 2h takes its own length', { tf: '2h', live: true, entryTime: NOW, exitTime: 0 }, NOW - 1000 * 2 * H, NOW + 2 * D],
    ['journal: 180 days before entry, 2 after exit', { tf: '15m', live: false, entryTime: NOW - 10 * D, exitTime: NOW - 9 * D }, NOW - 190 * D, NOW - 7 * D],
    ['journal open position ends 2 days after now', { tf: '1h', live: false, entryTime: NOW - D, exitTime: 0 }, NOW - 181 * D, NOW + 2 * D],
    ['never before the epoch', { tf: '1d', live: true, entryTime: 1000, exitTime: 0 }, 0, NOW + 2 * D],
    ['paging uses the range as given', { tf: '1h', exactRange: true, entryTime: NOW - 5 * H, exitTime: NOW }, NOW - 5 * H, NOW],
    ['paging with no end ends now', { tf: '1h', exactRange: true, entryTime: -5, exitTime: 0 }, 0, NOW],
  ];
  for (const [name, args, start, end] of cases) {
    assert.deepEqual(candleWindow(Object.assign({ now: NOW }, args)), { start, end }, name);
  }
});

test('one table of timeframes', () => {
  const table = [['1m', 60, '1'], ['3m', 180, '3'], ['30m', 1800, '30'], ['1h', 3600, '60'], ['2h', 7200, '120'],
    ['6h', 21600, '360'], ['12h', 43200, '720'], ['1d', 86400, 'D'], ['3d', 259200, null], ['1w', 604800, 'W']];
  for (const [tf, sec, code] of table) {
    assert.equal(TF.seconds(tf), sec, tf);
    assert.equal(TF.bybitInterval(tf), code, tf);
  }
  assert.equal(TF.seconds('7m'), 0);
  assert.equal(TF.list.length, 14);
  assert.equal(servedTf('bybit', '3d'), '1d');
  assert.equal(servedTf('binance', '3d'), '3d');
  assert.equal(cleanSymbol('BTC-USDT'), 'BTCUSDT');
  assert.equal(cleanSymbol('ETH/USDT'), 'ETHUSDT');
});

test('kline rows', async (t) => {
  await t.test('open interest comes from the map, never from the close-time column', () => {
    const row = [1700000000000, '1', '2', '0.5', '1.5', '10', 1700000059999, '15'];
    assert.deepEqual(parseRow(row, null), { time: 1700000000, open: 1, high: 2, low: 0.5, close: 1.5, volume: 15, oi: 0 });
    assert.equal(parseRow(row, { 1700000000000: 5e6 }).oi, 5e6);
    assert.equal(parseRow(row, { 1700000060000: 5e6 }).oi, 0);
  });
  await t.test('unreadable rows are refused; an unreadable volume reads 0', () => {
    const bad = [null, 'x', {}, [], [1], ['a', 1, 2, 3, 4], [1, 'x', 2, 3, 4], [1, 1, 2, 3, null], [-1, 1, 1, 1, 1],
      [1, 1, Infinity, 1, 1], [1, '1e999', 1, 1, 1]];
    for (const row of bad) assert.equal(parseRow(row, null), null, JSON.stringify(row));
    assert.equal(parseRow([60000, 1, 1, 1, 1, 'abc'], null).volume, 0);
    assert.equal(parseRow([60000, 1, 1, 1, 1], null).volume, 0);
    assert.equal(parseRow([61999, 1, 1, 1, 1], null).time, 61, 'milliseconds are cut down to the second');
  });
});

test('chunked loading', async (t) => {
  await t.test('live Binance 1h: first chunk from now − 1000 h, the next 1 ms after the last open', async () => {
    const log = fakeExchange({ fromMs: NOW - 1500 * H, toMs: NOW, lenSec: 3600 });
    const td = subject({ currentTrade: { pair: 'BTCUSDT', exchange: 'binance' }, isBotSignal: true });
    const candles = await td.fetchCandles('BTCUSDT', '1h', NOW, 0, { now: NOW });
    const klines = log.filter((r) => r.path === '/fapi/v1/klines');
    assert.equal(klines.length, 2);
    assert.deepEqual(klines[0].q, { symbol: 'BTCUSDT', interval: '1h', limit: '1000', startTime: String(NOW - 1000 * H), endTime: String(NOW + 2 * D) });
    assert.equal(Number(klines[1].q.startTime), NOW - 1000 * H + 999 * H + 1);
    assert.ok(klines.every((r) => r.managed && r.weight === 1 && r.priority === 'high'));
    assert.equal(candles.length, 1001);
    assert.equal(candles[0].time, (NOW - 1000 * H) / 1000);
    assertSeries(candles);
  });

  await t.test('open interest: one low request of weight 0, none while the low queue is paused', async () => {
    const oiTime = NOW - 2 * H;
    let log = fakeExchange({ fromMs: NOW - 10 * H, toMs: NOW, lenSec: 3600, oi: { [oiTime]: 123456.5 } });
    const td = subject({ currentTrade: { pair: 'BTCUSDT', exchange: 'binance' }, isBotSignal: true });
    let candles = await td.fetchCandles('BTCUSDT', '1h', NOW, 0, { now: NOW });
    const oiReq = log.filter((r) => r.path === '/futures/data/openInterestHist');
    assert.equal(oiReq.length, 1);
    assert.deepEqual([oiReq[0].weight, oiReq[0].priority, oiReq[0].q.period, oiReq[0].q.limit], [0, 'low', '1h', '500']);
    assert.equal(candles.find((c) => c.time === oiTime / 1000).oi, 123456.5);
    assert.ok(candles.filter((c) => c.time !== oiTime / 1000).every((c) => c.oi === 0));

    log = fakeExchange({ fromMs: NOW - 10 * H, toMs: NOW, lenSec: 3600, oi: { [oiTime]: 1 } });
    exchange.lowPaused = true;
    candles = await td.fetchCandles('BTCUSDT', '1h', NOW, 0, { now: NOW });
    assert.equal(log.filter((r) => r.path === '/futures/data/openInterestHist').length, 0);
    assert.ok(candles.every((c) => c.oi === 0));
    // Only USDT symbols have open-interest history.
    exchange.lowPaused = false;
    await td.fetchCandles('BTCUSDC', '1h', NOW, 0, { now: NOW });
    assert.equal(log.filter((r) => r.path === '/futures/data/openInterestHist').length, 0);
  });

  await t.test('live Bybit: exactly one plain request without start or end', async () => {
    const log = fakeExchange({ fromMs: NOW - 3000 * 60000, toMs: NOW, lenSec: 60 });
    const td = subject({ currentTrade: { pair: 'ETHUSDT', exchange: 'bybit' }, isBotSignal: true });
    const candles = await td.fetchCandles('ETHUSDT', '1m', NOW, 0, { now: NOW });
    assert.equal(log.length, 1);
    assert.deepEqual(log[0].q, { category: 'linear', symbol: 'ETHUSDT', interval: '1', limit: '1000' });
    assert.equal(log[0].managed, false);
    assert.equal(candles.length, 1000);
    assert.equal(candles[candles.length - 1].time, NOW / 1000, 'reversed: newest last');
    assertSeries(candles);
  });

  await t.test('journal Bybit walks back from the window end until the window is covered', async () => {
    const entry = NOW - 30 * D, exit = entry + 2 * H;
    const log = fakeExchange({ fromMs: NOW - 400 * D, toMs: NOW, lenSec: 3600 });
    const td = subject({ currentTrade: { pair: 'SOL-USDT', exchange: 'Bybit' } });
    const candles = await td.fetchCandles('SOL-USDT', '1h', entry, exit, { now: NOW });
    const win = candleWindow({ tf: '1h', entryTime: entry, exitTime: exit, live: false, now: NOW });
    assert.equal(candles[0].time * 1000, win.start);
    assert.equal(candles[candles.length - 1].time * 1000, win.end);
    assert.equal(candles.length, (win.end - win.start) / H + 1);
    assertSeries(candles);
    assert.ok(candles.some((c) => c.time * 1000 === entry), 'the trade is on the chart');
    assert.ok(log.every((r) => r.managed === false && r.q.symbol === 'SOLUSDT' && r.q.interval === '60' && Number(r.q.start) === win.start));
    assert.equal(log.length, Math.ceil(candles.length / 1000));
  });

  await t.test('journal Bybit on 30m loads 30-minute candles', async () => {
    const log = fakeExchange({ fromMs: NOW - 5 * D, toMs: NOW, lenSec: 1800 });
    const td = subject({ currentTrade: { pair: 'XRPUSDT', exchange: 'bybit' } });
    const candles = await td.fetchCandles('XRPUSDT', '30m', NOW - D, NOW - D + H, { now: NOW });
    assert.ok(log.every((r) => r.q.interval === '30'));
    assert.equal(candles[1].time - candles[0].time, 1800);
  });

  await t.test('an exchange that ignores the range ends the walk instead of asking again for ever', async () => {
    // Both answer the same full chunk whatever start or end is asked for.
    const full = (lenMs) => Array.from({ length: 1000 }, (_, i) => {
      const t = NOW - (1000 - i) * lenMs;
      return [t, '1', '2', '0.5', '1.5', '1', t + lenMs - 1, '1'];
    });
    let asked = 0;
    exchange = { lowPaused: true, getJson: async () => { asked++; return full(H); } };
    let candles = await subject({ currentTrade: { pair: 'BTCUSDT', exchange: 'binance' } })
      .fetchCandles('BTCUSDT', '1h', NOW - 30 * D, NOW - 29 * D, { now: NOW });
    assert.ok(asked <= 2, `Binance asked ${asked} times`);
    assert.equal(candles.length, 1000);
    asked = 0;
    exchange.getJson = async () => { asked++; return { retCode: 0, result: { list: full(H).reverse() } }; };
    candles = await subject({ currentTrade: { pair: 'BTCUSDT', exchange: 'bybit' } })
      .fetchCandles('BTCUSDT', '1h', NOW - 300 * D, NOW - 299 * D, { now: NOW });
    assert.ok(asked <= 2, `Bybit asked ${asked} times`);
    assert.equal(candles.length, 1000);
  });

  await t.test('a failure or an error body ends the loading with what was loaded', async () => {
    let log = fakeExchange({ fromMs: NOW - 3000 * H, toMs: NOW, lenSec: 3600, fail: { '/fapi/v1/klines': (n) => n >= 2 } });
    const td = subject({ currentTrade: { pair: 'BTCUSDT', exchange: 'binance' }, isBotSignal: true });
    const errors = [];
    const keep = console.error;
    console.error = (...a) => errors.push(a.join(' '));
    try {
      const candles = await td.fetchCandles('BTCUSDT', '1h', NOW, 0, { now: NOW });
      assert.equal(candles.length, 1000);
      assert.match(errors[0], /\[TradeDetail\] fetch candles error/);
    } finally { console.error = keep; }

    log = fakeExchange({ fromMs: 0, toMs: NOW, lenSec: 60 });
    exchange.getJson = async () => ({ retCode: 10001, retMsg: 'params error' });
    const bybit = subject({ currentTrade: { pair: 'ETHUSDT', exchange: 'bybit' } });
    assert.deepEqual(await bybit.fetchCandles('ETHUSDT', '1m', NOW - D, NOW, { now: NOW }), []);
    exchange.getJson = async () => ({ code: -1121, msg: 'Invalid symbol.' });
    assert.deepEqual(await td.fetchCandles('NOPEUSDT', '1h', NOW, 0, { now: NOW }), []);
    assert.equal(log.length, 0);
  });
});

test('paging back', async (t) => {
  const setup = (exchange) => {
    const log = fakeExchange({ fromMs: NOW - 1800 * H, toMs: NOW, lenSec: 3600 });
    const shown = [];
    for (let k = 0; k < 10; k++) shown.push({ time: (NOW - (9 - k) * H) / 1000, open: 1, high: 1, low: 1, close: 1, volume: 0, oi: 0 });
    const chart = {
      isDestroyed: false, candles: [],
      setData(list) { this.candles = list; },
      prependHistory(older) { this.candles = older.concat(this.candles); },
      clampOffset() { this.clamped = true; },
    };
    const td = subject({ currentTrade: { pair: 'BTCUSDT', exchange }, isBotSignal: true, chart });
    td.show(chart, shown);
    return { log, td, chart };
  };
  const quiet = async (fn) => { const keep = console.log; console.log = () => {}; try { return await fn(); } finally { console.log = keep; } };

  await t.test('Binance: a window of 1000 candles before the oldest, only older candles prepended', async () => {
    const { log, td, chart } = setup('binance');
    await quiet(() => td.loadOlderHistory());
    const k = log.filter((r) => r.path === '/fapi/v1/klines');
    assert.equal(Number(k[0].q.endTime), NOW - 9 * H);
    assert.equal(Number(k[0].q.startTime), NOW - 9 * H - 1000 * H);
    assert.equal(chart.candles.length, 1010);
    assertSeries(chart.candles);
    assert.equal(td.candles(), chart.candles);
    assert.equal(td.oldestTime(), NOW - 1009 * H);
    assert.ok(chart.clamped);
    assert.equal(td.loadingHistory(), false);

    // Two more pages reach the exchange's first candle; then it stops asking.
    await quiet(() => td.loadOlderHistory());
    await quiet(() => td.loadOlderHistory());
    assert.equal(chart.candles[0].time * 1000, NOW - 1800 * H);
    assert.equal(td.exhausted(), true);
    const before = log.length;
    await quiet(() => td.loadOlderHistory());
    assert.equal(log.length, before);
  });

  await t.test('Bybit: one managed request ending at the oldest candle', async () => {
    const { log, td, chart } = setup('bybit');
    await quiet(() => td.loadOlderHistory());
    assert.equal(log.length, 1);
    assert.deepEqual([log[0].managed, log[0].weight, log[0].priority], [true, 1, 'high']);
    assert.deepEqual(log[0].q, { category: 'linear', symbol: 'BTCUSDT', interval: '60', end: String(NOW - 9 * H), limit: '1000' });
    assert.equal(chart.candles.length, 1009);
    assertSeries(chart.candles);
  });

  await t.test('a page that arrives after the subject changed is dropped', async () => {
    const { td, chart } = setup('binance');
    const p = td.loadOlderHistory();
    td.setGen(2);
    await quiet(() => p);
    assert.equal(chart.candles.length, 10);
  });

  await t.test('a page asked while a timeframe change loads never lands on the new series', async () => {
    // A live 1h chart; the 15m answer and any page are held, then answered series first.
    const held = [];
    exchange = { lowPaused: true, getJson: (url) => new Promise((r) => held.push({ q: Object.fromEntries(new URL(url).searchParams), r })) };
    const rows = (from, n, step) => Array.from({ length: n }, (_, i) => [from + i * step, '1', '1', '1', '1', '1']);
    const reply = (body) => body;
    const chart = { isDestroyed: false, candles: [], setData(list) { this.candles = list; },
      prependHistory(older) { this.candles = older.concat(this.candles); }, clampOffset() {} };
    const td = subject({ currentTrade: { pair: 'BTCUSDT', exchange: 'binance', entryTime: NOW, exitTime: 0 }, isBotSignal: true, chart });
    td.startChart(chart);
    td.show(chart, rows(NOW - 100 * H, 100, H).map((r) => parseRow(r, null)));
    const switching = td.setTf('15m');
    const paging = td.loadOlderHistory();
    assert.equal(held.length >= 1, true);
    held[0].r(reply(rows(NOW - 40 * 900e3, 41, 900e3)));
    await switching;
    for (const h of held.slice(1)) h.r(reply(rows(Number(h.q.endTime) - 999 * 900e3, 999, 900e3)));
    await quiet(() => paging);
    const c = td.candles();
    assert.equal(c, chart.candles);
    for (let i = 1; i < c.length; i++) assert.equal(c[i].time - c[i - 1].time, 900, `no hole at ${i}`);
  });

  await t.test('olderOnly keeps candles before the first shown, once each', () => {
    const c = (time) => ({ time });
    assert.deepEqual(olderOnly([c(1), c(2), c(2), c(5), c(6)], [c(5), c(6)]).map((x) => x.time), [1, 2]);
    assert.deepEqual(olderOnly([c(1)], []), []);
  });
});

test('live candle rule', async (t) => {
  const base = () => [
    { time: 36000, open: 10, high: 12, low: 9, close: 11, volume: 100, oi: 7 },
  ];
  const cases = [
    // [name, chart tf, streamed tf, update, expected action, expected last candle / length]
    ['same candle merges', '15m', null, { time: 36000, open: 1, high: 13, low: 8.5, close: 12, volume: 50 }, 'merge',
      { time: 36000, open: 10, high: 13, low: 8.5, close: 12, volume: 50, oi: 7 }, 1],
    ['volume 0 keeps the volume', '15m', null, { time: 36000, open: 1, high: 11, low: 10, close: 10.5, volume: 0 }, 'merge',
      { time: 36000, open: 10, high: 12, low: 9, close: 10.5, volume: 100, oi: 7 }, 1],
    ['10:05 on a 15m chart is another timeframe', '15m', null, { time: 36300, open: 1, high: 1, low: 1, close: 1 }, null, null, 1],
    ['10:15 on a 15m chart appends, oi repeated', '15m', null, { time: 36900, open: 11, high: 12, low: 10, close: 11.5 }, 'append',
      { time: 36900, open: 11, high: 12, low: 10, close: 11.5, volume: 0, oi: 7 }, 2],
    ['10:30 on a 15m chart that ends at 10:00 leaves a gap: nothing appended', '15m', null,
      { time: 37800, open: 11, high: 12, low: 10, close: 11.5 }, 'gap', null, 1],
    ['an hourly bar on a 2h chart is not a 2h candle', '2h', null, { time: 39600, open: 1, high: 1, low: 1, close: 1 }, null, null, 1],
    ['the streamed timeframe must be the chart\'s', '15m', '1h', { time: 36000, open: 1, high: 20, low: 1, close: 1 }, null, null, 1],
    ['an older candle changes nothing', '1m', null, { time: 35940, open: 1, high: 99, low: 1, close: 1 }, null, null, 1],
    ['weekly candles (not epoch aligned) append after a week', '1w', '1w', { time: 36000 + 604800, open: 1, high: 1, low: 1, close: 1 }, 'append', null, 2],
    ['a weekly update inside the week is dropped', '1w', '1w', { time: 36000 + 86400, open: 1, high: 1, low: 1, close: 1 }, null, null, 1],
    ['unreadable prices are dropped', '15m', null, { time: 36000, open: 'x', high: 1, low: 1, close: 1 }, null, null, 1],
  ];
  for (const [name, tf, src, upd, action, last, len] of cases) {
    const s = base();
    assert.equal(mergeRealtime(s, upd, tf, src), action, name);
    assert.equal(s.length, len, name);
    if (last) assert.deepEqual(s[s.length - 1], last, name);
    if (!action || action === 'gap') assert.deepEqual(s, base(), name + ' leaves the series');
  }

  await t.test('a live list is capped at 3,500 candles; without a cap nothing is dropped', () => {
    const series = (n) => Array.from({ length: n }, (_, i) => ({ time: i * 60, open: 1, high: 1, low: 1, close: 1, volume: 1, oi: 0 }));
    let s = series(3500);
    assert.equal(mergeRealtime(s, { time: 3500 * 60, open: 2, high: 2, low: 2, close: 2 }, '1m', '1m', CandleRules.LIVE_CAP), 'append');
    assert.equal(s.length, 3500);
    assert.equal(s[0].time, 60);
    assert.equal(s[3499].time, 3500 * 60);
    // Above the cap (a list paged back) the cut takes only candles left of
    // where the view may still reach (`keepFrom`), however many that leaves.
    s = series(5000);
    mergeRealtime(s, { time: 5000 * 60, open: 2, high: 2, low: 2, close: 2 }, '1m', '1m', 3500, 5000);
    assert.deepEqual([s.length, s[0].time], [3500, 1501 * 60], 'a view at the live edge: down to the cap in one cut');
    s = series(5000);
    mergeRealtime(s, { time: 5000 * 60, open: 2, high: 2, low: 2, close: 2 }, '1m', '1m', 3500, 200);
    assert.deepEqual([s.length, s[0].time], [4801, 200 * 60], 'a view paged back keeps what it shows');
    s = series(5000);
    mergeRealtime(s, { time: 5000 * 60, open: 2, high: 2, low: 2, close: 2 }, '1m', '1m', 3500, 0);
    assert.deepEqual([s.length, s[0].time], [5001, 0], 'a view at the oldest candle: nothing cut');
    s = series(5000);
    mergeRealtime(s, { time: 5000 * 60, open: 2, high: 2, low: 2, close: 2 }, '1m', '1m', 0);
    assert.deepEqual([s.length, s[0].time], [5001, 0]);
  });

  await t.test('the view applies the latest update once per frame, and none while paging', async () => {
    const frames = [];
    globalThis.requestAnimationFrame = (f) => { frames.push(f); return frames.length; };
    const series = [{ time: 3600, open: 1, high: 1, low: 1, close: 1, volume: 1, oi: 0 }];
    const calls = [];
    const chart = { isDestroyed: false, candles: [], setData(list) { this.candles = list; }, getVisibleRange: () => null };
    const td = subject({ chart, currentTrade: { pair: 'BTCUSDT' } }, streaming('1h'));
    td.startChart(chart); // a new chart starts at 1h
    td.show(chart, series);
    chart.updateLastCandle = (c) => calls.push(Object.assign({}, c));
    chart.setData = () => { throw new Error('no'); };
    td.updateRealtime({ symbol: 'BTCUSDT', time: 3600, open: 1, high: 2, low: 1, close: 2 });
    td.updateRealtime({ symbol: 'BTCUSDT', time: 3600, open: 1, high: 3, low: 1, close: 3 });
    td.updateRealtime({ symbol: 'ETHUSDT', time: 3600, open: 1, high: 9, low: 1, close: 9 });
    td.updateRealtime({ symbol: 'BTCUSDT', time: 5400, open: 1, high: 9, low: 1, close: 9 }); // not an hour
    assert.equal(frames.length, 1);
    frames.shift()();
    assert.deepEqual(calls.map((c) => c.close), [3], 'the latest candle of the chart\'s timeframe');

    // While a page of older candles loads, live candles wait.
    let release;
    exchange = { lowPaused: true, getJson: () => new Promise((r) => { release = r; }) };
    const paging = td.loadOlderHistory();
    assert.equal(td.loadingHistory(), true);
    td.updateRealtime({ symbol: 'BTCUSDT', time: 7200, open: 1, high: 1, low: 1, close: 1 });
    assert.equal(frames.length, 0);
    release([]);
    await paging;
    delete globalThis.requestAnimationFrame;
  });
});

test('a live chart paged back keeps what it paged in; paging goes on from the oldest kept', async () => {
  const frames = [];
  globalThis.requestAnimationFrame = (f) => { frames.push(f); return frames.length; };
  const log = fakeExchange({ fromMs: 0, toMs: NOW, lenSec: 3600 });
  const first = NOW / 1000 - 4999 * 3600;
  const list = Array.from({ length: 5000 }, (_, i) => ({ time: first + i * 3600, open: 1, high: 1, low: 1, close: 1, volume: 1, oi: 0 }));
  // The view shows bars 300 to 400 of 5,000: the user paged far back.
  const chart = {
    isDestroyed: false, candles: [],
    setData(l) { this.candles = l; },
    updateLastCandle() {},
    prependHistory(older) { this.candles = older.concat(this.candles); },
    clampOffset() {},
    getVisibleRange() { return { from: 300, to: 400, fromIndex: 300, toIndex: 400 }; },
  };
  const td = subject({ currentTrade: { pair: 'BTCUSDT', exchange: 'binance' }, isBotSignal: true, chart }, streaming('1h'));
  td.startChart(chart);
  td.show(chart, list);
  const shownFirst = list[300].time;
  td.updateRealtime({ symbol: 'BTCUSDT', time: NOW / 1000 + 3600, open: 2, high: 2, low: 2, close: 2 });
  frames.shift()();
  const c = td.candles();
  assert.equal(c[c.length - 1].time, NOW / 1000 + 3600, 'the live candle is in');
  assert.ok(c.some((k) => k.time === shownFirst), 'the first bar of the view is still there');
  assert.ok(c.length > 3500 && c.length < 5001, 'older candles left of the view may go: ' + c.length);
  assert.equal(td.oldestTime(), c[0].time * 1000, 'paging starts from the oldest candle kept');
  const keep = console.log; console.log = () => {};
  try { await td.loadOlderHistory(); } finally { console.log = keep; }
  const asked = log.filter((r) => r.path === '/fapi/v1/klines')[0];
  assert.equal(Number(asked.q.endTime), c[0].time * 1000, 'the next page ends where the kept candles begin');
  const all = chart.candles;
  assertSeries(all);
  for (let i = 1; i < all.length; i++) assert.equal(all[i].time - all[i - 1].time, 3600, 'no hole at ' + i);
  delete globalThis.requestAnimationFrame;
});

test('correlation pairs returns by time', async (t) => {
  const ser = (times, closes) => times.map((time, i) => ({ time, close: closes[i] }));
  await t.test('a symbol listed later pairs with BTC of the same times', () => {
    // BTC falls for the first days, then moves exactly with the coin.
    const btc = ser([1, 2, 3, 4, 5, 6, 7], [100, 90, 80, 70, 77, 70, 84]);
    const coin = ser([4, 5, 6, 7], [10, 11, 10, 12]);
    assert.ok(Math.abs(correlation(coin, btc) - 1) < 1e-12);
  });
  await t.test('a gap in one series skips that time in both', () => {
    const a = ser([1, 2, 3, 4, 5], [10, 11, 12, 11, 13]);
    const b = ser([1, 2, 4, 5], [20, 22, 22, 26]);
    // Common times 1, 2, 4, 5: returns (10→11, 11→11, 11→13) vs (20→22, 22→22, 22→26).
    assert.ok(Math.abs(correlation(a, b) - 1) < 1e-12);
  });
  await t.test('too little data, no variance, opposite moves', () => {
    assert.equal(correlation(ser([1], [1]), ser([1, 2], [1, 2])), null);
    assert.equal(correlation(ser([1, 2], [1, 2]), ser([3, 4], [1, 2])), null, 'no common times');
    assert.equal(correlation(ser([1, 2, 3], [1, 2, 3]), ser([1, 2, 3], [5, 5, 5])), 0);
    assert.ok(Math.abs(correlation(ser([1, 2, 3, 4], [10, 11, 10, 11]), ser([1, 2, 3, 4], [10, 9, 10, 9])) + 1) < 1e-9);
  });
});

test('pinned timeframes', () => {
  const store = (v) => v;
  assert.deepEqual(readPinned(store(null)), ['1m', '5m', '15m', '1h', '4h', '1d']);
  assert.deepEqual(readPinned(store('["4h","2h","4h","9x"]')), ['4h', '2h']);
  assert.deepEqual(readPinned(store('{bad')), ['1m', '5m', '15m', '1h', '4h', '1d']);
  assert.deepEqual(readPinned(store('{"a":1}')), ['1m', '5m', '15m', '1h', '4h', '1d']);
  assert.deepEqual(readPinned(store('[]')), []);
});

test('a journal trade opens with its whole span in view, with margin, on every timeframe', () => {
  const td = subject({ isBotSignal: false });
  const entry = NOW - 20 * D;
  const cases = [
    // [timeframe seconds, trade length ms, bar spacing afterwards unchanged?]
    [3600, 4 * D, false], // 96 bars at 8 px do not fit 592 px
    [900, 4 * D, false],
    [14400, 4 * D, true], // 24 bars fit as they are
    [3600, 2 * H, true],
    [86400, 30 * D, true],
  ];
  for (const [len, span, keeps] of cases) {
    const n = Math.ceil((40 * D) / (len * 1000));
    const start = (NOW - 40 * D) / 1000;
    const candles = Array.from({ length: n }, (_, i) => ({ time: start + i * len, open: 1, high: 2, low: 0.5, close: 1, volume: 1 }));
    const chart = model({ width: 800, height: 400, candles });
    td.focusOnTrade(chart, { entryTime: entry, exitTime: entry + span });
    const plotRight = (800 - 60) * (1 - 0.2); // 592
    const xe = chart.timeToX(entry / 1000), xx = chart.timeToX((entry + span) / 1000);
    const name = len + ' s bars, ' + span / H + ' h';
    assert.ok(xe >= 0.05 * plotRight, name + ': entry at ' + xe.toFixed(1));
    assert.ok(xx <= 0.95 * plotRight, name + ': exit at ' + xx.toFixed(1));
    assert.ok(Math.abs((xe + xx) / 2 - plotRight / 2) <= chart.viewport.barSpacing, name + ': centred');
    if (keeps) assert.equal(chart.viewport.barSpacing, 8, name + ': a span that fits keeps the zoom');
  }
});

test('a timeframe change fits the trade from the default spacing or the user\'s own zoom, not from the last fit', async () => {
  const chart = model({ width: 800, height: 400 });
  const entry = NOW - 20 * D;
  // room = (800 − 60) × 0.8 × 0.8 = 473.6 px for the trade's bars (its span / step + 1)
  const cases = [
    // [trade length, timeframe steps in turn (s), bar spacing after each]
    [5 * H, [[3600, 8], [60, 473.6 / 301], [3600, 8], [900, 8]]],
    [96 * H, [[3600, 473.6 / 97], [300, 1], [3600, 473.6 / 97], [14400, 8]]],
  ];
  for (const [span, steps] of cases) {
    const trade = { pair: 'BTCUSDT', exchange: 'binance', entryTime: entry, exitTime: entry + span };
    const td = subject({ currentTrade: trade, isBotSignal: false, chart });
    td.startChart(chart);
    chart.viewport.barSpacing = 8;
    for (const [len, want] of steps) {
      fakeExchange({ fromMs: NOW - 60 * D, toMs: NOW, lenSec: len });
      await td.setTf(TF.list.find((tf) => TF.seconds(tf) === len));
      assert.ok(Math.abs(chart.viewport.barSpacing - want) < 1e-9, `${span / H} h trade on ${len} s bars: ${chart.viewport.barSpacing} px, not ${want}`);
    }
  }
  // The user's own zoom after a fit is where the next timeframe starts from.
  const trade = { pair: 'BTCUSDT', exchange: 'binance', entryTime: entry, exitTime: entry + 5 * H };
  const td = subject({ currentTrade: trade, isBotSignal: false, chart });
  td.startChart(chart);
  chart.viewport.barSpacing = 8;
  fakeExchange({ fromMs: NOW - 60 * D, toMs: NOW, lenSec: 60 });
  await td.setTf('1m');
  chart.viewport.barSpacing = 1.2; // zoomed out by the user
  fakeExchange({ fromMs: NOW - 60 * D, toMs: NOW, lenSec: 3600 });
  await td.setTf('1h');
  assert.equal(chart.viewport.barSpacing, 1.2);
  chart.viewport.barSpacing = 20; // and in again
  fakeExchange({ fromMs: NOW - 60 * D, toMs: NOW, lenSec: 14400 });
  await td.setTf('4h');
  assert.equal(chart.viewport.barSpacing, 20, 'three bars fit at 20 px');
  fakeExchange({ fromMs: NOW - 60 * D, toMs: NOW, lenSec: 60 });
  await td.setTf('1m');
  fakeExchange({ fromMs: NOW - 60 * D, toMs: NOW, lenSec: 3600 });
  await td.setTf('1h');
  assert.equal(chart.viewport.barSpacing, 20, 'six bars fit at 20 px');
});

test('back from a hidden window the live chart loads what it missed before it takes live candles', async () => {
  const frames = [];
  globalThis.requestAnimationFrame = (f) => { frames.push(f); return frames.length; };
  // The chart was loaded 10 hours ago; the exchange has gone on since.
  const log = fakeExchange({ fromMs: NOW - 100 * H, toMs: NOW, lenSec: 3600 });
  const shown = [];
  for (let k = 0; k < 20; k++) shown.push({ time: (NOW - (29 - k) * H) / 1000, open: 1, high: 1, low: 1, close: 1, volume: 0, oi: 0 });
  const updated = [];
  const chart = {
    isDestroyed: false, candles: [], offset: 7,
    setData(l) { this.candles = l; this.offset = 0; },
    updateLastCandle(c) { updated.push(c.time); },
    getVisibleRange() { return { fromIndex: 0, toIndex: 19 }; },
  };
  const td = subject({ currentTrade: { pair: 'BTCUSDT', exchange: 'binance', entryTime: NOW - 10 * H, exitTime: 0 }, isBotSignal: true, chart }, streaming('1h'));
  td.startChart(chart);
  td.show(chart, shown);
  chart.offset = 7;
  const catching = td.catchUp();
  td.updateRealtime({ symbol: 'BTCUSDT', time: NOW / 1000, open: 5, high: 5, low: 5, close: 5 });
  assert.equal(frames.length, 0, 'no live candle while the missed ones load');
  await catching;
  const asked = log.filter((r) => r.path === '/fapi/v1/klines')[0];
  assert.equal(Number(asked.q.startTime), (NOW - 10 * H), 'from the last candle on');
  const c = td.candles();
  assert.equal(c.length, 30);
  assert.equal(c[c.length - 1].time, NOW / 1000);
  for (let i = 1; i < c.length; i++) assert.equal(c[i].time - c[i - 1].time, 3600, 'no hole at ' + i);
  assert.equal(chart.candles, c, 'the engine keeps the shared series');
  assert.deepEqual(updated, [NOW / 1000]);
  assert.equal(chart.offset, 7, 'the view stays where the user left it');
  // Live candles come again.
  td.updateRealtime({ symbol: 'BTCUSDT', time: NOW / 1000, open: 5, high: 5, low: 5, close: 5 });
  assert.equal(frames.length, 1);

  // Away longer than one load reaches: the series is loaded again, without a hole.
  const old = [{ time: (NOW - 3000 * H) / 1000, open: 1, high: 1, low: 1, close: 1, volume: 0, oi: 0 }];
  fakeExchange({ fromMs: NOW - 3000 * H, toMs: NOW, lenSec: 3600 });
  const td2 = subject({ currentTrade: { pair: 'BTCUSDT', exchange: 'bybit', entryTime: NOW - 10 * H, exitTime: 0 }, isBotSignal: true, chart }, streaming('1h'));
  td2.startChart(chart);
  td2.show(chart, old);
  await td2.catchUp();
  const c2 = td2.candles();
  assert.equal(c2[c2.length - 1].time, NOW / 1000);
  for (let i = 1; i < c2.length; i++) assert.equal(c2[i].time - c2[i - 1].time, 3600, 'no hole at ' + i);
  delete globalThis.requestAnimationFrame;
});

test('the live metrics card writes price, high and low as the chart does', async (t) => {
  const saved = { document: globalThis.document, fetch: globalThis.fetch, warn: console.warn };
  t.after(() => { globalThis.document = saved.document; globalThis.fetch = saved.fetch; console.warn = saved.warn; });
  console.warn = () => {};
  const cells = {};
  globalThis.document = {
    getElementById: (id) => cells[id] || (cells[id] = { textContent: '', style: {}, classList: { add() {}, remove() {} } }),
  };
  // symbol's last price, 24 h high and low → the three texts
  const cases = [
    [['1.234e-7', '1.3e-7', '1.1e-7'], ['0.0000001234', '0.0000001300', '0.0000001100']],
    [['0.00001238', '0.0000131', '0.0000119'], ['0.00001238', '0.00001310', '0.00001190']],
    [['0.0001262', '0.00013', '0.00012'], ['0.0001262', '0.0001300', '0.0001200']],
    [['2.5', '2.75', '2.25'], ['2.5000', '2.7500', '2.2500']],
    [['65000.5', '66000', '64000'], ['65000.50', '66000.00', '64000.00']],
  ];
  for (const [[price, high, low], want] of cases) {
    globalThis.fetch = async (url) => {
      const path = new URL(url).pathname;
      const body = path === '/fapi/v1/ticker/24hr' ? { symbol: 'XUSDT', lastPrice: price, highPrice: high, lowPrice: low, quoteVolume: '1' }
        : path === '/fapi/v1/klines' ? [] : { code: -1, msg: 'no route' };
      return { json: async () => body };
    };
    const td = subject({ currentTrade: { pair: 'XUSDT', exchange: 'binance' }, isBotSignal: true });
    await td.metrics.renderLiveMetrics(1);
    assert.deepEqual(['td-info-price', 'td-info-high', 'td-info-low'].map((id) => cells[id].textContent), want, price);
  }
});

test('a chart of one candle counts down with its own timeframe\'s step', async () => {
  let clock = 0;
  const chart = model({ width: 800, height: 400, now: () => clock });
  const td = subject({ currentTrade: { pair: 'BTCUSDT', exchange: 'binance', entryTime: NOW - H, exitTime: NOW + H }, isBotSignal: false, chart });
  td.startChart(chart);
  for (const [tf, len] of [['1h', 3600], ['4h', 14400], ['1d', 86400], ['5m', 300], ['1m', 60]]) {
    // The exchange has one candle of the timeframe, opened two minutes before now (30 s for 1m).
    const open = Math.floor(NOW / (len * 1000)) * len * 1000;
    const age = len === 60 ? 30000 : 120000;
    fakeExchange({ fromMs: open, toMs: open, lenSec: len });
    clock = open + age;
    await td.setTf(tf);
    assert.equal(chart.candles.length, 1, tf);
    assert.equal(chart.countdownMs(), len * 1000 - age, tf + ': the time left of its one candle');
  }
});

test('how a chart follows the market: the stream, built from it, or its own poll', () => {
  const stream = (tf, coins = ['ETHUSDT', 'BTCUSDT'], exchange = 'binance') => ({ tf, coins, exchange });
  const cases = [
    // chart tf, symbol, exchange, stream, expected
    ['1h', 'ETHUSDT', 'binance', stream('1h'), 'stream'],
    ['2h', 'ETHUSDT', 'binance', stream('1h'), 'build'],
    ['4h', 'ETH-USDT', 'binance', stream('1h'), 'build'],
    ['1d', 'ETHUSDT', 'binance', stream('1h'), 'build'],
    ['3d', 'ETHUSDT', 'binance', stream('1h'), 'build'],
    ['1w', 'ETHUSDT', 'binance', stream('1h'), 'build'],
    ['1M', 'ETHUSDT', 'binance', stream('1h'), 'build'],
    ['15m', 'ETHUSDT', 'binance', stream('1h'), 'poll'],
    ['1h', 'SOLUSDT', 'binance', stream('1h'), 'poll'], // not followed by the back-end
    ['1h', 'ETHUSDT', 'bybit', stream('1h'), 'poll'], // the stream is another exchange's
    ['1h', 'ETHUSDT', undefined, stream('1h'), 'stream'], // a subject without an exchange is Binance's
    ['1h', 'SOLUSDT', 'binance', stream('1h', null), 'stream'], // no list known yet
    ['1h', 'ETHUSDT', 'binance', stream('1m'), 'build'],
    ['1d', 'ETHUSDT', 'binance', stream('1m'), 'poll'], // 1440 minutes: more than one load
    ['6h', 'ETHUSDT', 'binance', stream('4h'), 'poll'], // not on the 4h grid
    ['1M', 'ETHUSDT', 'binance', stream('1w'), 'poll'], // months do not begin on Mondays
    ['1w', 'ETHUSDT', 'binance', stream('1d'), 'build'],
    ['1h', 'ETHUSDT', 'binance', null, 'poll'],
  ];
  for (const [tf, symbol, exchange, s, want] of cases) {
    assert.equal(LiveFollow.sourceOf(tf, symbol, exchange, s), want, `${tf} ${symbol} ${exchange} on ${s && s.tf}`);
  }
});

test('a chart built from the stream: a coarse candle is its stream candles, each counted once', async () => {
  const c = (time, open, high, low, close, volume) => ({ time, open, high, low, close, volume });
  const day = 20000 * 86400;
  // The 4h chart's last candle opened at 08:00; the stream's hours inside it load as 08:00 and 09:00.
  const series = [c(day + 4 * 3600, 1, 2, 1, 2, 50, 0), Object.assign(c(day + 8 * 3600, 10, 12, 9, 11, 300), { oi: 7 })];
  const loads = [];
  const changed = [];
  const follower = LiveFollow.createFollower({
    stream: streaming('1h', ['ETHUSDT']),
    tf: () => '4h', series: () => series, symbol: () => 'ETHUSDT', exchange: () => 'binance', busy: () => false,
    load: async (tf, fromMs) => { loads.push([tf, fromMs]); return { candles: [c(day + 8 * 3600, 10, 12, 9, 10.5, 100), c(day + 9 * 3600, 10.5, 11, 10, 11, 200)] }; },
    changed: (a) => changed.push(a), gap: () => changed.push('gap'), cap: () => 0, keepFrom: () => undefined,
  });
  const hour = (h, high, low, close, volume) => ({ symbol: 'ETHUSDT', time: day + h * 3600, open: 10.5, high, low, close, volume });
  follower.stream(hour(9, 11.5, 10, 11.2, 230)); // the running 09:00 hour: its stream candles load first
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(loads, [['1h', (day + 8 * 3600) * 1000]]);
  assert.deepEqual(series[1], { time: day + 8 * 3600, open: 10, high: 12, low: 9, close: 11.2, volume: 330, oi: 7 });
  follower.stream(hour(9, 13, 10, 12.5, 260)); // the same hour again: its volume replaces, never adds
  assert.equal(series[1].volume, 360);
  assert.equal(series[1].high, 13);
  follower.stream(Object.assign(hour(10, 12.6, 12, 12.4, 40), { open: 12.5 })); // the next hour: summed once
  assert.deepEqual([series[1].close, series[1].volume, series.length], [12.4, 400, 2]);
  follower.stream(Object.assign(hour(12, 12.5, 12.3, 12.4, 5), { open: 12.4 })); // 12:00 opens the next 4h candle
  assert.deepEqual(series[2], { time: day + 12 * 3600, open: 12.4, high: 12.5, low: 12.3, close: 12.4, volume: 5, oi: 7 });
  follower.stream(Object.assign(hour(14, 12.5, 12.3, 12.4, 5), { open: 12.4 })); // 13:00 never came: loaded again
  await new Promise((r) => setImmediate(r));
  assert.equal(loads.length, 2);
  follower.stream(hour(17, 1, 1, 1, 1)); // a 4h candle skipped: the gap is loaded
  assert.deepEqual(changed.slice(-1), ['gap']);
});

test('a polled chart takes the exchange\'s figures for its last candle and appends the next', () => {
  const { foldPolled } = LiveFollow;
  const c = (time, close, volume) => ({ time, open: 1, high: 2, low: 0.5, close, volume });
  const series = [c(60, 1, 5), Object.assign(c(120, 1.5, 6), { oi: 9 })];
  assert.equal(foldPolled(series, [c(120, 1.5, 6)]), null, 'nothing new');
  assert.equal(foldPolled(series, [c(60, 1, 5), c(120, 1.7, 8), c(180, 1.8, 1)]), 'append');
  assert.deepEqual(series.slice(1), [{ time: 120, open: 1, high: 2, low: 0.5, close: 1.7, volume: 8, oi: 9 },
    { time: 180, open: 1, high: 2, low: 0.5, close: 1.8, volume: 1, oi: 9 }]);
  assert.equal(foldPolled(series, [c(300, 2, 1)]), 'gap', 'a reply that starts after the last candle leaves a hole');
});

test('candle calendar: months from their first day, weeks from Monday, three days on the epoch grid', () => {
  const s = (y, m, d, h = 0) => Date.UTC(y, m - 1, d, h) / 1000;
  const cases = [
    ['1M', s(2027, 2, 14, 12), s(2027, 2, 1), s(2027, 3, 1)],
    ['1M', s(2026, 12, 31, 23), s(2026, 12, 1), s(2027, 1, 1)],
    ['1M', s(2028, 2, 29), s(2028, 2, 1), s(2028, 3, 1)],
    ['1w', s(2026, 12, 17, 8), s(2026, 12, 14), s(2026, 12, 21)], // a Thursday in the week of Monday 14th
    ['1w', s(2026, 12, 14), s(2026, 12, 14), s(2026, 12, 21)],
    ['3d', s(2026, 12, 17, 8), Math.floor(s(2026, 12, 17, 8) / 259200) * 259200, Math.floor(s(2026, 12, 17, 8) / 259200) * 259200 + 259200],
    ['4h', s(2026, 12, 17, 9), s(2026, 12, 17, 8), s(2026, 12, 17, 12)],
  ];
  for (const [tf, t, open, next] of cases) {
    assert.deepEqual([TF.openOf(tf, t), TF.nextOpen(tf, t)], [open, next], `${tf} ${new Date(t * 1000).toISOString()}`);
  }
});

test('a monthly chart counts down to the next month\'s first day', () => {
  let clock = 0;
  const chart = model({ width: 800, height: 400, now: () => clock });
  const feb = Date.UTC(2027, 1, 1) / 1000;
  chart.barStep = TF.seconds('1M');
  chart.setData([{ time: Date.UTC(2027, 0, 1) / 1000, open: 1, high: 1, low: 1, close: 1, volume: 1 },
    { time: feb, open: 1, high: 1, low: 1, close: 1, volume: 1 }]);
  clock = Date.UTC(2027, 1, 16);
  assert.equal(chart.countdownMs(), 13 * D, '13 days to 1 March, not 30 days after 1 February');
});

test('Bybit has no three-day candles: they are built from its daily ones on the three-day grid', async () => {
  const day = 86400;
  const grid = Math.floor(NOW / 1000 / (3 * day)) * 3 * day;
  fakeExchange({ fromMs: (grid - 9 * day) * 1000, toMs: NOW, lenSec: day });
  const td = subject({ currentTrade: { pair: 'BTCUSDT', exchange: 'bybit' }, isBotSignal: true });
  const daily = await td.fetchCandles('BTCUSDT', '1d', NOW, 0, { now: NOW, exchange: 'bybit', live: true });
  const three = await td.fetchCandles('BTCUSDT', '3d', NOW, 0, { now: NOW, exchange: 'bybit', live: true });
  // By hand: the daily candles grouped by their three-day open.
  const want = [];
  for (const k of daily) {
    const open = Math.floor(k.time / (3 * day)) * 3 * day;
    const w = want.at(-1);
    if (!w || w.time !== open) want.push({ time: open, open: k.open, high: k.high, low: k.low, close: k.close, volume: k.volume, oi: 0 });
    else { w.high = Math.max(w.high, k.high); w.low = Math.min(w.low, k.low); w.close = k.close; w.volume += k.volume; }
  }
  assert.deepEqual(three, want);
  assert.ok(three.length >= 4 && three.every((k) => k.time % (3 * day) === 0));
});
