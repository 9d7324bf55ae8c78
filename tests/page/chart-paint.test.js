// Painting and life cycle on stub canvases: what reaches the 2D context,
// frame skipping and the frame loop.
import test from 'node:test';
import assert from 'node:assert/strict';
import { ChartEngine, ChartUtil, Painter, series, fromCloses, engine, model, recordingContext } from './chart-fixtures.js';

const ops = (ctx, op) => ctx.calls.filter((c) => c.op === op);
const texts = (ctx) => ops(ctx, 'fillText').map((c) => c.args[0]);

function quiet(fn) {
  const { log } = console;
  const lines = [];
  console.log = (...a) => lines.push(a.join(' '));
  try { fn(); } finally { console.log = log; }
  return lines;
}

test('a flat window paints without ticks and without hanging', () => {
  const { e, main } = engine({ candles: fromCloses(new Array(60).fill(3.25)) });
  e.render();
  const d = e.layoutDims();
  const axisTexts = ops(main, 'fillText').filter((c) => c.args[1] === d.chartWidth + 8).map((c) => c.args[0]);
  assert.ok(!axisTexts.includes('3.2500'), 'no price tick labels');
  const bodies = ops(main, 'rect').filter((c) => c.args[1] + c.args[3] <= d.priceAreaHeight + 1);
  assert.ok(bodies.length > 0 && bodies.every((c) => c.args[1] === Math.round(d.priceAreaHeight)), 'candles on the lower edge');
});

test('candle bodies: dots below 4 px, odd widths from 4 px on', () => {
  for (const spacing of [3, 4, 5, 6, 8, 11, 50]) {
    // closes on the lows, so the dots are not hidden under their wicks
    const { e, main } = engine({ candles: series(200).map((c) => ({ ...c, low: Math.min(c.open, c.close) })) });
    e.viewport.barSpacing = spacing;
    e.calculatePriceRange();
    main.calls.length = 0;
    e.render();
    const d = e.layoutDims();
    const bodies = ops(main, 'rect').filter((c) => c.args[1] + c.args[3] <= d.priceAreaHeight + 1);
    assert.ok(bodies.length > 0, `spacing ${spacing}`);
    for (const { args: [, , w, h] } of bodies) {
      if (spacing < 4) assert.deepEqual([w, h], [1, 1], `spacing ${spacing}`);
      else assert.ok(w >= 1 && w % 2 === 1 && h >= 1, `spacing ${spacing}: width ${w}`);
    }
  }
});

// Pixels (x,y -> colour) that recorded path operations cover: vertical 1 px
// strokes at x + 0.5 cover rows [y1, y2) of column x; rects their pixels.
function coverage(calls) {
  const px = new Map();
  let path = [];
  for (const { op, args, fillStyle, strokeStyle } of calls) {
    if (op === 'beginPath') path = [];
    else if (op === 'moveTo' || op === 'lineTo' || op === 'rect') path.push([op, ...args]);
    else if (op === 'stroke' || op === 'fill') {
      const colour = op === 'stroke' ? strokeStyle : fillStyle;
      for (let i = 0; i < path.length; i++) {
        const [kind, x, y, w, h] = path[i];
        if (op === 'stroke' && kind === 'moveTo' && path[i + 1] && path[i + 1][0] === 'lineTo') {
          const [, x2, y2] = path[i + 1];
          assert.equal(x2, x, 'wicks are vertical');
          for (let r = Math.min(y, y2); r < Math.max(y, y2); r++) px.set(Math.floor(x) + ',' + r, colour);
        } else if (op === 'fill' && kind === 'rect') {
          for (let a = x; a < x + w; a++) for (let b = y; b < y + h; b++) px.set(a + ',' + b, colour);
        }
      }
    }
  }
  return px;
}

