// Indicator values on short hand-computed series, and the chart's handling
// of active indicators. The local time zone is fixed here so that the VWAP
// day boundary is not UTC midnight.
process.env.TZ = 'Asia/Bangkok';

import test from 'node:test';
import assert from 'node:assert/strict';
import { Painter, ChartIndicators, series, fromCloses, model, engine, wicks, strokes, recordingContext } from './chart-fixtures.js';

const C = ChartIndicators.compute;
const near = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps, `${a} != ${b}`);
const values = (pts, key = 'value') => pts.map((p) => p[key]);

test('catalogue order, groups and names', () => {
  assert.deepEqual(Object.keys(ChartIndicators), ['SMA', 'EMA', 'BOLL', 'VWAP', 'ALLIGATOR', 'RSI', 'MACD', 'OI']);
  assert.deepEqual(Object.values(ChartIndicators).map((e) => e.group),
    ['main', 'main', 'main', 'main', 'main', 'sub', 'sub', 'sub']);
  assert.equal(ChartIndicators.RSI.name, 'RSI (Индекс)');
  assert.deepEqual(ChartIndicators.RSI.defaultParams, { length: 3, upDownLength: 1, rocLength: 100 });
});

test('moving averages and bands', () => {
  const c = fromCloses([1, 2, 3, 4]);
  assert.deepEqual(values(C.sma(c, 3)), [2, 3]);
  assert.deepEqual(values(C.ema(c, 3)), [2.25, 3.125], 'EMA seeded with the first close');
  assert.equal(C.ema(c, 3)[0].time, c[2].time);
  assert.deepEqual(C.sma(fromCloses(new Array(13).fill(1)), 14), []);
  const flat = C.ema(fromCloses(new Array(30).fill(42)), 14);
  assert.equal(flat.length, 17);
  assert.ok(flat.every((p) => p.value === 42));
  const [b] = C.boll(fromCloses([1, 3]), 2);
  assert.deepEqual([b.upper, b.middle, b.lower], [4, 2, 0]);
  const fb = C.boll(fromCloses(new Array(25).fill(7)), 20);
  assert.ok(fb.every((p) => p.upper === 7 && p.lower === 7));
  assert.deepEqual(values(C.sma(c, 0)), values(C.sma(c, 14)), 'a bad period takes the default');
});

test('VWAP restarts at local midnight, not UTC midnight, and weighs by the coins traded', () => {
  assert.equal(new Date(0).getTimezoneOffset(), -420, 'TZ must be applied');
  // 2024-03-05 15:00 UTC = 22:00 local; local midnight is 17:00 UTC.
  const start = Date.UTC(2024, 2, 5, 15) / 1000;
  // Volumes are turnover (USDT): 10 USDT at 10 is 1 coin, 30 USDT at 20 is 1.5 coins.
  const bar = (h, close, volume) => ({ time: start + h * 3600, open: close, high: close, low: close, close, volume });
  const c = [bar(0, 10, 10), bar(1, 20, 30), bar(2, 30, 0), bar(3, 40, 80), bar(4, 50, 200)];
  const pts = C.vwap(c);
  assert.deepEqual(pts.map((p) => [p.time, p.value]), [
    [c[0].time, 10], [c[1].time, 16], // day one: 40 USDT for 2.5 coins
    [c[3].time, 40], [c[4].time, 280 / 6], // day two (its first bar had no volume): 280 USDT for 2 + 4 coins
  ]);
  const typical = C.vwap([{ time: start, high: 12, low: 3, close: 6, volume: 5 }]);
  assert.equal(typical[0].value, 7);
});

test('Alligator: smoothed averages shifted by whole bars', () => {
  const c = fromCloses([1, 2, 3, 4, 5], { step: 3600 });
  const a = C.alligator(c, { jaw: 3, teeth: 2, lips: 1, jawShift: 8, teethShift: 0, lipsShift: 1 });
  values(a.jaw).forEach((v, i) => near(v, [2, 8 / 3, 31 / 9][i]));
  assert.deepEqual([a.jaw[2].time, a.jaw[2].bars], [c[4].time, 8], 'the jaw\'s last point belongs to the last candle, 8 bars on');
  assert.deepEqual(values(a.teeth), [1.5, 2.25, 3.125, 4.0625]);
  assert.deepEqual([a.lips[0].time, a.lips[0].bars], [c[0].time, 1]);
  const d = C.alligator(c, 'junk');
  assert.equal(d.params.jaw, 21);
  assert.deepEqual(d.jaw, []);
});

