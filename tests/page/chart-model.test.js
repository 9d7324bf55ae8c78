// The chart's data and geometry model: conversions, bar step, ranges,
// scroll limits, data operations, formatting.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { ChartUtil, series, fromCloses, model } from './chart-fixtures.js';

const { formatPrice, niceStep, priceTicks, volumeScaleMax, formatCountdown, formatVolume, readThemeColors } = ChartUtil;
const near = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps, `${a} != ${b}`);

test('conversions round-trip', async (t) => {
  await t.test('index <-> x, with whole and fractional offsets', () => {
    for (const offset of [0, 3, -4.5, 17.25, 0.49]) {
      for (const spacing of [2, 7.3, 8, 50]) {
        const m = model({ candles: series(300) });
        m.viewport.offset = offset;
        m.viewport.barSpacing = spacing;
        for (const i of [0, 1, 150, 298, 299]) {
          const x = m.indexToX(i);
          assert.equal(m.xToIndex(x), i, `centre of ${i}`);
          assert.equal(m.xToIndex(x - spacing / 2 + 0.01), i, `left part of slot ${i}`);
          assert.equal(m.xToIndex(x + spacing / 2 - 0.01), i, `right part of slot ${i}`);
          assert.ok(Number.isInteger(m.xToIndex(x + 0.3)));
        }
      }
    }
  });

  await t.test('a slot border belongs to the older bar; indices are limited to the series', () => {
    const m = model({ candles: series(50) });
    const border = m.indexToX(20) + m.viewport.barSpacing / 2;
    assert.equal(m.xToIndex(border), 20);
    assert.equal(m.xToIndex(-1e6), 0);
    assert.equal(m.xToIndex(1e6), 49);
  });

  await t.test('newest bar stands half a bar left of the plot end at offset 0', () => {
    const m = model({ candles: series(10) });
    const plotRight = (800 - 60) * 0.8;
    assert.equal(m.indexToX(9), plotRight - 4);
  });

  await t.test('time <-> x, inside the history and in the right margin', () => {
    const c = series(200, { step: 900 });
    const m = model({ candles: c });
    m.viewport.offset = 12.5;
    for (const i of [0, 77, 199]) {
      near(m.timeToX(c[i].time), m.indexToX(i));
      assert.equal(m.xToTime(m.timeToX(c[i].time)), c[i].time);
    }
    const future = c[199].time + 3 * 900;
    near(m.timeToX(future), m.indexToX(199) + 3 * m.viewport.barSpacing);
    assert.equal(m.xToTime(m.timeToX(future + 17)), future + 17);
  });

  await t.test('price <-> y, including outside the range and a zero-width range', () => {
    const m = model({ candles: series(10) });
    Object.assign(m.viewport, { priceMin: 50, priceMax: 150 });
    const h = m.layoutDims().priceAreaHeight;
    assert.equal(m.priceToY(150), 0);
    assert.equal(m.priceToY(50), h);
    for (const p of [50, 99.123, 150, 400, -20]) near(m.yToPrice(m.priceToY(p)), p, 1e-9);
    Object.assign(m.viewport, { priceMin: 7, priceMax: 7 });
    assert.equal(m.priceToY(7), h);
    assert.ok(Number.isFinite(m.priceToY(8)) && Number.isFinite(m.yToPrice(3)));
  });

  await t.test('indicator pane value -> y', () => {
    const m = model({ candles: series(10) });
    assert.equal(m.subValueToY(50), 0, 'no pane, no y');
    m.activeSubIndicators = 1;
    const d = m.layoutDims();
    m.viewport.subMin = undefined;
    m.viewport.subMax = undefined;
    near(m.subValueToY(100), d.subPaneTop);
    near(m.subValueToY(0), d.subPaneTop + d.subPaneHeight);
    Object.assign(m.viewport, { subMin: 5, subMax: 5 });
    near(m.subValueToY(5), d.subPaneTop);
  });

  await t.test('an empty series converts to 0', () => {
    const m = model();
    assert.equal(m.timeToX(123), 0);
    assert.equal(m.xToTime(123), 0);
  });
});

