// Technical indicators of the canvas chart: the catalogue (menu order), the
// point computations, how each is drawn and labelled (the chart's painter
// draws them), plus the indicator settings dialog.
// Formulas follow the trading desk's own conventions (EMA seeded with the first
// close, a three-part RSI, MACD points late); do not "fix" them to textbook.

import { TypedNumber } from '../base/typed-number.js';

// A length parameter: a whole number of at least 1, else the default.
function posInt(v, def) {
  const n = TypedNumber.read(v);
  return n >= 1 ? Math.floor(n) : def;
}
// A shift parameter: a whole number of at least 0, else the default.
function nonNegInt(v, def) {
  const n = TypedNumber.read(v);
  return n >= 0 ? Math.floor(n) : def;
}
function isRecord(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}
function periodOf(params, def) {
  return posInt(typeof params === 'number' ? params : def, def);
}

// ---- computations (pure: candles in, points out) ----

function sma(candles, period) {
  const n = periodOf(period, 14);
  const out = [];
  let sum = 0;
  for (let i = 0; i < candles.length; i++) {
    sum += candles[i].close;
    if (i >= n) sum -= candles[i - n].close;
    if (i >= n - 1) out.push({ time: candles[i].time, value: sum / n });
  }
  return out;
}

// EMA seeded with the first value (not an average), as the desk's reference charts do.
function emaSeries(values, n) {
  const k = 2 / (n + 1);
  const out = new Array(values.length);
  let e = values.length ? values[0] : 0;
  for (let i = 0; i < values.length; i++) {
    e = i === 0 ? values[0] : values[i] * k + e * (1 - k);
    out[i] = e;
  }
  return out;
}

function closesOf(candles) {
  const c = new Array(candles.length);
  for (let i = 0; i < candles.length; i++) c[i] = candles[i].close;
  return c;
}

function ema(candles, period) {
  const n = periodOf(period, 14);
  const e = emaSeries(closesOf(candles), n);
  const out = [];
  for (let i = n - 1; i < candles.length; i++) out.push({ time: candles[i].time, value: e[i] });
  return out;
}

function boll(candles, period) {
  const n = periodOf(period, 20);
  const out = [];
  for (let i = n - 1; i < candles.length; i++) {
    let sum = 0;
    for (let j = i - n + 1; j <= i; j++) sum += candles[j].close;
    const m = sum / n;
    let sq = 0;
    for (let j = i - n + 1; j <= i; j++) { const d = candles[j].close - m; sq += d * d; }
    const sd = Math.sqrt(sq / n);
    out.push({ time: candles[i].time, upper: m + 2 * sd, middle: m, lower: m - 2 * sd });
  }
  return out;
}

// Restarts at each local calendar day (the computer's time zone).
function vwap(candles) {
  const out = [];
  let nextMidnight = -Infinity;
  let pv = 0, vol = 0;
  for (let i = 0; i < candles.length; i++) {
    const c = candles[i];
    const ms = c.time * 1000;
    if (ms >= nextMidnight) {
      const d = new Date(ms);
      nextMidnight = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
      pv = 0; vol = 0;
    }
    // Candles carry quote volume (USDT turnover): the coins a candle traded
    // are about its turnover over its typical price, so the day's VWAP (its
    // price per coin) is the turnover over those coins.
    const q = Number.isFinite(c.volume) && c.volume > 0 ? c.volume : 0;
    const typical = (c.high + c.low + c.close) / 3;
    if (q > 0 && typical > 0) { pv += q; vol += q / typical; }
    if (vol > 0) out.push({ time: c.time, value: pv / vol });
  }
  return out;
}

const ALLIGATOR_DEFAULTS = {
  jaw: 21, teeth: 13, lips: 8, jawShift: 8, teethShift: 5, lipsShift: 3,
  colorJaw: '#2196f3', colorTeeth: '#ef4444', colorLips: '#00C100',
};

