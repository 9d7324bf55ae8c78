// Drawing tools, pure part: the drawing record's geometry on screen, hit
// testing, Fibonacci levels, ruler figures, automatic colours, the undo
// history and the stored and mini forms of a list. No DOM: node tests load it.

import { ChartUtil } from '../chart/chart-util.js';

export const DEFAULT_COLOR = '#38bdf8';
export const SIGNAL_COLOR = '#f97316';
export const UP = '#22c55e';
export const DOWN = '#ef4444';
export const FIB_LEVELS = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1];
export const HISTORY_LIMIT = 50;
export const TOOLS = ['trendline', 'ray', 'level', 'hray', 'parallel', 'rect', 'fib', 'ruler', 'flag'];
const HANDLES = ['start', 'end', 'third'];
// The price axis and the time axis stay free of drawings.
export const CLIP_RIGHT = 65;
export const CLIP_BOTTOM = 25;

const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const isPoint = (p) => !!p && typeof p === 'object';

// Screen position of a drawing point, or null when it cannot be converted.
export function toScreen(chart, p) {
  if (!isPoint(p)) return null;
  const x = chart.timeToX(p.time);
  const y = chart.priceToY(Number(p.price) || 0);
  return finite(x) && finite(y) ? { x, y } : null;
}

export function distToSegment(px, py, x1, y1, x2, y2) {
  const dx = x2 - x1, dy = y2 - y1;
  const len2 = dx * dx + dy * dy;
  let t = len2 > 0 ? ((px - x1) * dx + (py - y1) * dy) / len2 : 0;
  t = Math.max(0, Math.min(1, t));
  return Math.hypot(px - (x1 + t * dx), py - (y1 + t * dy));
}

// Distance to the unbounded line through (x, y) along the unit vector (ux, uy).
export function distToLine(px, py, x, y, ux, uy) {
  return Math.abs((px - x) * uy - (py - y) * ux);
}

export function unit(a, b) {
  const dx = b.x - a.x, dy = b.y - a.y;
  const len = Math.hypot(dx, dy);
  return len > 0.001 ? { ux: dx / len, uy: dy / len } : null;
}

// The part of the unbounded line through (px, py) along (ux, uy) that lies
// in rect (0..width, 0..height), by Liang-Barsky; null when it misses.
export function lineSpanInRect(px, py, ux, uy, rect) {
  let t0 = -Infinity, t1 = Infinity;
  const axes = [[px, ux, rect.width], [py, uy, rect.height]];
  for (const [p, u, size] of axes) {
    if (Math.abs(u) < 1e-9) {
      if (p < 0 || p > size) return null;
      continue;
    }
    let a = (0 - p) / u, b = (size - p) / u;
    if (a > b) { const s = a; a = b; b = s; }
    t0 = Math.max(t0, a);
    t1 = Math.min(t1, b);
  }
  if (!(t0 <= t1) || !Number.isFinite(t0) || !Number.isFinite(t1)) return null;
  return { x1: px + t0 * ux, y1: py + t0 * uy, x2: px + t1 * ux, y2: py + t1 * uy };
}

// End of a ray from (x1, y1) through (x2, y2): the farther of the points
// where it crosses the area's vertical and horizontal bounds (the clip cuts
// the rest); null when both points coincide.
export function rayEnd(x1, y1, x2, y2, rect) {
  const dx = x2 - x1, dy = y2 - y1;
  if (Math.abs(dx) <= 0.001 && Math.abs(dy) <= 0.001) return null;
  let t = 1;
  if (Math.abs(dx) > 0.001) t = Math.max(t, ((dx > 0 ? rect.width : 0) - x1) / dx);
  if (Math.abs(dy) > 0.001) t = Math.max(t, ((dy > 0 ? rect.height : 0) - y1) / dy);
  return { x: x1 + t * dx, y: y1 + t * dy };
}

// ---- flags

export function flagFontSize(shape) {
  const fs = Number(shape.fontSize);
  return fs > 0 ? fs : 14;
}

export function flagText(shape) {
  return shape.text ? String(shape.text) : 'Заметка';
}

// Box of a flag's text above its 35 px pole; measure(text, font) gives a width.
export function flagBox(shape, x, y, measure) {
  const size = flagFontSize(shape);
  const w = measure(flagText(shape), 'bold ' + size + 'px Inter, sans-serif') + 16;
  const h = size + 10;
  return { x: x - w / 2, y: y - 35 - h, w, h };
}

// ---- hit testing