// Read off the canvas: each point of the jaw (its value worked here) stands
// 8 wicks right of its candle's wick, also across a gap of two days in the
// hourly candles, and 8 bar widths right of the newest candle at the end.
test('Alligator: the jaw stands 8 bars ahead of its candle across a gap in the candles', () => {
  const H = 3600;
  const c = series(120, { step: H, close: (i) => 50 + 5 * Math.sin(i / 6) }).map((k, i) => (i >= 70 ? { ...k, time: k.time + 48 * H } : k));
  const e = engine({ width: 1400, height: 500, candles: c });
  e.e.barStep = H;
  e.e.addIndicator('ALLIGATOR');
  e.main.calls.length = 0;
  e.e.render();
  const bars = wicks(e.main, [e.e.theme.upColor, e.e.theme.downColor]);
  assert.equal(bars.length, c.length, 'every candle in view');
  const s = e.e.viewport.barSpacing;
  // The jaw, worked here: a smoothed average of 21 closes.
  const jaw = [];
  let prev = 0;
  c.forEach((k, i) => { if (i < 20) { prev += k.close; return; } prev = i === 20 ? (prev + k.close) / 21 : (prev * 20 + k.close) / 21; jaw[i] = prev; });
  const line = strokes(e.main).filter((sg) => sg.colour === '#2196f3' && sg.width === 1.5);
  const xs = [line[0].x0, ...line.map((sg) => sg.x1)];
  assert.equal(xs.length, c.length - 20);
  const y = (v) => e.e.priceToY(v);
  const off = [];
  xs.forEach((x, k) => {
    const i = 20 + k, at = i + 8;
    const want = at < c.length ? bars[at].x : bars[c.length - 1].x + (at - c.length + 1) * s;
    const py = k ? line[k - 1].y1 : line[0].y0;
    if (Math.abs(x - want) > 0.5 || Math.abs(py - y(jaw[i])) > 1e-6) off.push(`the point of candle ${i} at ${x.toFixed(1)}, want ${want}`);
  });
  assert.deepEqual(off, []);
});

test('RSI composite', async (t) => {
  await t.test('defaults: no point on 100 candles, one on 101', () => {
    assert.equal(C.rsi(series(100), {}).length, 0);
    const pts = C.rsi(series(101), {});
    assert.equal(pts.length, 1);
    assert.equal(pts[0].time, series(101)[100].time);
  });

  await t.test('only rising closes: parts of 99.01, 99.01 and 100', () => {
    const [p] = C.rsi(series(101), undefined);
    const top = 100 - 100 / 101;
    near(p.value, (top + top + 100) / 3);
  });

  await t.test('hand-computed short series', () => {
    // closes 10 11 10 12 12 11, length 2, up/down 1, rank 3 (worked out by hand)
    const pts = C.rsi(fromCloses([10, 11, 10, 12, 12, 11]), { length: 2, upDownLength: 1, rocLength: 3 });
    const top = 100 - 100 / 101;
    const expected = [
      (100 - 100 / 6 + top + 100) / 3, // i = 3: streak up after a fall
      (100 - 100 / 6 + 0 + 200 / 3) / 3, // i = 4: unchanged close, streak 0
      (100 - 100 / (1 + 0.3125 / 0.5625) + 0 + 100 / 3) / 3, // i = 5
    ];
    assert.equal(pts.length, 3);
    pts.forEach((p, i) => near(p.value, expected[i], 1e-9));
  });

  await t.test('zero or missing fields take their defaults', () => {
    const c = series(130, { close: (i) => 100 + Math.sin(i) * 5 });
    assert.deepEqual(C.rsi(c, { length: 0, upDownLength: null }), C.rsi(c, {}));
    assert.deepEqual(C.rsi(c, 14), C.rsi(c, {}));
  });
});