// A smoothed average's points, each at its candle's time and drawn `shift`
// bars right of it (`bars`): by bars, not by time, so that after a gap in the
// candles a line still stands its shift ahead of the bar it belongs to.
function smma(candles, n, shift) {
  const out = [];
  let prev = 0;
  for (let i = 0; i < candles.length; i++) {
    if (i < n - 1) { prev += candles[i].close; continue; }
    prev = i === n - 1 ? (prev + candles[i].close) / n : (prev * (n - 1) + candles[i].close) / n;
    out.push({ time: candles[i].time, bars: shift, value: prev });
  }
  return out;
}

function alligator(candles, params) {
  const p = Object.assign({}, ALLIGATOR_DEFAULTS, isRecord(params) ? params : {});
  const d = ALLIGATOR_DEFAULTS;
  const len = (k) => posInt(p[k], d[k]);
  const shift = (k) => nonNegInt(p[k], d[k]);
  return {
    jaw: smma(candles, len('jaw'), shift('jawShift')),
    teeth: smma(candles, len('teeth'), shift('teethShift')),
    lips: smma(candles, len('lips'), shift('lipsShift')),
    params: p,
  };
}

// Wilder RSI of a series; entries before index `len` stay 0.
function wilderRsi(values, len) {
  const out = new Float64Array(values.length);
  let g = 0, l = 0;
  for (let i = 1; i < values.length; i++) {
    const d = values[i] - values[i - 1];
    const gain = d > 0 ? d : 0;
    const loss = d < 0 ? -d : 0;
    if (i < len) { g += gain; l += loss; continue; }
    if (i === len) { g = (g + gain) / len; l = (l + loss) / len; } else {
      g = (g * (len - 1) + gain) / len;
      l = (l * (len - 1) + loss) / len;
    }
    const rs = l === 0 ? 100 : g / l;
    out[i] = 100 - 100 / (1 + rs);
  }
  return out;
}

const RSI_DEFAULTS = { length: 3, upDownLength: 1, rocLength: 100 };

function rsiParams(params) {
  const p = isRecord(params) ? params : {};
  return {
    length: posInt(p.length, RSI_DEFAULTS.length),
    upDownLength: posInt(p.upDownLength, RSI_DEFAULTS.upDownLength),
    rocLength: posInt(p.rocLength, RSI_DEFAULTS.rocLength),
  };
}

function rsi(candles, params) {
  const { length: L, upDownLength: U, rocLength: R } = rsiParams(params);
  const n = candles.length;
  const closes = closesOf(candles);
  const streak = new Float64Array(n);
  for (let i = 1; i < n; i++) {
    const prev = streak[i - 1];
    if (closes[i] > closes[i - 1]) streak[i] = prev > 0 ? prev + 1 : 1;
    else if (closes[i] < closes[i - 1]) streak[i] = prev < 0 ? prev - 1 : -1;
    else streak[i] = 0;
  }
  const part1 = wilderRsi(closes, L);
  const part2 = wilderRsi(streak, U);
  const roc = new Float64Array(n);
  for (let i = 1; i < n; i++) roc[i] = closes[i] - closes[i - 1];
  const out = [];
  for (let i = Math.max(L, U, R); i < n; i++) {
    let count = 0;
    for (let j = i - R + 1; j <= i; j++) if (roc[j] <= roc[i]) count++;
    const part3 = (count * 100) / R;
    out.push({ time: candles[i].time, value: (part1[i] + part2[i] + part3) / 3 });
  }
  return out;
}

const MACD_DEFAULTS = { fast: 12, slow: 26, signal: 9 };

function macd(candles, params) {
  const p = isRecord(params) ? params : {};
  const fast = posInt(p.fast, MACD_DEFAULTS.fast);
  const slow = posInt(p.slow, MACD_DEFAULTS.slow);
  const sig = posInt(p.signal, MACD_DEFAULTS.signal);
  const closes = closesOf(candles);
  const ef = emaSeries(closes, fast);
  const es = emaSeries(closes, slow);
  const value = ef.map((v, i) => v - es[i]);
  const signal = emaSeries(value, sig);
  const out = [];
  for (let i = slow + sig; i < candles.length; i++) {
    out.push({ time: candles[i].time, value: value[i], signal: signal[i], histogram: value[i] - signal[i] });
  }
  return out;
}

