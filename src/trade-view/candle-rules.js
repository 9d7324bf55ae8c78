// Trade view candle rules: the window of a load, kline rows, series kept
// ascending, live candles folded in or refused, missed candles merged, the
// cut of a long live series, the pinned timeframes and the notes over a load.
// Pure functions of their arguments, run by node tests without a page.
import { Backoff } from '../base/backoff.js';
import { Market } from '../services/market.js';
import { LiveFeed } from '../services/live-feed.js';
import { ChartUtil } from '../chart/chart-util.js';

const num = (v) => Market.readNumber(v);

// The page's one table of timeframes.
export function timeframes() {
  return ChartUtil.timeframes;
}

export const DAY_MS = 86400000;
export const CHUNK = 1000;
export const LIVE_CAP = 3500;
export const DEFAULT_PINNED = ['1m', '5m', '15m', '1h', '4h', '1d'];
// A failed catch-up after a hidden window is tried again after 2 s, then twice as long each time, at most 30 s.
const CATCH_UP_RETRY_MS = 2000, CATCH_UP_RETRY_MAX_MS = 30000;

export const normExchange = (ex) => Market.exchangeOf(ex);

// The exchanges want "BTCUSDT" where the journal may hold "BTC-USDT" or "BTC/USDT".
export function cleanSymbol(s) {
  return String(s || '').replace('-', '').replace('/', '');
}

// The timeframe whose candles an exchange actually serves for `tf`: Bybit
// has no three-day candles and serves daily ones instead.
export function servedTf(exchange, tf) {
  if (normExchange(exchange) === 'bybit' && !timeframes().bybitInterval(tf)) return '1d';
  return tf;
}

// Window of a load in epoch ms.
export function candleWindow({ tf, entryTime, exitTime, live, exactRange, now }) {
  const t = now === undefined ? Date.now() : now;
  if (exactRange) return { start: Math.max(0, Number(entryTime) || 0), end: Number(exitTime) || t };
  const len = timeframes().seconds(tf) || 900;
  const history = live ? CHUNK * len * 1000 : 180 * DAY_MS;
  const start = Math.max(0, (Number(entryTime) || t) - history);
  const end = (Number(exitTime) || t) + 2 * DAY_MS;
  return { start, end };
}

// One kline row of `exchange` as the market service reads it, with its
// open interest. Open interest comes only from the open-interest map (keyed
// by open ms): the seventh column of a kline is its close time.
export function parseRow(row, oiMap, exchange) {
  const c = Market.parseKlineRow(row, undefined, exchange);
  if (!c) return null;
  const openMs = num(row[0]);
  const oi = oiMap && Object.prototype.hasOwnProperty.call(oiMap, openMs) ? Number(oiMap[openMs]) : 0;
  c.oi = Number.isFinite(oi) ? oi : 0;
  return c;
}

// Appends candles that are newer than the last one (a series stays ascending
// without duplicates whatever order the exchange answered in).
export function appendAscending(series, candles) {
  for (const c of candles) {
    if (c && (!series.length || c.time > series[series.length - 1].time)) series.push(c);
  }
  return series;
}

// Whether a live candle can belong to a chart of timeframe `tf` at all.
export function fitsTimeframe(upd, tf, sourceTf) {
  const T = timeframes();
  const L = T.seconds(tf);
  if (!L || !upd || (sourceTf && sourceTf !== tf)) return false;
  const time = num(upd.time);
  const open = num(upd.open), high = num(upd.high), low = num(upd.low), close = num(upd.close);
  if (!Number.isFinite(time) || ![open, high, low, close].every(Number.isFinite)) return false;
  return !(T.isEpochAligned(tf) && time % L !== 0);
}

// Drops the oldest candles beyond `cap` in one cut, none from `keepFrom` on.
export function capFront(series, cap, keepFrom) {
  if (!(cap > 0) || series.length <= cap) return;
  const limit = Number.isFinite(keepFrom) ? Math.max(0, Math.floor(keepFrom)) : Infinity;
  const cut = Math.min(series.length - cap, limit);
  if (cut > 0) series.splice(0, cut);
}

