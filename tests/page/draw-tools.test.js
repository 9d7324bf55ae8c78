// The drawing tools' behaviour without a DOM: making each tool, moving, deleting,
// undo, saving per chart (with the failed-load fault), the trend line painted
// as a segment, and the pointer router handing a press to one owner.
import test from 'node:test';
import assert from 'node:assert/strict';
import canvasKit from '../kit/canvas.js';
import storageKit from '../kit/storage.js';
import { ChartPointerRouter as Router } from '../../src/chart/pointer-router.js';
import { ChartUtil } from '../../src/chart/chart-util.js';
import { Navigation } from '../../src/services/navigation.js';
import { createDrawTools } from '../../src/drawings/draw-tools.js';
import { createPositionCalc } from '../../src/trade-view/position-calc.js';
import { fakeShell, attached, flatChart, press, move, release, quiet } from './draw-fixtures.js';

const { recordingContext } = canvasKit;
const { installStorage } = storageKit;
const P = (x, y) => ({ time: x, price: 400 - y });

// The trade view is the section shown.
Navigation.register({ show() {}, current: () => 'tradeDetail' });

// A fresh set of tools over stand-ins of what they reach outside the
// drawings: the scripted bridge, the journal's store (trade id → list), the
// screener's mini charts (symbol → chart) and the alert sounds asked for, and
// an empty page store (a tool default one case chose is not the next one's).
// The previous test's tools let go of their charts.
let previous = null;
function setup(opts) {
  if (previous) previous.detach();
  installStorage();
  const shell = fakeShell();
  const journal = {};
  const minis = {};
  const sounds = [];
  const D = createDrawTools({
    invoke: (cmd, args) => shell.invoke(cmd, args),
    journal: { get: (id) => journal[id] || [], save: (id, list) => { journal[id] = list; } },
    miniChart: (symbol) => minis[symbol] || null,
    alertSound: (options) => { sounds.push(options); },
  });
  previous = D;
  const { chart, td } = attached(D, opts);
  return { D, shell, journal, minis, sounds, chart, td };
}

const flush = () => new Promise((r) => setImmediate(r));

test('each tool is made by its presses and selected afterwards', () => {
  const { D } = setup();
  const cases = [
    // tool, presses, points expected
    ['level', [[100, 100]], { start: P(100, 100), end: null }],
    ['hray', [[100, 120]], { start: P(100, 120), end: null }],
    ['trendline', [[100, 100], [200, 150]], { start: P(100, 100), end: P(200, 150) }],
    ['ray', [[100, 100], [200, 150]], { start: P(100, 100), end: P(200, 150) }],
    ['rect', [[100, 100], [200, 150]], { start: P(100, 100), end: P(200, 150) }],
    ['fib', [[100, 100], [200, 150]], { start: P(100, 100), end: P(200, 150) }],
    ['ruler', [[100, 100], [200, 150]], { start: P(100, 100), end: P(200, 150) }],
    // the second channel press on the first point is ignored
    ['parallel', [[100, 100], [100, 100], [300, 100], [200, 140]], { start: P(100, 100), end: P(300, 100), third: P(200, 140) }],
  ];
  for (const [tool, presses, want] of cases) {
    D.drawings = [];
    D.setTool(tool);
    presses.forEach(([x, y], i) => {
      assert.equal(press(D, x, y), true, 'a press with a drawing tool never reaches the chart');
      release(D, x, y);
      if (i < presses.length - 1) { assert.equal(D.drawings.length, 0, `${tool} unfinished`); move(D, x + 30, y + 30); }
    });
    assert.equal(D.drawings.length, 1, tool);
    const d = D.drawings[0];
    for (const k of Object.keys(want)) assert.deepEqual(d[k], want[k], `${tool}.${k}`);
    assert.equal(typeof d.id, 'number');
    assert.deepEqual([D.activeTool, D.selectedIndex], ['cursor', 0], `${tool}: back to the cursor, selected`);
  }
});