test('bars narrower than a pixel paint exactly the pixels of every bar drawn alone', () => {
  let seed = 3;
  const rnd = () => { seed = (seed * 1664525 + 1013904223) >>> 0; return seed / 4294967296; };
  const candles = [];
  let close = 100;
  for (let i = 0; i < 6000; i++) {
    const open = close;
    close = open * (1 + (rnd() - 0.5) * 0.03);
    const high = Math.max(open, close) * (1 + (rnd() < 0.3 ? 0 : rnd() * 0.01));
    const low = Math.min(open, close) * (1 - (rnd() < 0.3 ? 0 : rnd() * 0.01)); // some closes on the low
    candles.push({ time: 1_700_000_000 + i * 60, open, high, low, close, volume: rnd() < 0.05 ? 0 : 1 + rnd() * 1000 });
  }
  const rc = recordingContext;
  for (const spacing of [0.05, 0.3, 0.7, 1, 1.5, 2.5, 3.5]) {
    const { e } = engine({ candles });
    e.viewport.barSpacing = spacing;
    e.calculatePriceRange();
    const d = e.layoutDims();
    const win = e.model.autoWindow();
    const painted = rc();
    const layout = e.frameLayout();
    Painter.candles(layout, painted);
    Painter.volume(layout, painted);
    // every bar on its own, as the painting rules describe them
    const ref = rc();
    const h = d.priceAreaHeight, v = e.viewport;
    const Y = (p) => Math.round(h - ((p - v.priceMin) / (v.priceMax - v.priceMin)) * h);
    const max = ChartUtil.volumeScaleMax(candles, win[0], win[1], 1);
    for (const up of [true, false]) {
      const colour = up ? e.theme.upColor : e.theme.downColor;
      const mine = [];
      for (let i = win[0]; i <= win[1]; i++) if ((candles[i].close >= candles[i].open) === up) mine.push(i);
      ref.strokeStyle = colour;
      ref.beginPath();
      for (const i of mine) { const x = Math.round(e.indexToX(i)) + 0.5; ref.moveTo(x, Y(candles[i].high)); ref.lineTo(x, Y(candles[i].low)); }
      ref.stroke();
      ref.fillStyle = colour;
      ref.beginPath();
      for (const i of mine) ref.rect(Math.round(e.indexToX(i)), Y(candles[i].close), 1, 1);
      ref.fill();
    }
    for (const up of [true, false]) {
      ref.fillStyle = (up ? e.theme.upColor : e.theme.downColor) + 'B3';
      ref.beginPath();
      const bw = Math.max(1, Math.floor(0.7 * spacing));
      for (let i = win[0]; i <= win[1]; i++) {
        const b = candles[i];
        if (!(b.volume > 0) || (b.close >= b.open) !== up) continue;
        const hgt = Math.max(1, Math.round(Math.min((b.volume / max) * d.volAreaHeight, d.volAreaHeight)));
        ref.rect(Math.round(Math.round(e.indexToX(i)) - bw / 2), d.mainChartHeight - hgt, bw, hgt);
      }
      ref.fill();
    }
    const got = coverage(painted.calls), want = coverage(ref.calls);
    assert.equal(got.size, want.size, `spacing ${spacing}: pixel count`);
    for (const [k, colour] of want) assert.equal(got.get(k), colour, `spacing ${spacing}: pixel ${k}`);
    if (spacing < 0.5) assert.ok(painted.calls.length < ref.calls.length / 2, `spacing ${spacing}: far fewer path operations`);
  }
});

test('volume bars: robust scale, band cut, colour suffix', () => {
  const c = series(100, { volume: (i) => (i === 90 ? 1e6 : 100 + (i % 5)) });
  const { e, main } = engine({ candles: c });
  e.render();
  const d = e.layoutDims();
  const vol = ops(main, 'rect').filter((r) => r.args[1] > 0 && Math.abs(r.args[1] + r.args[3] - d.mainChartHeight) < 1e-6);
  const heights = vol.map((r) => r.args[3]);
  assert.equal(Math.max(...heights), Math.round(d.volAreaHeight), 'the spike is cut at the band top');
  assert.ok(heights.filter((h) => h > d.volAreaHeight * 0.9).length > 5, 'the other bars keep readable heights');
  const fills = ops(main, 'fill').map((f) => f.fillStyle);
  assert.ok(fills.includes('#22c55eB3'));

  const { e: e2, main: main2 } = engine({ candles: c });
  e2.setTheme({ upColor: 'rgb(1, 2, 3)' });
  e2.render();
  assert.ok(ops(main2, 'fill').some((f) => f.fillStyle === 'rgb(1, 2, 3)'), 'rgb() without a suffix');
});

test('last-price label: short on mini charts, countdown on large ones', () => {
  const c = series(50, { step: 3600 });
  const { e: mini, main: m1 } = engine({ height: 200, candles: c });
  mini.render();
  // (The time axis's hour labels read alike; the countdown would stand in the price column.)
  const column = mini.layoutDims().chartWidth;
  assert.ok(!ops(m1, 'fillText').some((t) => t.args[1] >= column && /^\d+:\d\d$/.test(t.args[0])), 'no countdown below 250 px');

  let now = (c[49].time + 3600) * 1000 + 5000; // the bar has closed
  const { e: big, main: m2 } = engine({ height: 400, candles: c, now: () => now });
  big.render();
  const cd = ops(m2, 'fillText').find((t) => t.args[0] === '00:00');
  assert.ok(cd, 'finished bar shows 00:00');
  // The last minute is bold, in the label's ink: the rising candle's green
  // label takes dark text (white on #22c55e reads at 2.3:1).
  assert.match(cd.font, /^bold /);
  assert.equal(cd.fillStyle, '#0b1220');
  now = c[49].time * 1000;
  big.render();
  const running = ops(m2, 'fillText').find((t) => t.args[0] === '60:00');
  assert.doesNotMatch(running.font, /bold/);
  assert.equal(running.fillStyle, '#0b1220');
});

