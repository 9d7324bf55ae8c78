// Trade view marks and tools without a page: mark alignment, the fills a
// trade is shown with, the imminent-funding rule, the session capsule, the
// picture's file name, the grid's choice and shape, and one painting of the
// marks per frame.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createOverlays, rules as overlayRules } from '../../src/trade-view/overlays.js';
import { createFundingLine, rules as fundingRules } from '../../src/trade-view/funding-line.js';
import { rules as toolRules } from '../../src/trade-view/chart-tools.js';
import { rules as gridRules } from '../../src/trade-view/grid.js';
import { createCandleLoader } from '../../src/trade-view/candle-loader.js';
import { engine, wicks, recordingContext } from './chart-fixtures.js';

const { alignTime, tradeFills, fillMarks, fundingMarks } = overlayRules;
const { upcomingFunding } = fundingRules;
const { sessionState, screenshotName } = toolRules;

test('marks align to the candle of the chart timeframe', () => {
  const t = Date.UTC(2026, 2, 3, 10, 37, 12);
  const at = (h, m) => Date.UTC(2026, 2, 3, h, m) / 1000;
  const cases = [
    [t, '15m', at(10, 30)], [t, '1h', at(10, 0)], [t / 1000, '1h', at(10, 0)], [t, '1m', at(10, 37)],
    [t, '5m', at(10, 35)], [t, '4h', at(8, 0)], [t, '1d', at(0, 0)], [t, '30m', at(10, 30)],
    [t, '2h', at(10, 0)], [t + 999, '1m', at(10, 37)], ['x', '1h', NaN],
  ];
  for (const [time, tf, want] of cases) {
    const got = alignTime(time, tf);
    if (Number.isNaN(want)) assert.ok(Number.isNaN(got)); else assert.equal(got, want, `${time} ${tf}`);
  }
  // Milliseconds and seconds of the same moment land on the same candle.
  assert.equal(alignTime(t, '15m'), alignTime(Math.floor(t / 1000), '15m'));
});

test('marks stand on the calendar candles of weeks and months, and on the candles an exchange serves', () => {
  // Tuesday 3 March 2026, 10:37:12 UTC: its week opened on Monday 2 March, its month on 1 March.
  const t = Date.UTC(2026, 2, 3, 10, 37, 12);
  const cases = [
    ['1w', Date.UTC(2026, 2, 2) / 1000],
    ['1M', Date.UTC(2026, 2, 1) / 1000],
    // A Monday itself and a Sunday night belong to the week that opened on that Monday.
    ['1w', Date.UTC(2026, 2, 2) / 1000, Date.UTC(2026, 2, 2, 0, 0, 0)],
    ['1w', Date.UTC(2026, 2, 2) / 1000, Date.UTC(2026, 2, 8, 23, 59, 59)],
    ['1M', Date.UTC(2026, 1, 1) / 1000, Date.UTC(2026, 1, 28, 23, 0)],
    ['1M', Date.UTC(2024, 1, 1) / 1000, Date.UTC(2024, 1, 29, 12, 0)],
  ];
  for (const [tf, want, at] of cases) assert.equal(alignTime(at === undefined ? t : at, tf), want, `${tf} ${new Date(at || t).toISOString()}`);

});

