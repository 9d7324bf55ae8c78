// Trade view market data: the single chart's candles of one timeframe, the
// timeframe change, paging back, live candles and the catch-up after a
// hidden window. One part of the trade view owning the single chart's
// timeframe, candles and paging state; the rules it applies are in
// candle-rules.js, its requests in candle-loader.js.
import { createCandleLoader } from './candle-loader.js';
import { timeframes, cleanSymbol, keepFrom, mergeMissed, capFront, olderOnly, candleNote, partialNote,
  catchUpBackoff, LIVE_CAP, CHUNK } from './candle-rules.js';
import { createFollower, streamNow } from './live-follow.js';
import { createCatchUpStall } from './catch-up-stall.js';
import { createProvisional } from './provisional-candle.js';

// A live chart's newest candles of `tf` from `fromMs` on, as few as cover them.
function recentLoader(fetch) {
  return async (pair, tf, fromMs) => {
    const len = (timeframes().seconds(tf) || 60) * 1000;
    const limit = Math.min(CHUNK, Math.max(3, Math.ceil((Date.now() - fromMs) / len) + 2));
    const stats = { requests: 0 };
    const candles = await fetch(pair, tf, fromMs, 0, { exactRange: true, recent: true, limit, stats });
    return { candles, error: stats.error };
  };
}

// ------------------------------------------------------------- the part