// A browser repaints the bounding box of everything drawn on a canvas, clip or
// not: one stroke across the chart makes a countdown tick repaint the whole
// chart (in the shipped window, a fresh bitmap of it every second).
test('a countdown tick draws inside the price-axis column only', () => {
  const c = series(50, { step: 3600 });
  for (const sub of [false, true]) {
    const { e, main } = engine({ height: 400, candles: c, now: () => c[49].time * 1000 + 1000 });
    if (sub) e.activeSubIndicators = ['rsi'];
    e.render();
    const d = e.layoutDims();
    main.calls.length = 0;
    e._renderColumn();
    const xs = [];
    for (const { op, args } of main.calls) {
      if (['moveTo', 'lineTo', 'rect', 'fillRect', 'clearRect', 'strokeRect', 'fillText', 'strokeText'].includes(op)) {
        xs.push([op, op.endsWith('Text') ? args[1] : args[0]]);
      }
    }
    assert.ok(xs.some(([op]) => op === 'fillText'), 'the labels are painted');
    const outside = xs.filter(([, x]) => x < d.chartWidth);
    assert.deepEqual(outside, [], `sub pane ${sub}: drawn left of the column at x ${d.chartWidth}`);
  }
});

test('upper canvas order: overlay hook, label rows, frame hook, crosshair, legend', () => {
  const { e, top } = engine({ candles: series(120) });
  const order = [];
  e.addIndicator('SMA');
  e.onDrawOverlay = (ctx, size) => { order.push('overlay'); assert.deepEqual(size, { width: 800, height: 400 }); };
  e.onRenderFrame = () => { order.push('frame'); throw new Error('layer fault'); };
  e.model.pointerMove(300, 100);
  top.calls.length = 0;
  e.render();
  const names = texts(top);
  assert.deepEqual(order, ['overlay', 'frame']);
  assert.ok(names.indexOf('MA (Скользящая)') >= 0, 'label row drawn');
  assert.ok(names.some((t) => t.startsWith('Vol: ')), 'legend drawn');
  assert.ok(e.activeIndicators.SMA.labelRect.w > 60);
});

test('mini drawings: a ray to the upper left ends at the edge reached last', () => {
  const { e, top } = engine({ candles: series(120) });
  const c = e.candles;
  e.setMiniDrawings([{ type: 'ray', start: { time: c[100].time, price: c[100].close },
    end: { time: c[90].time, price: c[100].close + 3 } }, { type: 'horizontal', start: { time: c[5].time, price: 150 } },
  { type: 'trendline', start: { time: c[5].time, price: 150 } }]);
  e.render();
  const d = e.layoutDims();
  const lines = ops(top, 'lineTo');
  const [x, y] = lines[0].args;
  assert.ok(Math.abs(x) < 1e-6 || Math.abs(y) < 1e-6, `ray end ${x},${y}`);
  assert.ok(x <= 1e-6 && y <= 1e-6);
  assert.deepEqual(lines[1].args, [d.chartWidth, e.priceToY(150)]);
  assert.equal(lines.length, 2, 'a trendline without an end draws nothing');
  e.setMiniDrawings('junk');
  assert.deepEqual(e.miniDrawings, []);
});

test('frame skipping repaints exactly when something shown changed', () => {
  const { e } = engine({ height: 200, candles: series(100) });
  e.render();
  assert.equal(e.needsPaint(), false);
  const changes = [
    ['pointer move', () => e.model.pointerMove(100, 50)],
    ['live update', () => e.updateLastCandle({ ...e.candles[99], close: 1 })],
    ['viewport written directly', () => { e.viewport.offset = 3; }],
    ['theme', () => { e.theme = { ...e.theme, bg: '#123456' }; }],
    ['indicators recomputed', () => e.recalcIndicators()],
    ['config field', () => { e.RIGHT_AXIS_WIDTH = 45; }],
  ];
  for (const [name, change] of changes) {
    change();
    assert.equal(e.needsPaint(), true, name);
    e.render();
    assert.equal(e.needsPaint(), false, `${name}: clean after painting`);
  }
  e.model.pointerMove(120, 60);
  assert.equal(e._dirtyLevel(), 1, 'a pointer move repaints only the upper canvas');
  e.updateLastCandle({ ...e.candles[99], close: 2 });
  assert.equal(e._dirtyLevel(), 2);
  e.render();
  e.onDrawOverlay = () => {};
  assert.equal(e._dirtyLevel(), 1, 'setting an overlay hook repaints the upper canvas');
  e.render();
  assert.equal(e._dirtyLevel(), 0, 'and then sleeps like any other layer');
  e.requestPaint();
  assert.equal(e._dirtyLevel(), 2);
});