test('moving a handle or the body, deleting, and undo', () => {
  const { D } = setup();
  D.setTool('trendline');
  press(D, 100, 100); press(D, 200, 200);
  // drag the end handle by (+10, -20)
  assert.equal(press(D, 200, 200), true);
  move(D, 210, 180);
  release(D, 210, 180);
  assert.deepEqual(D.drawings[0].end, P(210, 180));
  assert.deepEqual(D.drawings[0].start, P(100, 100));
  assert.equal(D.drawings[0].colorManual, false);
  // drag the body: both points move
  press(D, 155, 140); move(D, 165, 140); release(D, 165, 140);
  assert.deepEqual([D.drawings[0].start, D.drawings[0].end], [P(110, 100), P(220, 180)]);
  // a right click on empty space deletes nothing, not even the selection
  assert.equal(D.handle('contextmenu', {}, { x: 5, y: 5, inside: true }), true);
  assert.equal(D.drawings.length, 1);
  // a right click on the line deletes it
  assert.equal(D.handle('contextmenu', {}, { x: 165, y: 140, inside: true }), true);
  assert.equal(D.drawings.length, 0);
  // undo: deletion, then the body move, then the handle move
  D.undo();
  assert.deepEqual(D.drawings[0].start, P(110, 100));
  D.undo();
  assert.deepEqual(D.drawings[0].start, P(100, 100));
  assert.deepEqual(D.drawings[0].end, P(210, 180));
  D.undo();
  assert.deepEqual(D.drawings[0].end, P(200, 200));
  D.undo();
  assert.equal(D.drawings.length, 0, 'before the line was made');
  assert.equal(D.undo(), false, 'no snapshot: nothing happens');
});

test('while the drawings are hidden nothing is drawn or undone, on the chart or in storage', async (t) => {
  // The saves' debounce on a fake clock: the level's own save is done before
  // counting, and each case waits the whole debounce before judging.
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { D, shell } = setup();
  D.setTool('level');
  press(D, 100, 100); release(D, 100, 100);
  D.setTool('trendline');
  press(D, 100, 100); release(D, 100, 100); move(D, 200, 150); // a line begun, not finished
  await flush();
  t.mock.timers.tick(300);
  await flush();
  const saved = shell.saves().length;
  assert.ok(saved > 0, 'the level was saved');
  D.setTool('visibility');
  assert.equal(D.activeTool, 'cursor', 'hiding drops the tool and the line begun with it');
  const cases = [
    ['undo', () => D.undo()],
    ['Ctrl+Z', () => Router.dispatchKey({ ctrlKey: true, code: 'KeyZ', key: 'z', target: {}, preventDefault() {}, stopPropagation() {} })],
    ['a press with the tool chosen again', () => { D.setTool('level'); press(D, 300, 200); release(D, 300, 200); }],
    ['the middle button\'s ruler', () => press(D, 300, 200, 1)],
  ];
  for (const [what, act] of cases) {
    act();
    await flush();
    t.mock.timers.tick(300);
    await flush();
    assert.deepEqual(D.drawings.map((d) => d.tool), ['level'], what);
    assert.equal(shell.saves().length, saved, what + ': nothing stored');
  }
  // Shown again, the undo order is as it was: the level goes.
  D.setTool('visibility');
  assert.equal(D.undo(), true);
  assert.deepEqual(D.drawings, []);
  // A drawing tool chosen while hidden draws nothing: its press goes to the chart.
  D.drawings = [{ tool: 'level', start: P(100, 100), color: '#fff' }];
  D.setTool('visibility');
  D.setTool('hray');
  assert.equal(press(D, 100, 150), false, 'the chart pans');
  release(D, 100, 150);
  assert.deepEqual(D.drawings.map((d) => d.tool), ['level']);
  // Shown again, the tool draws.
  D.setTool('visibility');
  D.setTool('hray');
  press(D, 100, 150); release(D, 100, 150);
  assert.deepEqual(D.drawings.map((d) => d.tool), ['level', 'hray']);
});

test('a press only to select records a snapshot; undo also undoes a colour picked since', () => {
  const { D } = setup();
  D.setTool('level');
  press(D, 100, 100);
  const before = D.drawings[0].color;
  D.deselect();
  press(D, 300, 100); release(D, 300, 100);
  D.setDrawColor('#FF4081');
  assert.deepEqual([D.drawings[0].color, D.drawings[0].colorManual], ['#FF4081', true]);
  D.undo();
  assert.equal(D.drawings[0].color, before);
});

test('rulers: one per chart, from the tool or the middle button; undo does not bring the old one back', () => {
  const { D } = setup();
  D.setTool('ruler');
  press(D, 10, 10); press(D, 50, 50);
  assert.equal(D.drawings.length, 1);
  D.setTool('level');
  press(D, 100, 200);
  // middle press and release without moving: a ruler of zero size replaces the old one
  assert.equal(press(D, 300, 300, 1), true);
  release(D, 300, 300, 1);
  assert.deepEqual(D.drawings.map((d) => d.tool), ['level', 'ruler']);
  assert.deepEqual(D.drawings[1].start, D.drawings[1].end);
  assert.equal(D.activeTool, 'cursor', 'the quick ruler leaves the tool as it was');
  D.undo();
  assert.deepEqual(D.drawings.map((d) => d.tool), ['level']);
});

test('right click with a tool: cancels the construction, then returns to the cursor', () => {
  const { D } = setup();
  D.setTool('trendline');
  press(D, 10, 10);
  D.handle('contextmenu', {}, { x: 10, y: 10, inside: true });
  assert.deepEqual([D.tempShape, D.activeTool], [null, 'trendline']);
  D.handle('contextmenu', {}, { x: 10, y: 10, inside: true });
  assert.equal(D.activeTool, 'cursor');
});