function oi(candles) {
  return candles.map((c) => ({ time: c.time, value: Number.isFinite(c.oi) ? c.oi : 0 }));
}

// ---- how each is drawn (the chart's painter reads these) ----
// A plot is a line ('line', the default), the pane's histogram from its
// zero line or the area under a pane line, through `key` of the points (of
// the data's `series` list when given), in `color`, in the colour of the
// parameter `param`, or else in the indicator's own colour.

const LINE = [{ key: 'value', width: 1.5 }];
const BOLL_PLOTS = [{ key: 'upper', color: '#3b82f6', width: 1 }, { key: 'lower', color: '#3b82f6', width: 1 },
  { key: 'middle', width: 1 }];
const ALLIGATOR_PLOTS = [['jaw', 'colorJaw'], ['teeth', 'colorTeeth'], ['lips', 'colorLips']]
  .map(([series, param]) => ({ series, key: 'value', param, width: 1.5 }));
const MACD_PLOTS = [{ kind: 'histogram', key: 'histogram', up: 'rgba(34, 197, 94, 0.6)', down: 'rgba(239, 68, 68, 0.6)' },
  { key: 'value', color: '#3b82f6', width: 1.5 }, { key: 'signal', color: '#f97316', width: 1.5 }];
const OI_PLOTS = [{ kind: 'area', key: 'value' }, { key: 'value', width: 1.5 }];

// Label rows: the name and [value, colour] pairs; by default the name and
// the last point's value in the indicator's colour.
function bollLabel(rec) {
  return { name: ChartIndicators.BOLL.name, values: [[NaN, rec.color]] }; // its points have no single value
}

function alligatorLabel(rec) {
  const p = Object.assign({}, ALLIGATOR_DEFAULTS, rec.params || {});
  const data = rec.data || {};
  const lastOf = (arr) => (arr && arr.length ? arr[arr.length - 1].value : 0);
  return {
    name: 'Alligator ' + [p.jaw, p.teeth, p.lips, p.jawShift, p.teethShift, p.lipsShift].join(' '),
    values: [[lastOf(data.jaw), p.colorJaw], [lastOf(data.teeth), p.colorTeeth], [lastOf(data.lips), p.colorLips]],
  };
}

// ---- catalogue (enumerable keys only, in menu order) ----

const ChartIndicators = {
  SMA: { name: 'MA (Скользящая)', group: 'main', defaultPeriod: 14, calc: sma, plots: LINE },
  EMA: { name: 'EMA (Экспоненциальная)', group: 'main', defaultPeriod: 14, calc: ema, plots: LINE },
  BOLL: { name: 'BOLL (Боллинджер)', group: 'main', defaultPeriod: 20, calc: boll, plots: BOLL_PLOTS, label: bollLabel },
  VWAP: { name: 'VWAP (Объёмный)', group: 'main', defaultPeriod: 1, calc: vwap, plots: LINE },
  ALLIGATOR: {
    name: 'Alligator', group: 'main', defaultParams: Object.assign({}, ALLIGATOR_DEFAULTS),
    calc: alligator, plots: ALLIGATOR_PLOTS, label: alligatorLabel,
  },
  RSI: { name: 'RSI (Индекс)', group: 'sub', defaultParams: Object.assign({}, RSI_DEFAULTS), calc: rsi, plots: LINE },
  MACD: { name: 'MACD', group: 'sub', defaultParams: Object.assign({}, MACD_DEFAULTS), calc: macd, plots: MACD_PLOTS },
  OI: { name: 'Open Interest', group: 'sub', calc: oi, plots: OI_PLOTS },
};

// The colour the chart gives each indicator when it is added.
const INDICATOR_COLORS = {
  SMA: '#f97316', EMA: '#3b82f6', BOLL: '#f97316', VWAP: '#eab308',
  ALLIGATOR: '#2196f3', RSI: '#9d4edd', MACD: '#3b82f6', OI: '#f97316',
};