// A Bybit trade on "3d": Bybit serves daily candles, which the loader
// builds into the three-day candles the chart draws. Each fill mark, read
// off the canvas (its triangle's apex), stands on the wick of the candle
// that holds the fill's time.
test('a Bybit trade on 3d: every fill mark stands on the three-day candle drawn that holds it', async () => {
  const DAY = 86400000;
  const from = Date.UTC(2025, 9, 1), to = Date.UTC(2026, 2, 20);
  const rows = [];
  for (let t = from, i = 0; t < to; t += DAY, i++) {
    const o = 100 + 10 * Math.sin(i / 5);
    rows.push([String(t), String(o), String(o + 3), String(o - 3), String(o + Math.cos(i)), '10', '1000']);
  }
  const net = {
    lowPaused: () => false,
    getJson: async (url) => {
      const q = Object.fromEntries(new URL(url).searchParams);
      assert.equal(q.interval, 'D', 'Bybit is asked for its daily candles');
      const start = Number(q.start || 0), end = Number(q.end || to), limit = Number(q.limit);
      const inRange = rows.filter((r) => Number(r[0]) >= start && Number(r[0]) <= end).slice(-limit);
      return { retCode: 0, retMsg: 'OK', result: { list: inRange.reverse() } };
    },
  };
  globalThis.PellomarShell = { settings: { bybit_rest: 'http://127.0.0.1:2' } };
  const entry = Date.UTC(2026, 0, 5, 7), exit = Date.UTC(2026, 1, 14, 19);
  const candles = await createCandleLoader(net).fetchCandles('XUSDT', '3d', entry, exit, { exchange: 'bybit', now: to });
  assert.ok(candles.length > 40, `${candles.length} candles`);
  // 40 fills, 1 day 1 hour apart: on every hour and every day of a three-day candle.
  const fills = Array.from({ length: 40 }, (_, k) => ({ time: entry + k * (DAY + 3600000), price: 100, side: k % 2 ? 'Sell' : 'Buy' }));
  const { e, main } = engine({ width: 1600, height: 500, candles });
  e.barStep = 3 * 86400;
  e.viewport.barSpacing = 12;
  e.scrollToTime(Math.floor((entry + exit) / 2000));
  e.render();
  const bars = wicks(main, [e.theme.upColor, e.theme.downColor]);
  const marks = createOverlays({
    td: { currentTf: '3d', isBotSignal: false, chart: e, currentTrade: { id: 'b', exchange: 'bybit', fills, fundingEvents: [] } },
    gen: () => 1,
    parts: {},
  });
  marks.prepare();
  const ctx = recordingContext();
  marks.drawFills(ctx, { width: e.width, height: e.height });
  // A mark's apex: the first point of its triangle, 8 px above or below its price.
  const apexes = ctx.calls.filter((c) => c.op === 'moveTo').map((c) => c.args[0]);
  assert.equal(apexes.length, fills.length);
  // The wick under each apex names a candle (the drawn wicks are the bars in view, oldest first).
  const firstShown = candles.findIndex((c) => Math.round(e.indexToX(candles.indexOf(c))) === bars[0].x);
  const off = [];
  apexes.forEach((x, k) => {
    const w = bars.findIndex((b) => Math.abs(b.x - x) <= 0.5);
    const c = w < 0 ? null : candles[firstShown + w];
    const t = fills[k].time / 1000;
    if (!c || !(c.time <= t && t < c.time + 3 * 86400)) off.push(`${new Date(fills[k].time).toISOString()} at x ${x}` + (c ? ` on the candle of ${new Date(c.time * 1000).toISOString()}` : ', between candles'));
  });
  assert.deepEqual(off, []);
});

test('fills of a trade', async (t) => {
  const trade = { id: 'a', side: 'Short', entryTime: 1000000, exitTime: 2000000, entryPrice: 50, exitPrice: 40, volume: 1000, commission: 1.25 };
  await t.test('own fills first, then stored ones, then made from entry and exit', () => {
    const own = [{ time: 5, side: 'Buy', price: 1 }];
    const stored = [{ time: 6, side: 'SELL', price: 2 }];
    assert.equal(tradeFills(Object.assign({}, trade, { fills: own }), stored), own);
    assert.equal(tradeFills(Object.assign({}, trade, { fills: [] }), stored), stored);
    assert.deepEqual(tradeFills(trade, []), [
      { time: 1000000, side: 'SELL', price: 50, qty: 20, usdValue: 1000, commission: 0, isEntry: true },
      { time: 2000000, side: 'BUY', price: 40, qty: 25, usdValue: 1000, commission: 1.25, isEntry: false },
    ]);
    assert.deepEqual(tradeFills(Object.assign({}, trade, { exitTime: 0 }), []).map((f) => f.isEntry), [true]);
    assert.deepEqual(tradeFills(null, []), []);
  });
  await t.test('marks need a time and a price above 0; funding amounts default to 0', () => {
    const T = Date.UTC(2026, 0, 1) / 1000; // whole hours
    const fills = [{ time: (T + 5) * 1000, price: 2, side: 'buy' }, { time: 0, price: 2 }, { time: T + 3600, price: 0 }, { time: T + 3700, price: '3', side: 'Sell' }];
    assert.deepEqual(fillMarks(fills, '1h'), [{ time: T, price: 2, side: 'BUY' }, { time: T + 3600, price: 3, side: 'SELL' }]);
    assert.deepEqual(fundingMarks([{ time: (T + 28800) * 1000, amount: -0.5 }, { amount: 3 }, { time: T + 30000 }], '1h'),
      [{ time: T + 28800, amount: -0.5 }, { time: T + 28800, amount: 0 }]);
  });
});

test('imminent funding', () => {
  const now = Date.UTC(2026, 0, 6, 7, 46);
  const next = now + 14 * 60000;
  const line = upcomingFunding(100, 0.006, next, 0.005, now);
  assert.equal(line.color, '#ef4444');
  assert.ok(Math.abs(line.price - 100.6) < 1e-9);
  assert.equal(upcomingFunding(100, 0.004, next, 0.005, now), null, 'below the threshold');
  assert.equal(upcomingFunding(100, -0.006, next, 0.005, now).color, '#22c55e');
  assert.equal(upcomingFunding(100, 0.006, now + 16 * 60000, 0.005, now), null, 'more than 15 minutes ahead');
  assert.equal(upcomingFunding(100, 0.006, now - 1, 0.005, now), null, 'already past');
  assert.equal(upcomingFunding(0, 0.006, next, 0.005, now), null);
});

