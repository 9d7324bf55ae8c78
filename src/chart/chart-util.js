// The chart's number and time texts, grid ticks, volume scale, theme colours
// and the page's table of timeframes: pure functions shared by the chart's
// model, its painter and its engine, and by the areas (also as
// `ChartEngine.util`, the table of timeframes as `ChartEngine.timeframes`).

import { NumberText } from '../base/number-text.js';

// Prices are written the page's one way (base/number-text.js).
const { priceDecimals, price: formatPrice } = NumberText;

// The width of `text` in `ctx`'s font, each font and text measured once.
// The charts draw the same few texts frame after frame, and under a live
// grid (whose repaints refit each label size by size) the shipped web view's
// process grew with their measureText calls. A loaded web font changes a
// family's widths: they are dropped then.
const WIDTHS_MAX = 4096;
const widths = new Map();
let widthsWatched = false;
function textWidth(ctx, text) {
  if (!widthsWatched) {
    widthsWatched = true;
    const fonts = globalThis.document && globalThis.document.fonts;
    if (fonts && typeof fonts.addEventListener === 'function') fonts.addEventListener('loadingdone', () => widths.clear());
  }
  const key = ctx.font + '\n' + text;
  let w = widths.get(key);
  if (w === undefined) {
    if (widths.size >= WIDTHS_MAX) widths.clear();
    w = ctx.measureText(text).width;
    widths.set(key, w);
  }
  return w;
}

// Sets `ctx.font` to `weight size family` at the largest size from `px`
// down to 7 px at which `text` is at most `room` px wide (a label that
// must stay inside the price-axis column); returns the size.
function fitFont(ctx, text, room, px, family, weight) {
  const pre = weight ? weight + ' ' : '';
  let size = px;
  ctx.font = pre + size + 'px ' + family;
  while (size > 7 && textWidth(ctx, text) > room) ctx.font = pre + --size + 'px ' + family;
  return size;
}

// Whether `text` fits `room` px in the smallest font fitFont sets.
function fitsAtAll(ctx, text, room, family, weight) {
  ctx.font = (weight ? weight + ' ' : '') + '7px ' + family;
  return textWidth(ctx, text) <= room;
}

// Whether a value is small enough for a column to write it in exponent form.
const expFit = (v) => { const a = Math.abs(Number(v)); return a > 0 && a < 0.01; };

// A price's text for a box `room` px wide, with `ctx.font` set for it
// (fitFont): formatPrice's text, or, for a small price in a column that
// writes exponents (`exp`) or that fits at no size, the same four
// significant digits in exponent form (1.238e-5 fits a mini chart's 45 px
// column, 0.00001238 does not even at 7 px).
function fitPrice(ctx, p, room, px, family, weight, exp = false) {
  let text = formatPrice(p);
  if (expFit(p) && (exp || !fitsAtAll(ctx, text, room, family, weight))) text = Number(p).toExponential(3);
  fitFont(ctx, text, room, px, family, weight);
  return text;
}

// A difference of prices, signed, with the decimals of the price `ref`.
function formatPriceChange(diff, ref) {
  const v = Number(diff);
  if (!Number.isFinite(v)) return '—';
  return (v >= 0 ? '+' : '') + v.toFixed(priceDecimals(ref));
}

// The decimal exponent of an axis step (0.005 gives -3).
const stepDigitsOf = (step) => (step > 0 ? Math.floor(Math.log10(step) + 1e-9) : -2);

// An axis value in fixed form with the decimals its step needs; what
// rounds to zero has no sign (an oscillator's -0.0000001 reads 0.000).
function axisFixed(v, step) {
  const text = Number(v).toFixed(Math.min(20, Math.max(0, -stepDigitsOf(step))));
  return Number(text) === 0 ? text.replace(/^-/, '') : text;
}

