'use strict';
// Shared fixtures for the chart tests: candle series and a recording 2D
// context that stands in for a canvas in node.
const path = require('path');

const SRC = path.resolve(__dirname, '..', '..', 'src', 'components', 'diary');
const ChartIndicators = require(path.join(SRC, 'indicators.js'));
const ChartEngine = require(path.join(SRC, 'ChartEngine.js'));

// Candles `step` seconds apart from `start`; `close(i)` gives each close.
function series(n, { start = 1_700_000_000, step = 60, close = (i) => 100 + i, volume = () => 10 } = {}) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const c = close(i);
    const o = i ? close(i - 1) : c;
    out.push({ time: start + i * step, open: o, high: Math.max(o, c) + 1, low: Math.min(o, c) - 1, close: c, volume: volume(i) });
  }
  return out;
}

// Candles from a list of closes (open = high = low = close unless given).
function fromCloses(closes, { start = 1_700_000_000, step = 60 } = {}) {
  return closes.map((c, i) => ({ time: start + i * step, open: c, high: c, low: c, close: c, volume: 1 }));
}

function model({ width = 800, height = 400, candles } = {}) {
  const m = new ChartEngine.Model();
  m.width = width;
  m.height = height;
  if (candles) m.setData(candles);
  return m;
}

// Records every call and property write; measureText gives 7 px a character.
function recordingContext() {
  const calls = [];
  const state = {};
  const ctx = new Proxy(state, {
    get(target, prop) {
      if (prop === 'calls') return calls;
      if (prop in target) return target[prop];
      if (prop === 'measureText') return (t) => ({ width: String(t).length * 7 });
      if (prop === 'createLinearGradient') return () => ({ addColorStop() {} });
      return (...args) => { calls.push({ op: prop, args, fillStyle: target.fillStyle, strokeStyle: target.strokeStyle }); };
    },
    set(target, prop, value) { target[prop] = value; return true; },
  });
  return ctx;
}

function stubCanvas() {
  const ctx = recordingContext();
  return { ctx, style: {}, width: 0, height: 0, getContext: () => ctx, addEventListener() {}, removeEventListener() {} };
}

// An engine on stub canvases with a fixed size (no DOM, no frame loop).
function engine({ width = 800, height = 400, candles } = {}) {
  const main = stubCanvas(), top = stubCanvas();
  const e = new ChartEngine(main, top);
  e.width = width;
  e.height = height;
  if (candles) e.setData(candles);
  return { e, main: main.ctx, top: top.ctx };
}

module.exports = { ChartEngine, ChartIndicators, series, fromCloses, model, engine, recordingContext };