// ---- settings dialog ----

// Which fields the "Аргументы" tab shows: [id, label, param key, kind].
function argumentFields(id) {
  if (id === 'RSI') {
    return [['rsi-length', 'Длина RSI', 'length'], ['rsi-updown', 'Длина Up/Down', 'upDownLength'],
      ['rsi-roc', 'Длина ROC', 'rocLength']];
  }
  if (id === 'MACD') {
    return [['macd-fast', 'Fast Length', 'fast'], ['macd-slow', 'Slow Length', 'slow'],
      ['macd-signal', 'Signal Length', 'signal']];
  }
  if (id === 'OI') return [];
  return [['ind-period', 'Длина', null]];
}
const ALLIGATOR_ROWS = [['Jaw (Челюсть)', 'jaw', 'all-jaw'], ['Teeth (Зубы)', 'teeth', 'all-teeth'],
  ['Lips (Губы)', 'lips', 'all-lips']];

// Field values the dialog starts with, by field id.
function settingsFieldValues(id, active) {
  const params = active ? active.params : undefined;
  const out = {};
  if (id === 'ALLIGATOR') {
    const p = Object.assign({}, ALLIGATOR_DEFAULTS, isRecord(params) ? params : {});
    for (const [, key, fid] of ALLIGATOR_ROWS) { out[fid] = p[key]; out[fid + 'S'] = p[key + 'Shift']; }
    return out;
  }
  const defaults = id === 'RSI' ? RSI_DEFAULTS : id === 'MACD' ? MACD_DEFAULTS : null;
  for (const [fid, , key] of argumentFields(id)) {
    if (key) out[fid] = isRecord(params) && params[key] != null ? params[key] : defaults[key];
    else out[fid] = typeof params === 'number' ? params : 14;
  }
  return out;
}

// A text field as a whole number; null when empty or not whole.
function wholeNumber(text) {
  const n = TypedNumber.read(text);
  return Number.isInteger(n) ? n : null;
}

// New parameters from the dialog's field texts (by field id); bad fields take the default.
function paramsFromFields(id, fields, active) {
  const len = (fid, def) => { const n = wholeNumber(fields[fid]); return n !== null && n >= 1 ? n : def; };
  const shift = (fid, def) => { const n = wholeNumber(fields[fid]); return n !== null && n >= 0 ? n : def; };
  if (id === 'ALLIGATOR') {
    const old = Object.assign({}, ALLIGATOR_DEFAULTS, active && isRecord(active.params) ? active.params : {});
    const d = ALLIGATOR_DEFAULTS;
    return {
      jaw: len('all-jaw', d.jaw), teeth: len('all-teeth', d.teeth), lips: len('all-lips', d.lips),
      jawShift: shift('all-jawS', d.jawShift), teethShift: shift('all-teethS', d.teethShift),
      lipsShift: shift('all-lipsS', d.lipsShift),
      colorJaw: old.colorJaw, colorTeeth: old.colorTeeth, colorLips: old.colorLips,
    };
  }
  if (id === 'RSI') {
    return { length: len('rsi-length', 3), upDownLength: len('rsi-updown', 1), rocLength: len('rsi-roc', 100) };
  }
  if (id === 'MACD') return { fast: len('macd-fast', 12), slow: len('macd-slow', 26), signal: len('macd-signal', 9) };
  if (id === 'OI') return undefined;
  const entry = ChartIndicators[id];
  return len('ind-period', entry && entry.defaultPeriod ? entry.defaultPeriod : 14);
}

// An element of the settings dialog; its look is the style sheet's (chart.css).
function el(doc, tag, className, text) {
  const e = doc.createElement(tag);
  if (className) e.className = className;
  if (text != null) e.textContent = text;
  return e;
}

function numberInput(doc, fid, value) {
  const input = el(doc, 'input', 'ind-settings-number');
  input.type = 'number';
  input.id = fid;
  input.value = value == null ? '' : String(value);
  return input;
}