test('frame loop: skips idle frames, survives a crash, leaves a pause when visible', async () => {
  const queue = [];
  globalThis.requestAnimationFrame = (fn) => { queue.push(fn); return queue.length; };
  globalThis.cancelAnimationFrame = () => {};
  const errors = [];
  const { error } = console;
  console.error = (...a) => errors.push(a);
  try {
    const { e, main } = engine({ candles: series(100) });
    const step = () => queue.shift()();
    assert.equal(main.calls.length, 0);
    await Promise.resolve();
    const painted = main.calls.length;
    assert.ok(painted > 0, 'a new series is painted at the end of the task');
    step();
    assert.equal(main.calls.length, painted, 'nothing changed, nothing painted');
    assert.equal(queue.length, 0, 'and the loop sleeps');
    e.updateLastCandle({ ...e.candles[99], close: 5 });
    assert.equal(queue.length, 1, 'a method call wakes it');
    step();
    step();
    assert.equal(queue.length, 0);
    e.viewport.offset = 4;
    assert.equal(queue.length, 1, 'a direct viewport write wakes it');
    step();
    step();
    e.onRenderFrame = null;
    e.onDrawOverlay = () => { throw new Error('boom'); };
    step();
    assert.equal(errors[0][0], 'Render loop crashed:');
    assert.equal(queue.length, 1, 'the loop goes on');
    e.onDrawOverlay = null;
    while (queue.length) step();
    quiet(() => e.pause());
    assert.equal(queue.length, 1, 'a pause keeps the loop running');
    e.crosshairVisible = true;
    globalThis.document = { hidden: true };
    step();
    assert.equal(e.isPaused, true, 'the pause holds while the document is hidden');
    document.hidden = false;
    step();
    assert.equal(e.isPaused, false, 'left at the first visible frame');
    assert.equal(e.crosshairVisible, false);
    quiet(() => e.destroy());
    step();
    assert.equal(queue.length, 0, 'a destroyed chart stops its loop');
  } finally {
    delete globalThis.requestAnimationFrame;
    delete globalThis.cancelAnimationFrame;
    delete globalThis.document;
    console.error = error;
  }
});

test('a sleeping chart paints a requested change in the next frame, once for many requests', async () => {
  const queue = [];
  globalThis.requestAnimationFrame = (fn) => { queue.push(fn); return queue.length; };
  globalThis.cancelAnimationFrame = () => {};
  const step = () => queue.shift()();
  const settle = () => { for (let i = 0; i < 10 && queue.length; i++) step(); assert.equal(queue.length, 0, 'asleep'); };
  try {
    const { e, main, top } = engine({ height: 200, candles: series(100) });
    await Promise.resolve();
    settle();
    const c = e.candles;
    const has = (ctx, op, key, colour) => ops(ctx, op).some((f) => f[key] === colour);
    const changes = [
      ['requestPaint x5', () => { for (let i = 0; i < 5; i++) e.requestPaint(); },
        () => ops(main, 'fillRect').filter((f) => f.args.join() === '0,0,800,200').length === 1],
      ['setTheme', () => e.setTheme({ bg: '#010203' }), () => has(main, 'fillRect', 'fillStyle', '#010203')],
      ['setMiniDrawings', () => e.setMiniDrawings([{ type: 'horizontal', start: { time: c[5].time, price: 150 }, color: '#0a0b0c' }]),
        () => has(top, 'stroke', 'strokeStyle', '#0a0b0c')],
      ['addIndicator', () => e.addIndicator('EMA'), () => has(main, 'stroke', 'strokeStyle', '#3b82f6')],
      ['removeIndicator', () => e.removeIndicator('EMA'), () => !has(main, 'stroke', 'strokeStyle', '#3b82f6')],
      ['theme changed in place, then requestPaint', () => { e.theme.upColor = '#0d0e0f'; e.requestPaint(); },
        () => has(main, 'fill', 'fillStyle', '#0d0e0f')],
    ];
    for (const [name, change, painted] of changes) {
      main.calls.length = top.calls.length = 0;
      change();
      assert.equal(main.calls.length + top.calls.length, 0, `${name}: nothing painted at once`);
      assert.equal(queue.length, 1, `${name}: one frame asked for`);
      step();
      assert.ok(ops(main, 'fillRect').length > 0 && painted(), `${name}: painted in the next frame`);
      settle();
    }

    // A request from inside a hook asks for one more frame.
    let calls = 0;
    e.onRenderFrame = () => { if (calls++ === 0) e.requestPaint(); };
    settle();
    assert.equal(calls, 2);
  } finally {
    delete globalThis.requestAnimationFrame;
    delete globalThis.cancelAnimationFrame;
  }
});