test('MACD', async (t) => {
  await t.test('defaults: the first point is the candle at index 35', () => {
    assert.equal(C.macd(series(35), {}).length, 0);
    const pts = C.macd(series(36), {});
    assert.equal(pts.length, 1);
    assert.equal(pts[0].time, series(36)[35].time);
  });

  await t.test('hand-computed: fast 1, slow 2, signal 2', () => {
    const [p, ...rest] = C.macd(fromCloses([1, 2, 4, 8, 16]), { fast: 1, slow: 2, signal: 2 });
    assert.equal(rest.length, 0);
    near(p.value, 259 / 81);
    near(p.signal, 620 / 243);
    near(p.histogram, 157 / 243);
  });
});

test('open interest: one point a candle, missing counts as 0', () => {
  const c = series(3);
  c[1].oi = 1234;
  assert.deepEqual(values(C.oi(c)), [0, 1234, 0]);
});

test('the chart keeps active indicators', async (t) => {
  await t.test('add, re-add, unknown id, recompute on data changes', () => {
    const m = model({ candles: series(200) });
    // the catalogue's helper members and inherited names are not indicators
    for (const id of ['NOPE', 'toString', 'COLORS', 'compute', 'openSettings', 'paramsFromFields', 'constructor', '__proto__']) {
      assert.doesNotThrow(() => m.addIndicator(id), id);
      assert.doesNotThrow(() => m.removeIndicator(id), id);
    }
    assert.deepEqual(Object.keys(m.activeIndicators), []);
    assert.equal(m.activeSubIndicators, 0);
    m.addIndicator('SMA');
    m.addIndicator('RSI');
    assert.deepEqual(Object.keys(m.activeIndicators), ['SMA', 'RSI']);
    const rec = m.activeIndicators.SMA;
    assert.deepEqual([rec.period, rec.params, rec.color, rec.data.length], [14, 14, '#f97316', 187]);
    m.addIndicator('SMA');
    assert.equal(m.activeIndicators.SMA, rec, 'no params: nothing changes');
    m.addIndicator('SMA', 50);
    assert.deepEqual(Object.keys(m.activeIndicators), ['SMA', 'RSI'], 'replaced in its place');
    assert.equal(m.activeIndicators.SMA.data.length, 151);
    m.updateLastCandle({ ...m.candles[199], time: m.candles[199].time + 60 });
    assert.equal(m.activeIndicators.SMA.data.length, 152);
    m.setData(series(60));
    assert.equal(m.activeIndicators.SMA.data.length, 11);
    assert.equal(m.activeIndicators.RSI.data.length, 0);
  });

  await t.test('RSI and MACD share one pane whose range covers both', () => {
    const m = model({ candles: series(300, { close: (i) => 100 + 10 * Math.sin(i / 5) }) });
    m.addIndicator('RSI');
    m.addIndicator('MACD');
    assert.equal(m.activeSubIndicators, 2);
    const [from, to] = m.autoWindow();
    const t0 = m.candles[from].time, t1 = m.candles[to].time;
    const inWin = (id, keys) => m.activeIndicators[id].data.filter((p) => p.time >= t0 && p.time <= t1)
      .flatMap((p) => keys.map((k) => p[k]));
    const all = [...inWin('RSI', ['value']), ...inWin('MACD', ['value', 'signal', 'histogram'])];
    const lo = Math.min(...all), hi = Math.max(...all);
    near(m.viewport.subMin, lo - (hi - lo) * 0.1);
    near(m.viewport.subMax, hi + (hi - lo) * 0.1);
    m.removeIndicator('RSI');
    m.removeIndicator('MACD');
    assert.equal(m.layoutDims().isSubActive, false);
  });

  await t.test('the pane range is fresh right after setData', () => {
    const m = model({ candles: series(300, { close: (i) => 100 + (i % 7) }) });
    m.addIndicator('OI');
    const oiSeries = series(300);
    oiSeries.forEach((c, i) => { c.oi = 5000 + i; });
    m.setData(oiSeries);
    assert.ok(m.viewport.subMin > 4000, `stale pane range ${m.viewport.subMin}`);
  });
});