// Builds the dialog on the page body for an active indicator of `chart`.
function openSettings(chart, id) {
  const active = chart && chart.activeIndicators ? chart.activeIndicators[id] : null;
  if (!active || typeof document === 'undefined') return null;
  const doc = document;
  const old = doc.getElementById('ind-settings-modal');
  if (old) old.remove();
  const values = settingsFieldValues(id, active);

  const overlay = el(doc, 'div', 'ind-settings-overlay');
  overlay.id = 'ind-settings-modal';
  const box = el(doc, 'div', 'ind-settings-box');
  const header = el(doc, 'div', 'ind-settings-header');
  header.appendChild(el(doc, 'div', 'ind-settings-title', 'Настройки ' + id));
  const ok = el(doc, 'button', 'btn btn-primary', 'ОК');
  const cancel = el(doc, 'button', 'btn btn-secondary', 'Отмена');
  header.append(ok, cancel);

  const tabs = el(doc, 'div', 'ind-settings-tabs');
  const args = el(doc, 'div', 'ind-settings-pane ind-settings-args');
  const style = el(doc, 'div', 'ind-settings-pane ind-settings-style');
  const tabArgs = el(doc, 'button', 'ind-settings-tab', 'Аргументы');
  const tabStyle = el(doc, 'button', 'ind-settings-tab', 'Стиль');
  const pick = (which) => {
    for (const [tab, pane, on] of [[tabArgs, args, which === 'args'], [tabStyle, style, which === 'style']]) {
      tab.classList.toggle('active', on);
      pane.classList.toggle('active', on);
    }
  };
  tabArgs.addEventListener('click', () => pick('args'));
  tabStyle.addEventListener('click', () => pick('style'));
  tabs.append(tabArgs, tabStyle);

  if (id === 'ALLIGATOR') {
    args.classList.add('ind-settings-table');
    for (const h of ['Параметр', 'Длина', 'Смещение']) args.appendChild(el(doc, 'div', 'ind-settings-head', h));
    for (const [label, , fid] of ALLIGATOR_ROWS) {
      args.append(el(doc, 'div', '', label), numberInput(doc, fid, values[fid]),
        numberInput(doc, fid + 'S', values[fid + 'S']));
    }
  } else {
    for (const [fid, label] of argumentFields(id)) {
      const row = el(doc, 'label', 'ind-settings-field');
      row.append(el(doc, 'span', '', label), numberInput(doc, fid, values[fid]));
      args.appendChild(row);
    }
  }
  style.appendChild(el(doc, 'span', '', 'Цвет линии:'));
  const colour = el(doc, 'input');
  colour.type = 'color';
  colour.id = 'col-main';
  colour.value = active.color || '#9d4edd';
  style.appendChild(colour);

  box.append(header, tabs, args, style);
  overlay.appendChild(box);
  doc.body.appendChild(overlay);
  pick('args');

  cancel.addEventListener('click', () => overlay.remove());
  ok.addEventListener('click', () => {
    const fields = {};
    for (const input of overlay.querySelectorAll('input[type=number]')) fields[input.id] = input.value;
    const rec = chart.activeIndicators && chart.activeIndicators[id];
    if (rec) {
      rec.params = paramsFromFields(id, fields, rec);
      rec.color = colour.value;
      chart.recalcIndicators();
      chart.calculatePriceRange();
      chart.requestPaint();
    }
    overlay.remove();
  });
  return overlay;
}

// Helpers ride along as non-enumerable members so that iterating the
// catalogue (the indicator menu) sees only indicators.
const hidden = {
  COLORS: INDICATOR_COLORS,
  openSettings,
  settingsFieldValues,
  paramsFromFields,
  compute: { sma, ema, boll, vwap, alligator, rsi, macd, oi, wilderRsi },
};
for (const k of Object.keys(hidden)) {
  Object.defineProperty(ChartIndicators, k, { value: hidden[k], enumerable: false });
}

Object.freeze(ChartIndicators);

export { ChartIndicators };