// An axis label that fits `room` px, as `width(text)` measures it: the
// decimals the grid step `step` needs to tell its ticks apart
// (formatPrice's fixed table gives a 4.2e-7 coin ten characters, which a
// narrow axis cuts to "0.0000"); in a column that writes exponents (`exp`,
// chosen for the whole column by the painter, so that one column reads
// one notation) a small value in exponent form with its significant
// digits; a large one in thousands where the step is at least 1 and the
// fixed form does not fit. Every form keeps what the step needs, so no two
// ticks read alike (105726.5 never becomes 105727); when none fits, the
// shortest, which the painter sets in a smaller font.
function formatAxisPrice(p, step, room, width, exp = false) {
  const v = Number(p);
  if (!Number.isFinite(v)) return '—';
  const a = Math.abs(v);
  const stepDigits = stepDigitsOf(step);
  const fixed = axisFixed(v, step);
  if (exp && expFit(v)) {
    const sig = Math.max(2, Math.min(21, Math.floor(Math.log10(a) + 1e-9) - stepDigits + 1));
    return v.toExponential(sig - 1);
  }
  if (exp && Number(fixed) === 0) return '0';
  const forms = [fixed];
  if (a >= 1000 && stepDigits >= 0) forms.push((v / 1000).toFixed(Math.max(0, 3 - stepDigits)) + 'K');
  for (const t of forms) if (width(t) <= room) return t;
  return forms.reduce((best, t) => (width(t) < width(best) ? t : best));
}

function formatVolume(v) {
  if (!v || !Number.isFinite(v)) return '0';
  if (v >= 1e9) return (v / 1e9).toFixed(2) + 'B';
  if (v >= 1e6) return (v / 1e6).toFixed(2) + 'M';
  if (v >= 1e3) return (v / 1e3).toFixed(2) + 'K';
  if (v >= 1 || v <= 0) return v.toFixed(2);
  // Under one (a coin's volume in its own units): two significant digits,
  // so the band's top and its half never read the same.
  return v.toFixed(Math.min(8, 1 - Math.floor(Math.log10(v))));
}

// "Nice" grid step (1, 2, 5 or 10 times a power of ten) for about `count`
// ticks (six on the price axis); 0 for an empty or unusable range, which
// draws no ticks.
function niceStep(range, count = 6) {
  const raw = range / count;
  if (!(raw > 0) || !Number.isFinite(raw)) return 0;
  const mag = Math.pow(10, Math.floor(Math.log10(raw)));
  const norm = raw / mag;
  const nice = norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10;
  return nice * mag;
}

// Tick values between min and max. Counted by whole multiples so that a
// step lost in floating-point precision cannot loop forever.
function priceTicks(min, max, count = 6) {
  const step = niceStep(max - min, count);
  if (!step) return [];
  const first = Math.ceil(min / step);
  const last = Math.floor(max / step);
  if (!(last - first < 1000)) return [];
  const out = [];
  for (let k = first; k <= last; k++) out.push(k === 0 ? 0 : k * step);
  return out;
}

// The k-th smallest value (from 0), reordering `a` in place: a selection,
// linear on average, where a sort of a dense view's volumes would be n log n.
function kthSmallest(a, k) {
  let lo = 0, hi = a.length - 1;
  while (hi > lo) {
    const mid = (lo + hi) >> 1;
    // median of three as the pivot
    let x = a[lo], y = a[mid], z = a[hi];
    const pivot = x < y ? (y < z ? y : x < z ? z : x) : (x < z ? x : y < z ? z : y);
    let i = lo, j = hi;
    while (i <= j) {
      while (a[i] < pivot) i++;
      while (a[j] > pivot) j--;
      if (i <= j) { x = a[i]; a[i] = a[j]; a[j] = x; i++; j--; }
    }
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else return a[k];
  }
  return a[k];
}

// Scale maximum of the volume band: the largest volume unless it is a
// spike above 3 x the 95th percentile. `buf` is reused between frames.
function volumeScaleMax(candles, from, to, volZoom, buf) {
  let n = 0, highest = 0;
  for (let i = from; i <= to; i++) {
    const v = candles[i].volume;
    if (Number.isFinite(v) && v > 0) { n++; if (v > highest) highest = v; }
  }
  return volumeScaleOf(candles, from, to, volZoom, buf, n, highest);
}

