// Screener: start, stop and resume with the window, the coin list from the
// back-end, the timeframe, a restart under new settings, and the hold on
// background requests while a large chart loads. The grid and its live
// updates, the colour marks, the market list, the signals, the sounds and the
// data are parts of their own: this module makes them, gives each the parts
// and services it works with, and offers the page object `BotFeed` (and the
// order-book densities, `BotDensities`) to the shell and the other areas.

import { LocalStore } from '../base/local-store.js';
import { ApiManager } from '../services/request-manager.js';
import { LiveFeed } from '../services/live-feed.js';
import { Navigation } from '../services/navigation.js';
import { ChartEngine } from '../chart/chart-engine.js';
import { createData } from './bot-feed-data.js';
import { createGrid } from './bot-feed-grid.js';
import { createLive } from './bot-feed-live.js';
import { createColorMarks } from './bot-colors.js';
import { createMarketList } from './bot-market-list.js';
import { createSounds } from './bot-sounds.js';
import { createSignals } from './bot-signals.js';
import { createSessions } from './bot-sessions.js';
import { createSettingsTab, storedGrid } from './bot-settings-tab.js';
import { createDensities } from './bot-densities.js';

const EMPTY_LIST_WAIT_MS = 15000;
// The exchange the back-end scans from its start until it is told another.
const BACKEND_START_EXCHANGE = 'binance';
const BG_HOLD_MS = 60000;

// States whose banner counts down to the next try.
const counting = (state) => state === 'unreachable' || state === 'degraded';

