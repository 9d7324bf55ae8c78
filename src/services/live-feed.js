// The back-end's live candles ("bot_kline_update"), subscribed to once for
// the whole page: while the document is hidden an event is dropped; a
// candle without a readable time or without positive prices is dropped here
// (said once per symbol), and every other one goes, with its figures read as
// numbers, to each subscriber in the order they subscribed. The start-up
// subscribes the screener's grid and the trade view.
//
// Also the gap refill of a cached series: after a hidden window, an outage
// of the exchange, or a live candle that comes more than one step after the
// series' last candle (`leavesGap`), a series is behind from its last candle
// on, and the candles it missed are loaded once and folded in before it is
// shown again (`gapRefill`).

import { Bridge } from '../base/bridge.js';
import { Market } from './market.js';

const subscribers = [];
let started = null;

// The event's payload as a candle { symbol, time, open, high, low, close,
// volume }, or null when it is none.
function candleOf(payload) {
  if (!payload || typeof payload.symbol !== 'string') return null;
  const n = Market.readNumber;
  const time = n(payload.time);
  const c = { symbol: payload.symbol, time, open: n(payload.open), high: n(payload.high), low: n(payload.low), close: n(payload.close) };
  if (!Number.isFinite(time)) return null;
  if (!Market.hasPrices(c.open, c.high, c.low, c.close)) {
    Market.logDropped(c.symbol, JSON.stringify([payload.time, payload.open, payload.high, payload.low, payload.close]));
    return null;
  }
  const volume = n(payload.volume);
  c.volume = Number.isFinite(volume) ? volume : 0;
  return c;
}

// One event: each subscriber gets the candle; one that throws is logged
// and the others still get it.
function deliver(payload) {
  if (globalThis.document && globalThis.document.hidden) return;
  const candle = candleOf(payload);
  if (!candle) return;
  for (const fn of subscribers.slice()) {
    try {
      fn(candle);
    } catch (e) {
      console.error('[LIVE FEED]', e);
    }
  }
}

// Whether a live candle at `time` comes more than one step (`step`
// seconds) after a series' last candle at `lastTime`: the candles between
// never came, and appending it would draw a jump over a hole.
function leavesGap(lastTime, time, step) {
  return step > 0 && time > lastTime + step;
}

// A set of cached series and the refill of their gaps. `source`:
//   series(key) → the cached candles (oldest first) or undefined
//   keys() → the keys of every cached series
//   replace(key, candles) → keeps the refilled series
//   generation() → raised whenever every series is dropped: a late reply is then ignored
//   wholeAfter(from) → whether a gap from `from` (epoch s) outlasts one request
//   load(key, { from, whole }) → the candles from `from` on, or the whole
//     newest history when `whole` (a promise; a rejection keeps the series)
//   cap → the most candles a series keeps
function gapRefill(source) {
  let staleFrom = {};
  let inflight = {};

  return {
    // A hidden window got no live candles: every cached series is behind
    // from its last candle on.
    markStale() {
      for (const key of source.keys()) {
        const cache = source.series(key);
        if (cache && cache.length && staleFrom[key] === undefined) staleFrom[key] = cache[cache.length - 1].time;
      }
    },

    // A live candle at `time` that leaves a gap after the series' last
    // candle makes it behind from there. True when it became stale.
    gapBefore(key, time, step) {
      const cache = source.series(key);
      if (!cache || !cache.length || staleFrom[key] !== undefined) return false;
      const last = cache[cache.length - 1].time;
      if (!leavesGap(last, time, step)) return false;
      staleFrom[key] = last;
      return true;
    },

    isStale(key) {
      return staleFrom[key] !== undefined;
    },

    // Every series is dropped: nothing is behind any more.
    reset() {
      staleFrom = {};
      inflight = {};
    },

    // The candles a stale series missed, from its last candle before the
    // hide on, folded into it (live candles that came meanwhile included).
    // A gap longer than one request reloads the whole history. After a
    // failure the series is shown as it is rather than held back.
    // Resolves { whole } once the series holds what could be had.
    refill(key) {
      if (staleFrom[key] === undefined) return Promise.resolve({ whole: false });
      if (inflight[key]) return inflight[key];
      const gen = source.generation();
      const from = staleFrom[key];
      const whole = source.wholeAfter(from);
      let loading;
      try { loading = Promise.resolve(source.load(key, { from, whole })); } catch (e) { loading = Promise.reject(e); }
      const pending = loading.then((got) => {
        const now = source.series(key);
        if (gen !== source.generation() || !now) return undefined;
        if (got.length) {
          // The reply wins for its times; live candles after it stay.
          const newest = got[got.length - 1].time;
          const byTime = new Map(now.filter((c) => !whole || c.time > newest).map((c) => [c.time, c]));
          for (const c of got) if (whole || c.time >= from) byTime.set(c.time, c);
          source.replace(key, [...byTime.values()].sort((a, b) => a.time - b.time).slice(-source.cap));
        }
        return { whole };
      }).catch((e) => {
        console.warn('[LIVE FEED] Свечи за время паузы не загружены', key, e);
        return { whole: false };
      }).finally(() => {
        if (gen === source.generation()) delete staleFrom[key];
        if (inflight[key] === pending) delete inflight[key];
      });
      inflight[key] = pending;
      return pending;
    },
  };
}

export const LiveFeed = Object.freeze({
  // Subscribes to the back-end's event once; the same promise every time.
  start() {
    if (!started) started = Bridge.listen('bot_kline_update', deliver);
    return started;
  },

  // `fn(candle)` for every candle from now on; answers the unsubscribe function.
  subscribe(fn) {
    subscribers.push(fn);
    return () => {
      const at = subscribers.indexOf(fn);
      if (at >= 0) subscribers.splice(at, 1);
    };
  },

  candleOf,
  leavesGap,
  gapRefill,
});

