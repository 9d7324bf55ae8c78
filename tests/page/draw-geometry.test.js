// Geometry of the drawing tools on a chart with identity conversions
// (x = time, y = 400 - price): hit tests of every tool, Fibonacci levels, the
// ruler's figures, automatic colours, price-tag layout, the undo history and
// the stored and mini forms.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as G from '../../src/drawings/draw-geometry.js';
import { flatChart } from './draw-fixtures.js';

const chart = flatChart();
const P = (x, y) => ({ time: x, price: 400 - y }); // a point placed at screen (x, y)

const shapes = {
  trendline: { tool: 'trendline', start: P(100, 100), end: P(200, 200) },
  ray: { tool: 'ray', start: P(100, 100), end: P(200, 200) },
  level: { tool: 'level', start: P(300, 150), end: null },
  hray: { tool: 'hray', start: P(300, 150), end: null },
  rect: { tool: 'rect', start: P(100, 100), end: P(200, 160) },
  fib: { tool: 'fib', start: P(100, 300), end: P(200, 100) },
  ruler: { tool: 'ruler', start: P(100, 100), end: P(200, 160) },
  parallel: { tool: 'parallel', start: P(100, 100), end: P(300, 100), third: P(150, 140), parallelStep: 2 },
  flag: { tool: 'flag', start: P(400, 200), end: null, text: 'вход' },
};

test('hit tests of every tool: handle, body, near the edge, miss', () => {
  const measure = (t) => t.length * 7;
  // [tool, x, y, expected] with expected 'start' | 'end' | 'third' (handle), 'body' or null
  const cases = [
    ['trendline', 105, 98, 'start'], ['trendline', 196, 205, 'end'], ['trendline', 150, 155, 'body'],
    ['trendline', 150, 159, null], ['trendline', 250, 250, null], // beyond its end: a segment
    // A ray as painted: on through its end to the edge, nothing behind its start.
    ['ray', 150, 155, 'body'], ['ray', 250, 250, 'body'], ['ray', 600, 596, 'body'], ['ray', 60, 60, null], ['ray', 250, 262, null],
    ['level', 305, 150, 'start'], ['level', 20, 145, 'body'], ['level', 700, 155.5, 'body'], ['level', 20, 156, null],
    // A horizontal ray from its start to the right only.
    ['hray', 700, 154, 'body'], ['hray', 20, 154, null], ['hray', 280, 150, null],
    ['rect', 150, 130, 'body'], ['rect', 150, 104, 'body'], ['rect', 204, 130, 'body'], ['rect', 150, 167, null],
    ['ruler', 150, 130, 'body'], ['ruler', 200, 160, 'end'], ['ruler', 201, 130, null],
    ['fib', 400, 100, 'body'], ['fib', 400, 300 - 0.382 * 200 + 3, 'body'], ['fib', 400, 120, null],
    ['fib', 150, 200, 'body'], // the diagonal
    ['parallel', 600, 104, 'body'], ['parallel', 20, 137, 'body'], ['parallel', 20, 120, null],
    ['parallel', 152, 141, 'third'],
    ['flag', 400, 210, 'start'], ['flag', 402, 180, 'body'], ['flag', 404, 180, null],
    ['flag', 400 + (14 + 16) / 2 - 1, 200 - 35 - 10, 'body'], // inside its text box
  ];
  for (const [tool, x, y, want] of cases) {
    const hit = G.hitTest([shapes[tool]], chart, x, y, { measure, width: 800 });
    const got = !hit ? null : hit.kind === 'point' ? hit.point : 'body';
    assert.equal(got, want, `${tool} at (${x}, ${y})`);
  }
});

test('hit order: the selected drawing\'s handles, then handles newest first, then bodies', () => {
  const a = { tool: 'trendline', start: P(100, 100), end: P(300, 100) };
  const b = { tool: 'level', start: P(100, 100), end: null };
  const c = { tool: 'trendline', start: P(150, 102), end: P(400, 102) };
  const list = [a, b, c];
  assert.deepEqual(G.hitTest(list, chart, 101, 101), { kind: 'point', index: 1, point: 'start' }, 'newest handle');
  assert.deepEqual(G.hitTest(list, chart, 101, 101, { selected: 0 }), { kind: 'point', index: 0, point: 'start' });
  assert.deepEqual(G.hitTest(list, chart, 200, 101), { kind: 'shape', index: 2 }, 'newest body');
  const btcPoints = [{ x: 0, y: 95 }, { x: 800, y: 95 }];
  assert.deepEqual(G.hitTest(list, chart, 101, 101, { selected: 0, btcPoints }), { kind: 'btc' }, 'comparison line first');
  const off = { tool: 'trendline', start: { time: NaN, price: 1 }, end: P(10, 10) };
  assert.equal(G.hitTest([off], chart, 10, 10).point, 'end', 'an unconvertible start skips only its body');
  assert.equal(G.hitTest([off], chart, 30, 30), null);
});