test('magnet takes the nearest candle\'s high or low', () => {
  const candles = [{ time: 100, high: 330, low: 250, close: 300 }, { time: 160, high: 310, low: 290, close: 300 }];
  const { D } = setup({ candles });
  D.setTool('magnet');
  D.setTool('level');
  press(D, 110, 400 - 320); // near the first candle's high
  assert.deepEqual(D.drawings[0].start, { time: 110, price: 330 });
  D.setTool('level');
  press(D, 900, 400 - 200); // far right of the last candle, nearer its low
  assert.deepEqual(D.drawings[1].start, { time: 900, price: 290 });
});

test('signal line: the pending bell marks the next drawing; a palette colour clears it', async () => {
  const { D, sounds } = setup();
  D.setTool('level');
  D.toggleNotify();
  press(D, 100, 100);
  const d = D.drawings[0];
  assert.deepEqual([d.notify, d.style], [true, 'dashed']);
  assert.equal(D.pendingNotify, false);
  D.setDrawColor('#69F0AE');
  assert.equal(d.notify, false);
  D.toggleNotify(); // the selected drawing again: a confirmation sound
  assert.equal(d.notify, true);
  assert.deepEqual(sounds, [{ always: true }], 'the alert sound, whatever the sound switch says');
});

test('per-tool defaults: a stored entry where present and not empty, the table otherwise', () => {
  const cases = [
    // stored td_draw_prefs, tool chosen, next drawing's [colour, width, style]
    [null, 'level', ['#ef4444', 1, 'solid']],
    [null, 'hray', ['#22c55e', 2, 'solid']], // no entry of its own: as "ray"
    ['{"level":{"color":"#123456"}}', 'level', ['#123456', 1, 'solid']],
    ['{"level":{"color":"","width":null,"style":"dotted"}}', 'level', ['#ef4444', 1, 'dotted']],
    ['{"fib":{"width":"4"}}', 'fib', ['#2266c5', 4, 'solid']],
    ['{"fib":{"width":"wide"}}', 'fib', ['#2266c5', 1, 'solid']],
    ['{"rect":', 'rect', ['#2266c5', 1, 'solid']],
    ['[{"color":"#000000"}]', 'ray', ['#22c55e', 2, 'solid']],
  ];
  for (const [stored, tool, want] of cases) {
    const { D } = setup();
    const { items } = installStorage();
    if (stored !== null) items.set('td_draw_prefs', stored);
    D.setTool(tool);
    assert.deepEqual([D.drawColor, D.drawWidth, D.drawStyle], want, `${stored} ${tool}`);
  }
  // with no tool named, the active one's
  const { D } = setup();
  installStorage();
  D.setTool('trendline');
  D.setDrawDefaults({ color: '#000000', width: 5, style: 'dotted' });
  D.loadDrawingPrefs();
  assert.deepEqual([D.drawColor, D.drawWidth, D.drawStyle], ['#ef4444', 2, 'solid']);
});

test('a choice made with a tool active becomes its default; on a selected drawing it stays that drawing\'s', () => {
  const { D } = setup();
  const { items } = installStorage();
  D.setTool('level');
  D.setDrawColor('#abcdef');
  D.setDrawStyle('dashed');
  D.setTool('ray');
  assert.deepEqual([D.drawColor, D.drawStyle], ['#22c55e', 'solid']);
  D.setTool('level');
  assert.deepEqual([D.drawColor, D.drawWidth, D.drawStyle], ['#abcdef', 1, 'dashed']);
  press(D, 100, 100); // a level, selected, the cursor active again
  const before = items.get('td_draw_prefs');
  D.setDrawWidth(4);
  assert.equal(D.drawings[0].width, 4);
  assert.equal(items.get('td_draw_prefs'), before);
  // selecting a drawing makes its look the next drawing's
  D.drawings.push({ tool: 'trendline', start: P(10, 10), end: P(60, 60), color: '#FF4081', width: 3, style: 'dotted', id: 9 });
  D.selectShape(1);
  assert.deepEqual([D.drawColor, D.drawWidth, D.drawStyle], ['#FF4081', 3, 'dotted']);
});