// The first match wins: the comparison line, the selected drawing's handles,
// every drawing's handles (newest first), then every drawing's body.
// opts: { selected, btcPoints: [{x, y}] | null, measure(text, font), width, height }
export function hitTest(shapes, chart, px, py, opts = {}) {
  const pts = opts.btcPoints;
  if (pts && pts.length > 1) {
    for (let i = 1; i < pts.length; i++) {
      if (distToSegment(px, py, pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y) < 10) return { kind: 'btc' };
    }
  }
  const handleAt = (index) => {
    const s = shapes[index];
    if (!s) return null;
    for (const name of HANDLES) {
      const p = toScreen(chart, s[name]);
      if (p && Math.hypot(px - p.x, py - p.y) < 12) return { kind: 'point', index, point: name };
    }
    return null;
  };
  const sel = opts.selected;
  if (sel !== null && sel !== undefined) {
    const h = handleAt(sel);
    if (h) return h;
  }
  for (let i = shapes.length - 1; i >= 0; i--) {
    const h = handleAt(i);
    if (h) return h;
  }
  // A zone's inside is a target only where no line is: a zone drawn over
  // older levels must not swallow every press on them.
  let zone = null;
  for (let i = shapes.length - 1; i >= 0; i--) {
    const hit = bodyHit(shapes[i], chart, px, py, opts);
    if (hit === INSIDE) { if (zone === null) zone = i; } else if (hit) return { kind: 'shape', index: i };
  }
  return zone === null ? null : { kind: 'shape', index: zone };
}

const INSIDE = 'inside';

// True when a drawing paints nothing inside the chart area (x 0..right,
// y 0..bottom, a margin for strokes and handles): the painter skips it.
// Only drawings bounded by their two points qualify; a Fibonacci grid's
// levels run on to the right edge, so only its right and its prices count.
export function outsideView(s, chart, view) {
  if (!s || (s.tool !== 'trendline' && s.tool !== 'rect' && s.tool !== 'fib')) return false;
  const a = toScreen(chart, s.start), b = toScreen(chart, s.end);
  if (!a || !b) return false;
  const m = VIEW_MARGIN;
  const above = Math.max(a.y, b.y) < -m, below = Math.min(a.y, b.y) > view.bottom + m;
  const right = Math.min(a.x, b.x) > view.right + m;
  if (s.tool === 'fib') return above || below || right;
  return above || below || right || Math.max(a.x, b.x) < -m;
}
const VIEW_MARGIN = 12;

// A drawing's body is hit only where it is painted: inside the clip that
// keeps the price column and the time row free, except a level's or a
// horizontal ray's price tag, which stands in the price column.
export function bodyHit(s, chart, px, py, opts) {
  if (!s) return false;
  const inRows = py < (opts.height || Infinity) - CLIP_BOTTOM;
  const inColumns = px < (opts.width || Infinity) - CLIP_RIGHT;
  if (!inRows || (!inColumns && s.tool !== 'level' && s.tool !== 'hray')) return false;
  const a = toScreen(chart, s.start);
  if (!a) return false;
  const b = toScreen(chart, s.end);
  switch (s.tool) {
    case 'flag': {
      const measure = opts.measure || ((t) => t.length * 7);
      const box = flagBox(s, a.x, a.y, measure);
      if (px >= box.x && px <= box.x + box.w && py >= box.y && py <= box.y + box.h) return true;
      if (Math.abs(px - a.x) < 4 && py >= a.y - 35 && py <= a.y) return true;
      break;
    }
    case 'ruler':
      return !!b && px >= Math.min(a.x, b.x) && px <= Math.max(a.x, b.x) &&
        py >= Math.min(a.y, b.y) && py <= Math.max(a.y, b.y);
    case 'parallel': {
      const u = b && unit(a, b);
      if (!u) return false;
      if (distToLine(px, py, a.x, a.y, u.ux, u.uy) < 6) return true;
      const c = toScreen(chart, s.third);
      return !!c && distToLine(px, py, c.x, c.y, u.ux, u.uy) < 6;
    }
    // As painted: a level across the chart, a horizontal ray from its
    // start to the right, a ray from its start through its end onwards.
    case 'level':
      return Math.abs(py - a.y) < 6;
    case 'hray':
      return Math.abs(py - a.y) < 6 && px > a.x - 6;
    case 'ray': {
      if (!b) break;
      const dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
      if (!(len2 > 1e-6)) break;
      const t = Math.max(0, ((px - a.x) * dx + (py - a.y) * dy) / len2);
      return Math.hypot(px - (a.x + t * dx), py - (a.y + t * dy)) < 6;
    }
    case 'rect': {
      // The frame, and the inside (the tool tip promises a right click inside
      // the rectangle deletes it), which hitTest ranks below every line.
      if (!b) break;
      const x1 = Math.min(a.x, b.x), x2 = Math.max(a.x, b.x), y1 = Math.min(a.y, b.y), y2 = Math.max(a.y, b.y);
      if (px <= x1 - 6 || px >= x2 + 6 || py <= y1 - 6 || py >= y2 + 6) return false;
      const frame = px < x1 + 6 || px > x2 - 6 || py < y1 + 6 || py > y2 - 6;
      return frame ? true : INSIDE;
    }
    case 'fib': {
      // Any line of the grid, as its tool tip says, or the diagonal.
      if (!b) break;
      for (const lv of fibLevels(s)) {
        const y = chart.priceToY(lv.price);
        if (finite(y) && Math.abs(py - y) < 6 && px >= b.x - 6) return true;
      }
      break;
    }
    default:
      break;
  }
  if (b) return distToSegment(px, py, a.x, a.y, b.x, b.y) < 6;
  return Math.hypot(px - a.x, py - a.y) < 6;
}