test('session capsule', () => {
  const tue = (h, m, s = 0) => Date.UTC(2026, 11, 15, h, m, s); // a Tuesday
  const cases = [
    [tue(7, 5), 'ОТКРЫТИЕ! 🇪🇺 Европа 🚀', true],
    [tue(8, 0), '🇪🇺 Европа | 8ч 0м', false],
    [tue(7, 15, 1), '🇪🇺 Европа | 8ч 44м', false],
    [tue(12, 59), '🇪🇺 Европа | 3ч 1м', false],
    [tue(13, 0), 'ОТКРЫТИЕ! 🇺🇸 Америка 🚀', true],
    [tue(21, 0), '💤 Биржи закрыты', false],
    [tue(3, 0), '🇨🇳 Азия | 5ч 0м', false],
    [Date.UTC(2026, 11, 19, 10, 0), '💤 Выходной (Фонд. рынки закрыты)', false],
    [Date.UTC(2026, 11, 20, 10, 0), '💤 Выходной (Фонд. рынки закрыты)', false],
  ];
  for (const [now, text, alert] of cases) {
    const s = sessionState(now);
    assert.equal(s.text, text, new Date(now).toISOString());
    assert.equal(s.alert, alert, new Date(now).toISOString());
  }
  assert.equal(sessionState(Date.UTC(2026, 11, 19, 10, 0)).fill, 0);
  assert.equal(sessionState(tue(11, 30)).fill, 50);
});

test('chart picture file name is a plain file name', () => {
  const cases = [
    ['BTCUSDT', 'pellomar_BTCUSDT_1700000000000.png'],
    ['BTC/USDT', 'pellomar_BTCUSDT_1700000000000.png'],
    ['../../.bashrc', 'pellomar_bashrc_1700000000000.png'],
    ['a\\b:c*?"<>|\n', 'pellomar_abc_1700000000000.png'],
    ['', 'pellomar_chart_1700000000000.png'],
    [undefined, 'pellomar_chart_1700000000000.png'],
    ['X'.repeat(300), 'pellomar_' + 'X'.repeat(40) + '_1700000000000.png'],
  ];
  for (const [pair, name] of cases) assert.equal(screenshotName(pair, 1700000000000), name, String(pair));
});

test('multi-chart choice and shape', () => {
  const { readMultiTfs, gridShape } = gridRules;
  const store = (v) => v;
  assert.deepEqual(readMultiTfs(store(null)), ['1m', '5m', '15m', '1h'], 'the default in menu order');
  assert.deepEqual(readMultiTfs(store('["1d","1m","2h","30m","4h","5m"]')), ['1m', '5m', '30m', '4h']);
  assert.deepEqual(readMultiTfs(store('nope')), ['1m', '5m', '15m', '1h']);
  assert.deepEqual([1, 2, 3, 4].map(gridShape), [{ cols: 1, rows: 1 }, { cols: 2, rows: 1 }, { cols: 2, rows: 2 }, { cols: 2, rows: 2 }]);
});

test('fills and funding marks are painted once per frame', () => {
  const calls = [];
  const ctx = new Proxy({}, {
    get: (o, k) => (k in o ? o[k] : (...a) => calls.push(String(k))),
    set: (o, k, v) => { o[k] = v; return true; },
  });
  const chart = { timeToX: () => 50, barTimeToX: () => 50, priceToY: () => 50, isDestroyed: false };
  const T = 1700000000 - (1700000000 % 3600);
  const td = {
    chart, currentTf: '1h', candlesData: [], isBotSignal: false,
    currentTrade: { id: 'x', fills: [{ time: T, price: 1, side: 'BUY' }], fundingEvents: [{ time: T, amount: 1 }] },
  };
  const view = { td, gen: () => 1, parts: { positionCalc: { draw() {} } } };
  // The drawing tools paint the marks from their own redraw, inside the hook.
  const draw = { chart, redraw(c, r) { marks.drawFills(c, r); marks.drawFunding(c, r); } };
  const marks = createOverlays(view, () => draw);
  view.parts.fundingLine = createFundingLine(view);
  marks.prepare();
  marks.paintOverlay(ctx, { width: 200, height: 200 });
  assert.equal(calls.filter((c) => c === 'fillText').length, 1, 'one funding letter');
  assert.equal(calls.filter((c) => c === 'closePath').length, 1, 'one fill triangle');
  // Outside a frame (the tools repainting after a change) the marks paint again.
  calls.length = 0;
  marks.drawFills(ctx, { width: 200, height: 200 });
  assert.equal(calls.filter((c) => c === 'closePath').length, 1);
});

