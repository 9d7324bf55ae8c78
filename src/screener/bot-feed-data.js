// Screener data: the coin list behind the grid and the market list (with the
// snapshot a filter keeps), the candle histories of the chart timeframe, and
// the rules without DOM (exchange and timeframe maps, the exchanges' kline
// replies, the coin filter, paging, the grid layout, NATR, the list's
// formats). Made first of the screener's parts by bot-feed.js, which passes
// each part what it needs; each part keeps its state in its factory's closure.

import { Bridge } from '../base/bridge.js';
import { LocalStore } from '../base/local-store.js';
import { Dom } from '../base/dom.js';
import { TypedNumber } from '../base/typed-number.js';
import { Market } from '../services/market.js';
import { LiveFeed } from '../services/live-feed.js';
import { UI } from '../services/toasts.js';

const BYBIT_TF = {
  '1m': '1', '5m': '5', '15m': '15', '30m': '30', '1h': '60', '2h': '120', '4h': '240',
  '6h': '360', '12h': '720', '1d': 'D', '1w': 'W', '1M': 'M',
};
const HISTORY_MINUTES = { '1m': 1, '5m': 5, '15m': 15, '1h': 60, '4h': 240, '1d': 1440, '1w': 10080 };
const LIVE_SECONDS = { '1m': 60, '5m': 300, '15m': 900, '30m': 1800, '1h': 3600, '4h': 14400, '1d': 86400 };
const RU_KEYS = 'йцукенгшщзхъфывапролджэячсмитьбю.';
const EN_KEYS = "qwertyuiop[]asdfghjkl;'zxcvbnm,./";
const FUNDING_WINDOW_MS = 3 * 3600 * 1000;
const MAX_CACHED = 500;
const TOKEN_STOCKS = ['AAPL', 'AMZN', 'AMD', 'ARKK', 'BABA', 'BIDU', 'BKNG', 'BNTX', 'C', 'COIN', 'CRM', 'EBAY', 'FB',
  'GOOGL', 'GS', 'HD', 'INX', 'JNJ', 'JPM', 'KO', 'MASI', 'META', 'MSFT', 'NFLX', 'NKE', 'NVDA', 'PFE', 'PG',
  'SAMSUNG', 'SLB', 'SNDK', 'SPY', 'TSLA', 'TWTR', 'URTH'];
const TOKEN_COMMODITIES = ['XAU', 'XAG', 'WTI', 'XRN', 'VIX', 'CORN', 'BNB'];

const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// ---- plumbing shared by the parts

const readKey = LocalStore.get;
// False when the storage refuses the value (over its quota).
const writeKey = LocalStore.set;

// A stored setting as a number: the text the settings dialog stored, read
// as the trader typed it; `fallback` when absent or not a number.
function readNumber(key, fallback) {
  const n = TypedNumber.read(readKey(key));
  return Number.isFinite(n) ? n : fallback;
}

function guard(fn) {
  try { return fn(); } catch (e) { return undefined; }
}

const num = Market.readNumber;

function getExchange() {
  const v = readKey('screener_exchange');
  if (v === null || v === 'binance_futures' || v === 'binance_spot') return 'binance';
  return v;
}

function bybitInterval(tf) {
  return has(BYBIT_TF, tf) ? BYBIT_TF[tf] : '60';
}

const restUrl = Market.url;

// A kline request of the chosen exchange for the chart timeframe `tf`;
// `range`: { start, end, limit }.
function klinesUrl(symbol, tf, range) {
  const exchange = getExchange();
  return Market.klinesUrl(exchange, Object.assign({ symbol, interval: exchange === 'bybit' ? bybitInterval(tf) : tf }, range));
}

// ---- pure rules

const { parseKlines, hasPrices, logDropped } = Market;
const candleOf = Market.parseKlineRow;

function baseAsset(symbol) {
  return String(symbol).replace('USDT', '');
}

function passesAssetTest(symbol, showStocks, showCommodities) {
  const base = baseAsset(symbol);
  if (!showStocks && TOKEN_STOCKS.includes(base)) return false;
  if (!showCommodities && TOKEN_COMMODITIES.includes(base)) return false;
  return true;
}