// ---- Fibonacci

// Level 0 at the second point, level 1 at the first.
export function fibLevels(shape) {
  if (!shape || !isPoint(shape.start) || !isPoint(shape.end)) return [];
  const p1 = Number(shape.start.price) || 0, p2 = Number(shape.end.price) || 0;
  return FIB_LEVELS.map((r) => ({ r, price: p2 - (p2 - p1) * r }));
}

export function fibLabel(level) {
  return level.r.toFixed(3) + '  $' + ChartUtil.formatPrice(level.price);
}

// ---- ruler

export function formatSpan(seconds) {
  const total = Math.floor(Math.abs(seconds) / 60);
  const d = Math.floor(total / 1440), h = Math.floor((total % 1440) / 60), m = total % 60;
  const parts = [];
  if (d >= 1) parts.push(d + 'д');
  if (h >= 1 || d >= 1) parts.push(h + 'ч');
  parts.push(m + 'м');
  return parts.join(' ');
}

export function formatRulerVolume(v) {
  if (v >= 1e9) return (v / 1e9).toFixed(2) + 'B';
  if (v >= 1e6) return (v / 1e6).toFixed(2) + 'M';
  if (v >= 1e3) return (v / 1e3).toFixed(2) + 'K';
  return v.toFixed(2);
}

// Figures and text lines of a ruler over the chart's candles.
export function rulerFigures(shape, candles) {
  const p1 = Number(shape.start.price) || 0, p2 = Number(shape.end.price) || 0;
  const diff = p2 - p1;
  const percent = p1 !== 0 ? (diff / p1) * 100 : 0;
  const t1 = Math.min(shape.start.time, shape.end.time), t2 = Math.max(shape.start.time, shape.end.time);
  let bars = 0, volume = 0;
  for (const c of candles || []) {
    if (c.time >= t1 && c.time <= t2) {
      bars++;
      const v = Number(c.volume);
      if (Number.isFinite(v)) volume += v;
    }
  }
  const lines = [
    ChartUtil.formatPriceChange(diff, Math.max(Math.abs(p1), Math.abs(p2))) + ' (' + (diff >= 0 ? '+' : '') + percent.toFixed(2) + '%)',
    'Баров: ' + bars,
    'Время: ' + formatSpan(t2 - t1),
  ];
  if (volume > 0) lines.push('Объём: ' + formatRulerVolume(volume));
  return { diff, percent, bars, volume, lines };
}

// ---- automatic colours

export function lastPositiveClose(candles) {
  if (!candles) return null;
  for (let i = candles.length - 1; i >= 0; i--) {
    const c = candles[i] && candles[i].close;
    if (finite(c) && c > 0) return c;
  }
  return null;
}

// Writes the colour (and side) into the drawing, unless picked by hand.
// `reference` is the newest positive close (lastPositiveClose), passed in so
// that a pass over the whole list scans the candles once.
export function autoColor(shape, reference) {
  if (!shape || shape.colorManual === true) return;
  try {
    const t = shape.tool;
    if (t === 'trendline' || t === 'ray' || t === 'parallel') {
      const p1 = shape.start ? Number(shape.start.price) : NaN;
      const p2 = shape.end ? Number(shape.end.price) : NaN;
      if (isPoint(shape.end) && finite(p1) && finite(p2) && p1 !== p2) shape.side = p2 > p1 ? 'long' : 'short';
      if (shape.side === 'long') shape.color = UP;
      else if (shape.side === 'short') shape.color = DOWN;
    } else if (t === 'level' || t === 'hray' || t === 'flag') {
      const p = shape.start ? Number(shape.start.price) : NaN;
      if (reference !== null && reference !== undefined && finite(p) && p > 0) shape.color = p > reference ? DOWN : UP;
    }
  } catch (e) { /* the colour stays as it was */ }
}