// The same, given the count and the largest of the usable volumes (finite,
// above 0) from..to, for a caller that walks them anyway. The percentile is
// selected only when there is a spike: 3 x the k-th smallest is under the
// largest exactly when more than k volumes are, a count one walk gives.
function volumeScaleOf(candles, from, to, volZoom, buf, n, highest) {
  if (!n) return 0;
  const k = Math.min(Math.floor(n * 0.95), n - 1);
  let under = 0;
  for (let i = from; i <= to && under <= k; i++) {
    const v = candles[i].volume;
    if (Number.isFinite(v) && v > 0 && 3 * v < highest) under++;
  }
  let base = highest;
  if (under > k) {
    const vols = buf || [];
    vols.length = 0;
    for (let i = from; i <= to; i++) {
      const v = candles[i].volume;
      if (Number.isFinite(v) && v > 0) vols.push(v);
    }
    base = kthSmallest(vols, k);
  }
  const zoom = typeof volZoom === 'number' && !Number.isNaN(volZoom) ? Math.max(0.1, volZoom) : 1;
  return base / zoom;
}

const pad2 = (n) => (n < 10 ? '0' : '') + n;
const DAY = 86400;
const MONTH_NAMES = ['Янв', 'Фев', 'Мар', 'Апр', 'Май', 'Июн', 'Июл', 'Авг', 'Сен', 'Окт', 'Ноя', 'Дек'];

// A bar's time, as its length tells: a daily or longer bar is the
// exchange's (UTC) day, week or month and has no hour (read in local time
// west of UTC it would be the evening before); a month bar is its month
// and year; a shorter bar is local day, month, hours and minutes.
function barDate(sec, step) {
  const d = new Date(sec * 1000);
  if (step >= 28 * DAY) return pad2(d.getUTCMonth() + 1) + '.' + d.getUTCFullYear();
  if (step >= DAY) return pad2(d.getUTCDate()) + '.' + pad2(d.getUTCMonth() + 1) + '.' + d.getUTCFullYear();
  return null;
}