function assetFilterOptions() {
  return {
    showStocks: readKey('screener_show_stocks') !== 'false',
    showCommodities: readKey('screener_show_commodities') !== 'false',
    minVolume: Math.trunc(readNumber('screener_volume', 20)) * 1e6,
  };
}

// Stable sort, largest value first.
function sortedByValue(symbols, valueOf) {
  return symbols.map((s, i) => [s, valueOf(s), i])
    .sort((a, b) => b[1] - a[1] || a[2] - b[2])
    .map((e) => e[0]);
}

// The same symbols, whatever their order?
function sameSet(a, b) {
  if (a.length !== b.length) return false;
  const set = new Set(a);
  return b.every((s) => set.has(s));
}

// The rules without DOM or state, frozen: every part goes by the same ones.
export const screenerRules = Object.freeze({
  MAX_CACHED_CANDLES: MAX_CACHED,
  TOKEN_STOCKS: Object.freeze(TOKEN_STOCKS), TOKEN_COMMODITIES: Object.freeze(TOKEN_COMMODITIES),
  readKey, writeKey, readNumber, guard, num, el: Dom.el,
  getExchange, restUrl, klinesUrl, bybitInterval, parseKlines, candleOf, hasPrices, logDropped, baseAsset,
  passesAssetTest, assetFilterOptions, sortedByValue, sameSet,

  mapTf(tf) {
    return getExchange() === 'bybit' ? bybitInterval(tf) : tf;
  },

  // Four days of candles, at most 500; 30 on the daily and weekly charts.
  historyLimit(tf) {
    if (tf === '1d' || tf === '1w') return 30;
    const minutes = has(HISTORY_MINUTES, tf) ? HISTORY_MINUTES[tf] : 15;
    return Math.min(MAX_CACHED, Math.ceil(5760 / minutes));
  },

  tfSeconds(tf) {
    return has(LIVE_SECONDS, tf) ? LIVE_SECONDS[tf] : 3600;
  },

  // The coin filter of a start or a "bot_top_coins" list: the asset test,
  // then the minimum turnover, unless no turnover is known at all.
  filterCoins(symbols, volumeMap, opts) {
    const o = opts || assetFilterOptions();
    const volumes = volumeMap || {};
    const anyVolume = Object.keys(volumes).length > 0;
    return symbols.filter((s) => passesAssetTest(s, o.showStocks, o.showCommodities) &&
      (!anyVolume || (volumes[s] || 0) >= o.minVolume));
  },

  pageCoins(coins, page, size, expanded) {
    const start = (page - 1) * size;
    const list = coins.slice(start, start + size);
    const at = expanded ? list.indexOf(expanded) : -1;
    if (at > 0) { list.splice(at, 1); list.unshift(expanded); }
    return list;
  },

  totalPages(count, size) {
    return Math.ceil(count / size);
  },

  // Columns and rows for `count` cards in a W x H container, or null while
  // the container has no size (the section is hidden).
  gridLayout(W, H, count, maxCols, maxRows, expanded) {
    if (!count) return null;
    const ideal = Math.round(Math.sqrt((W * count) / (H * 4 / 3)));
    if (!Number.isFinite(ideal) || !(W > 0) || !(H > 0)) return null;
    const idealCols = Math.max(1, Math.min(maxCols, ideal));
    let cols = Math.max(1, Math.min(idealCols, count));
    let rows = Math.ceil(count / cols);
    if (rows > maxRows) {
      rows = maxRows;
      cols = Math.min(maxCols, Math.ceil(count / rows));
    }
    if (expanded) {
      cols = Math.max(2, cols);
      rows = Math.max(2, rows);
    }
    return { cols, rows };
  },

  // Folds a live kline into a cache (oldest first). Returns true when it changed.
  mergeLive(cache, k) {
    const n = cache.length;
    if (!n) return false;
    const last = cache[n - 1];
    // The live candle's volume is the candle's so far, in the cache's unit
    // (quote volume); a payload without one keeps what is known.
    const volume = Number.isFinite(k.volume) ? k.volume : 0;
    if (k.time === last.time) {
      if (k.high > last.high) last.high = k.high;
      if (k.low < last.low) last.low = k.low;
      last.close = k.close;
      if (volume) last.volume = volume;
      return true;
    }
    if (k.time > last.time) {
      cache.push({ time: k.time, open: k.open, high: k.high, low: k.low, close: k.close, volume });
      if (cache.length > MAX_CACHED) cache.shift();
      return true;
    }
    return false;
  },

  calculateNatrFromData(symbol, klines, limit) {
    const n = klines.length;
    if (!n || !(limit > 0)) return { natr: 0, range: 0 };
    const last = klines[n - 1];
    if (!(last.close > 0)) return { natr: 0, range: 0 };
    let sum = 0;
    for (let i = Math.max(1, n - limit); i < n; i++) {
      const k = klines[i], prev = klines[i - 1].close;
      sum += Math.max(k.high - k.low, Math.abs(k.high - prev), Math.abs(k.low - prev));
    }
    return { natr: (sum / limit) / last.close * 100, range: (last.high - last.low) / last.close * 100 };
  },

  formatVolume(v) {
    const x = Number.isFinite(v) ? v : 0;
    if (x >= 1e9) return (x / 1e9).toFixed(2) + 'B';
    if (x >= 1e6) return (x / 1e6).toFixed(2) + 'M';
    if (x >= 1e3) return (x / 1e3).toFixed(1) + 'K';
    return String(Math.round(x));
  },

  formatChange(pct) {
    return (pct >= 0 ? '+' : '') + pct.toFixed(2) + '%';
  },

  // Coloured by its sign; only a change that reads 0.00 % is neither.
  changeIsMuted(pct) {
    return Math.abs(pct) < 0.005;
  },

  // Lower-case, the Russian layout's keys as the Latin ones on the same key, upper-case.
  translitSearch(text) {
    let out = '';
    for (const ch of String(text).toLowerCase()) {
      const at = RU_KEYS.indexOf(ch);
      out += at >= 0 ? EN_KEYS[at] : ch;
    }
    return out.toUpperCase();
  },

  // A funding event worth listing: |rate| at the threshold and due within three hours.
  upcomingFundingEntry(symbol, exchange, rate, nextTime, now, threshold) {
    const r = num(rate), next = num(nextTime);
    if (!Number.isFinite(r) || !Number.isFinite(next) || Math.abs(r) < threshold) return null;
    const diffMs = next - now;
    if (!(diffMs > 0 && diffMs < FUNDING_WINDOW_MS)) return null;
    return { symbol, exchange, rate: r, nextTime: next, diffMs };
  },

  fundingThreshold() {
    return readNumber('screener_funding_pct', 0.5) / 100;
  },
});
const rules = screenerRules;

