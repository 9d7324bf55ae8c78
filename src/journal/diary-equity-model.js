// The journal's equity curve as data: the points of a period, the zoom and
// drag of the visible range, and one layout record per frame for the painter.
// Nothing here touches the document or a canvas.
import { LOCAL_DATE, MS_TIME, localDate, netPnl, num, pad2, shown } from './diary-figures.js';

const PERIOD_DAYS = { '1w': 7, '1m': 30, '3m': 90, '1y': 365, all: 99999 };
export const MARGIN = 16;
const SHORT_MONTHS = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];

function dateText(d) {
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
}

function parseDate(text) {
  const [y, m, d] = text.split('-').map((part) => parseInt(part, 10));
  return new Date(y, m - 1, d);
}

// The curve's day of a trade: its journal date, else the day of its exit or entry.
function curveDay(t) {
  if (typeof t.date === 'string' && LOCAL_DATE.test(t.date) && t.date >= '2000-01-01') return t.date;
  const exit = num(t.exitTime);
  if (exit > MS_TIME) return localDate(exit);
  const entry = num(t.entryTime);
  if (entry > MS_TIME) return localDate(entry);
  return '';
}

// Points of the curve for a period, from the trades and today's local date.
export function equityPoints(trades, period, now) {
  const days = PERIOD_DAYS[period] || 30;
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const todayText = dateText(today);
  let cutoff = new Date(today.getFullYear(), today.getMonth(), today.getDate() - days);

  const dated = [];
  let earliest = '';
  for (const t of trades) {
    const day = curveDay(t);
    if (!day) continue;
    dated.push([day, netPnl(t)]);
    if (!earliest || day < earliest) earliest = day;
  }
  if (days > 3650 && earliest) cutoff = parseDate(earliest);
  const cutoffText = dateText(cutoff);

  let start = 0;
  let inPeriod = false;
  const sums = new Map();
  for (const [day, pnl] of dated) {
    if (day < cutoffText) {
      start += pnl;
      continue;
    }
    inPeriod = true;
    sums.set(day, (sums.get(day) || 0) + pnl);
  }
  const points = [];
  let value = start;
  for (const d = new Date(cutoff); ; d.setDate(d.getDate() + 1)) {
    const text = dateText(d);
    if (text > todayText) break;
    value += sums.get(text) || 0;
    points.push({ date: text, val: value });
  }
  return { points, noTradesInPeriod: trades.length > 0 && !inPeriod };
}

// Wheel zoom of the visible index range [start, end] of n points; the index
// under the cursor (ratio across the plot) stays under it.
export function zoom(start, end, n, ratio, deltaY) {
  const span = end - start;
  const maxSpan = n - 1;
  if (maxSpan < 2) return { start, end };
  let next = Math.round(span * (deltaY > 0 ? 1.2 : 0.8));
  // round(2 × 1.2) is 2 again: widening must always widen.
  if (deltaY > 0 && next <= span) next = span + 1;
  next = Math.min(maxSpan, Math.max(2, next));
  const centre = start + span * ratio;
  let s = Math.max(0, Math.round(centre - next * ratio));
  const e = Math.min(maxSpan, s + next);
  s = Math.max(0, e - next);
  return { start: s, end: e };
}

// Drag: the range follows the mouse and keeps its span.
export function pan(startAtPress, endAtPress, n, dx, plotWidth) {
  const span = endAtPress - startAtPress;
  if (plotWidth <= 0) return { start: startAtPress, end: endAtPress };
  const shift = Math.round(dx / plotWidth * span);
  const s = Math.min(Math.max(0, startAtPress - shift), Math.max(0, n - 1 - span));
  return { start: s, end: s + span };
}

function shortDate(text) {
  const [y, m, d] = text.split('-');
  return d + ' ' + SHORT_MONTHS[parseInt(m, 10) - 1] + ' ' + y.slice(2);
}

// What one frame shows, in CSS pixels of a w × h plot: the visible part of
// the curve, its zero line, the hint and the hovered point's box texts.
// `privacy` hides the hovered amount.
export function frame({ points, viewStart, viewEnd, hover, dragging, noTrades, w, h, privacy }) {
  const visible = points.slice(viewStart, viewEnd + 1);
  const L = { w, h, margin: MARGIN, empty: !visible.length, line: [], zeroY: 0, hint: false, hover: null };
  if (L.empty) return L;
  let min = 0;
  let max = 0;
  for (const p of visible) {
    if (p.val < min) min = p.val;
    if (p.val > max) max = p.val;
  }
  const range = max - min || 1;
  const plotW = w - 2 * MARGIN;
  const plotH = h - 2 * MARGIN;
  const xAt = (i) => (visible.length === 1 ? w / 2 : MARGIN + plotW * i / (visible.length - 1));
  const yAt = (v) => MARGIN + plotH * (max - v) / range;
  L.zeroY = yAt(0);
  L.line = visible.map((p, i) => ({ x: xAt(i), y: yAt(p.val) }));
  L.hint = noTrades;
  if (!dragging && hover >= viewStart && hover <= viewEnd) {
    const p = points[hover];
    const value = shown(p.val, 2, '$');
    L.hover = {
      x: xAt(hover - viewStart), y: yAt(p.val), tone: value.tone,
      dateLine: shortDate(p.date), valueLine: privacy ? '***' : value.text,
    };
  }
  return L;
}

// The index under a pointer at x of a plot w wide, or -1 off the plot.
export function indexAt(x, y, w, h, viewStart, viewEnd) {
  if (x < MARGIN || x > w - MARGIN || y < 0 || y > h) return -1;
  return Math.round(viewStart + (viewEnd - viewStart) * (x - MARGIN) / (w - 2 * MARGIN));
}
