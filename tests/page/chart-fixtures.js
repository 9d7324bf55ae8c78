// Shared fixtures for the chart tests: candle series, models and engines on
// recording canvases (tests/kit/canvas.js).
import { recordingContext, stubCanvas as kitCanvas } from '../kit/canvas.js';
import { ChartIndicators } from '../../src/chart/indicators.js';
import { ChartEngine } from '../../src/chart/chart-engine.js';
import { ChartModel } from '../../src/chart/chart-model.js';
import { Painter } from '../../src/chart/chart-painter.js';
import { ChartUtil } from '../../src/chart/chart-util.js';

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

// `host`: what the model asks of its engine (see chart-model.js); `now()`
// its clock (epoch ms), Date.now() when not given.
function model({ width = 800, height = 400, candles, now, host } = {}) {
  const m = new ChartModel(Object.assign({}, host, { now }));
  m.width = width;
  m.height = height;
  if (candles) m.setData(candles);
  return m;
}

function stubCanvas(charWidth) {
  return kitCanvas({ width: 0, height: 0, charWidth });
}

// An engine on stub canvases with a fixed size (no DOM, no frame loop);
// `charWidth` as the recording context takes it.
function engine({ width = 800, height = 400, candles, now, charWidth } = {}) {
  const main = stubCanvas(charWidth), top = stubCanvas(charWidth);
  const e = new ChartEngine(main, top, { now });
  e.width = width;
  e.height = height;
  if (candles) e.setData(candles);
  return { e, main: main.ctx, top: top.ctx };
}

// The stroked segments of a frame: [{ x0, y0, x1, y1, colour, width }],
// each with the colour and width of the stroke that drew its path.
function strokes(ctx) {
  const out = [];
  let path = [], pen = null;
  for (const c of ctx.calls) {
    if (c.op === 'beginPath') { path = []; pen = null; } else if (c.op === 'moveTo') pen = c.args;
    else if (c.op === 'lineTo' && pen) { path.push([pen[0], pen[1], c.args[0], c.args[1]]); pen = c.args; } else if (c.op === 'stroke') {
      for (const [x0, y0, x1, y1] of path) out.push({ x0, y0, x1, y1, colour: c.strokeStyle, width: c.lineWidth });
      path = [];
    }
  }
  return out;
}

// The candles' wicks of a frame, oldest first: [{ x, top, bottom }], the
// vertical 1 px strokes at x + 0.5 in a candle colour.
function wicks(ctx, colours) {
  return strokes(ctx).filter((s) => colours.includes(s.colour) && s.width === 1 && s.x0 === s.x1 && s.x0 % 1 === 0.5)
    .map((s) => ({ x: s.x0 - 0.5, top: Math.min(s.y0, s.y1), bottom: Math.max(s.y0, s.y1) })).sort((p, q) => p.x - q.x);
}

export { strokes, wicks, ChartEngine, ChartIndicators, ChartUtil, Painter, series, fromCloses, model, engine, recordingContext };