test('a zone drawn over older drawings: a line under the pointer wins over its inside, its frame and the empty inside stay its own', () => {
  const level = { tool: 'level', start: P(100, 130), end: null };
  const trend = { tool: 'trendline', start: P(60, 120), end: P(240, 180) }; // passes (150, 150)
  const fib = { tool: 'fib', start: P(120, 60), end: P(130, 110) }; // levels from y = 110 up to 60
  const zone = { tool: 'rect', start: P(80, 100), end: P(260, 200) };
  const list = [level, trend, fib, zone];
  const at = (x, y) => { const h = G.hitTest(list, chart, x, y, { width: 800 }); return h && h.kind === 'shape' ? h.index : h; };
  const cases = [
    ['the older level inside the zone', 200, 131, 0],
    ['the older trend line inside the zone', 150, 151, 1],
    ['a Fibonacci level inside the zone', 200, 111, 2],
    ['the zone\'s empty inside', 250, 150, 3],
    ['the zone\'s frame over the level\'s line', 80, 130, 3],
    ['outside everything', 400, 300, null],
  ];
  for (const [name, x, y, want] of cases) assert.equal(at(x, y), want, name);
});

test('Fibonacci: level 0 at the second point, level 1 at the first', () => {
  const fib = { tool: 'fib', start: { time: 1, price: 100 }, end: { time: 2, price: 200 } };
  const levels = G.fibLevels(fib);
  assert.deepEqual(levels.map((l) => l.r), [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1]);
  assert.deepEqual(levels.map((l) => +l.price.toFixed(6)), [200, 176.4, 161.8, 150, 138.2, 121.4, 100]);
  // The chart's price format, so a level reads as the axis and a tiny coin keeps its digits.
  assert.equal(G.fibLabel(levels[1]), '0.236  $176.4000');
  assert.equal(G.fibLabel({ r: 0.5, price: 0.0123456 }), '0.500  $0.01235');
  assert.equal(G.fibLabel({ r: 0.618, price: 1.234e-7 }), '0.618  $0.0000001234');
  assert.deepEqual(G.fibLevels({ tool: 'fib', start: { time: 1, price: 1 }, end: null }), []);
});

test('ruler figures and texts', () => {
  const candles = [0, 60, 120, 180, 240].map((t, i) => ({ time: 1000 + t, close: 1, volume: [500, 700, 1e6, 2e9, 1][i] }));
  const cases = [
    // start, end, lines
    [{ time: 1060, price: 100 }, { time: 1180, price: 101.23456 },
      ['+1.2346 (+1.23%)', 'Баров: 3', 'Время: 2м', 'Объём: 2.00B']],
    [{ time: 1180, price: 50 }, { time: 1060, price: 40 }, ['-10.0000 (-20.00%)', 'Баров: 3', 'Время: 2м', 'Объём: 2.00B']],
    [{ time: 1000, price: 10 }, { time: 1000, price: 10 }, ['+0.0000 (+0.00%)', 'Баров: 1', 'Время: 0м', 'Объём: 500.00']],
    [{ time: 1000, price: 0 }, { time: 1060, price: 5 }, ['+5.0000 (+0.00%)', 'Баров: 2', 'Время: 1м', 'Объём: 1.20K']],
    [{ time: 5000, price: 1 }, { time: 5000 + 86400 + 7500, price: 1 }, ['+0.0000 (+0.00%)', 'Баров: 0', 'Время: 1д 2ч 5м']],
    [{ time: 1120, price: 1 }, { time: 1120 + 3 * 3600, price: 1 }, ['+0.0000 (+0.00%)', 'Баров: 3', 'Время: 3ч 0м', 'Объём: 2.00B']],
    // A tiny coin's change with its price's decimals.
    [{ time: 1000, price: 1.234e-7 }, { time: 1060, price: 1.2504e-7 }, ['+0.0000000016 (+1.33%)', 'Баров: 2', 'Время: 1м', 'Объём: 1.20K']],
    [{ time: 1000, price: 105000 }, { time: 1060, price: 105727.34 }, ['+727.34 (+0.69%)', 'Баров: 2', 'Время: 1м', 'Объём: 1.20K']],
  ];
  for (const [start, end, lines] of cases) {
    assert.deepEqual(G.rulerFigures({ tool: 'ruler', start, end }, candles).lines, lines, JSON.stringify([start, end]));
  }
  assert.equal(G.formatRulerVolume(2.5e6), '2.50M');
});