// The crosshair's time label.
function formatAxisTime(sec, step = 0) {
  const whole = barDate(sec, step);
  if (whole) return whole;
  const d = new Date(sec * 1000);
  return pad2(d.getDate()) + '.' + pad2(d.getMonth() + 1) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

// The legend's time (Russian conventions: 05.03.2026, 14:00).
function formatLegendTime(sec, step = 0) {
  const whole = barDate(sec, step);
  if (whole) return whole;
  const d = new Date(sec * 1000);
  return pad2(d.getDate()) + '.' + pad2(d.getMonth() + 1) + '.' + d.getFullYear() + ', ' +
    pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

// Steps of the time axis, in seconds (months counted as such below).
const TIME_STEPS = [60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 14400, 21600, 43200,
  DAY, 2 * DAY, 3 * DAY, 7 * DAY, 14 * DAY];
const MONTH_STEPS = [1, 2, 3, 6, 12, 24, 60];
const MONDAY = 4 * DAY; // 1970-01-05, the first Monday after the epoch

// The local-time offsets (seconds east of UTC) of the bars from..to, as
// runs [first bar, offset]: a few Date reads, not one a bar (a dense view
// holds more bars than a frame may spend on them). A stretch whose two ends
// agree and which is shorter than the four months between two changes of
// summer time has one offset; any other is halved until it does.
function offsetRuns(candles, from, to) {
  const off = (i) => -new Date(candles[i].time * 1000).getTimezoneOffset() * 60;
  const runs = [];
  const push = (i, o) => { if (!runs.length || runs[runs.length - 1][1] !== o) runs.push([i, o]); };
  const walk = (a, b, oa, ob) => {
    if (oa === ob && candles[b].time - candles[a].time < 120 * DAY) { push(a, oa); return; }
    if (b - a <= 1) { push(a, oa); push(b, ob); return; }
    const m = (a + b) >> 1, om = off(m);
    walk(a, m, oa, om);
    walk(m, b, om, ob);
  };
  walk(from, to, off(from), off(to));
  return runs;
}

// The time axis's labels: the bars from `from` to `to` (their centres by
// `xOf`) where a round time begins, at least `minPx` apart, each as wide
// as `measure` says and wholly inside `left`..`right`. The round time is the
// smallest one whose bars lie `minPx` apart (a bar is `barPx` wide and
// `step` seconds long). A bar shorter than a day is read in local time (its
// day, week or month too), a longer one as the exchange's UTC day. Labels
// read hours and minutes, and a bar that opens a local day (judged against
// the bar before it, whatever was labelled: after a gap in the candles the
// last label may be days back) its date; daily ones the date and the first
// of a year its year; monthly ones the month's name and the year. Where two
// labels would stand too close, a date (or a year) takes the place of the
// time (or the date) before it, so the day stays named at its first bar.
// Returns [{ i, x, text }].
function timeAxisLabels(candles, from, to, xOf, step, barPx, minPx, right, measure, leftEnd = 0) {
  const out = [];
  if (!(to >= from) || !(barPx > 0) || !(step > 0)) return out;
  from = Math.max(0, from);
  const span = (minPx / barPx) * step;
  const intradayBars = step < DAY;
  const runs = intradayBars ? offsetRuns(candles, Math.max(0, from - 1), to) : [[0, 0]];
  let run = 0;
  // A bar's clock: its time as local seconds (read with UTC getters).
  const clockOf = (i) => {
    while (run + 1 < runs.length && runs[run + 1][0] <= i) run++;
    return candles[i].time + runs[run][1];
  };
  // The round times: a bar's clock counted in steps of `every` from the
  // epoch (from its first Monday for weeks), or in months.
  let kind, keyBase = 0, monthKey = null;
  const every = TIME_STEPS.find((s) => s >= span && s >= step);
  if (every && every < DAY) {
    kind = 'intraday';
  } else if (every) {
    kind = 'days';
    if (every === 7 * DAY || every === 14 * DAY) keyBase = MONDAY;
  } else {
    kind = 'months';
    const months = MONTH_STEPS.find((m) => m * 30 * DAY >= span) || 120;
    monthKey = (t) => { const d = new Date(t * 1000); return Math.floor((d.getUTCFullYear() * 12 + d.getUTCMonth()) / months); };
  }
  const keyOf = (t) => (monthKey ? monthKey(t) : Math.floor((t - keyBase) / every));
  const textOf = (t, major) => {
    const d = new Date(t * 1000);
    if (kind === 'intraday') {
      return major ? pad2(d.getUTCDate()) + '.' + pad2(d.getUTCMonth() + 1)
        : pad2(d.getUTCHours()) + ':' + pad2(d.getUTCMinutes());
    }
    if (major) return String(d.getUTCFullYear());
    if (kind === 'days') return pad2(d.getUTCDate()) + '.' + pad2(d.getUTCMonth() + 1);
    return MONTH_NAMES[d.getUTCMonth()];
  };
  // Most bars are neither round nor major (opening a larger unit than the
  // axis counts: a day on an intraday axis, a year on the others): no text
  // is made for them, and a year is read only where the day changes.
  let prev = from > 0 ? clockOf(from - 1) : null;
  let prevKey = prev == null ? null : keyOf(prev);
  let prevDay = prev == null ? null : Math.floor(prev / DAY);
  for (let i = from; i <= to; i++) {
    const t = clockOf(i);
    const k = keyOf(t);
    const day = Math.floor(t / DAY);
    let major;
    if (prev == null) major = kind === 'intraday';
    else if (day === prevDay || kind === 'intraday') major = day !== prevDay;
    else major = new Date(t * 1000).getUTCFullYear() !== new Date(prev * 1000).getUTCFullYear();
    const round = prev == null || k !== prevKey;
    prev = t; prevKey = k; prevDay = day;
    // A round time, or the first bar of a day (of a year) that none falls on.
    if (!round && !major) continue;
    const text = textOf(t, major);
    const x = Math.round(xOf(i));
    const w = measure(text);
    const left = x - w / 2;
    if (left < leftEnd || x + w / 2 > right) continue;
    const rightOf = (k) => (k >= 0 ? out[k].x + out[k].w / 2 : -Infinity);
    if (left - rightOf(out.length - 1) < minPx - w) {
      const last = out[out.length - 1];
      if (!major || last.major || left - rightOf(out.length - 2) < minPx - w) continue;
      out.pop();
    }
    out.push({ i, x, text, major, w });
  }
  return out;
}

function formatCountdown(ms) {
  const total = Math.max(0, Math.floor(ms / 1000));
  return pad2(Math.floor(total / 60)) + ':' + pad2(total % 60);
}

function withAlpha(color, suffix) {
  return /^#[0-9a-fA-F]{6}$/.test(color) ? color + suffix : color;
}

// Theme from a CSS-variable reader (name -> value); plain values in tests.
function readThemeColors(getVar) {
  const pick = (name, fallback) => {
    const v = getVar ? String(getVar(name) == null ? '' : getVar(name)).trim() : '';
    return v || fallback;
  };
  return {
    bg: pick('--chart-bg', '#000000'),
    axisBg: pick('--bg-secondary', '#111111'),
    textColor: pick('--text-secondary', '#94a3b8'),
    textStrong: pick('--text-primary', '#e2e8f0'),
    upColor: pick('--positive', '#22c55e'),
    downColor: pick('--negative', '#ef4444'),
    accent: pick('--accent', '#f97316'),
    gridColor: 'rgba(148, 163, 184, 0.06)',
    crosshairColor: 'rgba(150, 153, 160, 0.5)',
  };
}

// ------------------------------------------------------------ colours ----
// Hex (#rgb, #rrggbb) or rgb()/rgba() texts; anything else is null.
function parseColor(color) {
  if (typeof color !== 'string') return null;
  const s = color.trim().toLowerCase();
  let m = /^#?([0-9a-f]{3})$/.exec(s);
  if (m) return [...m[1]].map((c) => parseInt(c + c, 16)).concat(1);
  m = /^#?([0-9a-f]{6})([0-9a-f]{2})?$/.exec(s);
  if (m) return [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16)).concat(m[2] ? parseInt(m[2], 16) / 255 : 1);
  m = /^rgba?\(([^)]+)\)$/.exec(s);
  if (!m) return null;
  const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
  return p.length >= 3 && p.slice(0, 3).every(Number.isFinite) ? [p[0], p[1], p[2], p.length > 3 ? p[3] : 1] : null;
}