test('saves: coalesced per chart, program-made drawings stay out, the first chart\'s list under its own symbol', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { D, shell, td } = setup();
  await D.loadChartDrawings();
  D.drawings = [{ tool: 'level', start: { time: 1, price: 2 }, klcId: 7 }, { tool: 'level', start: { time: 1, price: 3 }, isBot: true }];
  D.saveDrawings();
  D.saveDrawings();
  t.mock.timers.tick(299);
  assert.equal(shell.saves().length, 0);
  t.mock.timers.tick(1);
  assert.deepEqual(shell.saves().map((c) => c.args), [{ symbol: 'BTCUSDT', drawingsJson: '[{"tool":"level","start":{"time":1,"price":2}}]' }]);

  // draw on BTC, open ETH within 300 ms: BTC's list is written under BTC at once
  D.saveDrawings();
  td.currentTrade = { pair: 'ETHUSDT' };
  D.drawings = [];
  await D.loadChartDrawings();
  D.saveDrawings();
  assert.deepEqual(shell.saves().slice(1).map((c) => c.args.symbol), ['BTCUSDT']);
  t.mock.timers.tick(300);
  assert.deepEqual(shell.saves().slice(1).map((c) => [c.args.symbol, c.args.drawingsJson]),
    [['BTCUSDT', '[{"tool":"level","start":{"time":1,"price":2}}]'], ['ETHUSDT', '[]']]);
});

test('a failed load followed by saves leaves the stored drawings intact', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { D, shell } = setup();
  const stored = '[{"tool":"level","start":{"time":1,"price":50},"notify":true}]';
  shell.store.BTCUSDT = stored;
  shell.failGet = true;
  await quiet(() => D.loadChartDrawings());
  assert.deepEqual(D.drawings, [], 'shown empty');
  // the periodic save (and any change) asks again while the back-end fails
  await quiet(async () => { D.saveDrawings(); t.mock.timers.tick(300); await flush(); });
  assert.equal(shell.saves().length, 0, 'nothing written over the stored list');
  assert.equal(shell.store.BTCUSDT, stored);

  // a drawing made meanwhile joins the stored list once it can be read
  D.setTool('level');
  shell.failGet = false;
  press(D, 100, 100);
  await flush();
  t.mock.timers.tick(300);
  const saved = JSON.parse(shell.store.BTCUSDT);
  assert.deepEqual(saved.map((d) => d.start.price), [50, 300]);
  assert.equal(saved[0].notify, true, 'the signal line survives');
});

test('a reply for a chart no longer shown is dropped', async () => {
  const { D, shell, td } = setup();
  shell.store.BTCUSDT = '[{"tool":"level","start":{"time":1,"price":5}}]';
  const pending = D.loadChartDrawings();
  td.currentTrade = { pair: 'ETHUSDT' };
  assert.equal(await pending, false);
  assert.deepEqual(D.drawings, []);
});

test('journal trades save in the page store and never reach the back-end', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { D, shell, journal: saved } = setup({ live: false, id: 'bn_X' });
  await D.loadChartDrawings();
  D.setTool('level');
  press(D, 100, 100);
  t.mock.timers.tick(300);
  assert.equal(saved.bn_X.length, 1);
  assert.equal(shell.calls.length, 0);
});

test('a trend line is painted as the segment it is hit-tested as; a ray goes on to the edge', () => {
  const { D } = setup();
  D.drawings = [
    { tool: 'trendline', start: P(100, 100), end: P(200, 150), color: '#fff' },
    { tool: 'ray', start: P(100, 100), end: P(200, 150), color: '#fff' },
  ];
  const ctx = recordingContext();
  D.redraw(ctx, { width: 800, height: 400 });
  const ends = ctx.calls.filter((c) => c.op === 'lineTo').map((c) => c.args);
  assert.deepEqual(ends[0], [200, 150], 'trend line ends at its end point');
  assert.deepEqual(ends[1], [800, 450], 'ray runs to the farther bound');
});

test('the ruler\'s figures box stays inside the painted area near the price axis', () => {
  const { D } = setup();
  D.drawings = [{ tool: 'ruler', start: P(650, 100), end: P(720, 160), color: '#38bdf8', width: 1 }];
  const ctx = recordingContext();
  D.redraw(ctx, { width: 800, height: 400 });
  // Painting is clipped at 800 - 65 = 735; the box ends 4 px before that.
  const [x, , w] = ctx.calls.find((c) => c.op === 'strokeRect').args;
  assert.equal(x + w, 731);
  const texts = ctx.calls.filter((c) => c.op === 'fillText');
  assert.ok(texts.length >= 2 && texts.every((c) => c.args[1] >= x && c.args[1] < 735), 'every figure starts inside');
});

