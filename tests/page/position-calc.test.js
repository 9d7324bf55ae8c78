// The on-chart position calculator: sizes against the calculators' own
// formulas, the plate texts, placing, dragging, "+", deleting and undo.
import test from 'node:test';
import assert from 'node:assert/strict';
import { recordingContext } from './chart-fixtures.js';
import { Calculator } from '../../src/services/calculator.js';
import { createPositionCalc } from '../../src/trade-view/position-calc.js';

const P = (x, y) => ({ time: x, price: 400 - y });

// A chart with identity conversions: time t at x = t, price p at y = 400 - p.
function flatChart({ width = 800, height = 400 } = {}) {
  return {
    width, height, isDestroyed: false, mainCanvas: null,
    timeToX: (t) => t,
    xToTime: (x) => Math.round(x),
    priceToY: (p) => 400 - p,
    yToPrice: (y) => 400 - y,
    layoutDims: () => ({ mainChartHeight: height - 25, chartWidth: width - 60 }),
    paints: 0,
    requestPaint() { this.paints++; },
  };
}

const quiet = async (fn) => {
  const { error, warn, log } = console;
  const lines = [];
  console.error = console.warn = console.log = (...a) => lines.push(a.map(String).join(' '));
  try { await fn(); } finally { Object.assign(console, { error, warn, log }); }
  return lines;
};

// The calculators' store as the page has it: set notifies its subscribers.
function liveStore(values) {
  const listeners = {};
  return {
    get: (k) => values[k],
    set(k, v) { values[k] = v; for (const cb of listeners[k] || []) cb(v); },
    subscribe(k, cb) { (listeners[k] || (listeners[k] = [])).push(cb); },
  };
}

function calcWith(values) {
  const PC = createPositionCalc({ store: liveStore(values) });
  const chart = flatChart();
  PC.attach(chart);
  PC.setEnabled(true);
  return { PC, chart };
}

const at = (price, time = 100) => ({ time, price });
const pos = (x, y, inside = true) => ({ x, y, inside });

test('sizes match the calculators: even whole dollars of the risk at that stop', async () => {
  const cases = [
    // inputs, entry, stop, tps, positionUSDT, entry text, stop text, tp texts
    [{ deposit: 1000, riskPercent: 0.8, riskMode: 'leverage', riskMultiplier: 5 }, 100, 98, [106, 110], 400, '$400', '2.00%', ['+24 · ½ 12 · Σ 64', '+40 · ½ 20 · Σ 64']],
    [{ deposit: 1000, riskPercent: 0.8, riskMode: 'volume', riskMultiplier: 5 }, 100, 98, [], 2000, '$2,000', '2.00%', []],
    [{ deposit: 1000, riskPercent: 0.8, riskMode: 'volume', riskMultiplier: 3 }, 100, 98, [], 1200, '$1,200', '2.00%', []],
    [{ deposit: '1 000,5', riskPercent: '1', riskMode: '', riskMultiplier: '' }, 100, 89, [94], 90, '$90', '11.0%', ['+5 · ½ 3']],
    [{ deposit: 1004.75, riskPercent: 1, riskMode: 'volume', riskMultiplier: 1 }, 100, 97.5, [], 400, '$400', '2.50%', []], // 401.9 -> 400
    [{ deposit: 13, riskPercent: 1, riskMode: 'volume', riskMultiplier: 1 }, 100, 90, [], 2, '$2', '10.0%', []], // 1.3 -> 2
    [{ deposit: 1000, riskPercent: 1, riskMode: 'volume', riskMultiplier: 1 }, 100, 102, [95], 500, '$500', '2.00%', ['+25 · ½ 13']], // short
    [{ deposit: 1000, riskPercent: 1, riskMode: 'volume', riskMultiplier: 1 }, 100, 98, [97], 500, '$500', '2.00%', ['+15 · ½ 8']], // tp on the stop side
  ];
  for (const [inputs, entry, stop, tps, size, eText, sText, tpTexts] of cases) {
    const { PC } = calcWith(inputs);
    PC.placeMarkers({ entry: at(entry), stop: at(stop), tps: tps.map((p) => at(p)) });
    const c = PC.recompute();
    assert.equal(c.positionUSDT, size, JSON.stringify(inputs));
    const dep = PC.parseNumber(inputs.deposit), risk = PC.parseNumber(inputs.riskPercent);
    const m = Number(inputs.riskMultiplier) > 1 && inputs.riskMode === 'volume' ? Number(inputs.riskMultiplier) : 1;
    assert.equal(c.positionUSDT, Calculator.calcFromStop(dep, c.stopPct, risk * m).amount, 'the calculators\' formula');
    assert.deepEqual([PC.entryText(c), PC.stopText(c), tps.map((_, i) => PC.tpText(c, i))], [eText, sText, tpTexts]);
  }
});