// A reason fit for the screen: the back-end's short text; one that still
// carries an address (an HTTP client's own message) is logged and said
// plainly instead.
function shortReason(reason) {
  if (typeof reason !== 'string') return '';
  if (!/[a-z][a-z0-9+.-]*:\/\//i.test(reason)) return reason;
  console.warn('[BOT FEED] Причина сбоя сканера:', reason);
  return 'нет ответа биржи';
}


// The start and its lifecycle over the other parts; `api` the request
// manager (pauseLow, resumeLow), `tradeView` (resume) after an outage.
function createFeed({ data, grid, live, list, signals, colors, densities, api, tradeView }) {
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
    // The back-end was told the chosen exchange (once per page life, before
    // the first coin list is asked for): lists that come earlier may be
    // another exchange's.
    exchangeTold: false,
    // No telling is waiting for its answer (and one was made).
    exchangeSettled: false,
    // "unreachable" was said since the last "connected": what the feed
    // brought before has a hole.
    outage: false,
  };

  function densitiesEnabled() {
    return data.readKey('screener_show_densities') === 'true';
  }

  const feed = {
    async init() {
      if (S.isInitializing) return;
      S.isInitializing = true;
      try {
        S.failure = null;
        grid.setEmptyNotice(() => this.emptyNotice());
        grid.renderToolbar();
        grid.applyGridSize();
        list.initSearch();
        list.initListControls();
        if (!S.listenersInitialized) {
          S.listenersInitialized = true;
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

        const switched = await this.tellExchange();
        const answer = await data.invoke('get_top_coins');
        // Told another exchange than its own, the back-end may still hold its
        // own exchange's list: the pass that the telling starts announces the
        // chosen one's.
        const coins = Array.isArray(answer) && !switched ? answer.filter((s) => typeof s === 'string') : [];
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

    // The back-end starts on its own exchange; the page's choice is said
    // before the first list is asked for, so that the scanner's next pass
    // and every list the page shows are of the chosen exchange. A refusal
    // is logged: the next start says it again. True when the back-end was
    // just told another exchange than the one it starts on.
    async tellExchange() {
      if (S.exchangeTold) return false;
      S.exchangeSettled = false;
      const exchange = data.getExchange();
      try {
        // Not before the shell has handed over what it held for the page: a
        // list of the back-end's own exchange announced before the choice
        // would come after its answer, and pass for the chosen one's.
        await data.ready();
        await data.invoke('set_active_exchange', { exchange });
        S.exchangeTold = true;
        return exchange !== BACKEND_START_EXCHANGE;
      } catch (e) {
        console.warn('[BOT FEED] set_active_exchange:', e);
        return false;
      } finally {
        S.exchangeSettled = true;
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
          if (!colors.refilter()) signals.refilter();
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
      this.showScanner();
    },

    // Pre-load every history, then (500 ms later) the densities and the NATR statistics.
    startPreloadChain() {
      const gen = data.gen;
      return data.preloadCandles().then(() => new Promise((resolve) => setTimeout(resolve, 500))).then(() => {
        if (gen !== data.gen) return;
        densities.init();
        list.loadStatsInBackground();
      });
    },

    async onTopCoins(payload) {
      const coins = Array.isArray(payload) ? payload.filter((s) => typeof s === 'string') : [];
      console.log('[BOT FEED] Событие bot_top_coins:', coins.length);
      if (!coins.length) return;
      // Before the back-end knows the chosen exchange its list may be another's.
      if (!S.exchangeSettled) return;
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

    // ---- the scanner's connection, said on the empty grid and over a full one

    onScannerStatus(payload) {
      const p = payload && typeof payload === 'object' ? payload : {};
      if (!['connecting', 'connected', 'unreachable', 'degraded'].includes(p.state)) return;
      const wait = data.num(p.retryInMs);
      S.scanner = {
        state: p.state,
        reason: shortReason(p.reason),
        retryAt: Date.now() + (Number.isFinite(wait) && wait > 0 ? wait : 0),
      };
      // Back after an outage: the candles of that time never came, so every
      // series is behind from its last candle (refilled before it is drawn).
      const resumed = p.state === 'connected' && (p.resumed === true || S.outage);
      if (p.state === 'unreachable') S.outage = true;
      else if (p.state === 'connected') S.outage = false;
      if (resumed) {
        live.refillStale();
        tradeView.resume();
      }
      this.showScanner();
    },

    // The empty grid says it, a full one in a banner over its charts; the
    // retry counts down once a second.
    showScanner() {
      clearInterval(S.scannerTick);
      S.scannerTick = null;
      const show = () => {
        if (data.coins.length) grid.showBanner(this.bannerNotice());
        else { grid.showBanner(null); grid.refreshNotice(); }
      };
      show();
      if (counting(S.scanner.state)) {
        S.scannerTick = setInterval(() => {
          if (!counting(S.scanner.state)) {
            clearInterval(S.scannerTick);
            S.scannerTick = null;
            return;
          }
          show();
        }, 1000);
      }
    },

    // What the banner over a full grid says: the outage, and the connecting
    // that follows it until the exchange answers again, or a stream down
    // while its prices come by REST; null otherwise.
    bannerNotice() {
      const sc = S.scanner;
      if (sc.state !== 'unreachable' && sc.state !== 'degraded' && !(sc.state === 'connecting' && S.outage)) return null;
      return this.scannerNotice();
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
      return this.scannerNotice();
    },

    scannerNotice() {
      const sc = S.scanner;
      if (sc.state === 'unreachable') {
        const left = Math.max(0, Math.ceil((sc.retryAt - Date.now()) / 1000));
        return {
          className: 'bot-grid-status',
          lines: ['Биржа недоступна', sc.reason || 'Нет ответа', left > 0 ? 'Повтор через ' + left + ' с' : 'Повтор…'],
          action: { text: 'Повторить', run: () => this.retryScanner() },
        };
      }
      if (sc.state === 'degraded') {
        // Every price is still a poll cycle fresh: a warning, not an outage.
        const left = Math.max(0, Math.ceil((sc.retryAt - Date.now()) / 1000));
        return {
          className: 'bot-grid-status bot-grid-warning',
          lines: ['Поток цен недоступен — цены по REST', sc.reason || 'поток не отвечает', left > 0 ? 'Повтор потока через ' + left + ' с' : 'Повтор потока…'],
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
      densities.stopMiniLoop();
      live.stopLive();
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
      if (densitiesEnabled() && !densities.miniLoopRunning) densities.startMiniLoop();
      live.resumeLive(wasStopped);
      if (data.getExchange() === 'binance' && !list.fundingRunning) list.startFundingRefresh();
      return undefined;
    },

    // ---- background hold for a large chart

    pauseBackgroundLoading() {
      if (S.bgPaused) return;
      S.bgPaused = true;
      api.pauseLow();
      console.log('[BOT FEED] Фоновая загрузка приостановлена (открыт большой график)');
      clearTimeout(S.bgPauseTimer);
      S.bgPauseTimer = setTimeout(() => this.resumeBackgroundLoading(), BG_HOLD_MS);
    },

    resumeBackgroundLoading() {
      clearTimeout(S.bgPauseTimer);
      S.bgPauseTimer = null;
      if (!S.bgPaused) return;
      S.bgPaused = false;
      api.resumeLow();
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
      const size = storedGrid(LocalStore.area());
      grid.setPageSize(size.cols * size.rows);
      data.resetHistory();
      data.setCoins([]);
      list.reset();
      // The old start's screen goes at once: a new start that fails must not leave it standing.
      grid.setPage(1);
      grid.setExpanded(null, null);
      grid.renderAll();
      list.updateFundingButton();
      this.showScanner();
      if (S.isInitializing) {
        S.restartPending = true;
        return;
      }
      Promise.resolve(this.init()).catch((e) => console.error('[BOT FEED] Ошибка перезапуска скринера:', e));
    },
  };

  // A copy, read only: tests end the empty-list wait.
  Object.defineProperty(feed, 'state', { get: () => Object.freeze(Object.assign({}, S)) });

  Object.defineProperties(feed, Object.getOwnPropertyDescriptors({
    get isInitialized() { return S.isInitialized; },
    get isStopped() { return S.isStopped; },
  }));
  return Object.freeze(feed);
}

// The page object: what the shell, the other areas and the tests use of the
// screener, each member a call of the part that owns it or a read-only view
// of that part's state.
function pageObject({ data, grid, live, colors, list, sounds, signals, sessions, settings, feed }) {
  return Object.freeze(Object.defineProperties({}, Object.getOwnPropertyDescriptors({
    // ---- start, stop and resume
    init: () => feed.init(),
    stop: () => feed.stop(),
    resume: () => feed.resume(),
    isInitialized: () => feed.isInitialized,
    isStopped: () => feed.isStopped,
    pauseBackgroundLoading: () => feed.pauseBackgroundLoading(),
    resumeBackgroundLoading: () => feed.resumeBackgroundLoading(),
    setTf: (tf) => feed.setTf(tf),
    initControls: () => signals.initControls(),
    initNatrChoices: () => settings.initNatrChoices(),
    initScreenerSettings: () => settings.initScreenerSettings(),
    updateSessionIndicator: () => sessions.updateSessionIndicator(),

    // ---- the back-end's events
    updateChart: (k) => live.updateChart(k),
    applyLiveTexts: () => live.applyTexts(),
    handleProximityAlert: (payload) => signals.handleProximityAlert(payload),
    handleAlertFocus: (focused) => signals.handleAlertFocus(focused),

    // ---- the coin list and the histories
    getExchange: () => data.getExchange(),
    get allCoins() { return data.coins; },
    // The full list, also while a filter shows part of it.
    get fullList() { return data.fullList; },
    get candleCache() { return data.candleCache; },
    get currentTf() { return data.tf; },
    get isPreloading() { return data.isPreloading; },
    historyLoading: (symbol) => data.historyLoading(symbol),

    // ---- the grid
    get charts() { return grid.charts; },
    get currentPage() { return grid.page; },
    get pageSize() { return grid.pageSize; },
    get expandedSymbol() { return grid.expanded; },
    get expandedSignalKind() { return grid.expandedKind; },
    get isLoadingGrid() { return grid.loading; },
    get miniDrawingsCache() { return grid.miniDrawings().cache; },
    get miniDrawingsLoaded() { return grid.miniDrawings().loaded; },
    renderGrid: () => grid.renderGrid(),
    // The enlarged card back to its place; false when none is enlarged.
    collapseExpanded() {
      if (!grid.expanded) return false;
      grid.toggleExpanded(grid.expanded);
      return true;
    },
    goToPage: (page) => grid.goToPage(page),

    // ---- the market list
    get volumeMap() { return list.volumes; },
    get allBinanceSymbols() { return list.allSymbols; },
    get fundingMap() { return list.funding; },
    get dailyOpenMap() { return list.dailyOpens; },
    get changeMap() { return list.changes; },
    get natr5mMap() { return list.natr; },
    get statsLoading() { return list.statsLoading; },
    get fundingRunning() { return list.fundingRunning; },
    sortBy: (metric, options) => list.sortBy(metric, options),

    // ---- colour marks
    get activeColorFilter() { return colors.activeFilter; },
    filterByColor: (color) => colors.filterByColor(color),
    getAssetColor: (symbol) => colors.getAssetColor(symbol),
    setAssetColor: (symbol, color) => colors.setAssetColor(symbol, color),
    openAssetColorPicker: (event, symbol) => colors.openAssetColorPicker(event, symbol),

    // ---- signals and sounds
    get isSignalFilterActive() { return signals.filterActive; },
    toggleSignalsList: () => signals.toggleSignalsList(),
    triggerSignal: (symbol, kind) => signals.triggerSignal(symbol, kind),
    playAlertSound: (options) => sounds.playAlertSound(options),
    playSignalSound: (kind) => sounds.playSignalSound(kind),
  })));
}

// The trade view as the screener calls it; `get()` answers it (the trade
// view is built after the screener, so it is asked when called).
export function tradeViewReach(get) {
  return Object.freeze({
    openLiveSymbol: (symbol) => get().openLiveSymbol(symbol),
    refreshAssetColor: (symbol) => get().refreshAssetColor(symbol),
    resume: () => get().resume(),
  });
}

// The screener's parts, each given what it works with, and the page object
// over them. Every argument may be a test's stand-in: `getJson(url, { weight,
// priority })`, `market`, `toast`, `invoke`, `listen` (the data's ways out), `api`
// (the request manager), `liveFeed` (the back-end's live candles, subscribed
// to at once: the screener folds each candle before the trade view, which
// subscribes later, reads the changes), `now` (the densities' clock), `clock`
// (the alerts' monotonic clock), `navigation`, `tradeView` (as
// `tradeViewReach` answers), `drawings` (the drawing tools' mini-chart
// operations) and `ChartEngine`. `parts` are for tests.
export function createScreener({
  getJson, market, toast, invoke, listen, ready, now, clock,
  api = ApiManager,
  liveFeed = LiveFeed,
  navigation = Navigation,
  tradeView,
  drawings,
  ChartEngine: Engine = ChartEngine,
} = {}) {
  // The parts that call each other both ways, filled in below before any
  // of them is used.
  const peers = {};
  const data = createData({ getJson, market, toast, invoke, listen, ready, charts: () => peers.grid.charts });
  const densities = createDensities({
    now,
    getJson,
    screen: {
      pageCoins: () => data.pageCoins(data.coins, peers.grid.page, peers.grid.pageSize, null),
      chart: (symbol) => (peers.grid.charts[symbol] || {}).chart || null,
      expanded: () => peers.grid.expanded,
    },
  });
  const grid = createGrid({ data, peers, api, densities, drawings, tradeView, ChartEngine: Engine });
  const live = createLive({ data, grid, peers });
  const colors = createColorMarks({ data, grid, peers, tradeView });
  const list = createMarketList({ data, grid, colors, peers });
  const sounds = createSounds({ invoke: data.invoke });
  const signals = createSignals({ data, grid, sounds, peers, navigation, tradeView, clock });
  const sessions = createSessions({ sounds });
  const settings = createSettingsTab({ data, peers, densities, drawings });
  const feed = createFeed({ data, grid, live, list, signals, colors, densities, api, tradeView });
  Object.freeze(Object.assign(peers, { grid, list, colors, signals, sounds, feed }));
  liveFeed.subscribe((k) => live.updateChart(k));
  const parts = Object.freeze({ data, grid, live, colors, list, sounds, signals, sessions, settings, feed, densities });
  return Object.freeze({ BotFeed: pageObject(parts), BotDensities: densities, parts });
}
