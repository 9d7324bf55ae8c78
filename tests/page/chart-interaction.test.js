// Pointer behaviour of the chart on model coordinates: regions, wheel,
// drags, pan accumulator, pane resizing, hooks.
import test from 'node:test';
import assert from 'node:assert/strict';
import { series, fromCloses, model } from './chart-fixtures.js';

const near = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps, `${a} != ${b}`);
// Fractional bar position under x (the zoom anchor's u).
const barAt = (m, x) => m.candles.length - 1 - m.viewport.offset - (m.plotRight() - x - m.viewport.barSpacing / 2) / m.viewport.barSpacing;

function withPane(host) {
  const m = model({ width: 800, height: 425, candles: series(400), host });
  m.addIndicator('RSI');
  return m;
}

test('regions are tested in table order', () => {
  const m = withPane();
  const d = m.layoutDims();
  const cases = [
    [100, d.mainChartHeight + 4, 5, 'border'],
    [100, d.mainChartHeight + 6, 6, 'border'],
    [100, d.mainChartHeight + 6, 5, 'time'],
    [d.chartWidth + 5, 10, 5, 'price'],
    [d.chartWidth + 5, d.priceAreaHeight + 1, 5, 'volume'],
    [100, d.subPaneTop + 20, 5, 'time'],
    [100, d.fullChartHeight + 10, 5, 'time'],
    [d.chartWidth + 5, d.fullChartHeight + 10, 5, 'main'],
    [100, 100, 5, 'main'],
  ];
  for (const [x, y, tol, region] of cases) assert.equal(m._regionAt(x, y, tol, false), region, `${x},${y}`);
});

test('wheel over the time axis zooms 10 % around the pointer and stops at 2 and 50 px', () => {
  const m = model({ candles: series(500) });
  const d = m.layoutDims();
  const x = d.chartWidth / 2, y = d.fullChartHeight + 5;
  const u = barAt(m, x);
  m.pointerWheel(x, y, -100, false);
  near(m.viewport.barSpacing, 8.8);
  near(barAt(m, x), u);
  m.pointerWheel(x, y, 100, false);
  near(m.viewport.barSpacing, 7.92);
  near(barAt(m, x), u);
  for (let i = 0; i < 60; i++) m.pointerWheel(x, y, -100, false);
  assert.equal(m.viewport.barSpacing, 50);
  for (let i = 0; i < 60; i++) m.pointerWheel(x, y, 100, false);
  assert.equal(m.viewport.barSpacing, 2);
  near(barAt(m, x), u, 1e-6);
});

test('a wheel notch over the main pane narrows the bars by exactly 1 px', () => {
  const m = model({ candles: series(500) });
  m.pointerWheel(300, 100, 100, false);
  assert.equal(m.viewport.barSpacing, 7);
  m.pointerWheel(300, 100, -250, false);
  assert.equal(m.viewport.barSpacing, 9.5);
});

test('wheel over the scales', () => {
  const m = model({ candles: series(100) });
  const d = m.layoutDims();
  const y = 80;
  const p = m.yToPrice(y);
  const [min, max] = [m.viewport.priceMin, m.viewport.priceMax];
  m.pointerWheel(d.chartWidth + 10, y, -1, false);
  assert.equal(m.autoScaleY, false);
  near(m.viewport.priceMax, p + (max - p) * 0.9);
  near(m.viewport.priceMin, p - (p - min) * 0.9);
  near(m.yToPrice(y), p, 1e-9);
  m.pointerWheel(d.chartWidth + 10, d.priceAreaHeight + 5, -1, false);
  near(m.volZoom, 1.1);
  for (let i = 0; i < 80; i++) m.pointerWheel(d.chartWidth + 10, d.priceAreaHeight + 5, -1, false);
  assert.equal(m.volZoom, 10);
});

test('Ctrl-wheel zooms prices; a later pan then moves the range with the pointer', () => {
  const m = model({ candles: series(300) });
  const p = m.yToPrice(120);
  m.pointerWheel(200, 120, -100, true);
  assert.equal(m.autoScaleY, false);
  assert.equal(m.viewport.barSpacing, 8, 'time scale untouched');
  near(m.yToPrice(120), p, 1e-9);
  const [min, max] = [m.viewport.priceMin, m.viewport.priceMax];
  m.pointerPress(200, 120, 0);
  m.pointerMove(200, 120 + 32);
  const shift = (32 / m.layoutDims().mainChartHeight) * (max - min);
  near(m.viewport.priceMin, min + shift);
  near(m.viewport.priceMax, max + shift);
});

