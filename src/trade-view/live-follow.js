// Trade view live follow: how a chart of any timeframe moves with the
// market. The back-end streams one timeframe (the screener's) of the coins it
// follows on the screener's exchange; a chart of that timeframe takes the
// stream's candles, a coarser one whose candles are whole runs of the
// stream's is built from them (open of the first, high max, low min, close of
// the last, volume summed once per candle of the stream), and every other one
// (finer, not on the stream's grid, another exchange, a coin the back-end
// does not follow) polls its own newest klines. One follower per chart; the
// single chart and each grid cell own one.
import { timeframes, cleanSymbol, normExchange, fitsTimeframe, mergeRealtime, aggregate, capFront, CHUNK } from './candle-rules.js';
// A chart that polls asks for its newest candles this often (the back-end's
// own poll of the futures klines runs every 5 s).
export const POLL_MS = 5000;
// A chart whose stream has sent nothing for its symbol this long polls
// meanwhile (the back-end dropped the coin, or its feed stalled).
const SILENT_MS = 3 * POLL_MS;

// What the back-end streams now: its timeframe, exchange and coins (the
// screener's; coins null while the screener has none), or null before
// the screener has a timeframe. `bot`: the screener.
export function streamNow(bot) {
  if (typeof bot.currentTf !== 'string') return null;
  // The whole list, also while a filter shows part of it.
  const full = Array.isArray(bot.fullList) && bot.fullList.length ? bot.fullList : bot.allCoins;
  return { tf: bot.currentTf, exchange: normExchange(bot.getExchange()), coins: Array.isArray(full) && full.length ? full : null };
}

// Whether every candle of `coarse` is a whole run of `fine` candles: the
// grid of the coarse one is on the fine one's, with at most a load's worth
// of fine candles in one coarse candle.
export function nests(fine, coarse) {
  const T = timeframes();
  const f = T.seconds(fine), c = T.seconds(coarse);
  if (!f || !c || c <= f || f > 86400) return false;
  // Weeks, months and three days begin at midnights; shorter ones at multiples of their length.
  const grid = coarse === '1M' || coarse === '1w' || coarse === '3d' ? 86400 % f === 0 : c % f === 0;
  const most = coarse === '1M' ? 31 * 86400 / f : c / f;
  return grid && most <= CHUNK;
}

// How a chart of `tf` for `symbol` on `exchange` follows the market, given
// the stream `stream` (streamNow()): 'stream', 'build' or 'poll'.
export function sourceOf(tf, symbol, exchange, stream) {
  const followed = !!stream && stream.exchange === normExchange(exchange) && (!stream.coins || stream.coins.includes(cleanSymbol(symbol)));
  if (followed && stream.tf === tf) return 'stream';
  if (followed && nests(stream.tf, tf)) return 'build';
  return 'poll';
}

// The newest candles of a poll folded into `series`: the exchange's figures
// replace the last candle's (its open interest stays), newer ones are
// appended. 'gap' when the reply does not reach back to the last candle.
export function foldPolled(series, fresh) {
  if (!series.length || !Array.isArray(fresh) || !fresh.length) return null;
  const last = series[series.length - 1];
  const from = fresh.findIndex((c) => c.time >= last.time);
  if (from < 0) return null;
  if (fresh[from].time > last.time) return 'gap';
  let action = null;
  for (let i = from; i < fresh.length; i++) {
    const c = fresh[i], tail = series[series.length - 1];
    if (c.time === tail.time) {
      if (c.open !== tail.open || c.high !== tail.high || c.low !== tail.low || c.close !== tail.close || c.volume !== tail.volume) {
        Object.assign(tail, { open: c.open, high: c.high, low: c.low, close: c.close, volume: c.volume });
        action = action || 'merge';
      }
    } else if (c.time > tail.time) {
      series.push({ time: c.time, open: c.open, high: c.high, low: c.low, close: c.close, volume: c.volume, oi: tail.oi || 0 });
      action = 'append';
    }
  }
  return action;
}