// Applies one live candle to a series of timeframe `tf`. `sourceTf` is the
// timeframe the back-end streams (the screener's), when known. Returns
// 'append', 'merge', 'gap' (more than one step after the last candle: the
// series is left as it is, to be loaded from its last candle on) or null
// (ignored).
// `cap` (a live symbol's) bounds the series: old candles leave in one cut,
// but never one from `keepFrom` on (the index the view may still reach), so
// a chart paged back keeps what the user paged in.
export function mergeRealtime(series, upd, tf, sourceTf, cap, keepFrom) {
  if (!fitsTimeframe(upd, tf, sourceTf)) return null;
  const L = timeframes().seconds(tf);
  const time = num(upd.time);
  const open = num(upd.open), high = num(upd.high), low = num(upd.low), close = num(upd.close);
  const vol = num(upd.volume);
  const volume = Number.isFinite(vol) ? vol : 0;
  const last = series.length ? series[series.length - 1] : null;
  if (last && LiveFeed.leavesGap(last.time, time, L)) return 'gap';
  if (!last || time >= last.time + L) {
    series.push({ time, open, high, low, close, volume, oi: last ? last.oi : 0 });
    capFront(series, cap, keepFrom);
    return 'append';
  }
  if (time !== last.time) return null; // an older candle or one between two of ours
  last.high = Math.max(last.high, high);
  last.low = Math.min(last.low, low);
  last.close = close;
  if (volume !== 0) last.volume = volume;
  return 'merge';
}

// A candle opening at `open` from the shorter candles inside it
// (ascending): open of the first, high max, low min, close of the last,
// volume summed.
export function aggregate(open, fine, oi) {
  let high = -Infinity, low = Infinity, volume = 0;
  for (const c of fine) {
    if (c.high > high) high = c.high;
    if (c.low < low) low = c.low;
    volume += Number.isFinite(c.volume) ? c.volume : 0;
  }
  return { time: open, open: fine[0].open, high, low, close: fine[fine.length - 1].close, volume, oi: oi || 0 };
}

// Shorter candles (ascending) regrouped into candles of `tf` on its grid
// (a load that starts on that grid gives whole candles).
export function regroup(candles, tf) {
  const T = timeframes();
  const out = [];
  let run = [], open = null;
  for (const c of candles) {
    const o = T.openOf(tf, c.time);
    if (o !== open) {
      if (run.length) out.push(aggregate(open, run, run[run.length - 1].oi));
      open = o;
      run = [];
    }
    run.push(c);
  }
  if (run.length) out.push(aggregate(open, run, run[run.length - 1].oi));
  return out;
}

// Folds the candles loaded after a pause into `series`: the last one is
// replaced, newer ones appended. 'gap' when the load does not reach back to
// the series' last candle (the pause outlasted one load), null when nothing
// changed.
export function mergeMissed(series, fresh) {
  if (!series.length || !Array.isArray(fresh) || !fresh.length) return null;
  const last = series[series.length - 1];
  if (fresh[0].time > last.time) return 'gap';
  let changed = false;
  for (const c of fresh) {
    const tail = series[series.length - 1];
    if (c.time === tail.time) { Object.assign(tail, c); changed = true; }
    else if (c.time > tail.time) { series.push(c); changed = true; }
  }
  return changed ? 'merged' : null;
}

// The index a cut must leave alone: a screen left of the view's first bar,
// what panning back reaches before it asks for an older page.
export function keepFrom(chart) {
  if (!chart) return undefined;
  const r = chart.getVisibleRange();
  if (!r || !Number.isFinite(r.fromIndex) || !Number.isFinite(r.toIndex)) return undefined;
  return r.fromIndex - (r.toIndex - r.fromIndex);
}

// Older candles in front of the shown ones: only those before the oldest.
export function olderOnly(older, shown) {
  if (!shown.length) return [];
  const first = shown[0].time;
  const out = [];
  for (const c of older) if (c.time < first && (!out.length || c.time > out[out.length - 1].time)) out.push(c);
  return out;
}

// The stored `td_pinned_tfs` text as a list of known timeframes.
export function readPinned(raw) {
  try {
    if (raw === null || raw === undefined) return DEFAULT_PINNED.slice();
    const list = JSON.parse(raw);
    if (!Array.isArray(list)) return DEFAULT_PINNED.slice();
    const known = timeframes().list;
    const out = [];
    for (const tf of list) if (known.includes(tf) && !out.includes(tf)) out.push(tf);
    return out;
  } catch (e) {
    return DEFAULT_PINNED.slice();
  }
}

// What the chart says over a load that brought no candles: the failure, or that there are none.
export function candleNote(candles, stats) {
  if (Array.isArray(candles) && candles.length) return null;
  return stats && stats.error ? 'Ошибка загрузки свечей: ' + stats.error : 'нет данных';
}

// The waits between the tries of a catch-up that failed.
export function catchUpBackoff() {
  return Backoff.create(CATCH_UP_RETRY_MS, CATCH_UP_RETRY_MAX_MS);
}

// What the chart says over the candles of a load that failed part-way: they
// are shown, and the candles after them are missing.
export function partialNote(candles, stats) {
  if (!Array.isArray(candles) || !candles.length || !stats || !stats.error) return null;
  return 'Загружены не все свечи: ' + stats.error;
}