export function colorizeAll(shapes, candles) {
  const ref = lastPositiveClose(candles);
  for (const s of shapes) autoColor(s, ref);
}

// ---- magnet

// The candle nearest in time (the first of equals); the price becomes its
// high or its low, whichever is nearer on screen.
export function magnetPrice(time, y, candles, priceToY) {
  if (!candles || !candles.length) return null;
  let best = 0, bestD = Infinity;
  for (let i = 0; i < candles.length; i++) {
    const d = Math.abs(candles[i].time - time);
    if (d < bestD) { bestD = d; best = i; }
  }
  const c = candles[best];
  return Math.abs(y - priceToY(c.high)) < Math.abs(y - priceToY(c.low)) ? c.high : c.low;
}

// ---- undo

// Snapshots for undo, each with the stamp of the shared undo order it was taken at.
export class History {
  constructor(limit = HISTORY_LIMIT) { this.limit = limit; this.items = []; this.stamps = []; }
  push(list, stamp) {
    this.items.push(JSON.stringify(list || []));
    this.stamps.push(Number(stamp) || 0);
    if (this.items.length > this.limit) { this.items.shift(); this.stamps.shift(); }
  }
  pop() { this.stamps.pop(); return this.items.length ? JSON.parse(this.items.pop()) : null; }
  clear() { this.items.length = 0; this.stamps.length = 0; }
  lastStamp() { return this.stamps.length ? this.stamps[this.stamps.length - 1] : 0; }
  get length() { return this.items.length; }
}

// ---- stored and mini forms

function withoutKlcId(d) {
  const copy = Object.assign({}, d);
  delete copy.klcId;
  return copy;
}

// What a save writes: program-made drawings never leave a live chart.
export function storedForm(list, live) {
  return (list || []).filter((d) => d && (!live || d.isBot !== true)).map(withoutKlcId);
}

const MINI_TYPES = ['trendline', 'horizontal', 'ray', 'rect'];

export function miniForm(list) {
  const out = [];
  for (const d of list || []) {
    if (!d || typeof d !== 'object' || !d.start || d.isBot === true) continue;
    const type = d.tool === 'level' || d.tool === 'hray' ? 'horizontal' : d.type || d.tool;
    if (MINI_TYPES.includes(type)) out.push(Object.assign({}, d, { type }));
  }
  return out;
}

export function newId() { return Date.now() + Math.random(); }

// A stored drawing rebuilt with every key the tools read.
export function normalize(d) {
  return {
    tool: d.tool,
    start: d.start,
    end: d.end || null,
    third: d.third || null,
    color: d.color || DEFAULT_COLOR,
    width: d.width || 2,
    style: d.style || 'solid',
    notify: d.notify || false,
    colorManual: d.colorManual === true,
    side: d.side || null,
    fontSize: d.fontSize || null,
    text: d.text,
    id: d.id !== undefined && d.id !== null ? d.id : newId(),
  };
}

// Parses a stored text; anything but a JSON array is an error.
export function parseStored(text) {
  if (text === null || text === undefined) return [];
  const v = typeof text === 'string' ? JSON.parse(text) : text;
  if (!Array.isArray(v)) throw new Error('stored drawings are not a list');
  return v;
}

// ---- price tags

// Moves the tags ({y: centre, h}) off the last-price label and off each
// other with 2 px gaps; returns them with their final centres.
export function layoutPriceTags(tags, label) {
  const GAP = 2;
  if (!label) {
    const sorted = tags.slice().sort((a, b) => a.y - b.y);
    let bottom = -Infinity;
    for (const t of sorted) {
      const top = Math.max(t.y - t.h / 2, bottom + GAP);
      t.y = top + t.h / 2;
      bottom = top + t.h;
    }
    return tags;
  }
  const c = label.currentCenterY, lh = label.height;
  const above = tags.filter((t) => t.y < c).sort((a, b) => b.y - a.y);
  const below = tags.filter((t) => t.y >= c).sort((a, b) => a.y - b.y);
  let limit = c - lh / 2; // top of whatever lies below
  for (const t of above) {
    const bottom = Math.min(t.y + t.h / 2, limit - GAP);
    t.y = bottom - t.h / 2;
    limit = bottom - t.h;
  }
  limit = c + lh / 2;
  for (const t of below) {
    const top = Math.max(t.y - t.h / 2, limit + GAP);
    t.y = top + t.h / 2;
    limit = top + t.h;
  }
  return tags;
}