test('automatic colours follow slope and the last positive close', () => {
  const candles = [{ time: 1, close: 100 }, { time: 2, close: 0 }, { time: 3, close: NaN }];
  const ref = G.lastPositiveClose(candles);
  assert.equal(ref, 100);
  const cases = [
    [{ tool: 'ray', start: { price: 1 }, end: { price: 2 }, color: '#fff' }, '#22c55e', 'long'],
    [{ tool: 'trendline', start: { price: 2 }, end: { price: 1 } }, '#ef4444', 'short'],
    [{ tool: 'parallel', start: { price: 2 }, end: { price: 2 }, side: 'long' }, '#22c55e', 'long'],
    [{ tool: 'ray', start: { price: 2 }, end: null, color: '#abc' }, '#abc', undefined],
    [{ tool: 'level', start: { price: 100 } }, '#22c55e', undefined], // at the close: green
    [{ tool: 'hray', start: { price: 100.01 } }, '#ef4444', undefined],
    [{ tool: 'flag', start: { price: 0 }, color: '#f97316' }, '#f97316', undefined],
    [{ tool: 'level', start: { price: 300 }, color: '#FF4081', colorManual: true }, '#FF4081', undefined],
    [{ tool: 'rect', start: { price: 1 }, end: { price: 2 }, color: '#2266c5' }, '#2266c5', undefined],
  ];
  for (const [shape, color, side] of cases) {
    G.autoColor(shape, ref);
    assert.deepEqual([shape.color, shape.side], [color, side], shape.tool);
  }
  const lone = { tool: 'level', start: { price: 5 }, color: '#123456' };
  G.autoColor(lone, G.lastPositiveClose([{ close: 0 }]));
  assert.equal(lone.color, '#123456', 'no candle with a positive close: unchanged');
});

test('price tags keep 2 px gaps and stay off the last-price label', () => {
  const tag = (y) => ({ y, h: 18 });
  const near = G.layoutPriceTags([tag(100), tag(101)], null);
  assert.deepEqual(near.map((t) => t.y), [100, 120]);
  const label = { currentCenterY: 200, height: 42 };
  const tags = G.layoutPriceTags([tag(190), tag(185), tag(205), tag(400)], label);
  // above the label's centre: the nearest ends 2 px above the label's top (179),
  // the next 2 px above it; below: pushed down to start 2 px under its bottom (221)
  assert.deepEqual(tags.map((t) => t.y), [177 - 9, 177 - 18 - 2 - 9, 223 + 9, 400]);
});

test('undo history keeps the newest 50 deep copies', () => {
  const h = new G.History();
  const list = [{ n: 0 }];
  for (let i = 1; i <= 51; i++) { list[0].n = i; h.push(list); }
  assert.equal(h.length, 50);
  list[0].n = 99;
  assert.deepEqual(h.pop(), [{ n: 51 }], 'a copy, not the live list');
  let last;
  while (h.length) last = h.pop();
  assert.deepEqual(last, [{ n: 2 }], 'the first snapshot was dropped');
  assert.equal(h.pop(), null);
});

test('stored and mini forms', () => {
  const list = [
    { tool: 'level', start: { time: 1, price: 2 }, klcId: 'x' },
    { tool: 'hray', start: { time: 1, price: 3 } },
    { tool: 'fib', start: { time: 1, price: 2 }, end: { time: 2, price: 3 } },
    { tool: 'ray', start: { time: 1, price: 2 }, end: { time: 2, price: 3 }, isBot: true },
    { tool: 'trendline' },
    { tool: 'rect', start: { time: 1, price: 2 }, end: { time: 2, price: 3 }, type: 'rect' },
  ];
  assert.deepEqual(G.storedForm(list, true).map((d) => [d.tool, 'klcId' in d]),
    [['level', false], ['hray', false], ['fib', false], ['trendline', false], ['rect', false]]);
  assert.equal(G.storedForm(list, false).length, 6, 'a journal trade keeps program-made drawings');
  assert.deepEqual(G.miniForm(list).map((d) => d.type), ['horizontal', 'horizontal', 'rect']);
  assert.throws(() => G.parseStored('{"a":1}'));
  assert.throws(() => G.parseStored('[1,'));
  assert.deepEqual(G.parseStored(null), []);
  const n = G.normalize({ tool: 'flag', start: { time: 1, price: 2 }, text: 'x' });
  assert.deepEqual([n.color, n.width, n.style, n.notify, n.colorManual, n.end, n.third, n.text, typeof n.id],
    ['#38bdf8', 2, 'solid', false, false, null, null, 'x', 'number']);
});

test('line geometry: a clipped channel line and a ray to the farther bound', () => {
  const rect = { width: 800, height: 400 };
  assert.deepEqual(G.lineSpanInRect(100, 100, 1, 0, rect), { x1: 0, y1: 100, x2: 800, y2: 100 });
  assert.equal(G.lineSpanInRect(100, 500, 1, 0, rect), null, 'horizontal line below the area');
  const s = Math.SQRT1_2;
  const d = G.lineSpanInRect(100, 100, s, s, rect);
  assert.ok(Math.abs(d.x1) < 1e-9 && Math.abs(d.y1) < 1e-9 && Math.abs(d.x2 - 400) < 1e-9 && Math.abs(d.y2 - 400) < 1e-9);
  assert.deepEqual(G.rayEnd(100, 100, 110, 90, rect), { x: 800, y: -600 }, 'drawn to the farther bound; the clip cuts it');
  assert.deepEqual(G.rayEnd(100, 100, 90, 100, rect), { x: 0, y: 100 });
  assert.equal(G.rayEnd(1, 1, 1.0001, 1, rect), null);
});