test('indicator points stand at their candles across gaps in the series', () => {
  // minute candles with a one-day gap 30 bars before the newest and a
  // one-hour gap 10 bars before it
  const c = series(200);
  for (let i = 170; i < 200; i++) c[i].time += 86400;
  for (let i = 190; i < 200; i++) c[i].time += 3600;
  const m = model({ candles: c });
  m.viewport.barSpacing = 4; // every bar in view
  m.addIndicator('SMA', 3);
  m.addIndicator('MACD');
  const drawn = (id) => {
    const ctx = recordingContext();
    const layout = m.frameLayout();
    Painter.indicator(layout, ctx, layout.indicators.find((ind) => ind.id === id));
    return ctx.calls;
  };
  const index = new Map(c.map((k, i) => [k.time, i]));
  const xs = drawn('SMA').filter((o) => o.op === 'moveTo' || o.op === 'lineTo').map((o) => o.args[0]);
  const want = m.activeIndicators.SMA.data.map((p) => m.indexToX(index.get(p.time)));
  assert.equal(xs.length, want.length, 'every point drawn, none dropped as off-screen');
  xs.forEach((x, i) => near(x, want[i], 1e-9));
  const bars = drawn('MACD').filter((o) => o.op === 'fillRect');
  const bw = Math.max(1, Math.floor(0.7 * 4));
  bars.forEach((b, i) => assert.equal(b.args[0] + Math.floor(bw / 2),
    Math.round(m.indexToX(index.get(m.activeIndicators.MACD.data[i].time))), 'histogram bar on its candle'));
  // beyond the newest candle (shifted Alligator points) times still extrapolate with the bar step
  near(m.barTimeToX(c[199].time + 8 * 60), m.indexToX(199 + 8), 1e-9);
  near(m.barTimeToX(c[0].time - 120), m.indexToX(-2), 1e-9);
  near(m.barTimeToX((c[169].time + c[170].time) / 2), m.indexToX(169.5), 1e-9);
});

test('settings dialog fields', () => {
  const P = ChartIndicators.paramsFromFields;
  const cases = [
    ['SMA', { 'ind-period': '0' }, 14],
    ['SMA', { 'ind-period': '' }, 14],
    ['SMA', { 'ind-period': '2.5' }, 14],
    ['EMA', { 'ind-period': ' 21 ' }, 21],
    // typed as the page reads typed numbers: a decimal comma is no whole number, no exponent or hex
    ['EMA', { 'ind-period': '2,5' }, 14],
    ['EMA', { 'ind-period': '1e2' }, 14],
    ['EMA', { 'ind-period': '0x10' }, 14],
    ['BOLL', { 'ind-period': 'abc' }, 20],
    ['RSI', { 'rsi-length': '5', 'rsi-updown': '0', 'rsi-roc': '' }, { length: 5, upDownLength: 1, rocLength: 100 }],
    ['MACD', { 'macd-fast': '8', 'macd-slow': '-3', 'macd-signal': '4' }, { fast: 8, slow: 26, signal: 4 }],
    ['OI', {}, undefined],
  ];
  for (const [id, fields, expected] of cases) assert.deepEqual(P(id, fields, null), expected, `${id} ${JSON.stringify(fields)}`);
  const allig = P('ALLIGATOR', { 'all-jaw': '30', 'all-jawS': '0', 'all-teeth': '0', 'all-teethS': '-1', 'all-lips': '5', 'all-lipsS': '2' },
    { params: { colorJaw: '#111111' } });
  assert.deepEqual(allig, { jaw: 30, teeth: 13, lips: 5, jawShift: 0, teethShift: 5, lipsShift: 2,
    colorJaw: '#111111', colorTeeth: '#ef4444', colorLips: '#00C100' });

  const V = ChartIndicators.settingsFieldValues;
  assert.deepEqual(V('SMA', { params: 30 }), { 'ind-period': 30 });
  assert.deepEqual(V('VWAP', { params: { x: 1 } }), { 'ind-period': 14 });
  assert.deepEqual(V('RSI', { params: { length: 7 } }), { 'rsi-length': 7, 'rsi-updown': 1, 'rsi-roc': 100 });
  assert.equal(V('ALLIGATOR', { params: {} })['all-lipsS'], 3);
});
