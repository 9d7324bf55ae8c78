// Screener: start, stop and resume with the window, the coin list from the
// back-end, the timeframe, a restart under new settings, and the hold on
// background requests while a large chart loads. The grid, the market list,
// the signals, the sounds and the data are parts of their own, loaded just
// before this script.
(function (root) {
  'use strict';

  const BotFeed = root.BotFeed || (root.BotFeed = {});
  const parts = BotFeed._parts;
  const { data, grid, list, signals } = parts;
  const doc = root.document;

  const EMPTY_LIST_WAIT_MS = 15000;
  const BG_HOLD_MS = 60000;

  // The screener's own look, added once by the first start.
  const SCREENER_CSS = `
body[data-section="bot"] #appMain { padding: 0; }
#bot-section { display: flex; flex-direction: column; gap: 4px; padding: 4px; height: 100%; min-height: 0; box-sizing: border-box; }
#bot-section.section-hidden { display: none; }
.bot-topbar { display: flex; flex-wrap: wrap; align-items: center; gap: 8px; }
.bot-body { display: flex; flex: 1; min-height: 0; gap: 4px; }
/* The grid is the layout boundary of the cards' live texts: laid out from
   there, a changed price repaints its card only. A card is no boundary of its
   own (two boundaries changed in one frame make WebKit lay out the whole page
   and repaint the whole screener); isolation keeps its chart layers' stacking
   inside it. */
#bot-chart-grid { contain: strict; flex: 1; min-width: 0; min-height: 0; display: grid; gap: 4px;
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
.bot-grid-notice { grid-column: 1 / -1; grid-row: 1 / -1; display: flex; flex-direction: column; align-items: center;
  justify-content: center; gap: 8px; color: var(--text-secondary); font-size: 13px; text-align: center; }
.bot-grid-status span:first-child { color: var(--text-primary); font-size: 15px; font-weight: 600; }
.bot-grid-status .bot-page-btn { margin-top: 4px; }
.bot-grid-status span:nth-child(2) { max-width: 60ch; overflow-wrap: anywhere; color: var(--text-muted); font-family: var(--font-mono); font-size: 12px; }
.bot-card { isolation: isolate; position: relative; display: flex; flex-direction: column; min-width: 0; min-height: 0; background: var(--chart-bg);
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
.bot-card-status { position: absolute; inset: 0; z-index: 7; display: flex; align-items: center; justify-content: center;
  pointer-events: none; color: var(--text-muted); font-size: 11px; }
.bot-card-status:empty { display: none; }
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

  function createFeed() {
    const S = {
      isInitializing: false,
      isInitialized: false,
      listenersInitialized: false,
      isStopped: false,
      bgPaused: false,
      bgPauseTimer: null,
      emptyListTimer: null,
      // What the back-end's scanner last said of its exchange: { state,
      // reason, retryAt (epoch ms) }; connecting until it says otherwise.
      scanner: { state: 'connecting', reason: '', retryAt: 0 },
      scannerTick: null,
      // The start's own failure, shown over the scanner's word.
      failure: null,
      // A settings save during a start asked for a new one.
      restartPending: false,
    };

    function injectStyles() {
      if (!doc || doc.getElementById('screener-ui-styles')) return;
      const style = doc.createElement('style');
      style.id = 'screener-ui-styles';
      style.textContent = SCREENER_CSS;
      doc.head.appendChild(style);
    }

    function densitiesEnabled() {
      return data.readKey('screener_show_densities') === 'true';
    }

    const feed = {
      async init() {
        if (S.isInitializing) return;
        S.isInitializing = true;
        try {
          injectStyles();
          S.failure = null;
          grid.setEmptyNotice(() => this.emptyNotice());
          grid.renderToolbar();
          grid.applyGridSize();
          list.initSearch();
          list.initListControls();
          if (!S.listenersInitialized) {
            S.listenersInitialized = true;
            // The back-end scans the exchange it was last told, which may not be
            // this page's (a choice stored before it kept one): told before any
            // list or candle is taken, so none of another exchange is shown.
            await data.invoke('set_active_exchange', { exchange: data.getExchange() })
              .catch((e) => console.warn('[BOT FEED] set_active_exchange:', e));
            data.listen('bot_signal_triggered', (payload) => signals.onSignal(payload))
              .catch((e) => console.warn('[BOT FEED] Не удалось подписаться на bot_signal_triggered:', e));
            data.listen('bot_top_coins', (payload) => this.onTopCoins(payload))
              .catch((e) => console.warn('[BOT FEED] Не удалось подписаться на bot_top_coins:', e));
            data.listen('bot_scanner_status', (payload) => this.onScannerStatus(payload))
              .catch((e) => console.warn('[BOT FEED] Не удалось подписаться на bot_scanner_status:', e));
          }
          // What the scanner said before the page listened is lost: ask for it.
          data.invoke('get_scanner_status').then((status) => this.onScannerStatus(status))
            .catch((e) => console.warn('[BOT FEED] get_scanner_status:', e));

          const answer = await data.invoke('get_top_coins');
          const coins = Array.isArray(answer) ? answer.filter((s) => typeof s === 'string') : [];
          if (!coins.length) {
            console.log('[BOT FEED] get_top_coins вернул пустой список, ожидаем событие bot_top_coins');
            clearTimeout(S.emptyListTimer);
            S.emptyListTimer = setTimeout(() => {
              S.emptyListTimer = null;
              if (!data.coins.length) data.toast('Скринер не удалось загрузить. Проверьте интернет или попробуйте позже.', 'error');
            }, EMPTY_LIST_WAIT_MS);
            this.showScanner();
            return;
          }
          await list.loadTickerSnapshot(coins);
          this.applyCoinList(coins);
          this.startPreloadChain();
        } catch (e) {
          console.error('[BOT FEED] Ошибка запуска скринера:', e);
          data.toast('Ошибка загрузки скринера. Проверьте интернет.', 'error');
          S.failure = 'Ошибка загрузки скринера. Проверьте интернет.';
          grid.refreshNotice();
        } finally {
          S.isInitializing = false;
          S.isInitialized = true;
          if (S.restartPending) {
            S.restartPending = false;
            Promise.resolve().then(() => this.init());
          }
        }
      },

      // Steps shared by the start and the "bot_top_coins" event: filter, order,
      // daily opens, then the list, the grid and the pagination.
      applyCoinList(coins) {
        const filtered = data.filterCoins(coins, list.volumes);
        const changes = list.changes;
        const sorted = data.sortedByValue(filtered, (s) => Math.abs(changes[s] || 0));
        signals.aroundReorder(() => {
          // A colour filter or the signal list stays on over the new full list.
          if (data.hasSnapshot()) {
            data.setSnapshot(sorted);
            if (!list.refilter()) signals.refilter();
          } else {
            data.setCoins(sorted);
          }
          // A shorter list may end before the page shown.
          grid.clampPage();
        }, true);
        list.loadDailyOpens();
        list.updateFundingButton();
        list.renderMarketList();
        grid.renderGrid();
        grid.renderPagination();
      },

      // Pre-load every history, then (500 ms later) the densities and the NATR statistics.
      startPreloadChain() {
        const gen = data.gen;
        return data.preloadCandles().then(() => new Promise((resolve) => setTimeout(resolve, 500))).then(() => {
          if (gen !== data.gen) return;
          grid.callDensities('init');
          list.loadStatsInBackground();
        });
      },

      async onTopCoins(payload) {
        const coins = Array.isArray(payload) ? payload.filter((s) => typeof s === 'string') : [];
        console.log('[BOT FEED] Событие bot_top_coins:', coins.length);
        if (!coins.length) return;
        // Like with like: the pass's list through the coin filter against the full list.
        const shown = data.fullList;
        if (shown.length && data.sameSet(shown, data.filterCoins(coins, list.volumes))) return;
        try {
          // The back-end's first pass may end after the page started with an
          // empty list: the turnover and prices are still unknown then.
          if (!list.snapshotLoaded) await list.loadTickerSnapshot(coins);
          this.applyCoinList(coins);
          this.startPreloadChain();
        } catch (e) {
          console.error('[BOT FEED] Ошибка обработки bot_top_coins:', e);
          data.toast('Ошибка загрузки скринера. Проверьте интернет.', 'error');
        }
      },

      // ---- the scanner's connection, said on the empty grid

      onScannerStatus(payload) {
        const p = payload && typeof payload === 'object' ? payload : {};
        if (!['connecting', 'connected', 'unreachable'].includes(p.state)) return;
        const wait = Number(p.retryInMs);
        S.scanner = {
          state: p.state,
          reason: typeof p.reason === 'string' ? p.reason : '',
          retryAt: Date.now() + (Number.isFinite(wait) && wait > 0 ? wait : 0),
        };
        this.showScanner();
      },

      // The empty grid says it, counting down to the next try once a second.
      showScanner() {
        clearInterval(S.scannerTick);
        S.scannerTick = null;
        if (data.coins.length) return;
        grid.refreshNotice();
        if (S.scanner.state === 'unreachable') {
          S.scannerTick = setInterval(() => {
            if (data.coins.length || S.scanner.state !== 'unreachable') {
              clearInterval(S.scannerTick);
              S.scannerTick = null;
              return;
            }
            grid.refreshNotice();
          }, 1000);
        }
      },

      retryScanner() {
        data.invoke('retry_scanner').catch((e) => console.warn('[BOT FEED] retry_scanner:', e));
        // The next pass starts at once: it connects until it says otherwise.
        S.scanner = { state: 'connecting', reason: '', retryAt: 0 };
        this.showScanner();
      },

      emptyNotice() {
        if (S.failure) {
          return { className: 'bot-grid-failure', lines: [S.failure], action: { text: 'Повторить', run: () => this.init() } };
        }
        const sc = S.scanner;
        if (sc.state === 'unreachable') {
          const left = Math.max(0, Math.ceil((sc.retryAt - Date.now()) / 1000));
          return {
            className: 'bot-grid-status',
            lines: ['Биржа недоступна', sc.reason || 'Нет ответа', left > 0 ? 'Повтор через ' + left + ' с' : 'Повтор…'],
            action: { text: 'Повторить', run: () => this.retryScanner() },
          };
        }
        if (sc.state === 'connected') return { className: 'bot-grid-status', lines: ['Биржа на связи. Ждём список монет…'] };
        return { className: 'bot-grid-status', lines: ['Подключение к бирже…'] };
      },

      // ---- stop and resume with the window

      stop() {
        console.log('[BOT FEED] Пауза скринера (без удаления графиков)...');
        S.isStopped = true;
        list.stopFundingRefresh();
        grid.callDensities('stopMiniLoop');
        grid.stopLive();
      },

      resume() {
        console.log('[BOT FEED] Возобновление скринера...');
        const wasStopped = S.isStopped;
        S.isStopped = false;
        if (!data.coins.length && !S.isInitializing) {
          console.log('[BOT FEED] Монеты отсутствуют, повторный init...');
          return this.init();
        }
        this.resumeBackgroundLoading();
        const d = root.Areas.get('BotDensities');
        if (d && densitiesEnabled() && !d.miniLoopRunning) grid.callDensities('startMiniLoop');
        grid.resumeLive(wasStopped);
        if (data.getExchange() === 'binance' && !list.fundingRunning) list.startFundingRefresh();
        return undefined;
      },

      // ---- background hold for a large chart

      pauseBackgroundLoading() {
        if (S.bgPaused) return;
        S.bgPaused = true;
        root.ApiManager.pauseLow();
        console.log('[BOT FEED] Фоновая загрузка приостановлена (открыт большой график)');
        clearTimeout(S.bgPauseTimer);
        S.bgPauseTimer = setTimeout(() => this.resumeBackgroundLoading(), BG_HOLD_MS);
      },

      resumeBackgroundLoading() {
        clearTimeout(S.bgPauseTimer);
        S.bgPauseTimer = null;
        if (!S.bgPaused) return;
        S.bgPaused = false;
        root.ApiManager.resumeLow();
        console.log('[BOT FEED] Фоновая загрузка возобновлена');
      },

      // ---- timeframe

      setTf(tf) {
        data.resetHistory(tf);
        grid.renderToolbar();
        grid.renderGrid();
        const gen = data.gen;
        data.preloadCandles().then(() => { if (gen === data.gen) grid.renderGrid(); });
        data.invoke('set_screener_tf', { tf }).catch((e) => console.error('[BOT FEED] set_screener_tf:', e));
      },

      // ---- restart under new settings

      // The list, maps and histories are built anew from the new settings.
      restart() {
        const size = parts.settings.storedGrid(root.LocalStore.area());
        grid.setPageSize(size.cols * size.rows);
        data.resetHistory();
        data.setCoins([]);
        list.reset();
        // The old start's screen goes at once: a new start that fails must not leave it standing.
        grid.setPage(1);
        grid.setExpanded(null, null);
        grid.renderAll();
        list.updateFundingButton();
        if (S.isInitializing) {
          S.restartPending = true;
          return;
        }
        Promise.resolve(this.init()).catch((e) => console.error('[BOT FEED] Ошибка перезапуска скринера:', e));
      },
    };

    // A copy, read only: tests end the empty-list wait.
    Object.defineProperty(feed, 'state', { get: () => Object.freeze(Object.assign({}, S)) });

    data.expose(S, ['_isInitializing', '_isInitialized', '_listenersInitialized', '_isStopped', '_bgPaused', '_bgPauseTimer']);
    data.delegate(feed, {
      init: 'init', stop: 'stop', resume: 'resume', pauseBackgroundLoading: 'pauseBackgroundLoading',
      resumeBackgroundLoading: 'resumeBackgroundLoading', setTf: 'setTf',
    });
    return feed;
  }

  parts.feed = createFeed();

  root.BotFeed = BotFeed;
  if (typeof module !== 'undefined' && module.exports) module.exports = BotFeed;
})(typeof window !== 'undefined' ? window : globalThis);