test('layout follows the fields and the indicator pane', () => {
  const m = model({ width: 1000, height: 525 });
  let d = m.layoutDims();
  assert.deepEqual(
    [d.chartWidth, d.fullChartHeight, d.isSubActive, d.subPaneHeight, d.mainChartHeight, d.priceAreaHeight, d.volAreaHeight],
    [940, 500, false, 0, 500, 400, 100]);
  m.activeSubIndicators = 2;
  d = m.layoutDims();
  assert.deepEqual([d.subPaneHeight, d.mainChartHeight, d.subPaneTop], [125, 370, 375]);
  assert.deepEqual(model({ width: 10, height: 10 }).layoutDims().chartWidth, 1);
});

test('bar step is the upper median of the recent intervals', () => {
  const quarter = series(150, { step: 900 });
  for (let i = 120; i < 150; i++) quarter[i].time += 4 * 86400; // one 4-day gap among the last 100
  const cases = [
    ['one candle', series(1), 60],
    ['no candles', [], 60],
    ['15-minute bars with a 4-day gap', quarter, 900],
    ['equal times only', series(5, { step: 0 }), 60],
    ['upper median of an even count', [0, 10, 30, 60, 100].map((time) => ({ time })), 30],
  ];
  for (const [name, candles, step] of cases) {
    const m = model();
    m.candles = candles;
    assert.equal(m.timeStep(), step, name);
  }
  const one = model({ candles: series(1) });
  assert.equal(one.timeToX(one.candles[0].time), one.indexToX(0));
});

test('bar step follows live updates (no stale cache)', () => {
  const m = model({ candles: series(3, { step: 60 }) });
  assert.equal(m.timeStep(), 60);
  m.updateLastCandle({ time: m.candles[2].time + 300, open: 1, high: 1, low: 1, close: 1 });
  m.updateLastCandle({ time: m.candles[3].time + 300, open: 1, high: 1, low: 1, close: 1 });
  assert.equal(m.timeStep(), 300);
});

test('automatic price range', async (t) => {
  await t.test('pads the visible highs and lows by 10 %', () => {
    // candle 0 lies outside the auto-scale window (800 px at 8 px a bar).
    const m2 = model({ candles: series(500, { close: () => 100 }) });
    m2.candles.forEach((c) => { c.high = 110; c.low = 90; });
    m2.candles[0].high = 1000;
    m2.calculatePriceRange();
    near(m2.viewport.priceMin, 88);
    near(m2.viewport.priceMax, 112);
  });

  await t.test('a flat window gives a zero-width range; nothing divides by zero', () => {
    const m = model({ candles: fromCloses(new Array(40).fill(5)) });
    assert.equal(m.viewport.priceMin, 5);
    assert.equal(m.viewport.priceMax, 5);
    assert.equal(m.priceToY(5), m.layoutDims().priceAreaHeight);
  });

  await t.test('does nothing while off, empty or unmeasured', () => {
    const m = model({ candles: series(30) });
    m.autoScaleY = false;
    Object.assign(m.viewport, { priceMin: 1, priceMax: 2 });
    m.calculatePriceRange();
    assert.deepEqual([m.viewport.priceMin, m.viewport.priceMax], [1, 2]);
    const unmeasured = model({ width: 0, candles: series(30) });
    assert.deepEqual([unmeasured.viewport.priceMin, unmeasured.viewport.priceMax], [0, 100]);
  });

  await t.test('the pane range covers only points of candles in the window', () => {
    const m = model({ candles: series(600) });
    // A sub-pane indicator with points set by hand (the range does not recompute them).
    const rec = { id: 'RSI', data: m.candles.map((c, i) => ({ time: c.time, value: i < 300 ? 1000 : 40 + (i % 11) })) };
    m.activeIndicators.RSI = rec;
    m.activeSubIndicators = 1;
    m.calculatePriceRange();
    near(m.viewport.subMin, 39);
    near(m.viewport.subMax, 51);
    rec.data = m.candles.map((c) => ({ time: c.time, value: 7 }));
    m.calculatePriceRange();
    assert.deepEqual([m.viewport.subMin, m.viewport.subMax], [6, 8], 'flat pane window pads by 1');
    rec.data = [];
    m.calculatePriceRange();
    assert.deepEqual([m.viewport.subMin, m.viewport.subMax], [0, 100]);
  });
});