// `view`: { td (the page object: subject fields read only), gen() (the
// subject's generation), parts: { marks, fundingLine, btcCompare, tfBar, metrics,
// grid }, core: { showLoading(), hideLoading(), showNote(), showStall() } }.
// `env` (a test's stand-ins): { fetchCandles (candle-loader's), streamNow
// (live-follow's: what the back-end streams) }.
export function createMarketData(view, env = {}) {
  const fetchCandles = env.fetchCandles || createCandleLoader().fetchCandles;
  const stream = env.streamNow || (() => streamNow(view.peers.bot));
  const td = view.td;
  const parts = view.parts;
  let tf = '1h';
  let candles = [];
  let oldestTime = null;
  let loadingHistory = false;
  let exhausted = false;
  let pending = null;
  let raf = 0;
  // Raised whenever the shown series is replaced: a page of older candles
  // belongs to the series it was asked for.
  let series = 0;
  // A timeframe change is loading: no paging, no live candle until its series is in.
  let tfLoading = false;
  // The candles missed while the window was hidden are loading: live candles wait.
  let catchingUp = false;
  // A failed catch-up's next try, and the waits of the failures in a row.
  let catchUpTimer = null;
  const catchUpRetry = catchUpBackoff();
  // Per chart, the bar spacing a trade's fit narrowed from and to.
  const fits = new WeakMap();

  const subject = () => td.currentTrade;
  const singleChart = () => (td.isMultiChart ? null : td.chart);
  const isSubjectSymbol = (symbol) => {
    const trade = subject();
    return !!(trade && symbol) && (symbol === trade.pair || symbol === cleanSymbol(trade.pair));
  };
  const loadRecent = recentLoader((...a) => part.fetchCandles(...a));
  // How the single chart moves with the market, whatever its timeframe.
  const follower = createFollower({
    stream,
    tf: () => tf,
    series: () => candles,
    symbol: () => (subject() || {}).pair,
    exchange: () => (subject() || {}).exchange,
    busy: () => !singleChart() || loadingHistory || tfLoading || catchingUp || !part.followsStream(),
    load: (t, fromMs) => part.loadRecent(t, fromMs),
    changed: () => showLive(),
    gap: () => part.catchUp(),
    cap: () => (td.isBotSignal ? LIVE_CAP : 0),
    keepFrom: () => keepFrom(singleChart()),
  });

  // While a failed catch-up waits, the held-back stream's newest candle of
  // the chart's timeframe, drawn on the engine's own copy of the series.
  const provisional = createProvisional({
    chart: singleChart,
    busy: () => loadingHistory || tfLoading,
    series: () => candles,
    tf: () => tf,
    wants: (d) => follower.wants(d),
  });

  const part = {
    tf: () => tf,
    candles: () => candles,
    oldestTime: () => oldestTime,
    loadingHistory: () => loadingHistory,
    exhausted: () => exhausted,
    // What the back-end streams now (the grid's cells follow it too).
    streamNow: stream,

    // The subject's candles: its exchange and, for a live symbol, its window.
    fetchCandles(symbol, t, entryTime, exitTime, opts) {
      const trade = subject() || {};
      const o = Object.assign({ exchange: trade.exchange, live: !!td.isBotSignal }, opts);
      return fetchCandles(symbol, t, entryTime, exitTime, o);
    },

    // A new single chart starts at 1h with paging allowed again.
    startChart(chart) {
      tf = '1h';
      loadingHistory = false;
      exhausted = false;
      oldestTime = null;
      candles = [];
      tfLoading = false;
      series++;
      chart.barStep = timeframes().seconds(tf);
      parts.tfBar.render();
      if (td.isBotSignal) {
        chart.clampViewport = true;
        chart.onScrollLeftEdge = () => part.loadOlderHistory();
      }
      follower.stop();
      if (part.followsStream()) follower.start();
    },

    // The subject's newest candles of `t` from `fromMs` on ({ candles, error }): a live chart's poll.
    loadRecent: (t, fromMs) => loadRecent(subject().pair, t, fromMs),

    show(chart, list) {
      series++;
      provisional.forget();
      follower.reset();
      candles = list;
      chart.setData(list);
      oldestTime = list.length ? list[0].time * 1000 : null;
    },

    // Ends the single chart's data: pending live candles, candles, paging.
    clear() {
      if (raf && typeof globalThis.cancelAnimationFrame === 'function') globalThis.cancelAnimationFrame(raf);
      raf = 0;
      pending = null;
      stopCatchUpRetry();
      follower.stop();
      candles = [];
      loadingHistory = false;
      tfLoading = false;
      series++;
    },

    async setTf(next) {
      // The grid shows its own timeframes; the bar above it changes nothing.
      if (td.isMultiChart || !timeframes().seconds(next)) return;
      tf = next;
      parts.tfBar.render();
      const trade = subject();
      const chart = singleChart();
      if (!trade || !chart) return;
      if (td.isBotSignal) { exhausted = false; loadingHistory = false; }
      stopCatchUpRetry(); // the new timeframe's load reaches the live edge itself
      const gen = view.gen();
      tfLoading = true;
      pending = null;
      view.core.showLoading();
      const stats = { requests: 0 };
      const list = await part.fetchCandles(trade.pair, next, trade.entryTime, trade.exitTime, { stats });
      // Only the latest choice of the same chart and subject is shown.
      if (singleChart() !== chart || chart.isDestroyed || view.gen() !== gen || tf !== next) return;
      tfLoading = false;
      series++;
      view.core.hideLoading();
      view.core.showNote(candleNote(list, stats), partialNote(list, stats), !!stats.error);
      candles = list;
      follower.reset();
      chart.barStep = timeframes().seconds(next);
      chart.setData(list);
      if (td.isBotSignal) oldestTime = list.length ? list[0].time * 1000 : null;
      parts.marks.prepare();
      // The volatility figures follow the candles shown (a retried load included).
      parts.metrics.calculateIndicators();
      if (!td.isBotSignal) part.focusOnTrade(chart, trade);
      parts.btcCompare.reload();
    },

    focusOnTrade(chart, trade) {
      if (!chart || !trade || td.isBotSignal) return;
      const entry = Number(trade.entryTime) || 0;
      const exit = Number(trade.exitTime) || entry + 3600000;
      const centre = Math.floor((entry + exit) / 2 / 1000);
      // Each fit starts from the spacing before the last one (the default
      // or the user's own zoom) unless the user has zoomed since.
      const v = chart.viewport;
      const last = fits.get(chart);
      if (v && last && v.barSpacing === last.to) v.barSpacing = last.from;
      const from = v ? v.barSpacing : undefined;
      // At most 80 % of the plot, leaving a margin on both sides.
      chart.fitSpan((exit - entry) / 1000, 0.8);
      if (v && v.barSpacing !== from) fits.set(chart, { from, to: v.barSpacing }); else fits.delete(chart);
      chart.scrollToTime(centre);
    },

    async loadOlderHistory() {
      const chart = singleChart();
      if (loadingHistory || exhausted || tfLoading || !chart || chart.isDestroyed) return;
      if (!Array.isArray(candles) || !candles.length || !oldestTime) return;
      const trade = subject();
      const t = tf;
      const gen = view.gen();
      const mine = series;
      loadingHistory = true;
      try {
        const end = oldestTime;
        const start = end - CHUNK * (timeframes().seconds(t) || 900) * 1000;
        const older = await part.fetchCandles(trade.pair, t, start, end, { exactRange: true });
        if (singleChart() !== chart || chart.isDestroyed || view.gen() !== gen || tf !== t || series !== mine) return;
        const fresh = olderOnly(older, candles);
        if (!fresh.length) { exhausted = true; return; }
        chart.prependHistory(fresh);
        chart.clampOffset();
        candles = chart.candles;
        oldestTime = candles[0].time * 1000;
        parts.btcCompare.reload();
        console.log('[TradeDetail] Догружено свечей: +' + fresh.length + ' (всего ' + candles.length + ')');
      } catch (e) {
        console.error('[TradeDetail] Ошибка догрузки истории:', e);
      } finally {
        if (view.gen() === gen) loadingHistory = false;
      }
    },

    // Whether the shown subject follows the stream (a live symbol, an open trade).
    followsStream() {
      const trade = subject();
      return !!trade && (td.isBotSignal || !(Number(trade.exitTime) > 0));
    },

    // The window was hidden and the stream's candles of that time never
    // came: load from the last candle on and fold them in before any live
    // candle is taken.
    async catchUp() {
      const chart = singleChart();
      const trade = subject();
      if (!chart || chart.isDestroyed || !part.followsStream() || !candles.length) return;
      if (loadingHistory || tfLoading || catchingUp) return;
      const gen = view.gen(), mine = series, t = tf;
      const stale = () => singleChart() !== chart || chart.isDestroyed || view.gen() !== gen || tf !== t || series !== mine;
      catchingUp = true;
      pending = null;
      let failed = false;
      try {
        const from = candles[candles.length - 1].time * 1000;
        const stats = { requests: 0 };
        const fresh = await part.fetchCandles(trade.pair, t, from, 0, { exactRange: true, stats });
        if (stale()) return;
        // What came is kept; the next try goes on from its last candle.
        failed = !!stats.error;
        let got = mergeMissed(candles, fresh);
        if (got === 'gap') {
          // Away longer than one load covers: the chart starts again at the live edge.
          const whole = { requests: 0 };
          const list = await part.fetchCandles(trade.pair, t, trade.entryTime, trade.exitTime, { stats: whole });
          if (stale()) return;
          failed = !!whole.error || !list.length;
          if (!list.length) return;
          part.show(chart, list);
          exhausted = false;
          got = 'merged';
        } else if (got) {
          const oldest = candles[0].time;
          capFront(candles, td.isBotSignal ? LIVE_CAP : 0, keepFrom(chart));
          if (candles[0].time !== oldest) { oldestTime = candles[0].time * 1000; exhausted = false; }
          if (chart.candles !== candles) chart.setData(candles); else chart.updateLastCandle(candles[candles.length - 1]);
        }
        if (got) { follower.reset(); parts.fundingLine.update(candles[candles.length - 1].close); }
      } catch (e) {
        console.error('[TradeDetail] catch-up error', e);
        failed = true;
      } finally {
        // Live candles wait until the missed ones are in: appended now they would leave a hole.
        if (failed && !stale()) retryCatchUp();
        else { catchingUp = false; catchUpRetry.reset(); stall.end(); provisional.drop(); }
      }
    },

    updateRealtime(data) {
      if (!data || !subject() || !isSubjectSymbol(data.symbol)) return;
      // A closed trade's chart is history: only an open position follows the stream.
      if (!td.isBotSignal && Number(subject().exitTime) > 0) return;
      if (td.isMultiChart) { parts.grid.realtime(data); return; }
      // Held back behind a failing catch-up, its price is still shown, on
      // the chart's own axis too.
      stall.price(data.close);
      if (catchingUp && stall.on()) { provisional.show(data); parts.metrics.showLivePrice(data.close); }
      if (!singleChart() || loadingHistory || tfLoading || catchingUp) return;
      // Only candles the chart takes are folded (its own timeframe's, or the
      // finer stream's it is built from): a candle of another one arriving
      // later in the frame must not displace a good one.
      if (!follower.wants(data)) return;
      pending = data;
      if (raf) return;
      const run = () => {
        raf = 0;
        const d = pending;
        pending = null;
        if (d) applyRealtime(d);
      };
      raf = typeof globalThis.requestAnimationFrame === 'function' ? globalThis.requestAnimationFrame(run) : (setTimeout(run, 0), 1);
    },
  };

  // A catch-up that keeps failing is said on the chart, with the time to
  // its next try, a retry at once, and the live price the held-back
  // candles bring meanwhile.
  const stall = createCatchUpStall((s) => view.core.showStall(s), () => retryNow());

  function retryNow() {
    if (!catchUpTimer) return;
    clearTimeout(catchUpTimer);
    catchUpTimer = null;
    catchingUp = false;
    part.catchUp();
  }

  function retryCatchUp() {
    const wait = catchUpRetry.next();
    console.warn('[TradeDetail] Свечи за время паузы не загружены, повтор через ' + wait / 1000 + ' с');
    catchUpTimer = setTimeout(() => { catchUpTimer = null; catchingUp = false; part.catchUp(); }, wait);
    stall.failed(wait, candles.length ? candles[candles.length - 1].close : null);
  }

  function stopCatchUpRetry() {
    stall.end();
    provisional.drop();
    if (!catchUpTimer) return;
    clearTimeout(catchUpTimer);
    catchUpTimer = null;
    catchingUp = false;
    catchUpRetry.reset();
  }

  function applyRealtime(d) {
    const chart = singleChart();
    if (!chart || chart.isDestroyed || loadingHistory || tfLoading || catchingUp || !isSubjectSymbol(d.symbol)) return;
    // A gap (the candles between never came) is loaded from the last candle on.
    follower.stream(d);
  }

  // The follower changed the series: the engine and the funding line follow it.
  function showLive() {
    const chart = singleChart();
    if (!chart || chart.isDestroyed || !candles.length) return;
    if (candles[0].time * 1000 !== oldestTime) {
      // Cut candles can be paged in again from the new oldest one.
      oldestTime = candles[0].time * 1000;
      exhausted = false;
    }
    const last = candles[candles.length - 1];
    // The engine shares this array: a new candle is already in it.
    if (chart.candles !== candles) chart.setData(candles); else chart.updateLastCandle(last);
    parts.fundingLine.update(last.close);
  }

  return part;
}