// ---- the coin list and the candle histories

// The screener's ways out, each replaceable by a test's stand-in:
// `getJson(url, { weight, priority })` an exchange's JSON through the
// request manager, `toast(text, type)`, the back-end's `invoke(cmd, args)`
// and `listen(event, cb)`, `ready()` settling once the events the shell held
// for the page are delivered, `market` the market service's tickers and funding
// (bybitTickers, ticker24h, premiumIndex), and `charts()` the grid's charts
// by symbol.
export function createData({
  getJson = (url, via) => Market.getJson(url, via),
  toast = (message, type) => UI.toast(message, type),
  invoke = (cmd, args) => Bridge.invoke(cmd, args),
  listen = (name, cb) => Bridge.listen(name, cb),
  ready = () => Bridge.whenReady(),
  market = Market,
  charts = () => ({}),
} = {}) {
  // GET through the request manager.
  const get = (url, weight, priority) => getJson(url, { weight, priority });

  const S = {
    allCoins: [],
    // The full list while a filter (colour, signal list) shows part of it.
    originalAllCoins: [],
    candleCache: {},
    currentTf: '1h',
    // Raised by every timeframe change and restart: replies of an older one are dropped.
    tfGen: 0,
    isPreloading: false,
    preloadGen: -1,
    loadingHistoryMap: {},
    historyExhaustedMap: {},
    historyInflight: {},
  };

  // After a hidden window the candles each cached series missed are loaded
  // before it is shown (the live feed's gap refill).
  const gaps = LiveFeed.gapRefill({
    series: (symbol) => S.candleCache[symbol],
    keys: () => Object.keys(S.candleCache),
    replace: (symbol, candles) => { S.candleCache[symbol] = candles; },
    generation: () => S.tfGen,
    cap: MAX_CACHED,
    wholeAfter: (from) => (Date.now() / 1000 - from) / rules.tfSeconds(S.currentTf) >= MAX_CACHED,
    load(symbol, { from, whole }) {
      const exchange = getExchange();
      const range = whole ? { limit: String(rules.historyLimit(S.currentTf)) } : { start: String(from * 1000), limit: String(MAX_CACHED) };
      return get(klinesUrl(symbol, S.currentTf, range), 1, 'high').then((reply) => parseKlines(reply, exchange, symbol));
    },
  });

  // Accessors stay accessors (Object.assign would read them once).
  const data = Object.defineProperties(Object.assign({}, rules), Object.getOwnPropertyDescriptors({
    toast, invoke, listen, ready, market, getJson: get,
    get coins() { return S.allCoins; },
    get snapshot() { return S.originalAllCoins; },
    get tf() { return S.currentTf; },
    get gen() { return S.tfGen; },
    cached(symbol) { return S.candleCache[symbol]; },
    // The newest cached candle, or null.
    lastCached(symbol) {
      const c = S.candleCache[symbol];
      return c && c.length ? c[c.length - 1] : null;
    },

    setCoins(list) { S.allCoins = list.slice(); },
    hasSnapshot() { return S.originalAllCoins.length > 0; },
    // A filter starts from the full list, also when another filter is on.
    takeSnapshot() { if (!S.originalAllCoins.length) S.originalAllCoins = S.allCoins.slice(); },
    releaseSnapshot() {
      if (!S.originalAllCoins.length) return;
      S.allCoins = S.originalAllCoins.slice();
      S.originalAllCoins = [];
    },
    // A new full list while a filter shows part of it.
    setSnapshot(list) { S.originalAllCoins = list.slice(); },
    // The full list, filtered or not.
    get fullList() { return S.originalAllCoins.length ? S.originalAllCoins : S.allCoins; },

    // A new timeframe or a restart: every history of the old one is forgotten.
    resetHistory(tf) {
      if (tf) S.currentTf = tf;
      S.tfGen++;
      S.candleCache = {};
      S.historyExhaustedMap = {};
      S.loadingHistoryMap = {};
      S.historyInflight = {};
      gaps.reset();
      S.isPreloading = false;
    },

    // Candles of the chart timeframe; [] on any failure, which caches nothing.
    // A reply that arrives after a timeframe change is dropped.
    async fetchHistory(symbol, series, tf) {
      const cached = S.candleCache[symbol];
      if (cached && cached.length) {
        if (!gaps.isStale(symbol)) return cached;
        await this.refill(symbol);
        return S.candleCache[symbol] || [];
      }
      const timeframe = tf || S.currentTf;
      const gen = S.tfGen;
      const key = symbol + '|' + timeframe;
      let pending = S.historyInflight[key];
      if (!pending || pending.gen !== gen) {
        const exchange = getExchange();
        const url = klinesUrl(symbol, timeframe, { limit: String(this.historyLimit(timeframe)) });
        pending = get(url, 1, 'high').then((reply) => parseKlines(reply, exchange, symbol));
        pending.gen = gen;
        S.historyInflight[key] = pending;
        const forget = () => { if (S.historyInflight[key] === pending) delete S.historyInflight[key]; };
        pending.then(forget, forget);
      }
      try {
        const candles = await pending;
        if (gen !== S.tfGen) return [];
        if (!S.candleCache[symbol] || !S.candleCache[symbol].length) S.candleCache[symbol] = candles.slice();
        return S.candleCache[symbol];
      } catch (e) {
        return [];
      }
    },

    // Every coin's history, so that page changes need no requests. A timeframe
    // change starts a new pre-load in place of the running one.
    async preloadCandles() {
      if (S.isPreloading && S.preloadGen === S.tfGen) return;
      const gen = S.tfGen;
      S.isPreloading = true;
      S.preloadGen = gen;
      try {
        const missing = S.allCoins.filter((s) => !(S.candleCache[s] && S.candleCache[s].length));
        await Promise.allSettled(missing.map(async (symbol) => {
          const candles = await this.fetchHistory(symbol, null, S.currentTf);
          if (gen === S.tfGen && !candles.length && !S.candleCache[symbol]) S.candleCache[symbol] = [];
        }));
      } finally {
        if (S.preloadGen === gen) S.isPreloading = false;
      }
    },

    // Whether the grid still shows the symbol on this chart: a page change
    // gives the page's charts to the next page's coins.
    chartShows(symbol, chart) {
      const entry = charts()[symbol];
      return !!chart && !chart.isDestroyed && !!entry && entry.chart === chart;
    },

    async fetchOlderHistory(symbol, chart) {
      if (S.loadingHistoryMap[symbol] || S.historyExhaustedMap[symbol]) return;
      if (!this.chartShows(symbol, chart)) return;
      S.loadingHistoryMap[symbol] = true;
      const gen = S.tfGen;
      try {
        const cache = S.candleCache[symbol];
        if (!cache || !cache.length) { S.historyExhaustedMap[symbol] = true; return; }
        const exchange = getExchange();
        const oldest = cache[0].time;
        const endMs = oldest * 1000 - 1;
        const url = klinesUrl(symbol, S.currentTf, { end: String(endMs), limit: '500' });
        console.log('[HISTORY LOG] Запрос истории', symbol, url);
        const reply = await get(url, 1, 'high');
        if (gen !== S.tfGen || !this.chartShows(symbol, chart)) return;
        if (exchange === 'bybit' && !(reply && reply.result && Array.isArray(reply.result.list))) return;
        const got = parseKlines(reply, exchange, symbol);
        console.log('[HISTORY LOG] Получено свечей:', symbol, got.length);
        if (!got.length) { S.historyExhaustedMap[symbol] = true; return; }
        const now = S.candleCache[symbol] || cache;
        const firstTime = now.length ? now[0].time : oldest;
        const older = got.filter((c) => c.time < firstTime);
        if (!older.length) { S.historyExhaustedMap[symbol] = true; return; }
        const byTime = new Map();
        for (const c of older) byTime.set(c.time, c);
        for (const c of now) byTime.set(c.time, c);
        S.candleCache[symbol] = [...byTime.values()].sort((a, b) => a.time - b.time);
        const hadRange = chart.candles && chart.candles.length > 0;
        chart.prependHistory(older.map((c) => Object.assign({}, c)));
        chart.clampOffset();
        chart.autoScaleY = true;
        chart.calculatePriceRange();
        if (!hadRange) chart.fitContent();
        console.log('[HISTORY LOG] История добавлена:', symbol, older.length);
      } catch (e) {
        console.warn('[HISTORY LOG] Ошибка загрузки истории', symbol, e);
      } finally {
        delete S.loadingHistoryMap[symbol];
      }
    },

    // A hidden window got no live candles: every cached series is behind
    // from its last candle on, also those of other pages.
    markStale: gaps.markStale,
    isStale: gaps.isStale,
    // The candles a stale series missed, folded into its cache; resolves { whole }.
    refill: gaps.refill,

    // A live kline into its symbol's cache; true when the cache changed.
    // One that leaves a gap after the cached candles makes the series stale
    // (refilled before it is drawn); it is kept, the refill's reply wins.
    foldLive(symbol, bar) {
      const cache = S.candleCache[symbol];
      if (!cache) return false;
      gaps.gapBefore(symbol, bar.time, rules.tfSeconds(S.currentTf));
      return this.mergeLive(cache, bar);
    },

    // Read-only views for the page object.
    get candleCache() { return S.candleCache; },
    get isPreloading() { return S.isPreloading; },
    historyLoading(symbol) { return !!S.loadingHistoryMap[symbol]; },
  }));
  return Object.freeze(data);
}