test('scroll limits', async (t) => {
  const setup = () => {
    const m = model({ candles: series(300) });
    m.clampViewport = true;
    const pw = m.plotWidth();
    const s = m.viewport.barSpacing;
    return { m, visible: pw / s, leftEdge: 299 - (pw - s / 2) / s };
  };
  const cases = [
    ['far into the past', 1e6, ({ leftEdge, visible }) => leftEdge + visible],
    ['far into the future', -1e6, ({ visible }) => -visible],
    ['inside the limits', 10, () => 10],
    ['not a number', NaN, () => 0],
    ['infinite', Infinity, () => 0],
  ];
  for (const [name, offset, expected] of cases) {
    await t.test(name, () => {
      const s = setup();
      s.m.viewport.offset = offset;
      s.m.clampOffset();
      near(s.m.viewport.offset, expected(s));
    });
  }
  await t.test('oldest bar one screen right of the left edge at the past limit', () => {
    const { m } = setup();
    m.viewport.offset = 1e6;
    m.clampOffset();
    near(m.indexToX(0), m.plotWidth());
  });
  await t.test('off: nothing changes; empty: only non-finite is reset', () => {
    const { m } = setup();
    m.clampViewport = false;
    m.viewport.offset = 1e6;
    m.clampOffset();
    assert.equal(m.viewport.offset, 1e6);
    const e = model();
    e.clampViewport = true;
    e.viewport.offset = 1e6;
    e.clampOffset();
    assert.equal(e.viewport.offset, 1e6);
    e.viewport.offset = NaN;
    e.clampOffset();
    assert.equal(e.viewport.offset, 0);
  });
});

test('left-edge trigger fires near the oldest bar, at most every 1.5 s', () => {
  let now = 10_000, calls = 0;
  const m = model({ candles: series(300), now: () => now });
  m.onScrollLeftEdge = () => calls++;
  const visible = m.plotWidth() / m.viewport.barSpacing;
  const leftEdge = m.leftEdgeOffset();
  m.viewport.offset = leftEdge - visible / 4 - 1;
  m.checkLeftEdge();
  assert.equal(calls, 0, 'more than a quarter screen away');
  m.viewport.offset = leftEdge - visible / 4;
  m.checkLeftEdge();
  assert.equal(calls, 1);
  now += 1499;
  m.checkLeftEdge();
  assert.equal(calls, 1, 'throttled');
  now += 1;
  m.checkLeftEdge();
  assert.equal(calls, 2);
});

test('visible range, fit and scroll to a time', () => {
  const m = model({ candles: series(1000) });
  const r = m.getVisibleRange();
  assert.equal(r.to, 999);
  near(r.from, 999 - m.plotWidth() / 8);
  assert.deepEqual([r.fromIndex, r.toIndex], [Math.floor(r.from), 999]);
  assert.deepEqual(model().getVisibleRange(), { from: 0, to: 0, fromIndex: 0, toIndex: 0 });

  m.fitContent();
  assert.equal(m.viewport.barSpacing, 1, 'fitting goes down to 1 px');
  const few = model({ candles: series(5) });
  few.fitContent();
  assert.equal(few.viewport.barSpacing, 50);

  const target = m.candles[400].time;
  m.viewport.barSpacing = 8;
  m.scrollToTime(target);
  near(m.timeToX(target), m.plotWidth() / 2, 1e-6);
});