test('an unmeasured chart sleeps until it gets a size', () => {
  const queue = [];
  globalThis.requestAnimationFrame = (fn) => { queue.push(fn); return queue.length; };
  globalThis.cancelAnimationFrame = () => {};
  try {
    const { e } = engine({ width: 0, height: 0, candles: series(50) });
    for (let i = 0; i < 3 && queue.length; i++) queue.shift()();
    assert.equal(queue.length, 0, 'no frames while it has no size');
    e.width = 400; e.height = 200;
    e.requestPaint();
    assert.equal(queue.length, 1);
  } finally {
    delete globalThis.requestAnimationFrame;
    delete globalThis.cancelAnimationFrame;
  }
});

test('the upper canvas: the legend stays below until something else is shown, then moves up', () => {
  const legendOn = (ctx) => texts(ctx).some((t) => t.startsWith('Vol: '));
  const { e, main, top } = engine({ candles: series(100) });
  e.render();
  assert.ok(legendOn(main) && !legendOn(top), 'a plain chart paints one canvas');
  const reasons = [
    ['crosshair', (c) => c.model.pointerMove(100, 50)],
    ['overlay hook', (c) => { c.onDrawOverlay = () => {}; }],
    ['mini drawings', (c) => c.setMiniDrawings([{ type: 'horizontal', start: { time: c.candles[5].time, price: 150 } }])],
    ['indicator label rows', (c) => c.addIndicator('SMA')],
  ];
  for (const [name, open] of reasons) {
    const { e: c, main: m, top: t } = engine({ candles: series(100) });
    c.render();
    open(c);
    m.calls.length = 0;
    c.render();
    assert.ok(legendOn(t) && !legendOn(m), name);
    c.hideCrosshair();
    m.calls.length = t.calls.length = 0;
    c.render();
    assert.ok(legendOn(t) && !legendOn(m), `${name}: stays up`);
  }
});

// A mini chart's density hook paints its own canvas: the hook alone must not
// give the upper canvas a buffer, and it still runs on every painted frame.
test('a frame hook alone opens no upper canvas buffer and still runs', () => {
  const { e, top } = engine({ width: 300, height: 200, candles: series(100) });
  let frames = 0;
  e.onRenderFrame = () => { frames++; };
  e.render();
  e.setData(series(101));
  e.render();
  assert.deepEqual([frames, e._topLive, top.calls.length], [2, false, 0]);
  // Once something else needs the upper canvas the hook runs there, once a frame.
  e.addIndicator('SMA');
  e.render();
  assert.deepEqual([frames, e._topLive], [3, true]);
});

test('a pan paints one layer: the legend goes down while the upper canvas would show only it', () => {
  const { e, main, top } = engine({ candles: series(300) });
  const legends = (ctx) => texts(ctx).filter((t) => t.includes('  C: '));
  const frame = () => { main.calls.length = top.calls.length = 0; e.render(); };
  e.model.pointerMove(400, 100);
  frame();
  assert.deepEqual([legends(top).length, legends(main).length, e.topCanvas.style.visibility || ''], [1, 0, ''],
    'with the crosshair the legend is up');
  e.model.pointerPress(400, 100, 0);
  for (let k = 1; k <= 4; k++) {
    e.model.pointerMove(400 + 8 * k, 100);
    frame();
    assert.deepEqual([legends(main).length, top.calls.length, e.topCanvas.style.visibility], [1, 0, 'hidden'], `pan step ${k}`);
  }
  e.model.pointerRelease();
  const x = e.indexToX(299);
  e.model.pointerMove(x, 100);
  e.model.pointerPress(x, 100, 0);
  e.model.pointerMove(x, 101); // a drag that has not moved a bar yet
  e.updateLastCandle({ ...e.candles[299], close: 8 });
  frame();
  assert.ok(legends(main)[0].endsWith('C: 8.0000'), 'a live update of the bar under the pointer shows in its legend');
  e.model.pointerRelease();
  e.model.pointerMove(404, 140); // crosshair back
  frame();
  assert.deepEqual([legends(top).length, legends(main).length, e.topCanvas.style.visibility], [1, 0, ''], 'released');

  // Label rows on the upper canvas: it stays shown and follows the pan.
  e.addIndicator('SMA');
  e.model.pointerPress(404, 140, 0);
  e.model.pointerMove(420, 140);
  frame();
  assert.deepEqual([legends(top).length, legends(main).length, e.topCanvas.style.visibility], [1, 0, '']);
});