// What it hands out is a copy: a write into it throws and leaves the markers,
// the figures and the undo history as they were.
test('the markers and figures it hands out cannot be written into', () => {
  const { PC } = calcWith({ deposit: 1000, riskPercent: 1, riskMode: 'volume', riskMultiplier: 1 });
  PC.placeMarkers({ entry: at(100), stop: at(98), tps: [at(110)] });
  // 1 % of 1000 at a 2 % stop: a $500 position.
  assert.equal(PC.calc.positionUSDT, 500);
  const writes = [
    ['state.entry', () => { PC.state.entry = at(50); }],
    ['state.entry.price', () => { PC.state.entry.price = 50; }],
    ['state.tps', () => { PC.state.tps.push(at(120)); }],
    ['calc.positionUSDT', () => { PC.calc.positionUSDT = 1; }],
    ['calc.tpList', () => { PC.calc.tpList.length = 0; }],
  ];
  for (const [name, write] of writes) assert.throws(write, TypeError, name);
  assert.deepEqual([PC.state.entry, PC.state.tps, PC.calc.positionUSDT, PC.calc.tpList.length, PC.undoDepth()],
    [at(100), [at(110)], 500, 1, 0]);
});

test('no usable inputs: the stop distance alone, warnings logged', async () => {
  const cases = [
    [{ deposit: 0, riskPercent: 1 }, 'deposit/riskPercent некорректны:'],
    [{ deposit: 'abc', riskPercent: 1 }, 'deposit/riskPercent некорректны:'],
  ];
  for (const [inputs, warning] of cases) {
    const { PC } = calcWith(inputs);
    PC.placeMarkers({ entry: at(100), stop: at(95), tps: [at(110)] });
    const lines = await quiet(() => PC.recompute());
    assert.ok(lines.some((l) => l.includes(warning)), warning);
    assert.deepEqual([PC.entryText(PC.calc), PC.stopText(PC.calc), PC.tpText(PC.calc, 0)], ['$0', '5.00%', '+$0 · ½ $0']);
  }
  const { PC } = calcWith({ deposit: 1000, riskPercent: 1 });
  PC.placeMarkers({ entry: at(100), stop: at(100), tps: [at(110)] });
  PC.recompute();
  assert.deepEqual([PC.entryText(PC.calc), PC.stopText(PC.calc), PC.tpText(PC.calc, 0)], ['$0', '0%', '+$0 · ½ $0']);
});

test('modes: a second choice cancels; a fourth take-profit is refused', async () => {
  const { PC } = calcWith({ deposit: 1000, riskPercent: 1 });
  PC.setMode('tp');
  PC.setMode('tp');
  assert.equal(PC.state.pendingMode, null);
  for (let i = 0; i < 4; i++) {
    PC.setMode('tp');
    PC.handle('down', { button: 0 }, pos(100 + i * 40, 100));
  }
  assert.equal(PC.state.tps.length, 3);
  const lines = await quiet(() => PC.setMode('tp'));
  assert.ok(lines.some((l) => l.includes('максимум 3 TP')));
  assert.equal(PC.state.pendingMode, null);
});

test('drag, release where it started, delete by right click, undo in order', () => {
  const { PC } = calcWith({ deposit: 1000, riskPercent: 1 });
  PC.setMode('entry'); PC.handle('down', { button: 0 }, pos(100, 100));
  PC.setMode('stop'); PC.handle('down', { button: 0 }, pos(100, 120));
  assert.equal(PC.state.direction, 'long');
  // drag the stop away and back: no record
  assert.equal(PC.handle('down', { button: 0 }, pos(103, 121)), true);
  PC.handle('move', {}, pos(100, 150));
  PC.handle('move', {}, pos(100, 120));
  PC.handle('up', { button: 0 }, pos(100, 120));
  assert.equal(PC.undoDepth(), 0);
  // a real move, then a deletion
  PC.handle('down', { button: 0 }, pos(100, 100));
  PC.handle('move', {}, pos(100, 90));
  PC.handle('move', {}, pos(900, 10, false)); // outside the chart the marker waits
  PC.handle('up', { button: 0 }, pos(100, 90));
  assert.deepEqual(PC.state.entry, P(100, 90));
  assert.equal(PC.handle('contextmenu', {}, pos(100, 120)), true);
  assert.equal(PC.state.stop, null);
  assert.equal(PC.handle('contextmenu', {}, pos(400, 300)), false, 'empty space: the browser menu is left alone');
  const key = { ctrlKey: true, code: 'KeyZ', key: 'z' };
  assert.equal(PC.handle('key', key), true);
  assert.deepEqual(PC.state.stop, P(100, 120));
  assert.equal(PC.handle('key', key), true);
  assert.deepEqual(PC.state.entry, P(100, 100));
  assert.equal(PC.handle('key', key), false, 'an empty stack lets the key go on');
});

