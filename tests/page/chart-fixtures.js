'use strict';
// Shared fixtures for the chart tests: candle series, models and engines on
// recording canvases (tests/kit/canvas.js).
const path = require('path');
const { recordingContext, stubCanvas: kitCanvas } = require('../kit/canvas');

const SRC = path.resolve(__dirname, '..', '..', 'src', 'chart');
const ChartIndicators = require(path.join(SRC, 'indicators.js'));
const ChartEngine = require(path.join(SRC, 'chart-engine.js'));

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

function stubCanvas() {
  return kitCanvas({ width: 0, height: 0 });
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