test('life cycle', () => {
  const { e } = engine({ candles: series(10) });
  e.onScrollLeftEdge = () => {};
  e.onIndicatorRemoved = () => {};
  const lines = quiet(() => {
    e.pause();
    e.pause();
    e.resume();
    e.resume();
    e.destroy();
    e.destroy();
    e.resume();
    e.setMiniDrawings([{}]);
  });
  assert.deepEqual(lines, ['[ChartEngine] Pause (candles: 10)', '[ChartEngine] Resume', '[ChartEngine] Destroy']);
  assert.deepEqual([e.candles.length, e.onScrollLeftEdge, e.onIndicatorRemoved, e.ctx, e.mainCanvas, e.miniDrawings.length],
    [0, null, null, null, null, 0]);
  assert.doesNotThrow(() => e.render());
});

// The screener hands a page's charts to the next page's coins.
test('a reset chart paints the next series exactly as a new chart does', () => {
  const { e: used, main: m1, top: t1 } = engine({ width: 300, height: 200, candles: series(300, { close: (i) => 50 + (i % 7) }) });
  used.addIndicator('SMA');
  used.addIndicator('RSI');
  used.setMiniDrawings([{ type: 'horizontal', start: { time: used.candles[5].time, price: 52 } }]);
  used.onDrawOverlay = () => {};
  used.onRenderFrame = () => {};
  used.onScrollLeftEdge = () => {};
  used.onIndicatorRemoved = () => {};
  used.viewport.barSpacing = 20;
  used.viewport.offset = 40;
  used.volZoom = 3;
  used.autoScaleY = false;
  used.RIGHT_AXIS_WIDTH = 45;
  used.model.pointerMove(100, 50);
  used.model.pointerPress(100, 50, 0);
  used.render();
  assert.equal(used._topLive, true);
  used.reset();
  assert.deepEqual([used.onDrawOverlay, used.onRenderFrame, used.onScrollLeftEdge, used.onIndicatorRemoved, used.mode,
    used.topCanvas.width, used.candles.length, Object.keys(used.activeIndicators).length],
  [null, null, null, null, 'idle', 0, 0, 0]);
  const { e: fresh, main: m2, top: t2 } = engine({ width: 300, height: 200 });
  for (const c of [used, fresh]) {
    c.setData(series(96, { step: 3600, close: (i) => 2 + Math.sin(i) }));
    c.fitContent();
  }
  m1.calls.length = t1.calls.length = 0;
  used.render();
  fresh.render();
  // The recording context does not undo state on restore(), so the used
  // chart's earlier frames leave theirs in the record: calls and their
  // arguments are compared.
  const drawn = (calls) => calls.map(({ op, args }) => [op, args]);
  assert.deepEqual(drawn(m1.calls), drawn(m2.calls));
  assert.deepEqual(drawn(t1.calls), drawn(t2.calls));
  used.destroy();
  assert.doesNotThrow(() => used.reset());
  assert.equal(used.mainCanvas, null);
});