test('drawings wholly outside the chart area are not painted; lines across it and the bell still are', () => {
  const { D } = setup();
  D.drawings = [
    { tool: 'fib', start: P(100, 100), end: P(200, 300), color: '#eab308' },
    { tool: 'fib', start: P(900, 100), end: P(950, 300), color: '#eab308' }, // right of the area
    { tool: 'fib', start: P(100, -300), end: P(200, -100), color: '#eab308' }, // above it
    { tool: 'trendline', start: P(-300, 100), end: P(-100, 200), color: '#fff', notify: true }, // left of it
    { tool: 'rect', start: P(300, 500), end: P(400, 600), color: '#fff' }, // below it
    { tool: 'level', start: P(-500, 200), color: '#fff' }, // its point is off the area, its line is not
    { tool: 'fib', start: P(-320, 120), end: P(-200, 300), color: '#eab308' }, // levels run right across the area
  ];
  const ctx = recordingContext();
  D.redraw(ctx, { width: 800, height: 400 });
  const fibLabels = ctx.calls.filter((c) => c.op === 'fillText' && /\$/.test(c.args[0]));
  assert.equal(fibLabels.length, 14, 'the two Fibonacci grids that reach the area');
  const starts = ctx.calls.filter((c) => c.op === 'moveTo').map((c) => c.args.join(','));
  assert.ok(!starts.includes('-300,100'), 'the trend line left of the area');
  assert.ok(!ctx.calls.some((c) => c.op === 'rect' && c.args[1] === 500), 'the zone below the area');
  assert.ok(starts.includes('0,200'), 'the level across the area');
  assert.ok(ctx.calls.some((c) => c.op === 'fillText' && c.args[0] === '🔔'), 'the chart holds a signal line');
});

test('painting: handles only on hover or selection; hidden drawings paint nothing, no bell', () => {
  const { D } = setup();
  D.drawings = [{ tool: 'level', start: P(100, 100), color: '#fff', notify: true }];
  let ctx = recordingContext();
  D.redraw(ctx, { width: 800, height: 400 });
  assert.equal(ctx.calls.filter((c) => c.op === 'arc').length, 0);
  assert.ok(ctx.calls.some((c) => c.op === 'fillText' && c.args[0] === '🔔'));
  assert.ok(ctx.calls.some((c) => c.op === 'fillRect' && c.args[0] === 740 && c.args[2] === 60), 'price tag on the axis');
  D.selectShape(0);
  ctx = recordingContext();
  D.redraw(ctx, { width: 800, height: 400 });
  assert.ok(ctx.calls.filter((c) => c.op === 'arc').length >= 2, 'active handle over its halo');
  D.setTool('visibility');
  ctx = recordingContext();
  D.redraw(ctx, { width: 800, height: 400 });
  assert.equal(ctx.calls.filter((c) => c.op === 'fillText').length, 0);
});