// One chart's follower. `h`: {
//   stream() (what the back-end streams now: streamNow(), or a test's),
//   tf(), series() (the chart's candles, changed in place), symbol(), exchange(),
//   busy() (a load that must not be crossed: paging, a timeframe change, a catch-up),
//   load(tf, fromMs) → promise of { candles, error } from `fromMs` to now,
//   changed(action) (the series changed: 'merge' or 'append'), gap() (candles are missing: load them),
//   cap(), keepFrom() (the live series' bound, mergeRealtime's) }.
export function createFollower(h) {
  // The stream's candles inside the chart's last candle, when building.
  let fine = null;
  let fineLoading = false;
  // A stream candle that came while the fine candles were loading.
  let held = null;
  let timer = null;
  let polling = false;
  // Raised by reset(): a reply for the series before it is dropped.
  let gen = 0;

  // When the stream last sent a candle of the symbol, or the follow began.
  let heard = Date.now();
  function mode(stream) {
    const how = sourceOf(h.tf(), h.symbol(), h.exchange(), stream === undefined ? h.stream() : stream);
    return how !== 'poll' && Date.now() - heard > SILENT_MS ? 'poll' : how;
  }
  function hear(upd, stream) {
    if (stream && fitsTimeframe(upd, stream.tf, stream.tf)) heard = Date.now();
  }

  function loadFine(upd, stream) {
    const series = h.series();
    const last = series[series.length - 1];
    const mine = gen;
    fineLoading = true;
    held = upd;
    h.load(stream.tf, last.time * 1000).then(({ candles, error }) => {
      if (mine !== gen) return;
      fineLoading = false;
      if (error || !candles.length) return; // the next stream candle asks again
      const now = h.series();
      const tail = now[now.length - 1];
      if (!tail || tail.time !== last.time) return;
      const next = timeframes().nextOpen(h.tf(), tail.time);
      fine = { tf: stream.tf, open: tail.time, list: candles.filter((c) => c.time >= tail.time && c.time < next) };
      const d = held;
      held = null;
      if (d) follower.stream(d);
    });
  }

  // A stream candle `upd` of the finer timeframe folded into the chart's candles.
  function build(upd, stream) {
    if (!fitsTimeframe(upd, stream.tf, stream.tf)) return null;
    const T = timeframes();
    const tf = h.tf();
    const series = h.series();
    if (!series.length) return null;
    const last = series[series.length - 1];
    const open = T.openOf(tf, upd.time);
    if (open < last.time) return null;
    if (fineLoading) { held = upd; return null; }
    const c = { time: upd.time, open: upd.open, high: upd.high, low: upd.low, close: upd.close, volume: Number.isFinite(upd.volume) ? upd.volume : 0 };
    if (open > last.time) {
      // Only the first stream candle of the very next candle begins it: any later one
      // means stream candles were missed, which a load brings.
      if (open !== T.nextOpen(tf, last.time) || upd.time !== open) return 'gap';
      fine = { tf: stream.tf, open, list: [c] };
      series.push(aggregate(open, fine.list, last.oi || 0));
      capFront(series, h.cap(), h.keepFrom());
      return 'append';
    }
    if (!fine || fine.open !== last.time || fine.tf !== stream.tf) { loadFine(upd, stream); return null; }
    const list = fine.list;
    const tail = list[list.length - 1];
    if (!tail || upd.time > tail.time) {
      // A stream candle missed inside the chart's candle: its fine candles are loaded again.
      if (tail && upd.time > T.nextOpen(stream.tf, tail.time)) { loadFine(upd, stream); return null; }
      list.push(c);
    } else if (upd.time === tail.time) {
      list[list.length - 1] = c;
    } else {
      return null;
    }
    Object.assign(last, aggregate(last.time, list, last.oi || 0));
    return 'merge';
  }

  async function poll() {
    if (polling || (globalThis.document && globalThis.document.hidden) || h.busy() || mode() !== 'poll') return;
    const series = h.series();
    if (!series.length) return;
    const mine = gen;
    polling = true;
    try {
      const { candles, error } = await h.load(h.tf(), series[series.length - 1].time * 1000);
      if (mine !== gen || error || h.busy() || h.series() !== series) return;
      const action = foldPolled(series, candles);
      if (action === 'append') capFront(series, h.cap(), h.keepFrom());
      if (action === 'gap') h.gap();
      else if (action) h.changed(action);
    } finally {
      polling = false;
    }
  }

  const follower = {
    mode,

    // A candle of the back-end's stream for this chart's symbol. Answers
    // what it did to the series ('merge', 'append', 'gap' or null); a
    // change is also told through changed().
    stream(upd) {
      const stream = h.stream();
      hear(upd, stream);
      if (h.busy()) return null;
      const how = mode(stream);
      let action = null;
      if (how === 'stream') action = mergeRealtime(h.series(), upd, h.tf(), stream.tf, h.cap(), h.keepFrom());
      else if (how === 'build') action = build(upd, stream);
      if (action === 'gap') h.gap();
      else if (action) h.changed(action);
      return action;
    },

    // Whether a stream candle can concern this chart at all (before it is folded a frame later).
    wants(upd) {
      const stream = h.stream();
      hear(upd, stream);
      const how = mode(stream);
      if (how === 'stream') return fitsTimeframe(upd, h.tf(), stream.tf);
      return how === 'build' && fitsTimeframe(upd, stream.tf, stream.tf);
    },

    // The chart's series was replaced (a load, a new timeframe).
    reset() {
      gen++;
      fine = null;
      fineLoading = false;
      held = null;
      polling = false;
    },

    start() {
      if (timer) return;
      heard = Date.now();
      timer = setInterval(poll, POLL_MS);
      // Under node (the page tests) a poll must not keep the process alive.
      if (timer && typeof timer.unref === 'function') timer.unref();
    },

    stop() {
      if (timer) clearInterval(timer);
      timer = null;
      follower.reset();
    },

    poll,
  };
  return follower;
}
