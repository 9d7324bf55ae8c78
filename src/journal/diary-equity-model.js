// The journal's equity curve as data: the points of a period, the zoom and
// drag of the visible range, and one layout record per frame for the painter.
// Nothing here touches the document or a canvas.
import { NumberText } from '../base/number-text.js';
import { LOCAL_DATE, MS_TIME, localDate, netPnl, num, pad2, shown } from './diary-figures.js';

const PERIOD_DAYS = { '1w': 7, '1m': 30, '3m': 90, '1y': 365, all: 99999 };
const MARGIN = 16;
// Under the plot: the first and the last date of the visible range.
const DATE_ROW = 14;
// Between the value labels and the plot.
const LABEL_GAP = 6;
// A label's width when no measure is given: about 6 px a character of the 10 px font.
const roughWidth = (text) => text.length * 6;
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

// The value axis over [min, max] (min ≤ 0 ≤ max): a step of 1, 2 or 5 × 10^k
// dollars, at least a cent, and the range widened to whole steps, so that 3
// to 5 labels stand on it (0 always one of them). The smallest step with
// at most 5 gives at least 3: the step before it, at most 2.5 times
// smaller, gave 6 or more.
export function valueTicks(min, max) {
  const span = max - min;
  if (!(span > 0)) return { min: 0, max: 1, step: 1, values: [0, 1] };
  let exp = Math.max(-2, Math.floor(Math.log10(span)) - 1);
  for (;;) {
    for (const m of [1, 2, 5]) {
      const step = m * Math.pow(10, exp);
      const lo = Math.floor(min / step + 1e-9);
      const hi = Math.ceil(max / step - 1e-9);
      if (hi - lo + 1 <= 5) {
        // Multiples of the step written from integers: 3 × 0.1 is 0.30000000000000004.
        const values = [];
        for (let i = lo; i <= hi; i++) values.push(exp < 0 ? Number((i * step).toFixed(-exp)) : i * step);
        return { min: values[0], max: values[values.length - 1], step, values };
      }
    }
    exp++;
  }
}

// What one frame shows, in CSS pixels of a w × h canvas: the visible part of
// the curve, its zero line, the value axis on the left (money text) and the
// first and last dates under the plot, the hint and the hovered point's box
// texts. `privacy` hides the amounts; `measure` gives a text's width in the
// axis font; `nothing` says the journal has no trades at all.
export function frame({ points, viewStart, viewEnd, hover, dragging, noTrades, w, h, privacy, measure = roughWidth, nothing = false }) {
  const visible = points.slice(viewStart, viewEnd + 1);
  const L = { w, h, margin: MARGIN, empty: !visible.length, nothing, line: [], zeroY: 0, hint: false, hover: null,
    left: MARGIN, right: w - MARGIN, top: MARGIN, bottom: h - MARGIN, ticks: [], dates: [] };
  if (L.empty || nothing) return L;
  let min = 0;
  let max = 0;
  for (const p of visible) {
    if (p.val < min) min = p.val;
    if (p.val > max) max = p.val;
  }
  const axis = valueTicks(min, max);
  const digits = axis.step < 1 ? 2 : 0;
  const labels = axis.values.map((v) => (privacy ? '***' : NumberText.money(v, digits)));
  L.left = Math.max(MARGIN, Math.ceil(Math.max(...labels.map(measure))) + LABEL_GAP);
  L.bottom = h - MARGIN - DATE_ROW;
  const plotW = L.right - L.left;
  const plotH = L.bottom - L.top;
  const range = axis.max - axis.min;
  const xAt = (i) => (visible.length === 1 ? (L.left + L.right) / 2 : L.left + plotW * i / (visible.length - 1));
  const yAt = (v) => L.top + plotH * (axis.max - v) / range;
  L.ticks = axis.values.map((v, i) => ({ y: yAt(v), text: labels[i] }));
  const first = visible[0].date;
  const last = visible[visible.length - 1].date;
  L.dates = visible.length === 1 ? [{ x: xAt(0), text: shortDate(first), align: 'center' }]
    : [{ x: L.left, text: shortDate(first), align: 'left' }, { x: L.right, text: shortDate(last), align: 'right' }];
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

// The index under a pointer at (x, y) of the frame `L`, or -1 off the plot.
export function indexAt(x, y, L, viewStart, viewEnd) {
  if (x < L.left || x > L.right || y < 0 || y > L.h) return -1;
  return Math.round(viewStart + (viewEnd - viewStart) * (x - L.left) / (L.right - L.left));
}