test('data operations', async (t) => {
  await t.test('setData keeps the array and returns to the live edge', () => {
    const m = model({ candles: series(100) });
    m.viewport.offset = 40;
    m.viewport.barSpacing = 13;
    const c = series(80);
    m.setData(c);
    assert.equal(m.candles, c);
    assert.equal(m.viewport.offset, 0);
    assert.equal(m.viewport.barSpacing, 13);
  });

  await t.test('updateLastCandle replaces, appends or ignores', () => {
    const m = model({ candles: series(3) });
    const last = m.candles[2];
    m.updateLastCandle({ ...last, close: 999, high: 1000 });
    assert.equal(m.candles.length, 3);
    assert.equal(m.candles[2].close, 999);
    m.updateLastCandle({ ...last, time: last.time + 60 });
    assert.equal(m.candles.length, 4);
    m.updateLastCandle({ ...last, time: last.time - 600, close: -1 });
    assert.equal(m.candles.length, 4);
    assert.ok(m.candles.every((c) => c.close !== -1));
    const e = model();
    e.updateLastCandle(series(1)[0]);
    assert.equal(e.candles.length, 1);
  });

  await t.test('prependHistory keeps every visible bar in place', () => {
    const all = series(1500);
    const m = model({ candles: all.slice(500) });
    m.viewport.offset = 37.25;
    const before = m.candles.slice(0, 200).map((c) => [c.time, m.timeToX(c.time)]);
    m.prependHistory(all.slice(0, 500));
    assert.equal(m.candles.length, 1500);
    for (const [time, x] of before) near(m.timeToX(time), x, 1e-9);
    const same = m.candles;
    m.prependHistory([]);
    m.prependHistory(undefined);
    assert.equal(m.candles, same);
  });
});

test('formatPrice', () => {
  const cases = [
    [1234.5, '1234.50'], [1000, '1000.00'], [999.5, '999.5000'], [1, '1.0000'], [0.5, '0.50000'],
    [0.01, '0.01000'], [0.0099, '0.009900'], [0.001, '0.001000'], [0.00009, '0.00009000'],
    // A negative value takes the decimals of its magnitude (an indicator's -23.49, a loss of -1500.25).
    [0, '0.00000000'], [-0.2, '-0.20000'], [-5000, '-5000.00'], [-1500.25, '-1500.25'], [-23.48942609, '-23.4894'],
    [65432.1, '65432.10'],
    [NaN, '—'], [undefined, '—'], [null, '—'],
    // Below 0.001 four significant digits, however small.
    [0.0001262, '0.0001262'], [0.0009991, '0.0009991'], [0.0001, '0.0001000'],
    [1.234e-7, '0.0000001234'], [4.2e-7, '0.0000004200'], [1e-7, '0.0000001000'], [-1.2e-9, '-0.000000001200'],
    // An exact binary tie goes away from zero, at every magnitude (the rule other texts of a price follow).
    [65000.125, '65000.13'], [1.03125, '1.0313'], [0.0078125, '0.007813'],
  ];
  for (const [p, text] of cases) assert.equal(formatPrice(p), text, String(p));
  assert.equal(model().formatPrice(2), '2.0000');
});

// The back-end writes its alert texts by the same table (tests/cpp/market).
test('formatPrice rounds an exact binary tie up, as the alert texts do', () => {
  const { cases } = JSON.parse(fs.readFileSync(new URL('../fixtures/price_ties.json', import.meta.url)));
  for (const [p, text] of cases) assert.equal(formatPrice(p), text, String(p));
});

test('price tick step', () => {
  const cases = [[1234.5, 200], [0.0037, 0.0005], [6, 1], [8.9, 1], [9, 2], [17, 2], [20, 5], [41, 5], [42, 10], [100, 20], [1e-12 * 6, 1e-12]];
  for (const [range, step] of cases) near(niceStep(range), step, step * 1e-12);
  for (const bad of [0, -5, NaN, Infinity]) assert.equal(niceStep(bad), 0);
  assert.deepEqual(priceTicks(5, 5), [], 'a flat window draws no ticks');
  assert.deepEqual(priceTicks(99, 101.5).map((x) => +x.toFixed(6)), [99, 99.5, 100, 100.5, 101, 101.5]);
  // A range lost in floating-point precision must end, not loop.
  const ticks = priceTicks(1e15, 1e15 + 0.01);
  assert.ok(ticks.length < 1000);
});

