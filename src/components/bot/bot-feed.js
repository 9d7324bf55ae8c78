// Screener: start, stop and resume with the window, the coin list from the
// back-end, the timeframe, and the hold on background requests while a large
// chart loads. The grid, the market list and the data rules are attached to
// the same object by the helper scripts loaded just before this one.
(function (root) {
  'use strict';

  const BotFeed = root.BotFeed || (root.BotFeed = {});
  const doc = root.document;

  const EMPTY_LIST_WAIT_MS = 15000;
  const BG_HOLD_MS = 60000;

  function shell() { return root.PellomarShell || null; }

  // The screener's own look, added once by the first start.
  const SCREENER_CSS = `
body[data-section="bot"] #appMain { padding: 0; }
#bot-section { display: flex; flex-direction: column; gap: 4px; padding: 4px; height: 100%; min-height: 0; box-sizing: border-box; }
#bot-section.section-hidden { display: none; }
.bot-topbar { display: flex; flex-wrap: wrap; align-items: center; gap: 8px; }
.bot-body { display: flex; flex: 1; min-height: 0; gap: 4px; }
#bot-chart-grid { flex: 1; min-width: 0; min-height: 0; display: grid; gap: 4px;
  grid-template-columns: repeat(5, minmax(0, 1fr)); grid-template-rows: repeat(4, minmax(0, 1fr)); grid-auto-rows: minmax(0, 1fr); }
.bot-side { width: 320px; flex: none; display: flex; flex-direction: column; gap: 4px; min-height: 0; }
#bot-search-input { width: 100%; box-sizing: border-box; padding: 6px 8px; background: var(--bg-input); color: var(--text-primary);
  border: 1px solid var(--border-light); border-radius: 6px; font-family: var(--font-main); }
.bot-sort-bar { display: flex; gap: 4px; }
.sort-btn { flex: 1; padding: 4px; background: var(--bg-tertiary); color: var(--text-secondary); border: 1px solid var(--border-light);
  border-radius: 6px; cursor: pointer; font-size: 12px; }
.sort-btn.active { color: var(--accent); border-color: var(--accent); }
#bot-market-list { contain: strict; flex: 1; overflow-y: auto; min-height: 0; font-size: 12px; font-family: var(--font-mono); }
.bot-list-header, .bot-list-row { display: grid; grid-template-columns: 1fr 50px 45px 45px 45px; gap: 2px; align-items: center; padding: 3px 6px; }
.bot-list-header { position: sticky; top: 0; background: var(--bg-secondary); color: var(--text-muted); z-index: 1; }
.bot-list-row { cursor: pointer; border-left: 2px solid transparent; }
.bot-list-row:hover .asset-color-marker:not(.marked) { border-color: var(--accent); box-shadow: 0 0 6px var(--accent); transform: scale(1.2); }
.bot-list-current { background: var(--accent-dim); border-left-color: var(--accent); }
.bot-list-dim { opacity: 0.4; }
.bot-list-name { display: flex; align-items: center; gap: 6px; overflow: hidden; }
.bot-list-sorted { color: var(--accent); font-weight: 700; }
.bot-list-empty { padding: 12px; color: var(--text-muted); text-align: center; }
.bot-card { contain: strict; position: relative; display: flex; flex-direction: column; min-width: 0; min-height: 0; background: var(--chart-bg);
  border: 1px solid var(--border-light); border-radius: 4px; cursor: pointer; overflow: hidden; }
.bot-card-expanded { grid-column: span 2; grid-row: span 2; border-color: var(--accent); background: var(--bg-secondary); }
.bot-card-header { display: flex; align-items: center; gap: 6px; padding: 2px 6px 2px 22px; font-size: 10px; color: var(--text-secondary); }
.bot-card-title { font-weight: 700; color: var(--text-primary); }
.bot-card-expanded .bot-card-title { font-size: 14px; }
.bot-card-price { margin-left: auto; font-family: var(--font-mono); font-variant-numeric: tabular-nums; }
.bot-card-chart { position: relative; flex: 1; min-height: 0; }
.bot-chart-holder { position: absolute; inset: 0; }
.bot-chart-holder canvas { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }
.bot-mini-draw, .bot-mini-density { position: absolute; inset: 0; width: 100%; height: 100%; pointer-events: none; }
.bot-mini-draw { z-index: 5; } .bot-mini-density { z-index: 6; }
.asset-color-marker { width: 12px; height: 12px; border-radius: 3px; border: 1.5px solid var(--text-muted); box-sizing: border-box;
  flex: none; cursor: pointer; transition: transform 0.15s, box-shadow 0.15s; }
.bot-card > .asset-color-marker { position: absolute; left: 5px; top: 4px; z-index: 8; }
.asset-color-marker.marked { border: none; }
.bot-card:hover .asset-color-marker:not(.marked) { border-color: var(--accent); box-shadow: 0 0 6px var(--accent); transform: scale(1.2); }
.bot-open-chart-btn { position: absolute; right: 48px; bottom: 20px; z-index: 8; width: 20px; height: 20px; padding: 0; border-radius: 4px;
  border: 1px solid var(--border-light); background: var(--bg-tertiary); color: var(--text-secondary); cursor: pointer; font-size: 12px; line-height: 18px; }
.bot-open-chart-btn:hover { color: var(--accent); border-color: var(--accent); }
.asset-color-picker { position: fixed; z-index: 10000; display: grid; grid-template-columns: repeat(3, 24px); gap: 6px; padding: 8px;
  background: var(--bg-card); border: 1px solid var(--border-light); border-radius: 8px; box-shadow: var(--shadow); }
.asset-color-opt { width: 24px; height: 24px; border-radius: 6px; border: 1px solid var(--border-light); cursor: pointer; padding: 0;
  background: var(--bg-tertiary); color: var(--text-secondary); }
#bot-pagination, #bot-tf-toolbar { display: flex; align-items: center; gap: 4px; }
.bot-page-btn, .bot-tf-btn { min-width: 26px; padding: 3px 8px; background: var(--bg-tertiary); color: var(--text-secondary);
  border: 1px solid var(--border-light); border-radius: 6px; cursor: pointer; font-size: 12px; }
.bot-page-btn:disabled { opacity: 0.4; cursor: default; }
.bot-page-info { font-size: 12px; color: var(--text-secondary); padding: 0 4px; font-family: var(--font-mono); }
.bot-tf-btn.active { color: var(--accent); border-color: var(--accent); background: var(--accent-dim); }
.bot-tf-add-wrap { position: relative; }
.bot-tf-menu { position: absolute; top: 100%; left: 0; z-index: 50; display: flex; flex-direction: column; min-width: 120px; margin-top: 4px;
  background: var(--bg-card); border: 1px solid var(--border-light); border-radius: 6px; box-shadow: var(--shadow); }
.bot-tf-menu.section-hidden { display: none; }
.bot-tf-menu-item, .bot-tf-menu-empty { padding: 6px 10px; background: none; border: none; color: var(--text-secondary); text-align: left; font-size: 12px; }
.bot-tf-menu-item { cursor: pointer; } .bot-tf-menu-item:hover { color: var(--accent); }
#bot-signal-filters { margin-left: auto; display: flex; align-items: center; gap: 6px; flex-wrap: wrap; }
.crypto-btn-wrap { position: relative; }
.crypto-btn { --btn-accent: var(--accent); display: inline-flex; align-items: center; gap: 6px; padding: 4px 10px; font-size: 12px; cursor: pointer;
  background: var(--bg-tertiary); color: var(--text-secondary); border: 1px solid var(--border-light); border-radius: 6px; transition: all 0.2s; }
.crypto-btn:hover, .crypto-btn.active { color: var(--btn-accent); border-color: var(--btn-accent); box-shadow: 0 0 8px var(--btn-accent); }
.crypto-btn .btn-icon { display: inline-block; transition: transform 0.3s; }
.crypto-btn:hover .btn-icon { transform: scale(1.2) rotate(-8deg); }
.btn-boost { --btn-accent: #00ffa3; } .btn-trend { --btn-accent: #00e5ff; } .btn-sideways { --btn-accent: #ffd000; }
.btn-breakout { --btn-accent: #ff6b00; } .btn-color { --btn-accent: #ff00e5; } .btn-signals { --btn-accent: #a855f7; }
.btn-sounds { --btn-accent: #06b6d4; } .btn-funding { --btn-accent: #fbbf24; }
body.light-theme .btn-boost { --btn-accent: #00855a; } body.light-theme .btn-trend { --btn-accent: #0066cc; }
body.light-theme .btn-sideways { --btn-accent: #996600; } body.light-theme .btn-breakout { --btn-accent: #cc4400; }
body.light-theme .btn-color { --btn-accent: #990080; } body.light-theme .btn-signals { --btn-accent: #663399; }
body.light-theme .btn-sounds { --btn-accent: #005566; } body.light-theme .btn-funding { --btn-accent: #ffbf40; }
.bot-popup { position: absolute; top: 100%; right: 0; z-index: 60; margin-top: 6px; min-width: 220px; max-height: 60vh; overflow-y: auto; padding: 8px;
  background: var(--bg-card); border: 1px solid var(--border-light); border-radius: 8px; box-shadow: var(--shadow); font-size: 12px; }
.bot-popup.section-hidden { display: none; }
#bot-funding-count { min-width: 16px; padding: 0 4px; border-radius: 8px; background: var(--bg-input); font-size: 10px; text-align: center; }
.bot-funding-title, .bot-funding-exchange { font-weight: 700; margin: 4px 0; }
.bot-funding-row { display: grid; grid-template-columns: 1fr 60px 80px; gap: 4px; padding: 2px 0; }
.color-filter-opt { width: 22px; height: 22px; border-radius: 5px; border: 1px solid var(--border-light); cursor: pointer; padding: 0; margin: 2px; }
.color-filter-opt[data-color="all"] { width: auto; padding: 0 6px; background: var(--bg-tertiary); color: var(--text-secondary); }
.color-hint { display: none; position: absolute; top: 100%; right: 0; z-index: 55; width: 320px; margin-top: 6px; padding: 10px; font-size: 12px;
  background: var(--bg-card); color: var(--text-secondary); border: 1px solid var(--border-light); border-radius: 8px; box-shadow: var(--shadow); }
.color-hint b { color: #ff00e5; }
.crypto-btn-wrap:hover .color-hint { display: block; }
.crypto-btn-wrap.hint-suppressed .color-hint { display: none; }
`;

  Object.assign(BotFeed, {
    charts: {},
    allCoins: [],
    _originalAllCoins: [],
    allBinanceSymbols: [],
    volumeMap: {},
    lastPriceMap: {},
    candleCache: {},
    currentPage: 1,
    pageSize: 20,
    expandedSymbol: null,
    expandedSignalKind: null,
    currentTf: '1h',
    availableTfs: ['2h', '4h', '1d', '1w'],
    _isInitializing: false,
    _isInitialized: false,
    _listenersInitialized: false,
    _isStopped: false,
    _isPreloading: false,
    _loadingHistoryMap: {},
    _historyExhaustedMap: {},
    _bgPaused: false,
    _bgPauseTimer: null,
    _FUNDING_REFRESH_MS: 300000,
    _fundingInterval: null,
    _domQueue: {},
    _domRaf: 0,
    _pendingCanvasData: {},
    _canvasThrottleTimer: null,
    _lastCanvasUpdate: 0,
    // Raised by every timeframe change: replies of an older timeframe are dropped.
    _tfGen: 0,
    _snapshotLoaded: false,
    _emptyListTimer: null,

    // ---- bridge, hosts, requests

    _invoke(cmd, args) {
      const b = shell();
      if (!b || typeof b.invoke !== 'function') return Promise.reject('Оболочка приложения недоступна');
      try { return Promise.resolve(b.invoke(cmd, args || {})); } catch (e) { return Promise.reject(e); }
    },

    _listen(name, cb) {
      const b = shell();
      if (!b || typeof b.listen !== 'function') return Promise.reject('Оболочка приложения недоступна');
      try { return Promise.resolve(b.listen(name, cb)); } catch (e) { return Promise.reject(e); }
    },

    _restHost(exchange) {
      const settings = (shell() && shell().settings) || {};
      const host = exchange === 'bybit' ? settings.bybit_rest : settings.binance_futures_rest;
      const fallback = exchange === 'bybit' ? 'https://api.bybit.com' : 'https://fapi.binance.com';
      return String(host || fallback).replace(/\/+$/, '');
    },

    _restUrl(exchange, path, params) {
      const query = params ? new URLSearchParams(params).toString() : '';
      return this._restHost(exchange) + path + (query ? '?' + query : '');
    },

    // GET through the request manager; the body parsed as JSON (also for an
    // error status: callers check the shape of what came back).
    async _getJson(url, weight, priority) {
      const res = await root.ApiManager.fetch(url, weight, priority);
      return res.json();
    },

    _klinesUrl(symbol, tf, extra) {
      const exchange = this._getExchange();
      if (exchange === 'bybit') {
        return this._restUrl('bybit', '/v5/market/kline',
          Object.assign({ category: 'linear', symbol, interval: this._bybitInterval(tf) }, extra));
      }
      return this._restUrl('binance', '/fapi/v1/klines', Object.assign({ symbol, interval: tf }, extra));
    },

    _toast(message, type) {
      if (root.UI && typeof root.UI.toast === 'function') root.UI.toast(message, type);
    },

    _guard(fn) {
      try { return fn(); } catch (e) { return undefined; }
    },

    _eachChart(fn) {
      for (const symbol of Object.keys(this.charts)) {
        const entry = this.charts[symbol];
        if (entry && entry.chart) this._guard(() => fn(entry.chart, symbol));
      }
    },

    _densities() {
      return root.BotDensities && typeof root.BotDensities === 'object' ? root.BotDensities : null;
    },

    _callDensities(method, ...args) {
      const d = this._densities();
      if (d && typeof d[method] === 'function') this._guard(() => d[method](...args));
    },

    _injectStyles() {
      if (!doc || doc.getElementById('screener-ui-styles')) return;
      const style = doc.createElement('style');
      style.id = 'screener-ui-styles';
      style.textContent = SCREENER_CSS;
      doc.head.appendChild(style);
    },

    // ---- start

    async init() {
      if (this._isInitializing) return;
      this._isInitializing = true;
      try {
        this._injectStyles();
        this._renderToolbar();
        this._applyGridSize();
        this._initSearch();
        this._initListControls();
        if (!this._listenersInitialized) {
          this._listenersInitialized = true;
          this._listen('bot_signal_triggered', (payload) => this._onSignal(payload))
            .catch((e) => console.warn('[BOT FEED] Не удалось подписаться на bot_signal_triggered:', e));
          this._listen('bot_top_coins', (payload) => this._onTopCoins(payload))
            .catch((e) => console.warn('[BOT FEED] Не удалось подписаться на bot_top_coins:', e));
        }

        const answer = await this._invoke('get_top_coins');
        const coins = Array.isArray(answer) ? answer.filter((s) => typeof s === 'string') : [];
        if (!coins.length) {
          console.log('[BOT FEED] get_top_coins вернул пустой список, ожидаем событие bot_top_coins');
          clearTimeout(this._emptyListTimer);
          this._emptyListTimer = setTimeout(() => {
            this._emptyListTimer = null;
            if (!this.allCoins.length) this._toast('Скринер не удалось загрузить. Проверьте интернет или попробуйте позже.', 'error');
          }, EMPTY_LIST_WAIT_MS);
          return;
        }
        await this._loadTickerSnapshot(coins);
        this._applyCoinList(coins);
        this._startPreloadChain();
      } catch (e) {
        console.error('[BOT FEED] Ошибка запуска скринера:', e);
        this._toast('Ошибка загрузки скринера. Проверьте интернет.', 'error');
      } finally {
        this._isInitializing = false;
        this._isInitialized = true;
        // A settings save during this start asked for a new one.
        if (this._restartPending) {
          this._restartPending = false;
          Promise.resolve().then(() => this.init());
        }
      }
    },

    _applyGridSize() {
      const cols = Math.max(1, Math.trunc(this._readNumber('screener_cols', 5)) || 5);
      const rows = Math.max(1, Math.trunc(this._readNumber('screener_rows', 4)) || 4);
      this._maxCols = cols;
      this._maxRows = rows;
      this.pageSize = cols * rows;
      const grid = doc && doc.getElementById('bot-chart-grid');
      if (grid) this._setGridTracks(grid, cols, rows);
    },

    // Steps shared by the start and the "bot_top_coins" event: filter, order,
    // daily opens, then the list, the grid and the pagination.
    _applyCoinList(coins) {
      const filtered = this._filterCoins(coins, this.volumeMap);
      const changes = this.changeMap || {};
      this.allCoins = this._sortedByValue(filtered, (s) => Math.abs(changes[s] || 0));
      this._originalAllCoins = [];
      this._loadDailyOpens();
      this._updateFundingButton();
      this._renderMarketList();
      this._renderGrid();
      this._renderPagination();
    },

    // Pre-load every history, then (500 ms later) the densities and the NATR statistics.
    _startPreloadChain() {
      const gen = this._tfGen;
      return this._preloadCandles().then(() => new Promise((resolve) => setTimeout(resolve, 500))).then(() => {
        if (gen !== this._tfGen) return;
        this._callDensities('init');
        this._loadStatsInBackground();
      });
    },

    async _onTopCoins(payload) {
      const list = Array.isArray(payload) ? payload.filter((s) => typeof s === 'string') : [];
      console.log('[BOT FEED] Событие bot_top_coins:', list.length);
      if (!list.length) return;
      if (this.allCoins.length && this._sameCoins(this.allCoins, list)) return;
      try {
        // The back-end's first pass may end after the page started with an
        // empty list: the turnover and prices are still unknown then.
        if (!this._snapshotLoaded) await this._loadTickerSnapshot(list);
        this._applyCoinList(list);
        this._startPreloadChain();
      } catch (e) {
        console.error('[BOT FEED] Ошибка обработки bot_top_coins:', e);
        this._toast('Ошибка загрузки скринера. Проверьте интернет.', 'error');
      }
    },

    // The back-end's list against the one behind the grid: the same set and length?
    _sameCoins(a, b) {
      if (a.length !== b.length) return false;
      const set = new Set(a);
      return b.every((s) => set.has(s));
    },

    // ---- stop and resume with the window

    stop() {
      console.log('[BOT FEED] Пауза скринера (без удаления графиков)...');
      this._isStopped = true;
      this._stopFundingRefresh();
      this._callDensities('stopMiniLoop');
      clearTimeout(this._canvasThrottleTimer);
      this._canvasThrottleTimer = null;
      this._pendingCanvasData = {};
      if (this._domRaf && typeof root.cancelAnimationFrame === 'function') root.cancelAnimationFrame(this._domRaf);
      this._domRaf = 0;
      this._domQueue = {};
      this._eachChart((chart) => chart.pause());
    },

    resume() {
      console.log('[BOT FEED] Возобновление скринера...');
      this._isStopped = false;
      if (!this.allCoins.length && !this._isInitializing) {
        console.log('[BOT FEED] Монеты отсутствуют, повторный init...');
        return this.init();
      }
      this.resumeBackgroundLoading();
      const d = this._densities();
      if (d && this._densitiesEnabled() && !d.miniLoopRunning) this._callDensities('startMiniLoop');
      this._lastCanvasUpdate = 0;
      clearTimeout(this._canvasThrottleTimer);
      this._canvasThrottleTimer = null;
      const frame = typeof root.requestAnimationFrame === 'function' ? root.requestAnimationFrame.bind(root) : (f) => setTimeout(f, 0);
      frame(() => this._eachChart((chart) => { chart.resume(); chart.resize(); }));
      this._eachChart((chart, symbol) => this._attachMiniDrawings(symbol, chart));
      if (this._getExchange() === 'binance' && !this._fundingInterval) this._startFundingRefresh();
      return undefined;
    },

    _densitiesEnabled() {
      return this._readKey('screener_show_densities') !== 'false';
    },

    // Drawings of the mini charts are attached by the drawing storage when it is built.
    _attachMiniDrawings(symbol, chart) {
      const draw = root.DiaryDraw;
      if (draw && typeof draw.attachMiniDrawings === 'function') this._guard(() => draw.attachMiniDrawings(symbol, chart));
    },

    // ---- background hold for a large chart

    pauseBackgroundLoading() {
      if (this._bgPaused) return;
      this._bgPaused = true;
      root.ApiManager.pauseLow();
      console.log('[BOT FEED] Фоновая загрузка приостановлена (открыт большой график)');
      clearTimeout(this._bgPauseTimer);
      this._bgPauseTimer = setTimeout(() => this.resumeBackgroundLoading(), BG_HOLD_MS);
    },

    resumeBackgroundLoading() {
      clearTimeout(this._bgPauseTimer);
      this._bgPauseTimer = null;
      if (!this._bgPaused) return;
      this._bgPaused = false;
      root.ApiManager.resumeLow();
      console.log('[BOT FEED] Фоновая загрузка возобновлена');
    },

    // ---- timeframe

    setTf(tf) {
      this.currentTf = tf;
      this._tfGen++;
      this.candleCache = {};
      this._historyExhaustedMap = {};
      this._loadingHistoryMap = {};
      this._historyInflight = {};
      this._isPreloading = false;
      this._renderToolbar();
      this._renderGrid();
      const gen = this._tfGen;
      this._preloadCandles().then(() => { if (gen === this._tfGen) this._renderGrid(); });
      this._invoke('set_screener_tf', { tf }).catch((e) => console.error('[BOT FEED] set_screener_tf:', e));
    },
  });

  root.BotFeed = BotFeed;
  if (typeof module !== 'undefined' && module.exports) module.exports = BotFeed;
})(typeof window !== 'undefined' ? window : globalThis);