test('a flat window with automatic scaling off can be zoomed and moved again', () => {
  // A flat window has a zero-width range, shown as one unit above priceMin.
  const flat = () => {
    const m = model({ candles: fromCloses(new Array(80).fill(3.25)) });
    m.autoScaleY = false;
    assert.equal(m.viewport.priceMax - m.viewport.priceMin, 0);
    return m;
  };
  const d = flat().layoutDims();
  const actions = [
    ['wheel up over the price scale', (m) => m.pointerWheel(d.chartWidth + 10, 100, -100, false)],
    ['wheel down over the price scale', (m) => m.pointerWheel(d.chartWidth + 10, 100, 100, false)],
    ['Ctrl-wheel over the main pane', (m) => m.pointerWheel(300, 100, -100, true)],
    ['drag down on the price scale', (m) => { m.pointerPress(d.chartWidth + 10, 100, 0); m.pointerMove(d.chartWidth + 10, 130); }],
    ['vertical pan', (m) => { m.pointerPress(300, 100, 0); m.pointerMove(300, 130); }],
  ];
  for (const [name, act] of actions) {
    const m = flat();
    const yPrice = m.yToPrice(100);
    const candleY = m.priceToY(3.25);
    act(m);
    const range = m.viewport.priceMax - m.viewport.priceMin;
    assert.ok(range > 0 && Number.isFinite(range), `${name}: range ${range}`);
    if (name.includes('wheel')) near(m.yToPrice(100), yPrice, 1e-9); // the price under the pointer stays
    if (name === 'vertical pan') near(m.priceToY(3.25), candleY + 30 * d.priceAreaHeight / d.mainChartHeight, 1e-6);
  }
});

test('pan accumulator applies whole bars only', () => {
  const m = model({ candles: series(300) });
  m.pointerPress(400, 100, 0);
  assert.equal(m.mode, 'panning');
  m.pointerMove(403, 100);
  assert.equal(m.viewport.offset, 0, '3 px at 8 px a bar moves nothing');
  m.pointerMove(408, 100);
  assert.equal(m.viewport.offset, 1, 'the next 5 px move one bar');
  m.pointerMove(400, 100);
  assert.equal(m.viewport.offset, 0, 'dragging left shows newer bars');
  m.pointerRelease();
  assert.deepEqual([m.mode, m.isMouseDown, m.panAccumulator], ['idle', false, 0]);
});

test('dragging into the scroll limit and back moves with the first whole bar', () => {
  const m = model({ candles: series(300) });
  m.clampViewport = true;
  m.pointerPress(400, 100, 0);
  m.pointerMove(400 - 8 * 1000 - 3, 100); // far into the future, 3 px remainder
  const limit = m.viewport.offset;
  near(limit, -m.plotWidth() / 8);
  assert.equal(m.panAccumulator, 0, 'the limit drops the remainder');
  m.pointerMove(400 - 8 * 1000 - 3 + 8, 100);
  near(m.viewport.offset, limit + 1);
});