test('the funding countdown ticks once a second without live candles and leaves when its funding passes', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: Date.UTC(2026, 11, 16, 7, 49, 49, 500) });
  const next = Date.UTC(2026, 11, 16, 8, 0, 0); // 00:10:10.5 ahead
  const paints = { all: 0, overlay: 0 };
  const chart = {
    isDestroyed: false, timeToX: () => 100, priceToY: () => 50,
    requestPaint() { paints.all++; }, requestOverlayPaint() { paints.overlay++; },
  };
  const T = 1700000000 - (1700000000 % 3600);
  let refreshed = 0;
  let nextFunding = next;
  const metrics = {
    fundingRate: () => 0.0075, nextFundingTime: () => nextFunding, fundingThreshold: () => 0.005,
    refreshFunding() { refreshed++; nextFunding = next + 8 * 3600e3; return Promise.resolve(true); },
  };
  const td = { chart, currentTf: '4h', isBotSignal: true, currentTrade: { pair: 'BTCUSDT' }, candlesData: [{ time: T, open: 1, high: 1, low: 1, close: 100 }] };
  const line = createFundingLine({ td, gen: () => 1, parts: { metrics } });
  const texts = () => {
    const out = [];
    const ctx = new Proxy({}, { get: (o, k) => (k in o ? o[k] : k === 'fillText' ? (s) => out.push(s) : () => {}), set: (o, k, v) => { o[k] = v; return true; } });
    line.draw(ctx, { width: 800, height: 400 });
    return out;
  };
  line.update(100);
  assert.deepEqual(texts(), ['Ф: 0.750%', '00:10:10']);
  t.mock.timers.tick(501);
  assert.deepEqual(texts(), ['Ф: 0.750%', '00:10:09'], 'the next second');
  const before = paints.overlay;
  for (let i = 0; i < 3; i++) t.mock.timers.tick(1000);
  assert.equal(paints.overlay - before, 3, 'one overlay repaint a second');
  assert.deepEqual(texts(), ['Ф: 0.750%', '00:10:06']);
  // No candle of this timeframe comes; the funding passes all the same.
  for (let i = 0; i < 607; i++) t.mock.timers.tick(1000);
  assert.deepEqual(texts(), [], 'no line and no rate once the funding has passed');
  assert.equal(line.upcoming(), null);
  assert.equal(refreshed, 1, 'the next funding is loaded');
});

test('a funding refresh that answers the passed time or fails is tried again, less often each time, until a future funding comes', async (t) => {
  const start = Date.UTC(2026, 11, 16, 7, 59, 58, 0);
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: start });
  const settle = () => new Promise((r) => setImmediate(r));
  const passed = Date.UTC(2026, 11, 16, 8, 0, 0);
  const chart = { isDestroyed: false, timeToX: () => 100, priceToY: () => 50, requestPaint() {}, requestOverlayPaint() {} };
  let nextFunding = passed;
  const asked = [];
  // What the exchange answers to each refresh: the passed time, a failure, the passed time, then the next funding.
  const answers = ['stale', 'fail', 'stale', 'next'];
  const metrics = {
    fundingRate: () => 0.0075, nextFundingTime: () => nextFunding, fundingThreshold: () => 0.005,
    refreshFunding() {
      asked.push(Date.now() - passed);
      const a = answers.shift();
      if (a === 'next') nextFunding = passed + 8 * 3600e3;
      return Promise.resolve(a !== 'fail');
    },
  };
  const td = { chart, currentTf: '1h', isBotSignal: true, currentTrade: { pair: 'BTCUSDT' }, candlesData: [{ time: 1700000000, open: 1, high: 1, low: 1, close: 100 }] };
  const line = createFundingLine({ td, gen: () => 1, parts: { metrics } });
  line.update(100);
  // Second by second past the funding, letting each refresh's answer come in.
  for (let s = 0; s < 40; s++) {
    t.mock.timers.tick(1000);
    await settle();
  }
  // The first at the passed time (2 s after the start), then 3, 6 and 12 s later.
  assert.deepEqual(asked.map((ms) => Math.round(ms / 1000)), [0, 3, 9, 21], 'refreshes at these seconds after the funding');
  assert.equal(nextFunding, passed + 8 * 3600e3);
  for (let s = 0; s < 120; s++) t.mock.timers.tick(1000);
  await settle();
  assert.equal(asked.length, 4, 'none after a future funding came');
});