test('sizing: device pixel ratio, zero sizes, a burst of size notices', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let observer = null;
  globalThis.ResizeObserver = class {
    constructor(cb) { this.cb = cb; observer = this; }
    observe() {}
    disconnect() { this.off = true; }
  };
  globalThis.devicePixelRatio = 1.5;
  const box = { width: 300.7, height: 200.2 };
  const transforms = [];
  const canvas = () => {
    const c = { style: {}, width: 0, height: 0, addEventListener() {}, removeEventListener() {},
      parentElement: { getBoundingClientRect: () => ({ ...box }) } };
    const ctx = recordingContext();
    ctx.setTransform = (...a) => transforms.push(a);
    c.getContext = () => ctx;
    return c;
  };
  try {
    const main = canvas(), top = canvas();
    const e = new ChartEngine(main, top);
    assert.equal(e.width, 0, 'nothing measured at construction');
    e.setData(series(100));
    e.fitContent();
    let resizes = 0;
    const resize = e.resize.bind(e);
    e.resize = () => { resizes++; resize(); };
    for (let i = 0; i < 10; i++) {
      observer.cb([{ contentRect: { width: 300 + i, height: 200 } }]);
      t.mock.timers.tick(2);
    }
    observer.cb([{ contentRect: { width: 0, height: 200 } }]); // ignored
    t.mock.timers.tick(30);
    assert.equal(resizes, 1, 'ten notices within 30 ms resize once');
    assert.deepEqual([e.width, e.height, main.width, main.height], [300, 200, 450, 300]);
    assert.equal(e.viewport.barSpacing, ((300 - e.RIGHT_AXIS_WIDTH) * (1 - e.rightOffsetRatio)) / 101,
      'a fit asked before the first size is done with it');
    assert.deepEqual([top.width, top.height], [0, 0], 'the upper canvas has no buffer while nothing needs it');
    assert.deepEqual(transforms[0], [1.5, 0, 0, 1.5, 0, 0]);
    e.resize();
    assert.equal(transforms.length, 1, 'same size and ratio: nothing to do');
    e.model.pointerMove(10, 10);
    e.render();
    assert.deepEqual([top.width, top.height, transforms.length], [450, 300, 2], 'sized once the crosshair needs it');
    box.width = 0;
    e.resize();
    assert.equal(e.width, 300, 'a zero-size container keeps the last size');
    box.width = 500;
    e.applyOptions({ width: 1 });
    assert.equal(e.width, 500);
    quiet(() => e.destroy());
    assert.equal(observer.off, true);
  } finally {
    delete globalThis.ResizeObserver;
    delete globalThis.devicePixelRatio;
  }
});

// A mini chart's 45 px price axis (37 px after the labels' 8 px inset), with
// a monospace font whose characters are 0.6 of its size wide.
test('a narrow price axis: every label fits it, keeps its digits and stays clear of the volume scale', () => {
  const fontPx = (font) => Number(/(\d+)px/.exec(font || '11px')[1]);
  const cases = [
    // name, closes around, relative swing
    ['a coin at 4.2e-7', 4.2e-7, 0.03],
    ['BTC', 97_123.4, 0.01],
    ['ETH', 3_412.55, 0.004],
    ['a coin at 0.0345', 0.0345, 0.02],
  ];
  for (const [name, mid, swing] of cases) {
    const candles = series(120, { close: (i) => mid * (1 + swing * Math.sin(i / 9)) }).map((c) => ({
      ...c, high: Math.max(c.open, c.close) * (1 + swing / 20), low: Math.min(c.open, c.close) * (1 - swing / 20) }));
    const m = model({ width: 300, height: 220, candles });
    m.RIGHT_AXIS_WIDTH = 45;
    const L = m.frameLayout();
    const ctx = recordingContext({ charWidth: (font) => 0.6 * fontPx(font) });
    const ticks = ChartUtil.priceTicks(L.priceMin, L.priceMax);
    const step = ticks[1] - ticks[0];
    Painter.priceLabels(L, ctx, ticks);
    Painter.volumeLabels(L, ctx, 1_000);
    const labels = ops(ctx, 'fillText').filter((c) => c.args[1] === L.chartWidth + 8);
    // The volume scale's labels stand at the pane's top and middle.
    const prices = labels.filter((c) => c.args[2] < L.priceAreaHeight);
    assert.ok(prices.length >= 3, `${name}: ${prices.length} labels`);
    for (const c of prices) {
      const text = c.args[0];
      const width = [...text].length * 0.6 * fontPx(c.font);
      assert.ok(width <= 45 - 8, `${name}: "${text}" is ${width} px wide`);
      assert.ok(fontPx(c.font) >= 8, `${name}: "${text}" in ${c.font}`);
      // The label reads back as its tick, within half a grid step.
      const value = /K$/.test(text) ? parseFloat(text) * 1000 : parseFloat(text);
      const tick = ticks.reduce((best, t) => (Math.abs(t - value) < Math.abs(best - value) ? t : best));
      assert.ok(Math.abs(value - tick) <= step / 2, `${name}: "${text}" for ${tick}`);
      // Clear of the volume scale's top label, a line of text high.
      assert.ok(L.priceAreaHeight - c.args[2] >= 11, `${name}: "${text}" at ${c.args[2]}, volume at ${L.priceAreaHeight}`);
    }
    const shown = prices.map((c) => c.args[0]);
    assert.equal(new Set(shown).size, shown.length, `${name}: ${shown}`);
  }
});