test('volume scale is robust against one spike from 21 bars on', () => {
  const vols = (n, spike) => Array.from({ length: n }, (_, i) => ({ volume: i === 3 ? spike : 100 + i }));
  const cases = [
    ['20 bars: the spike sets the scale', vols(20, 10000), 1, 10000],
    ['21 bars: the 95th percentile sets it', vols(21, 10000), 1, 120],
    ['21 bars, a bar below 3 x p95 is kept', vols(21, 300), 1, 300],
    ['zoom divides', vols(21, 10000), 2, 60],
    ['zoom not a number counts as 1', vols(21, 10000), 'x', 120],
    ['zoom at least 0.1', vols(21, 10000), 0.01, 1200],
  ];
  for (const [name, c, zoom, max] of cases) near(volumeScaleMax(c, 0, c.length - 1, zoom), max, 1e-9, name);
  const junk = [{ volume: 0 }, { volume: -5 }, { volume: NaN }, {}, { volume: Infinity }];
  assert.equal(volumeScaleMax(junk, 0, 4, 1), 0);
});

test('the volume percentile by selection equals the sorted element', () => {
  const { kthSmallest } = ChartUtil;
  let seed = 11;
  const rnd = () => { seed = (seed * 1664525 + 1013904223) >>> 0; return seed / 4294967296; };
  const shapes = {
    random: (n) => Array.from({ length: n }, () => Math.floor(rnd() * 1e6)),
    ascending: (n) => Array.from({ length: n }, (_, i) => i),
    descending: (n) => Array.from({ length: n }, (_, i) => n - i),
    'many equal': (n) => Array.from({ length: n }, (_, i) => (i % 7 === 0 ? 5 : 3)),
    'all equal': (n) => new Array(n).fill(42),
  };
  for (const [name, make] of Object.entries(shapes)) {
    for (const n of [1, 2, 3, 20, 21, 101, 5000]) {
      const a = make(n);
      const sorted = [...a].sort((x, y) => x - y);
      for (const k of new Set([0, n - 1, Math.min(Math.floor(n * 0.95), n - 1), n >> 1])) {
        assert.equal(kthSmallest([...a], k), sorted[k], `${name} n=${n} k=${k}`);
      }
    }
  }
});

test('volume and countdown texts', () => {
  const vol = [[0, '0'], [undefined, '0'], [12.345, '12.35'], [1500, '1.50K'], [2_500_000, '2.50M'], [3e9, '3.00B'],
    [0.5, '0.50'], [0.013, '0.013'], [0.0065, '0.0065'], [0.00001234, '0.000012']];
  for (const [v, text] of vol) assert.equal(formatVolume(v), text);
  // The volume band writes its top and its half: two texts, at any size.
  for (let e = -7; e <= 11; e += 0.25) {
    const top = 1.3 * 10 ** e;
    assert.notEqual(formatVolume(top), formatVolume(top / 2), String(top));
  }
  const cd = [[0, '00:00'], [-5000, '00:00'], [59_999, '00:59'], [61_000, '01:01'], [4 * 3600 * 1000, '240:00']];
  for (const [ms, text] of cd) assert.equal(formatCountdown(ms), text);
});

test('last-price label box', () => {
  const small = model({ height: 240, candles: series(50) });
  assert.equal(small.getPriceLabelRect().height, 18);
  const big = model({ height: 400, candles: series(50) });
  const r = big.getPriceLabelRect();
  assert.equal(r.height, 42);
  assert.equal(r.isPrice, true);
  assert.equal(r.targetCenterY, big.priceToY(big.candles[49].close));
  big.autoScaleY = false;
  Object.assign(big.viewport, { priceMin: 0, priceMax: 1 });
  assert.equal(big.getPriceLabelRect(), null);
  assert.equal(model().getPriceLabelRect(), null);
});

test('theme reads CSS variables with fallbacks', () => {
  const vars = { '--chart-bg': ' #101010 ', '--positive': '#00ff00', '--accent': '' };
  const t = readThemeColors((name) => vars[name]);
  assert.equal(t.bg, '#101010');
  assert.equal(t.upColor, '#00ff00');
  assert.equal(t.accent, '#f97316');
  assert.equal(t.axisBg, '#111111');
  assert.equal(t.gridColor, 'rgba(148, 163, 184, 0.06)');
});
