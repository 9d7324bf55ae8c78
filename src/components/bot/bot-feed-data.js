// Screener data rules without DOM: exchange and timeframe maps, reading the
// exchanges' kline and ticker replies, the coin filter, paging, the grid
// layout, NATR and the market list's number formats. Attaches to BotFeed.
(function (root) {
  'use strict';

  const BotFeed = root.BotFeed || (root.BotFeed = {});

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

  function storage() {
    try { return root.localStorage || null; } catch (e) { return null; }
  }

  function readKey(key) {
    const s = storage();
    try { return s ? s.getItem(key) : null; } catch (e) { return null; }
  }

  function readNumber(key, fallback) {
    const raw = readKey(key);
    if (raw === null || raw === undefined) return fallback;
    const n = parseFloat(raw);
    return Number.isFinite(n) ? n : fallback;
  }

  function num(v) {
    const n = typeof v === 'number' ? v : parseFloat(v);
    return Number.isFinite(n) ? n : NaN;
  }

  // One kline row of either exchange: [openTimeMs, open, high, low, close, volume, ...].
  function candleOf(row) {
    if (!Array.isArray(row) || row.length < 5) return null;
    const ms = num(row[0]);
    const open = num(row[1]), high = num(row[2]), low = num(row[3]), close = num(row[4]);
    if (!Number.isFinite(ms) || ![open, high, low, close].every(Number.isFinite)) return null;
    const volume = num(row[5]);
    return { time: Math.floor(ms / 1000), open, high, low, close, volume: Number.isFinite(volume) ? volume : 0 };
  }

  // Ascending by time, one candle per time (the later row wins).
  function normalise(candles) {
    candles.sort((a, b) => a.time - b.time);
    const out = [];
    for (const c of candles) {
      if (out.length && out[out.length - 1].time === c.time) out[out.length - 1] = c;
      else out.push(c);
    }
    return out;
  }

  Object.assign(BotFeed, {
    _tokenStocks: ['AAPL', 'AMZN', 'AMD', 'ARKK', 'BABA', 'BIDU', 'BKNG', 'BNTX', 'C', 'COIN', 'CRM', 'EBAY', 'FB',
      'GOOGL', 'GS', 'HD', 'INX', 'JNJ', 'JPM', 'KO', 'MASI', 'META', 'MSFT', 'NFLX', 'NKE', 'NVDA', 'PFE', 'PG',
      'SAMSUNG', 'SLB', 'SNDK', 'SPY', 'TSLA', 'TWTR', 'URTH'],
    _tokenCommodities: ['XAU', 'XAG', 'WTI', 'XRN', 'VIX', 'CORN', 'BNB'],
    MAX_CACHED_CANDLES: MAX_CACHED,

    _readKey: readKey,
    _readNumber: readNumber,

    _getExchange() {
      const v = readKey('screener_exchange');
      if (v === null || v === 'binance_futures' || v === 'binance_spot') return 'binance';
      return v;
    },

    _mapTf(tf) {
      if (this._getExchange() !== 'bybit') return tf;
      return Object.prototype.hasOwnProperty.call(BYBIT_TF, tf) ? BYBIT_TF[tf] : '60';
    },

    _bybitInterval(tf) {
      return Object.prototype.hasOwnProperty.call(BYBIT_TF, tf) ? BYBIT_TF[tf] : '60';
    },

    // Four days of candles, at most 500; 30 on the daily and weekly charts.
    _historyLimit(tf) {
      if (tf === '1d' || tf === '1w') return 30;
      const minutes = Object.prototype.hasOwnProperty.call(HISTORY_MINUTES, tf) ? HISTORY_MINUTES[tf] : 15;
      return Math.min(MAX_CACHED, Math.ceil(5760 / minutes));
    },

    _tfSeconds(tf) {
      return Object.prototype.hasOwnProperty.call(LIVE_SECONDS, tf) ? LIVE_SECONDS[tf] : 3600;
    },

    _baseAsset(symbol) {
      return String(symbol).replace('USDT', '');
    },

    // A kline reply, oldest first. Bybit without `result.list` is an empty
    // list; anything else that is not a list of klines (an error object of a
    // ban or a block) throws, so that callers do not take it for "no history".
    _parseKlines(data, exchange) {
      let rows;
      if (exchange === 'bybit') {
        if (!data || typeof data !== 'object' || Array.isArray(data)) throw new Error('Bybit: неожиданный ответ');
        rows = data.result && Array.isArray(data.result.list) ? data.result.list : [];
      } else {
        if (!Array.isArray(data)) throw new Error('Binance: неожиданный ответ' + (data && data.msg ? ': ' + data.msg : ''));
        rows = data;
      }
      const out = [];
      for (const row of rows) {
        const c = candleOf(row);
        if (c) out.push(c);
      }
      return normalise(out);
    },

    _candleOf: candleOf,

    _passesAssetTest(symbol, showStocks, showCommodities) {
      const base = this._baseAsset(symbol);
      if (!showStocks && this._tokenStocks.includes(base)) return false;
      if (!showCommodities && this._tokenCommodities.includes(base)) return false;
      return true;
    },

    _assetFilterOptions() {
      return {
        showStocks: readKey('screener_show_stocks') !== 'false',
        showCommodities: readKey('screener_show_commodities') !== 'false',
        minVolume: Math.trunc(readNumber('screener_volume', 20)) * 1e6,
      };
    },

    // The coin filter of a start or a "bot_top_coins" list: the asset test,
    // then the minimum turnover, unless no turnover is known at all.
    _filterCoins(symbols, volumeMap, opts) {
      const o = opts || this._assetFilterOptions();
      const volumes = volumeMap || {};
      const anyVolume = Object.keys(volumes).length > 0;
      return symbols.filter((s) => {
        if (!this._passesAssetTest(s, o.showStocks, o.showCommodities)) return false;
        return !anyVolume || (volumes[s] || 0) >= o.minVolume;
      });
    },

    // Stable sort, largest value first.
    _sortedByValue(symbols, valueOf) {
      return symbols.map((s, i) => [s, valueOf(s), i])
        .sort((a, b) => b[1] - a[1] || a[2] - b[2])
        .map((e) => e[0]);
    },

    _pageCoins(coins, page, size, expanded) {
      const start = (page - 1) * size;
      const list = coins.slice(start, start + size);
      const at = expanded ? list.indexOf(expanded) : -1;
      if (at > 0) { list.splice(at, 1); list.unshift(expanded); }
      return list;
    },

    _totalPages(count, size) {
      return Math.ceil(count / size);
    },

    // Columns and rows for `count` cards in a W x H container, or null while
    // the container has no size (the section is hidden).
    _gridLayout(W, H, count, maxCols, maxRows, expanded) {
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
    _mergeLive(cache, k) {
      const n = cache.length;
      if (!n) return false;
      const last = cache[n - 1];
      if (k.time === last.time) {
        if (k.high > last.high) last.high = k.high;
        if (k.low < last.low) last.low = k.low;
        last.close = k.close;
        return true;
      }
      if (k.time > last.time) {
        cache.push({ time: k.time, open: k.open, high: k.high, low: k.low, close: k.close });
        if (cache.length > MAX_CACHED) cache.shift();
        return true;
      }
      return false;
    },

    _calculateNatrFromData(symbol, klines, limit) {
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

    _formatVolume(v) {
      const x = Number(v) || 0;
      if (x >= 1e9) return (x / 1e9).toFixed(2) + 'B';
      if (x >= 1e6) return (x / 1e6).toFixed(2) + 'M';
      if (x >= 1e3) return (x / 1e3).toFixed(1) + 'K';
      return String(Math.round(x));
    },

    _formatChange(pct) {
      return (pct >= 0 ? '+' : '') + pct.toFixed(2) + '%';
    },

    _changeIsMuted(pct) {
      return Math.abs(pct) < 10;
    },

    // Lower-case, the Russian layout's keys as the Latin ones on the same key, upper-case.
    _translitSearch(text) {
      let out = '';
      for (const ch of String(text).toLowerCase()) {
        const at = RU_KEYS.indexOf(ch);
        out += at >= 0 ? EN_KEYS[at] : ch;
      }
      return out.toUpperCase();
    },

    // A funding event worth listing: |rate| at the threshold and due within three hours.
    _upcomingFundingEntry(symbol, exchange, rate, nextTime, now, threshold) {
      const r = num(rate), next = num(nextTime);
      if (!Number.isFinite(r) || !Number.isFinite(next) || Math.abs(r) < threshold) return null;
      const diffMs = next - now;
      if (!(diffMs > 0 && diffMs < FUNDING_WINDOW_MS)) return null;
      return { symbol, exchange, rate: r, nextTime: next, diffMs };
    },

    _fundingThreshold() {
      return readNumber('screener_funding_pct', 0.5) / 100;
    },

    _num: num,
  });

  if (typeof module !== 'undefined' && module.exports) module.exports = BotFeed;
})(typeof window !== 'undefined' ? window : globalThis);