test('"+" adds a take-profit 0.1 % beyond its source and never a fourth', () => {
  const { PC, chart } = calcWith({ deposit: 1000, riskPercent: 1 });
  const ctx = recordingContext();
  PC.placeMarkers({ entry: P(100, 200), stop: P(100, 250) });
  PC.setMode('tp'); PC.handle('down', { button: 0 }, pos(200, 100));
  PC.handle('move', {}, pos(200, 100)); // hover the take-profit
  PC.draw(ctx, { width: 800, height: 400 }, chart);
  const plus = PC.plusCircle;
  assert.ok(plus && plus.idx === 0, 'the "+" shows for the hovered take-profit');
  PC.handle('move', {}, pos(plus.x, plus.y)); // travel to it: the hold keeps it
  PC.draw(ctx, { width: 800, height: 400 }, chart);
  assert.ok(PC.plusCircle);
  PC.handle('down', { button: 0 }, pos(plus.x, plus.y));
  assert.equal(PC.state.tps.length, 2);
  assert.ok(Math.abs(PC.state.tps[1].price - 300 * 0.999) < 1e-9, 'below the source for a long');
  PC.placeMarkers({ tps: [...PC.state.tps, P(300, 100)] });
  PC.handle('move', {}, pos(300, 100));
  PC.draw(ctx, { width: 800, height: 400 }, chart);
  assert.equal(PC.plusCircle, null, 'three take-profits: no "+"');
});

test('Ctrl+Z while typing does nothing to the markers; Escape ends the mode and passes on', () => {
  globalThis.document = { activeElement: { tagName: 'INPUT' }, body: null, addEventListener() {} };
  let PC;
  try {
    ({ PC } = calcWith({ deposit: 1000, riskPercent: 1 }));
    PC.setMode('entry'); PC.handle('down', { button: 0 }, pos(100, 100));
    PC.handle('down', { button: 0 }, pos(100, 100)); PC.handle('move', {}, pos(100, 50)); PC.handle('up', { button: 0 }, pos(100, 50));
    assert.equal(PC.handle('key', { ctrlKey: true, code: 'KeyZ', key: 'z' }), false);
    assert.deepEqual(PC.state.entry, P(100, 50));
    globalThis.document.activeElement = { tagName: 'BODY' };
    PC.setMode('stop');
    assert.equal(PC.handle('key', { key: 'Escape' }), false, 'Escape passes on');
    assert.equal(PC.state.pendingMode, null);
  } finally { delete globalThis.document; }
  PC.setMode('stop');
  PC.reset();
  assert.equal(PC.state.pendingMode, 'stop', 'reset keeps the pending mode');
  assert.deepEqual([PC.state.entry, PC.undoDepth(), PC.calc.positionUSDT], [null, 0, 0]);
});

test('markers survive detach and reappear on the next chart', () => {
  const { PC } = calcWith({ deposit: 1000, riskPercent: 1 });
  PC.setMode('entry'); PC.handle('down', { button: 0 }, pos(100, 100));
  PC.setMode('stop');
  PC.detach();
  assert.equal(PC.state.pendingMode, null);
  const other = flatChart();
  PC.attach(other);
  const ctx = recordingContext();
  PC.draw(ctx, { width: 800, height: 400 });
  assert.ok(ctx.calls.some((c) => c.op === 'arc' && c.args[0] === 100 && c.args[1] === 100));
});

test('the entry plate follows the deposit, risk and mode, while attached and on the next attach', () => {
  const values = { deposit: 1000, riskPercent: 1, riskMode: 'volume', riskMultiplier: 1 };
  const store = liveStore(values);
  const PC = createPositionCalc({ store });
  const chart = flatChart();
  PC.attach(chart);
  PC.setEnabled(true);
  PC.setMode('entry'); PC.handle('down', { button: 0 }, pos(100, 300)); // price 100
  PC.setMode('stop'); PC.handle('down', { button: 0 }, pos(120, 302)); // price 98: 2 %
  assert.equal(PC.entryText(PC.calc), '$500');
  const paints = chart.paints;
  store.set('deposit', 5000);
  assert.equal(PC.entryText(PC.calc), '$2,500', 'a new deposit while the chart is shown');
  assert.ok(chart.paints > paints, 'and the chart repaints');
  store.set('riskMultiplier', 3);
  assert.equal(PC.entryText(PC.calc), '$7,500', 'volume mode multiplies');
  store.set('riskMode', 'leverage');
  assert.equal(PC.entryText(PC.calc), '$2,500', 'leverage mode does not');
  // Changed while no chart shows the markers (the calculators' section), then reopened.
  // Written as the store keeps them, with no chart to notify.
  PC.detach();
  Object.assign(values, { deposit: 2000, riskPercent: 0.5, riskMode: 'volume', riskMultiplier: 1 });
  PC.attach(flatChart());
  assert.equal(PC.entryText(PC.calc), '$500', 'attaching computes with the inputs of that moment');
  PC.reset();
});