test('the pointer router hands a press to one owner only', (t) => {
  const { D, chart } = setup();
  const canvas = { tagName: 'CANVAS', getBoundingClientRect: () => ({ left: 0, top: 0, width: 800, height: 400 }), parentElement: null };
  chart.mainCanvas = canvas;
  chart.topCanvas = { tagName: 'CANVAS' };
  const store = { get: (k) => ({ deposit: 1000, riskPercent: 1, riskMode: 'volume', riskMultiplier: 1 })[k], subscribe() {} };
  const PositionCalc = createPositionCalc({ store });
  t.after(() => PositionCalc.detach());
  PositionCalc.attach(chart);
  PositionCalc.setEnabled(true);
  PositionCalc.placeMarkers({ entry: P(150, 150) });
  // a drawing under the calculator's entry marker
  D.drawings = [{ tool: 'level', start: P(300, 150), color: '#fff' }];
  const ev = (x, y, extra = {}) => Object.assign({ clientX: x, clientY: y, button: 0, target: canvas, cancelable: true,
    stopped: false, prevented: false, stopPropagation() { this.stopped = true; }, preventDefault() { this.prevented = true; } }, extra);
  const down = ev(150, 150);
  Router.dispatch('down', down);
  assert.equal(PositionCalc.state.dragging, 'entry');
  assert.equal(D.dragState, null, 'the drawing tools did not see the press');
  assert.ok(down.stopped && down.prevented, 'the chart underneath never sees it');
  Router.dispatch('move', ev(150, 170));
  Router.dispatch('up', ev(150, 170));
  assert.deepEqual(PositionCalc.state.entry, P(150, 170));
  assert.deepEqual(D.drawings[0].start, P(300, 150), 'the level did not move');
  // away from the markers the drawing takes the press
  Router.dispatch('down', ev(500, 151));
  assert.equal(D.dragState && D.dragState.index, 0);
  Router.dispatch('up', ev(500, 151));
  // empty space: nobody takes it, the chart pans
  const free = ev(500, 300);
  Router.dispatch('down', free);
  assert.equal(free.stopped, false);
  // a press on a toolbar lying over the chart is not a press on the chart
  D.setTool('level');
  Router.dispatch('down', ev(400, 300, { target: { tagName: 'BUTTON' } }));
  assert.equal(D.drawings.length, 1);
  // keys: one undo order, newest first. The press that selected the level
  // came after the marker's move (it records a step of its own).
  const z = () => ev(0, 0, { ctrlKey: true, code: 'KeyZ', key: 'z' });
  D.setTool('cursor');
  Router.dispatchKey(z());
  assert.deepEqual(PositionCalc.state.entry, P(150, 170), 'the drawings\' step first');
  Router.dispatchKey(z());
  assert.deepEqual(PositionCalc.state.entry, P(150, 150), 'then the marker move');
  assert.equal(D.drawings.length, 1);
  // A marker moved, then a level drawn: the level goes first, then the marker comes back.
  Router.dispatch('down', ev(150, 150));
  Router.dispatch('move', ev(150, 190));
  Router.dispatch('up', ev(150, 190));
  D.setTool('level');
  Router.dispatch('down', ev(400, 250));
  assert.equal(D.drawings.length, 2);
  D.setTool('cursor');
  Router.dispatchKey(z());
  assert.equal(D.drawings.length, 1, 'the level drawn last is undone first');
  assert.deepEqual(PositionCalc.state.entry, P(150, 190), 'the marker stays');
  Router.dispatchKey(z());
  assert.deepEqual(PositionCalc.state.entry, P(150, 150), 'then the marker move');
  assert.equal(D.drawings.length, 1);
  // Keys typed into a text field are the field's: Ctrl+Z in a comment box
  // once undid a level, Backspace could delete a hovered position line.
  D.setTool('level');
  Router.dispatch('down', ev(400, 250));
  D.setTool('cursor');
  Router.dispatch('move', ev(150, 150));
  assert.equal(PositionCalc.state.hover, 'entry');
  for (const target of [{ tagName: 'TEXTAREA' }, { tagName: 'INPUT' }, { tagName: 'DIV', isContentEditable: true }]) {
    for (const key of [{ ctrlKey: true, code: 'KeyZ', key: 'z' }, { key: 'Backspace', code: 'Backspace' }, { key: 'Delete', code: 'Delete' }]) {
      const e = ev(0, 0, Object.assign({ target }, key));
      Router.dispatchKey(e);
      assert.deepEqual([D.drawings.length, !!PositionCalc.state.entry, e.prevented], [2, true, false], target.tagName + ' ' + key.key);
    }
  }
  Router.dispatchKey(z());
  assert.equal(D.drawings.length, 1, 'the same key on the chart still undoes');
});

test('mini charts: one request per symbol, cached, hidden by the setting; a failed request is asked again', async () => {
  const { D, shell, minis } = setup();
  const { items } = installStorage();
  const mini = () => ({ got: null, isDestroyed: false, setMiniDrawings(list) { this.got = list; } });
  try {
    shell.store.ETHUSDT = '[{"tool":"level","start":{"time":1,"price":2}},{"tool":"fib","start":{"time":1,"price":2}}]';
    shell.store.XRPUSDT = 'not json';
    const a = mini(), b = mini(), c = mini();
    D.attachMiniDrawings('ETHUSDT', a);
    D.attachMiniDrawings('ETHUSDT', b); // shares the running request
    minis.ETHUSDT = b;
    await flush();
    assert.equal(shell.calls.filter((x) => x.cmd === 'get_symbol_drawings').length, 1);
    assert.equal(items.get('screener_show_drawings_v2'), 'on', 'a missing setting is written as on');
    assert.deepEqual(b.got.map((d) => d.type), ['horizontal']);
    D.attachMiniDrawings('ETHUSDT', c);
    assert.deepEqual(c.got.map((d) => d.type), ['horizontal'], 'from the cache');
    minis.XRPUSDT = a;
    D.attachMiniDrawings('XRPUSDT', a);
    await flush();
    assert.deepEqual(a.got, [], 'a stored text that is not a list shows nothing');

    shell.failGet = true;
    const d = mini();
    minis.SOLUSDT = d;
    await quiet(async () => { D.attachMiniDrawings('SOLUSDT', d); await flush(); });
    assert.equal(d.got, null);
    shell.failGet = false;
    D.attachMiniDrawings('SOLUSDT', d);
    await flush();
    assert.deepEqual(d.got, [], 'asked again at the next attach');

    items.set('screener_show_drawings_v2', 'off');
    D.setMiniDrawingsFor('ETHUSDT', [{ tool: 'ray', start: { time: 1, price: 2 }, end: { time: 2, price: 3 } }]);
    assert.deepEqual(b.got, [], 'the setting off clears the mini chart');
  } finally {
    delete globalThis.localStorage;
  }
});

