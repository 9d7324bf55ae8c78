// Trade view market data: the candle loader (chunks, paging back), the
// timeframe bar, live candle updates, the metrics card and the correlation
// with BTC. One part of the trade view (`TradeDetailParts.marketData`): it
// owns the single chart's timeframe, candles, paging and funding state; the
// pure rules are exported beside it so that node tests run them without a page.
// Defines: TradeDetailParts.
// Uses: ApiManager, Areas, Backoff, BotFeed, ChartEngine, ChartUtil, DiaryStorage, Dom, LiveFeed, LocalStore, Market.
(function (root) {
  'use strict';

  // The trade view's part factories, kept off the page-wide names.
  const parts = root.Areas.get('TradeDetailParts') || root.Areas.define('TradeDetailParts', {});
  const { Backoff, LocalStore, Areas, Dom } = root;
  const Market = Areas.get('Market');
  const LiveFeed = Areas.get('LiveFeed');
  const num = Market.readNumber;

  function timeframes() {
    const engine = Areas.get('ChartEngine');
    if (engine && engine.timeframes) return engine.timeframes;
    return require('../chart/chart-engine.js').timeframes;
  }

  const DAY_MS = 86400000;
  const CHUNK = 1000;
  const LIVE_CAP = 3500;
  const DEFAULT_PINNED = ['1m', '5m', '15m', '1h', '4h', '1d'];
  // A failed catch-up after a hidden window is tried again after 2 s, then twice as long each time, at most 30 s.
  const CATCH_UP_RETRY_MS = 2000, CATCH_UP_RETRY_MAX_MS = 30000;

  // ------------------------------------------------------------ pure rules

  const normExchange = Market.exchangeOf;

  // The exchanges want "BTCUSDT" where the journal may hold "BTC-USDT" or "BTC/USDT".
  function cleanSymbol(s) {
    return String(s || '').replace('-', '').replace('/', '');
  }

  // The timeframe whose candles an exchange actually serves for `tf`: Bybit
  // has no three-day candles and serves daily ones instead.
  function servedTf(exchange, tf) {
    if (normExchange(exchange) === 'bybit' && !timeframes().bybitInterval(tf)) return '1d';
    return tf;
  }

  // Window of a load in epoch ms.
  function candleWindow({ tf, entryTime, exitTime, live, exactRange, now }) {
    const t = now === undefined ? Date.now() : now;
    if (exactRange) return { start: Math.max(0, Number(entryTime) || 0), end: Number(exitTime) || t };
    const len = timeframes().seconds(tf) || 900;
    const history = live ? CHUNK * len * 1000 : 180 * DAY_MS;
    const start = Math.max(0, (Number(entryTime) || t) - history);
    const end = (Number(exitTime) || t) + 2 * DAY_MS;
    return { start, end };
  }

  // One kline row as the market service reads it, with its open interest.
  // Open interest comes only from the open-interest map (keyed by open ms):
  // the seventh column of a kline is its close time.
  function parseRow(row, oiMap) {
    const c = Market.parseKlineRow(row);
    if (!c) return null;
    const openMs = num(row[0]);
    const oi = oiMap && Object.prototype.hasOwnProperty.call(oiMap, openMs) ? Number(oiMap[openMs]) : 0;
    c.oi = Number.isFinite(oi) ? oi : 0;
    return c;
  }

  // Appends candles that are newer than the last one (a series stays ascending
  // without duplicates whatever order the exchange answered in).
  function appendAscending(series, candles) {
    for (const c of candles) {
      if (c && (!series.length || c.time > series[series.length - 1].time)) series.push(c);
    }
    return series;
  }

  // Applies one live candle to a series of timeframe `tf`. `sourceTf` is the
  // timeframe the back-end streams (the screener's), when known. Returns
  // 'append', 'merge', 'gap' (more than one step after the last candle: the
  // series is left as it is, to be loaded from its last candle on) or null
  // (ignored).
  // Whether a live candle can belong to a chart of timeframe `tf` at all.
  function fitsTimeframe(upd, tf, sourceTf) {
    const T = timeframes();
    const L = T.seconds(tf);
    if (!L || !upd || (sourceTf && sourceTf !== tf)) return false;
    const time = num(upd.time);
    const open = num(upd.open), high = num(upd.high), low = num(upd.low), close = num(upd.close);
    if (!Number.isFinite(time) || ![open, high, low, close].every(Number.isFinite)) return false;
    return !(T.isEpochAligned(tf) && time % L !== 0);
  }

  // Drops the oldest candles beyond `cap` in one cut, none from `keepFrom` on.
  function capFront(series, cap, keepFrom) {
    if (!(cap > 0) || series.length <= cap) return;
    const limit = Number.isFinite(keepFrom) ? Math.max(0, Math.floor(keepFrom)) : Infinity;
    const cut = Math.min(series.length - cap, limit);
    if (cut > 0) series.splice(0, cut);
  }

  // `cap` (a live symbol's) bounds the series: old candles leave in one cut,
  // but never one from `keepFrom` on (the index the view may still reach), so
  // a chart paged back keeps what the user paged in.
  function mergeRealtime(series, upd, tf, sourceTf, cap, keepFrom) {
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

  // Folds the candles loaded after a pause into `series`: the last one is
  // replaced, newer ones appended. 'gap' when the load does not reach back to
  // the series' last candle (the pause outlasted one load), null when nothing
  // changed.
  function mergeMissed(series, fresh) {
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
  function keepFrom(chart) {
    if (!chart || typeof chart.getVisibleRange !== 'function') return undefined;
    const r = chart.getVisibleRange();
    if (!r || !Number.isFinite(r.fromIndex) || !Number.isFinite(r.toIndex)) return undefined;
    return r.fromIndex - (r.toIndex - r.fromIndex);
  }

  // Older candles in front of the shown ones: only those before the oldest.
  function olderOnly(older, shown) {
    if (!shown.length) return [];
    const first = shown[0].time;
    const out = [];
    for (const c of older) if (c.time < first && (!out.length || c.time > out[out.length - 1].time)) out.push(c);
    return out;
  }

  function pearson(xs, ys) {
    const n = xs.length;
    let mx = 0, my = 0;
    for (let i = 0; i < n; i++) { mx += xs[i]; my += ys[i]; }
    mx /= n; my /= n;
    let sxy = 0, sxx = 0, syy = 0;
    for (let i = 0; i < n; i++) {
      const dx = xs[i] - mx, dy = ys[i] - my;
      sxy += dx * dy; sxx += dx * dx; syy += dy * dy;
    }
    if (!(sxx > 0) || !(syy > 0)) return 0;
    return Math.max(-1, Math.min(1, sxy / Math.sqrt(sxx * syy)));
  }

  // Correlation of the returns of two series over the candle times both
  // have (a coin listed later pairs with BTC of the same times, not with
  // BTC's first candles). null when there is too little to say.
  function correlation(a, b) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length < 2 || b.length < 2) return null;
    const closes = new Map();
    for (const c of b) closes.set(c.time, c.close);
    const ra = [], rb = [];
    let pa = null, pb = null;
    for (const c of a) {
      if (!closes.has(c.time)) continue;
      const cb = closes.get(c.time);
      if (pa !== null && pa > 0 && pb > 0) {
        ra.push((c.close - pa) / pa);
        rb.push((cb - pb) / pb);
      }
      pa = c.close; pb = cb;
    }
    if (ra.length < 2) return null;
    return pearson(ra, rb);
  }

  // ATR-based figures of a series: true ranges from the second candle on.
  function atrPercent(candles, n) {
    const len = candles.length;
    if (len < 2) return null;
    const close = candles[len - 1].close;
    if (!(close > 0)) return 0;
    const from = Math.max(1, len - n);
    let sum = 0;
    for (let i = from; i < len; i++) {
      const c = candles[i], pc = candles[i - 1].close;
      sum += Math.max(c.high - c.low, Math.abs(c.high - pc), Math.abs(c.low - pc));
    }
    return (sum / n) / close * 100;
  }

  // Rounded first, so the sign is that of what is shown; zero has none.
  function signed(v, digits, prefix, suffix) {
    const x = Number(Number(Number(v) || 0).toFixed(digits));
    return (x > 0 ? '+' : x < 0 ? '-' : '') + (prefix || '') + Math.abs(x).toFixed(digits) + (suffix || '');
  }

  // A trade's amount or percentage as every journal screen writes it: {text, tone}.
  function amount(v, digits, unit) {
    const shown = Areas.fn('DiaryStorage.shown');
    if (shown) return shown(Number(v) || 0, digits, unit);
    const text = signed(v, digits, '', unit);
    return { text, tone: text[0] === '+' ? 'pos' : text[0] === '-' ? 'neg' : '' };
  }

  // A trade's price with the digits its coin needs, as the chart writes it.
  function tradePrice(p) {
    const util = (root.Areas && root.Areas.get('ChartUtil')) || require('../chart/chart-util.js');
    return util.formatPrice(p);
  }

  function priceText(p) {
    const v = Number(p);
    return Number.isFinite(v) ? tradePrice(v) : '—';
  }

  function turnoverText(v) {
    const x = Number(v) || 0;
    if (x >= 1e9) return (x / 1e9).toFixed(2) + 'B';
    if (x >= 1e6) return (x / 1e6).toFixed(2) + 'M';
    return x.toFixed(0);
  }

  // The stored `td_pinned_tfs` text as a list of known timeframes.
  function readPinned(raw) {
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
  function candleNote(candles, stats) {
    if (Array.isArray(candles) && candles.length) return null;
    return stats && stats.error ? 'Ошибка загрузки свечей: ' + stats.error : 'нет данных';
  }

  // The waits between the tries of a catch-up that failed.
  function catchUpBackoff() {
    return Backoff.create(CATCH_UP_RETRY_MS, CATCH_UP_RETRY_MAX_MS);
  }

  // What the chart says over the candles of a load that failed part-way: they
  // are shown, and the candles after them are missing.
  function partialNote(candles, stats) {
    if (!Array.isArray(candles) || !candles.length || !stats || !stats.error) return null;
    return 'Загружены не все свечи: ' + stats.error;
  }

  // An exchange's error answer as a text.
  function answerError(body) {
    if (body && typeof body === 'object') return String(body.msg || body.retMsg || body.code || body.retCode || 'ошибка биржи');
    return 'ошибка биржи';
  }

  // Paid funding negative, received positive, whichever exchange.
  function fundingIncome(trade) {
    if (Areas.has('DiaryStorage.fundingIncome')) return Areas.call('DiaryStorage.fundingIncome', trade);
    return Number(trade && trade.funding) || 0;
  }

  function netPnl(trade) {
    const pnl = Areas.has('DiaryStorage.netPnl') ? Areas.call('DiaryStorage.netPnl', trade) : trade && trade.pnl;
    return Number(pnl) || 0;
  }

  function roi(trade) {
    const vol = Number(trade && trade.volume);
    return vol > 0 ? netPnl(trade) / vol * 100 : 0;
  }

  const rules = {
    normExchange, cleanSymbol, servedTf, candleWindow, parseRow, appendAscending, fitsTimeframe, mergeRealtime, keepFrom, mergeMissed, capFront,
    olderOnly, correlation, pearson, atrPercent, signed, amount, tradePrice, priceText, turnoverText, readPinned, netPnl, fundingIncome, roi, candleNote, partialNote, catchUpBackoff,
    LIVE_CAP, CHUNK, DEFAULT_PINNED,
  };

  // ------------------------------------------------------------- requests

  // Through the request manager (its budget and priorities) or plain.
  function getJson(url, managed, weight, priority) {
    const api = Areas.get('ApiManager');
    return Market.getJson(url, managed && api && typeof api.fetch === 'function' ? { weight, priority } : null);
  }

  const bybitList = Market.bybitList;

  // The first record of Bybit's linear tickers for `symbol`, or null.
  async function bybitTicker(symbol) {
    const list = bybitList(await getJson(Market.url('bybit', '/v5/market/tickers', { category: 'linear', symbol }), false));
    return list && list.length ? list[0] : null;
  }

  async function openInterestMap(symbol, tf) {
    const map = {};
    try {
      const rows = await getJson(Market.url('binance', '/futures/data/openInterestHist', { symbol, period: tf, limit: 500 }), true, 0, 'low');
      if (Array.isArray(rows)) {
        for (const r of rows) {
          const t = Number(r && r.timestamp), v = Number(r && r.sumOpenInterestValue);
          if (Number.isFinite(t) && Number.isFinite(v)) map[t] = v;
        }
      }
    } catch (e) {
      /* no open interest: candles carry 0 */
    }
    return map;
  }

  async function loadBinance(symbol, tf, win, out, stats) {
    const api = Areas.get('ApiManager');
    let oi = null;
    let start = win.start;
    for (;;) {
      const url = Market.klinesUrl('binance', { symbol, interval: tf, start, end: win.end, limit: CHUNK });
      const wantOi = oi === null && symbol.endsWith('USDT') && !(api && api.lowPaused);
      const [rows, map] = await Promise.all([getJson(url, true, 1, 'high'), wantOi ? openInterestMap(symbol, tf) : null]);
      stats.requests++;
      if (map) oi = map;
      if (!Array.isArray(rows)) { stats.error = answerError(rows); break; }
      if (!rows.length) break;
      const candles = [];
      for (const r of rows) { const c = parseRow(r, oi); if (c) candles.push(c); }
      appendAscending(out, candles);
      if (rows.length < CHUNK) break;
      const lastOpen = Number(rows[rows.length - 1][0]);
      // A reply that does not move past the asked start would be asked for again without end.
      if (!Number.isFinite(lastOpen) || lastOpen < start) break;
      start = lastOpen + 1;
      if (start >= win.end) break;
    }
  }

  // Bybit answers the newest `limit` candles of a range, newest first, so a
  // long window is walked backwards from its end.
  async function loadBybit(symbol, tf, win, out, mode, stats) {
    const interval = timeframes().bybitInterval(servedTf('bybit', tf));
    const request = (range) => Market.klinesUrl('bybit', Object.assign({ symbol, interval }, range));
    const listOf = (body) => {
      const list = bybitList(body);
      if (!list) stats.error = answerError(body);
      return list;
    };
    if (mode === 'live') {
      const list = listOf(await getJson(request({ limit: CHUNK }), false));
      stats.requests++;
      if (list) appendAscending(out, list.slice().reverse().map((r) => parseRow(r, null)));
      return;
    }
    if (mode === 'paging') {
      const list = listOf(await getJson(request({ end: win.end, limit: CHUNK }), true, 1, 'high'));
      stats.requests++;
      if (list) appendAscending(out, list.slice().reverse().map((r) => parseRow(r, null)));
      return;
    }
    let end = win.end;
    const pages = [];
    for (;;) {
      const list = listOf(await getJson(request({ start: win.start, end, limit: CHUNK }), false));
      stats.requests++;
      if (!list || !list.length) break;
      const page = [];
      for (let i = list.length - 1; i >= 0; i--) { const c = parseRow(list[i], null); if (c) page.push(c); }
      if (page.length) pages.unshift(page);
      if (list.length < CHUNK || !page.length) break;
      const oldestMs = page[0].time * 1000;
      // Done at the window's start, or when the reply did not move back past the asked end.
      if (oldestMs <= win.start || oldestMs > end) break;
      end = oldestMs - 1;
    }
    for (const p of pages) appendAscending(out, p);
  }

  // Candles of `symbol`, oldest first, for `o.exchange` and a live symbol's
  // window when `o.live`. Never rejects: a failure ends the loading with what
  // was loaded.
  async function fetchCandles(symbol, tf, entryTime, exitTime, opts) {
    const o = opts || {};
    const exchange = normExchange(o.exchange);
    const sym = cleanSymbol(symbol);
    const win = candleWindow({ tf, entryTime, exitTime, live: !!o.live, exactRange: !!o.exactRange, now: o.now });
    const out = [];
    const stats = o.stats || { requests: 0 };
    try {
      if (exchange === 'bybit') {
        await loadBybit(sym, tf, win, out, o.exactRange ? 'paging' : o.live ? 'live' : 'chunks', stats);
      } else {
        await loadBinance(sym, tf, win, out, stats);
      }
    } catch (e) {
      console.error('[TradeDetail] fetch candles error', e);
      stats.error = e && e.message ? e.message : String(e);
    }
    return out;
  }

  // ------------------------------------------------------------- DOM bits

  const { el } = Dom;
  function byId(id) { return root.document ? root.document.getElementById(id) : null; }
  function setText(id, text, color, cls) {
    const e = byId(id);
    if (!e) return;
    e.textContent = text;
    e.style.color = color || '';
    e.classList.remove('pos', 'neg');
    if (cls) e.classList.add(cls);
  }
  const css = (name, fallback) => {
    try {
      const v = root.getComputedStyle(root.document.documentElement).getPropertyValue(name).trim();
      return v || fallback;
    } catch (e) { return fallback; }
  };
  const POS = () => css('--positive', '#22c55e');
  const NEG = () => css('--negative', '#ef4444');
  const MUTED = () => css('--text-muted', '#64748b');

  // The cells that show a journal trade's ROI, volume, commission and funding.
  const TRADE_FIGURES = ['td-info-change', 'td-info-low', 'td-info-volume', 'td-info-funding-total'];
  function markSensitive(id, on) {
    const e = byId(id);
    if (e) e.classList.toggle('sensitive-data', on);
  }
  const INFO_CELLS = ['td-info-price', 'td-info-change', 'td-info-high', 'td-info-low', 'td-info-volume',
    'td-info-range', 'td-info-natr', 'td-info-vol5', 'td-info-funding-total', 'td-info-btc-corr'];
  // The captions of the first five cells: [a live symbol's, a journal trade's].
  const CAPTIONS = {
    'td-info-price': ['Текущая цена', 'Вход'],
    'td-info-change': ['Изм. 24ч (%)', 'ROI'],
    'td-info-high': ['Хай 24ч', 'Выход'],
    'td-info-low': ['Лоу 24ч', 'Объём'],
    'td-info-volume': ['Объем 24ч ($)', 'Комиссия'],
  };
  function setCaptions(journal) {
    for (const [id, texts] of Object.entries(CAPTIONS)) {
      const cell = byId(id);
      const label = cell && cell.previousElementSibling;
      if (label && label.classList.contains('td-metric-label')) label.textContent = texts[journal ? 1 : 0];
    }
  }

  function screenerTf() {
    const bot = Areas.get('BotFeed');
    return bot && typeof bot.currentTf === 'string' ? bot.currentTf : null;
  }

  function fundingThreshold() {
    let pct = 0.5;
    try {
      const raw = LocalStore.get('screener_funding_pct');
      if (raw !== null && raw !== '' && Number.isFinite(Number(raw))) pct = Number(raw);
    } catch (e) { /* default */ }
    return pct / 100;
  }

  // ------------------------------------------------------------- the part

  // `view`: { td (the page object: subject fields read only), gen() (the
  // subject's generation), parts: { marks, grid } }.
  function createMarketData(view) {
    const td = view.td;
    const parts = view.parts;
    let tf = '1h';
    let candles = [];
    let oldestTime = null;
    let loadingHistory = false;
    let exhausted = false;
    let fundingRate = 0;
    let nextFunding = 0;
    let pending = null;
    let raf = 0;
    let menuCloser = null;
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

    const part = {
      rules,
      tf: () => tf,
      candles: () => candles,
      oldestTime: () => oldestTime,
      loadingHistory: () => loadingHistory,
      exhausted: () => exhausted,
      fundingRate: () => fundingRate,
      nextFundingTime: () => nextFunding,
      fundingThreshold,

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
        part.renderTfToolbar();
        if (td.isBotSignal) {
          chart.clampViewport = true;
          chart.onScrollLeftEdge = () => part.loadOlderHistory();
        }
      },

      show(chart, list) {
        series++;
        candles = list;
        chart.setData(list);
        oldestTime = list.length ? list[0].time * 1000 : null;
      },

      // Ends the single chart's data: pending live candles, candles, paging.
      clear() {
        if (raf && typeof root.cancelAnimationFrame === 'function') root.cancelAnimationFrame(raf);
        raf = 0;
        pending = null;
        stopCatchUpRetry();
        candles = [];
        loadingHistory = false;
        tfLoading = false;
        series++;
      },

      async setTf(next) {
        // The grid shows its own timeframes; the bar above it changes nothing.
        if (td.isMultiChart || !timeframes().seconds(next)) return;
        tf = next;
        part.renderTfToolbar();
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
        view.core.showNote(candleNote(list, stats), partialNote(list, stats));
        candles = list;
        chart.barStep = timeframes().seconds(next);
        chart.setData(list);
        if (td.isBotSignal) oldestTime = list.length ? list[0].time * 1000 : null;
        parts.marks.prepare();
        if (!td.isBotSignal) part.focusOnTrade(chart, trade);
        parts.marks.reloadBtc();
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
        if (typeof chart.fitSpan === 'function') chart.fitSpan((exit - entry) / 1000, 0.8);
        if (v && v.barSpacing !== from) fits.set(chart, { from, to: v.barSpacing }); else fits.delete(chart);
        if (typeof chart.scrollToTime === 'function') chart.scrollToTime(centre);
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
          parts.marks.reloadBtc();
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
          if (got) parts.marks.updateFundingLine(candles[candles.length - 1].close);
        } catch (e) {
          console.error('[TradeDetail] catch-up error', e);
          failed = true;
        } finally {
          // Live candles wait until the missed ones are in: appended now they would leave a hole.
          if (failed && !stale()) retryCatchUp();
          else { catchingUp = false; catchUpRetry.reset(); }
        }
      },

      updateRealtime(data) {
        if (!data || !subject() || !isSubjectSymbol(data.symbol)) return;
        // A closed trade's chart is history: only an open position follows the stream.
        if (!td.isBotSignal && Number(subject().exitTime) > 0) return;
        if (td.isMultiChart) { parts.grid.realtime(data); return; }
        if (!singleChart() || loadingHistory || tfLoading || catchingUp) return;
        // Only candles of the chart's timeframe are folded: a candle of another
        // one arriving later in the frame must not displace a good one.
        if (!fitsTimeframe(data, tf, screenerTf())) return;
        pending = data;
        if (raf) return;
        const run = () => {
          raf = 0;
          const d = pending;
          pending = null;
          if (d) applyRealtime(d);
        };
        raf = typeof root.requestAnimationFrame === 'function' ? root.requestAnimationFrame(run) : (setTimeout(run, 0), 1);
      },

      // ------------------------------------------------ timeframe bar

      renderTfToolbar() {
        const bar = byId('td-tf-toolbar');
        if (!bar) return;
        const doc = root.document;
        bar.textContent = '';
        const pinned = readPinned(LocalStore.get('td_pinned_tfs'));
        for (const t of pinned) {
          bar.appendChild(el('button', {
            type: 'button', className: 'td-tf-btn' + (t === tf ? ' active' : ''), dataset: { tf: t }, text: t,
            on: { click: () => part.setTf(t) },
          }));
        }
        const more = el('button', { type: 'button', className: 'td-tf-btn td-tf-more', title: 'Все таймфреймы', text: '⋯' });
        bar.appendChild(more);
        const menu = el('div', { className: 'td-tf-menu section-hidden' });
        const star = (t) => {
          const on = pinned.includes(t);
          return el('span', { className: 'td-tf-star', text: on ? '★' : '☆', title: on ? 'Убрать из панели' : 'Закрепить на панели', on: { click: (e) => {
            e.stopPropagation();
            const list = readPinned(LocalStore.get('td_pinned_tfs'));
            const i = list.indexOf(t);
            if (i >= 0) list.splice(i, 1); else list.push(t);
            LocalStore.setJSON('td_pinned_tfs', list);
            part.renderTfToolbar();
            const again = bar.querySelector('.td-tf-menu');
            if (again) again.classList.remove('section-hidden');
          } } });
        };
        for (const t of timeframes().list) {
          menu.appendChild(el('div', { className: 'td-tf-menu-item', dataset: { tf: t } }, [
            el('span', { className: 'td-tf-menu-label', text: t, on: { click: (e) => {
              e.stopPropagation(); menu.classList.add('section-hidden'); part.setTf(t);
            } } }),
            star(t),
          ]));
        }
        bar.appendChild(menu);
        more.addEventListener('click', (e) => { e.stopPropagation(); menu.classList.toggle('section-hidden'); });
        if (!menuCloser && doc) {
          menuCloser = () => {
            const m = root.document.querySelector('#td-tf-toolbar .td-tf-menu');
            if (m) m.classList.add('section-hidden');
          };
          doc.addEventListener('click', menuCloser);
        }
        parts.grid.renderMenu();
      },

      // ------------------------------------------------ metrics card

      renderInfo() {
        for (const id of INFO_CELLS) setText(id, '—');
        // Live market figures are no secret; a trade's are hidden in privacy mode.
        for (const id of TRADE_FIGURES) markSensitive(id, false);
        const trade = subject();
        if (!trade) return;
        setCaptions(!td.isBotSignal);
        const gen = view.gen();
        if (td.isBotSignal) {
          fundingRate = 0;
          nextFunding = 0;
          part.renderLiveMetrics(gen);
          return;
        }
        const fmt = (p) => {
          const v = Number(p);
          return p === undefined || p === null || p === '' || !Number.isFinite(v) || v === 0 ? '—' : tradePrice(v);
        };
        setText('td-info-price', fmt(trade.entryPrice));
        const r = amount(roi(trade), 2, '%');
        setText('td-info-change', r.text, null, r.tone);
        setText('td-info-high', fmt(trade.exitPrice));
        const vol = Number(trade.volume);
        setText('td-info-low', vol > 0 ? '$' + vol.toFixed(0) : '—');
        const com = Number(trade.commission);
        setText('td-info-volume', Number.isFinite(com) && trade.commission !== null && trade.commission !== undefined ? '-$' + Math.abs(com).toFixed(2) : '—');
        const funding = fundingIncome(trade);
        if (funding) {
          const f = amount(funding, 2, '$');
          setText('td-info-funding-total', f.text, f.tone === 'pos' ? POS() : f.tone === 'neg' ? NEG() : '');
        }
        for (const id of TRADE_FIGURES) markSensitive(id, true);
        renderCorrelation(trade.pair, tf || '1h', gen);
      },

      // Volatility figures of a journal trade from its loaded candles.
      calculateIndicators() {
        if (td.isBotSignal) return;
        if (!Array.isArray(candles) || candles.length < 15) return;
        setText('td-info-natr', atrPercent(candles, 14).toFixed(2) + '%');
        setText('td-info-vol5', atrPercent(candles, 5).toFixed(2) + '%');
      },

      async calculateBtcCorrelation(symbol, t) {
        try {
          const now = Date.now();
          const from = now - 50 * DAY_MS;
          const a = await part.fetchCandles(symbol, t, from, now);
          const b = await part.fetchCandles('BTCUSDT', t, from, now);
          return correlation(a, b);
        } catch (e) {
          return null;
        }
      },

      renderLiveMetrics,

      // The funding of a live symbol again (its time has passed): the next one.
      refreshFunding() {
        if (!td.isBotSignal || !subject()) return Promise.resolve(false);
        return loadFunding(view.gen());
      },
    };

    function retryCatchUp() {
      const wait = catchUpRetry.next();
      console.warn('[TradeDetail] Свечи за время паузы не загружены, повтор через ' + wait / 1000 + ' с');
      catchUpTimer = setTimeout(() => { catchUpTimer = null; catchingUp = false; part.catchUp(); }, wait);
    }

    function stopCatchUpRetry() {
      if (!catchUpTimer) return;
      clearTimeout(catchUpTimer);
      catchUpTimer = null;
      catchingUp = false;
      catchUpRetry.reset();
    }

    function applyRealtime(d) {
      const chart = singleChart();
      if (!chart || chart.isDestroyed || loadingHistory || tfLoading || catchingUp || !isSubjectSymbol(d.symbol)) return;
      const oldest = candles.length ? candles[0].time : null;
      const action = mergeRealtime(candles, d, tf, screenerTf(), td.isBotSignal ? LIVE_CAP : 0, keepFrom(chart));
      // The candles between never came: loaded from the last one on first.
      if (action === 'gap') { part.catchUp(); return; }
      if (!action) return;
      if (candles[0].time !== oldest) {
        // Cut candles can be paged in again from the new oldest one.
        oldestTime = candles[0].time * 1000;
        exhausted = false;
      }
      const last = candles[candles.length - 1];
      // The engine shares this array: a new candle is already in it.
      if (chart.candles !== candles) chart.setData(candles); else chart.updateLastCandle(last);
      parts.marks.updateFundingLine(last.close);
    }

    async function renderCorrelation(pair, t, gen) {
      setText('td-info-btc-corr', '...', MUTED());
      let v = null;
      try { v = await part.calculateBtcCorrelation(pair, t); } catch (e) { v = null; }
      if (view.gen() !== gen) return;
      if (v === null || !Number.isFinite(v)) { setText('td-info-btc-corr', '—'); return; }
      const color = Math.abs(v) > 0.7 ? (v > 0 ? POS() : NEG()) : MUTED();
      setText('td-info-btc-corr', v.toFixed(2), color);
    }

    async function renderLiveMetrics(gen) {
      const trade = subject();
      const symbol = cleanSymbol(trade.pair);
      const bybit = normExchange(trade.exchange) === 'bybit';
      const bot = Areas.get('BotFeed') || {};
      const stale = () => view.gen() !== gen;
      const tickers = () => bybitTicker(symbol);
      let go = true;
      try {
        let price;
        if (bybit) {
          const t = await tickers();
          if (!t) go = false; else price = Number(t.lastPrice);
        } else {
          const body = await getJson(Market.url('binance', '/fapi/v1/ticker/price', { symbol }), false);
          if (!body || body.code !== undefined) go = false; else price = Number(body.price);
        }
        if (stale()) return;
        if (!go) return;
        const rate = bot.fundingMap && bot.fundingMap[symbol];
        if (rate !== undefined && rate !== null && Number.isFinite(Number(rate))) {
          setText('td-info-funding-total', signed(Number(rate) * 100, 4, '', '%'), Number(rate) >= 0 ? NEG() : POS());
        }
        setText('td-info-price', priceText(price));
        const change = Number(bot.changeMap && bot.changeMap[symbol]) || 0;
        setText('td-info-change', signed(change, 2, '', '%'), null, change >= 0 ? 'pos' : 'neg');
        let hi, lo;
        if (bybit) {
          const t = await tickers();
          if (t) { hi = t.highPrice24h; lo = t.lowPrice24h; }
        } else {
          const body = await getJson(Market.url('binance', '/fapi/v1/ticker/24hr', { symbol }), false);
          if (body && body.code === undefined) { hi = body.highPrice; lo = body.lowPrice; }
        }
        if (stale()) return;
        if (hi !== undefined) setText('td-info-high', priceText(hi));
        if (lo !== undefined) setText('td-info-low', priceText(lo));
        setText('td-info-volume', turnoverText(bot.volumeMap && bot.volumeMap[symbol]));
        let rows;
        if (bybit) {
          const list = bybitList(await getJson(Market.klinesUrl('bybit', { symbol, interval: 5, limit: 15 }), false));
          rows = list ? list.slice().reverse() : [];
        } else {
          rows = await getJson(Market.klinesUrl('binance', { symbol, interval: '5m', limit: 15 }), false);
        }
        if (stale()) return;
        const c = (Array.isArray(rows) ? rows : []).map((r) => parseRow(r, null)).filter(Boolean);
        if (c.length >= 2 && c[c.length - 1].close > 0) {
          const last = c[c.length - 1];
          setText('td-info-natr', atrPercent(c, 14).toFixed(2) + '%');
          setText('td-info-vol5', atrPercent(c, 5).toFixed(2) + '%');
          setText('td-info-range', ((last.high - last.low) / last.close * 100).toFixed(2) + '%');
        }
      } catch (e) {
        console.warn('Ошибка загрузки метрик', e);
      }
      if (stale() || !go) return;
      if (await loadFunding(gen)) renderCorrelation(trade.pair, '1h', gen);
    }

    // The funding step of the live metrics: rate, next funding time, the
    // header's warning and the upcoming-funding line. Answers whether it got
    // through (the correlation follows only then).
    async function loadFunding(gen) {
      const trade = subject();
      if (!trade) return false;
      const symbol = cleanSymbol(trade.pair);
      const bybit = normExchange(trade.exchange) === 'bybit';
      const stale = () => view.gen() !== gen;
      try {
        let rate, next, mark;
        if (bybit) {
          const t = await bybitTicker(symbol);
          if (!t) return false;
          rate = Number(t.fundingRate); next = Number(t.nextFundingTime); mark = Number(t.markPrice);
        } else {
          const body = await getJson(Market.url('binance', '/fapi/v1/premiumIndex', { symbol }), false);
          if (!body || body.code !== undefined) return false;
          rate = Number(body.lastFundingRate); next = Number(body.nextFundingTime); mark = Number(body.markPrice);
        }
        if (stale()) return false;
        fundingRate = Number.isFinite(rate) ? rate : 0;
        nextFunding = Number.isFinite(next) ? next : 0;
        const warn = byId('td-header-funding');
        if (warn) {
          const r = fundingRate;
          if (Math.abs(r) >= fundingThreshold() && r !== 0) {
            warn.textContent = '⚠️';
            warn.style.color = r > 0 ? '#ef4444' : '#22c55e';
            let tip = 'Фандинг: ' + (r * 100).toFixed(4) + '%';
            const left = nextFunding - Date.now();
            if (left > 0) tip += '\nИсполнение через: ' + Math.floor(left / 3600000) + 'ч ' + Math.floor((left % 3600000) / 60000) + 'м';
            warn.title = tip;
            warn.classList.remove('section-hidden');
          } else {
            warn.classList.add('section-hidden');
          }
        }
        if (Number.isFinite(mark)) parts.marks.updateFundingLine(mark);
        return true;
      } catch (e) {
        console.warn('Ошибка загрузки фандинга', e);
        return false;
      }
    }

    return part;
  }

  parts.marketData = { create: createMarketData, rules, fetchCandles };

  if (typeof module !== 'undefined' && module.exports) module.exports = parts.marketData;
})(typeof window !== 'undefined' ? window : globalThis);