test('price labels past 10,000 and below 0.0001: every digit shown, every box inside the canvas', () => {
  const fontPx = (font) => Number(/(\d+)px/.exec(font || '11px')[1]);
  const charW = (font) => 0.62 * fontPx(font); // Courier New's advance
  const cases = [
    // name, last close, axis width, height, the texts that must show whole
    ['BTC on the trade view', 105727.34, 60, 400, ['105727.34']],
    ['BTC on a mini chart', 105727.34, 45, 200, ['105727.34']],
    ['a coin at 1.234e-7', 1.234e-7, 60, 400, ['0.0000001234']],
    // A mini chart's 45 px column: the same four digits in exponent form.
    ['a coin at 1.234e-7 on a mini chart', 1.234e-7, 45, 200, ['1.234e-7']],
    ['PEPE on a mini chart', 0.00001238, 45, 200, ['1.238e-5']],
  ];
  for (const [name, close, axis, height, want] of cases) {
    const candles = series(60, { step: 3600, close: (i) => close * (1 + 0.002 * Math.sin(i)) });
    candles[59].close = close;
    const m = model({ width: 500, height, candles });
    m.RIGHT_AXIS_WIDTH = axis;
    m.mouseX = 200; m.mouseY = 60; m.crosshairVisible = true;
    const L = m.frameLayout();
    const ctx = recordingContext({ charWidth: charW });
    Painter.lastPrice(L, ctx);
    Painter.crosshair(L, ctx);
    const texts = ops(ctx, 'fillText');
    for (const w of want) assert.ok(texts.some((c) => c.args[0] === w), `${name}: "${w}" among ${texts.map((c) => c.args[0])}`);
    // Centred labels: each text's extent and each box stay inside the canvas.
    for (const c of texts.filter((t) => t.args[1] > L.chartWidth)) {
      const half = [...c.args[0]].length * charW(c.font) / 2;
      assert.ok(c.args[1] + half <= 500, `${name}: "${c.args[0]}" ends at ${c.args[1] + half}`);
    }
    for (const r of ops(ctx, 'fillRect')) assert.ok(r.args[0] + r.args[2] <= 500, `${name}: a box ends at ${r.args[0] + r.args[2]}`);
  }
});

test('axis ticks less than 1 apart above 100,000: the font shrinks before a tick loses the decimal its step needs', () => {
  const fontPx = (font) => Number(/(\d+)px/.exec(font || '11px')[1]);
  const charW = (font) => 0.62 * fontPx(font); // Courier New's advance
  const cases = [
    // name, lowest and highest close, axis width, the grid step (range × 1.2 / 6, made nice)
    ['BTC on the trade view, ticks 0.5 apart', 105725, 105728, 60, 0.5],
    ['BTC on a mini chart, ticks 0.5 apart', 105725, 105728, 45, 0.5],
    ['BTC on the trade view, ticks 0.1 apart', 105726, 105726.5, 60, 0.1],
  ];
  for (const [name, lo, hi, axis, step] of cases) {
    const candles = fromCloses(Array.from({ length: 80 }, (_, i) => lo + (hi - lo) * (0.5 + 0.5 * Math.sin(i / 6))));
    const m = model({ width: 500, height: 400, candles });
    m.RIGHT_AXIS_WIDTH = axis;
    const L = m.frameLayout();
    const ticks = ChartUtil.priceTicks(L.priceMin, L.priceMax);
    assert.ok(Math.abs(ticks[1] - ticks[0] - step) < 1e-6, `${name}: step ${ticks[1] - ticks[0]}`);
    const ctx = recordingContext({ charWidth: charW });
    Painter.priceLabels(L, ctx, ticks);
    const labels = ops(ctx, 'fillText').filter((c) => c.args[1] === L.chartWidth + 8);
    assert.ok(labels.length >= 4, `${name}: ${labels.length} labels`);
    for (const c of labels) {
      // The tick the label stands at reads back from its text.
      const at = L.yToPrice(c.args[2]);
      const tick = ticks.reduce((best, t) => (Math.abs(t - at) < Math.abs(best - at) ? t : best));
      assert.ok(Math.abs(Number(c.args[0]) - tick) < step / 1000, `${name}: "${c.args[0]}" for the tick ${tick}`);
      const end = c.args[1] + [...c.args[0]].length * charW(c.font);
      assert.ok(end <= 500, `${name}: "${c.args[0]}" in ${c.font} ends at ${end}`);
    }
    const shown = labels.map((c) => c.args[0]);
    assert.equal(new Set(shown).size, shown.length, `${name}: ${shown}`);
  }
});