test('scale drags', async (t) => {
  await t.test('price scale: down widens, up narrows, never inverts', () => {
    const m = model({ candles: series(100) });
    const d = m.layoutDims();
    m.pointerPress(d.chartWidth + 10, 100, 0);
    assert.equal(m.mode, 'scaling-y');
    assert.equal(m.autoScaleY, false);
    const range0 = m.viewport.priceMax - m.viewport.priceMin;
    m.pointerMove(d.chartWidth + 10, 110);
    assert.ok(m.viewport.priceMax - m.viewport.priceMin > range0);
    for (let y = 110; y > -5000; y -= 400) {
      m.pointerMove(d.chartWidth + 10, y);
      assert.ok(m.viewport.priceMax > m.viewport.priceMin, `inverted at ${y}`);
    }
  });

  await t.test('volume scale: dragging up makes bars taller', () => {
    const m = model({ candles: series(100) });
    const d = m.layoutDims();
    m.pointerPress(d.chartWidth + 10, d.priceAreaHeight + 10, 0);
    m.pointerMove(d.chartWidth + 10, d.priceAreaHeight);
    near(m.volZoom, 1.1);
  });

  await t.test('time scale: dragging right widens, anchored at the pointer', () => {
    const m = model({ candles: series(300) });
    const d = m.layoutDims();
    m.pointerPress(300, d.fullChartHeight + 5, 0);
    assert.equal(m.mode, 'scaling-x');
    const u = barAt(m, 374);
    m.pointerMove(374, d.fullChartHeight + 5);
    near(m.viewport.barSpacing, 8 * (1 + 74 / d.chartWidth));
    near(barAt(m, 374), u, 1e-9);
  });

  await t.test('with the pane shown, wheel and drag over it act on the time scale', () => {
    const m = withPane();
    const d = m.layoutDims();
    m.pointerWheel(300, d.subPaneTop + 30, -100, false);
    near(m.viewport.barSpacing, 8.8);
    m.pointerPress(300, d.subPaneTop + 30, 0);
    assert.equal(m.mode, 'scaling-x');
  });
});

test('pane border drag stays between 4 % and 35 %', () => {
  const m = withPane();
  const d = m.layoutDims();
  m.pointerPress(200, d.mainChartHeight + 2, 0);
  assert.equal(m.mode, 'resizing-sub');
  m.pointerMove(200, 0);
  assert.equal(m.subPaneHeightRatio, 0.35);
  m.pointerMove(200, m.height);
  assert.equal(m.subPaneHeightRatio, 0.04);
  m.pointerMove(200, (m.height - m.BOTTOM_AXIS_HEIGHT) * 0.8);
  near(m.subPaneHeightRatio, 0.2);
  m.pointerRelease();
  assert.equal(m.mode, 'idle');
});

test('a right-button press does nothing', () => {
  const m = model({ candles: series(100) });
  m.pointerPress(300, 100, 2);
  assert.deepEqual([m.mode, m.isMouseDown], ['idle', false]);
  const d = m.layoutDims();
  m.pointerPress(d.chartWidth + 5, 50, 2);
  assert.equal(m.autoScaleY, true);
});

test('label rows: cross removes, gear opens settings, the row swallows the press', () => {
  let opened = null;
  const m = withPane({ openIndicatorSettings: (id) => { opened = id; } });
  m.activeIndicators.RSI.labelRect = { x: 10, y: 50, w: 200, h: 24, gearX: 180, crossX: 195 };
  m.pointerPress(50, 60, 0);
  assert.deepEqual([m.mode, m.isMouseDown, opened], ['idle', false, null]);
  m.pointerPress(182, 60, 0);
  assert.equal(opened, 'RSI');
  m.pointerMove(197, 60);
  assert.deepEqual([m.hoveredLabel, m.hoveredIcon], ['RSI', 'cross']);
  m.pointerPress(197, 60, 0);
  assert.equal(m.activeIndicators.RSI, undefined);
  assert.equal(m.activeSubIndicators, 0);
  assert.equal(m.layoutDims().isSubActive, false, 'the pane height goes back to the main pane');
});

test('hooks and the crosshair', () => {
  const m = model({ candles: series(100) });
  const moves = [];
  let hides = 0;
  m.onCrosshairMove = (time, price) => moves.push([time, price]);
  m.onCrosshairHide = () => hides++;
  m.pointerMove(300, 120);
  assert.equal(m.crosshairVisible, true);
  assert.deepEqual(moves, [[m.xToTime(300), m.yToPrice(120)]]);
  m.pointerLeave();
  assert.equal(m.crosshairVisible, false);
  assert.equal(hides, 1);
  const c = m.candles[60];
  m.setCrosshair(c.time, c.close);
  assert.equal(m.crosshairVisible, true);
  near(m.mouseX, m.indexToX(60));
  near(m.mouseY, m.priceToY(c.close));
  m.hideCrosshair();
  assert.equal(m.crosshairVisible, false);
});

test('pan near the oldest bar asks for history', () => {
  const m = model({ candles: series(120) });
  let calls = 0;
  m.onScrollLeftEdge = () => calls++;
  m.pointerPress(100, 100, 0);
  m.pointerMove(100 + 8 * 40, 100);
  assert.equal(calls, 1);
});