test('a list loaded by the trade view itself: trusted when it held the stored drawings, merged after its failed load', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const stored = '[{"tool":"level","start":{"time":1,"price":50},"notify":true,"id":1}]';
  // the trade view's own loader put the stored list in place: a deletion is saved as it is
  let { D, shell } = setup();
  shell.store.BTCUSDT = stored;
  D.drawings = JSON.parse(stored);
  D.deleteAt(0);
  await flush();
  t.mock.timers.tick(300);
  assert.equal(shell.store.BTCUSDT, '[]');
  // its load failed and it showed an empty list: the first save keeps the stored line
  ({ D, shell } = setup());
  shell.store.BTCUSDT = stored;
  D.drawings = [];
  D.setTool('level');
  await quiet(async () => { press(D, 100, 100); await flush(); });
  t.mock.timers.tick(300);
  assert.deepEqual(JSON.parse(shell.store.BTCUSDT).map((d) => d.start.price), [50, 300]);
});

test('a drawing made while the stored drawings load joins them and is saved', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { D, shell } = setup();
  shell.store.BTCUSDT = '[{"tool":"level","start":{"time":1,"price":50},"id":1}]';
  let answer;
  const get = shell.invoke;
  shell.invoke = (cmd, args) => (cmd === 'get_symbol_drawings' ? new Promise((r) => { answer = () => r(get(cmd, args)); }) : get(cmd, args));
  const loading = D.loadChartDrawings();
  D.setTool('level');
  press(D, 100, 100); // drawn before the stored list arrives
  t.mock.timers.tick(300);
  answer();
  assert.equal(await loading, true);
  assert.deepEqual(D.drawings.map((d) => d.start.price), [50, 300]);
  t.mock.timers.tick(300);
  assert.deepEqual(JSON.parse(shell.store.BTCUSDT).map((d) => d.start.price), [50, 300]);
});

test('an unreadable stored text is set aside once and the new drawings are saved', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { D, shell } = setup();
  shell.store.BTCUSDT = '{"tool":"level"'; // cut short
  const lines = await quiet(async () => {
    await D.loadChartDrawings();
    D.setTool('level');
    press(D, 100, 100);
    await flush();
    t.mock.timers.tick(300);
    await flush();
    D.setTool('level');
    press(D, 100, 200);
    await flush();
    t.mock.timers.tick(300);
  });
  assert.deepEqual(JSON.parse(shell.store.BTCUSDT).map((d) => d.start.price), [300, 200]);
  assert.equal(shell.store['BTCUSDT.unreadable'], '{"tool":"level"', 'the old text is kept');
  assert.equal(lines.filter((l) => l.includes('BTCUSDT.unreadable')).length, 1, lines.join('\n'));
});

test('a save still waiting is written when the page is hidden or left', async (t) => {
  for (const leave of ['visibilitychange', 'pagehide']) {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const listeners = {};
    const add = (type, fn) => { (listeners[type] || (listeners[type] = [])).push(fn); };
    // A page with no chart container: only the listeners matter here.
    globalThis.document = { hidden: false, addEventListener: add, activeElement: null,
      getElementById: () => null, querySelector: () => null };
    globalThis.window = { addEventListener: add };
    try {
      const { D, shell } = setup();
      await D.loadChartDrawings();
      D.setTool('level');
      press(D, 100, 100);
      assert.equal(shell.saves().length, 0, leave + ': the write waits 300 ms');
      globalThis.document.hidden = true;
      for (const fn of listeners[leave] || []) fn({ type: leave });
      assert.equal(shell.saves().length, 1, leave + ': written at once');
      t.mock.timers.tick(300);
      assert.equal(shell.saves().length, 1, leave + ': and only once');
    } finally {
      delete globalThis.document;
      delete globalThis.window;
      t.mock.timers.reset();
    }
  }
});

test('after detach no closed chart stays reachable from the tools or the pointer router', () => {
  const { D, chart, td } = setup();
  const other = flatChart();
  td.isMultiChart = true;
  td.multiCharts = { '5m': other };
  D.init(td);
  assert.equal(Router.routers().length, 2);
  D.detach();
  assert.deepEqual(Router.routers(), []);
  assert.deepEqual([D.chart, D.td, D.drawingLayer, D.topCtx], [null, null, null, null]);
  // a later attachment works as before
  D.init({ chart, currentTrade: { pair: 'BTCUSDT' }, isBotSignal: true });
  assert.deepEqual(Router.routers().map((r) => r.chart), [chart]);
});