const hex = (rgb) => '#' + rgb.slice(0, 3).map((v) => Math.min(255, Math.max(0, Math.round(v))).toString(16).padStart(2, '0')).join('');

// Relative luminance after WCAG 2.1; 0 for a text that is no colour.
function luminance(color) {
  const c = Array.isArray(color) ? color : parseColor(color);
  if (!c) return 0;
  const [r, g, b] = c.slice(0, 3).map((v) => {
    const x = v / 255;
    return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a, b) {
  const la = luminance(a), lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// A colour at an alpha, as rgba(); a text that is no colour unchanged.
function toRgba(color, alpha) {
  const c = parseColor(color);
  return c ? `rgba(${c[0]}, ${c[1]}, ${c[2]}, ${alpha})` : color;
}

// A text colour that reads at `min`:1 on `bg`: the colour itself when it
// does, else moved step by step towards black on a light background or
// white on a dark one (so a line's colour keeps its hue in its label).
const readableCache = new Map();
function readableOn(color, bg, min = 4.5) {
  const id = color + '|' + bg + '|' + min;
  const hit = readableCache.get(id);
  if (hit) return hit;
  const b = parseColor(bg), c0 = parseColor(color);
  let out = color;
  if (b && c0) {
    const base = b.slice(0, 3);
    let c = [0, 1, 2].map((i) => c0[i] * c0[3] + base[i] * (1 - c0[3]));
    const toward = luminance(base) > 0.18 ? 0 : 255;
    for (let k = 0; k < 40 && contrast(c, base) < min; k++) c = c.map((v) => v + (toward - v) * 0.08);
    out = contrast(c, base) >= min ? hex(c) : toward ? '#ffffff' : '#000000';
    if (c0[3] >= 1 && contrast(c0, base) >= min) out = color;
  }
  if (readableCache.size > 500) readableCache.clear();
  readableCache.set(id, out);
  return out;
}

// The text colour for a label filled with `fill`: near-black or white,
// whichever reads better on it (either gives at least 4.5:1).
function textOn(fill) {
  return contrast('#0b1220', fill) >= contrast('#ffffff', fill) ? '#0b1220' : '#ffffff';
}

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);

// The page's one table of timeframes: candle length in seconds and the
// Bybit interval code (Binance takes the timeframe text itself). Every
// chart of the page (screener, trade view, multi-chart) reads it, so the
// alignment of live candles and marks agrees everywhere.
const TIMEFRAMES = [
  ['1m', 60, '1'], ['3m', 180, '3'], ['5m', 300, '5'], ['15m', 900, '15'], ['30m', 1800, '30'],
  ['1h', 3600, '60'], ['2h', 7200, '120'], ['4h', 14400, '240'], ['6h', 21600, '360'],
  ['12h', 43200, '720'], ['1d', 86400, 'D'], ['3d', 259200, null], ['1w', 604800, 'W'],
  ['1M', 2592000, 'M'], // a month as 30 days: only for windows, never for alignment
];
// The epoch began on a Thursday; weekly candles open on Mondays (4 days on).
const WEEK_SHIFT = 4 * 86400;
const TF_SECONDS = {}, TF_BYBIT = {};
for (const [tf, sec, code] of TIMEFRAMES) { TF_SECONDS[tf] = sec; TF_BYBIT[tf] = code; }
const timeframes = {
  list: TIMEFRAMES.map((t) => t[0]),
  // Candle length in seconds; 0 for a text that is no timeframe.
  seconds(tf) { return Object.prototype.hasOwnProperty.call(TF_SECONDS, tf) ? TF_SECONDS[tf] : 0; },
  // Bybit interval code, or null where Bybit has none ("3d").
  bybitInterval(tf) { return Object.prototype.hasOwnProperty.call(TF_BYBIT, tf) ? TF_BYBIT[tf] : null; },
  // Whether candles of this length open at whole multiples of it since the
  // epoch (up to a day; weeks start on Mondays and months vary).
  isEpochAligned(tf) { const s = this.seconds(tf); return s > 0 && s <= 86400; },
  // The timeframe whose candles are `step` seconds long, or null.
  ofSeconds(step) { const t = TIMEFRAMES.find((x) => x[1] === step); return t ? t[0] : null; },
  // The open time (epoch s) of the candle of `tf` that holds `sec`, on the
  // exchanges' grid in UTC: whole multiples of the length since the epoch
  // up to three days, weeks from Monday, months from their first day.
  openOf(tf, sec) {
    if (tf === '1M') { const d = new Date(sec * 1000); return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1) / 1000; }
    const len = this.seconds(tf);
    if (!len) return NaN;
    const shift = tf === '1w' ? WEEK_SHIFT : 0;
    return Math.floor((sec - shift) / len) * len + shift;
  },
  // The open time of the candle after the one of `tf` that holds `sec`:
  // the next month's first day for "1M", whatever the month's length.
  nextOpen(tf, sec) {
    if (tf === '1M') { const d = new Date(this.openOf(tf, sec) * 1000); return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 1) / 1000; }
    return this.openOf(tf, sec) + this.seconds(tf);
  },
};

export const ChartUtil = Object.freeze({
  formatPrice, priceDecimals, formatPriceChange, textWidth, fitFont, fitsAtAll, expFit, fitPrice, axisFixed, formatAxisPrice, formatVolume, formatCountdown, formatAxisTime, formatLegendTime,
  timeAxisLabels, niceStep, priceTicks, volumeScaleMax, volumeScaleOf, kthSmallest, withAlpha, readThemeColors, clamp, timeframes,
  parseColor, luminance, contrast, toRgba, readableOn, textOn,
});