test('a level tag keeps every digit of its price inside the canvas, past 10,000 and at 1.234e-8', () => {
  const fontPx = (font) => Number(/(\d+)px/.exec(font || '11px')[1]);
  const charW = (font) => 0.62 * fontPx(font); // Courier New's advance
  // price, the text the tag must show whole
  const cases = [[106645.77, '106645.77'], [0.00001238, '0.00001238'], [1.234e-8, '1.234e-8']];
  for (const [price, want] of cases) {
    const { D, chart } = setup();
    chart.formatPrice = ChartUtil.formatPrice;
    chart.priceToY = () => 293;
    D.drawings = [{ tool: 'level', start: { time: 100, price }, color: '#fff' }];
    const ctx = recordingContext({ charWidth: charW });
    D.redraw(ctx, { width: 800, height: 400 });
    const shown = ctx.calls.filter((c) => c.op === 'fillText').map((c) => c.args[0]);
    const tag = ctx.calls.find((c) => c.op === 'fillText' && c.args[0] === want);
    assert.ok(tag, `${price}: "${want}" among ${shown}`);
    const end = tag.args[1] + [...tag.args[0]].length * charW(tag.font);
    assert.ok(end <= 800, `${price}: its text ends at ${end}`);
    const box = ctx.calls.find((c) => c.op === 'fillRect' && c.args[0] === 740);
    assert.equal(box.args[0] + box.args[2], 800, `${price}: its box fills the axis column`);
  }
});

test('a change to the drawings asks every cell of the grid to repaint, not only the active one', () => {
  const { D, chart, td } = setup();
  const others = [flatChart(), flatChart(), flatChart()];
  Object.assign(td, { isMultiChart: true, multiCharts: { '1m': chart, '5m': others[0], '15m': others[1], '1h': others[2] } });
  D.setTool('level');
  press(D, 100, 100);
  const cases = [
    ['undo', () => D.undo()],
    ['hiding the drawings', () => D.setTool('visibility')],
    ['showing them again', () => D.setTool('visibility')],
  ];
  for (const [name, act] of cases) {
    const before = others.map((c) => c.paints);
    act();
    others.forEach((c, i) => assert.ok(c.paints > before[i], name + ': cell ' + i + ' asked to repaint'));
  }
});

test('a right click deletes what lies under the pointer: a level inside the rectangle drawn after it, not the rectangle', () => {
  const { D } = setup();
  D.setTool('level');
  press(D, 300, 150);
  D.setTool('rect');
  press(D, 100, 100); press(D, 500, 250); // selected once made
  assert.equal(D.selectedIndex, 1);
  D.handle('contextmenu', {}, { x: 250, y: 151, inside: true });
  assert.deepEqual(D.drawings.map((d) => d.tool), ['rect'], 'the level under the pointer goes');
  D.handle('contextmenu', {}, { x: 250, y: 200, inside: true });
  assert.deepEqual(D.drawings, [], 'the rectangle\'s inside is its own');
  // A horizontal ray: nothing left of its start; its painted part is its own.
  D.setTool('hray');
  press(D, 400, 150);
  D.handle('contextmenu', {}, { x: 200, y: 150, inside: true });
  assert.equal(D.drawings.length, 1, 'left of its start is empty space');
  D.handle('contextmenu', {}, { x: 700, y: 150, inside: true });
  assert.equal(D.drawings.length, 0);
});

// The tools' state is their own: another script reads it and changes it
// through the tools' operations; it writes only the list (put in place whole)
// and, as the multi-chart grid does, the chart and drawing layer to paint on.
test('the page object: its state is read only, but for the list and the chart to paint on', () => {
  const { D, td } = setup();
  installStorage();
  D.setTool('level');
  press(D, 100, 100); release(D, 100, 100);
  // A level made with no stored defaults: back to the cursor, selected, the level's look.
  const readOnly = [
    ['activeTool', 'trendline', 'cursor'],
    ['selectedIndex', null, 0],
    ['drawColor', '#000000', '#ef4444'],
    ['drawWidth', 5, 1],
    ['drawStyle', 'dotted', 'solid'],
    ['pendingNotify', true, false],
    ['tempShape', { tool: 'ray' }, null],
    ['dragState', { kind: 'line' }, null],
    ['td', null, td],
    ['boundCharts', new Set(), new Set([td.chart])],
  ];
  for (const [name, written, kept] of readOnly) {
    assert.throws(() => { D[name] = written; }, TypeError, name);
    assert.deepEqual(D[name], kept, name);
  }
  // the bound charts come as a copy: clearing it lets no chart go
  D.boundCharts.clear();
  assert.equal(D.boundCharts.size, 1);
  assert.throws(() => { D.extra = 1; }, TypeError, 'nothing is added to it');

  const cell = flatChart(), layer = { tagName: 'CANVAS' }, ctx = recordingContext();
  D.chart = cell;
  D.drawingLayer = layer;
  D.topCtx = ctx;
  assert.deepEqual([D.chart === cell, D.drawingLayer === layer, D.topCtx === ctx], [true, true, true]);
  const list = [{ tool: 'hray', start: P(50, 50), color: '#fff' }];
  D.drawings = list;
  assert.equal(D.drawings, list);
});
