// Trade view: the large chart of a journal trade or of a live screener
// symbol: which subject it shows, the opening and closing, the life cycle of
// its chart and the full screen. Every other concern is a part of its own
// file (market data, metrics, timeframe bar, marks, funding line, BTC
// comparison, chart tools, grid, right panel, cards, comment, the position
// calculator); `TradeDetail` hands each of its members to its part. The
// area's entry: other areas and the shell import TradeDetail, PL_Memory and
// PositionCalc from the page object the shell builds with `createTradeView`.
import { Dom } from '../base/dom.js';
import { LocalStore } from '../base/local-store.js';
import { ApiManager } from '../services/request-manager.js';
import { LiveFeed } from '../services/live-feed.js';
import { Navigation } from '../services/navigation.js';
import { ChartEngine } from '../chart/chart-engine.js';
import { normExchange, candleNote, partialNote } from './candle-rules.js';
import { renderCatchUpStall } from './catch-up-stall.js';
import { createMarketData } from './market-data.js';
import { createMetrics } from './metrics.js';
import { createTfBar } from './timeframe-bar.js';
import { createOverlays } from './overlays.js';
import { createFundingLine } from './funding-line.js';
import { createBtcCompare } from './btc-compare.js';
import { createChartTools } from './chart-tools.js';
import { createGrid } from './grid.js';
import { createSidePanel } from './side-panel.js';
import { createCards } from './cards.js';
import { createComment } from './comment.js';
import { createPositionCalc } from './position-calc.js';

const { el } = Dom;

const BUILD_DELAY_MS = 60;
const LOADING_TEXT = 'Сканирование рынка...';
const LIMITED_TEXT = 'Биржа ограничила запросы, ждём...';
// The folded drawing toolbar stands in the time axis's left end (10 px in,
// 24 px wide): the axis's labels keep clear of it.
const TOOLBAR_ROOM = 38;

const doc = () => globalThis.document || null;
const byId = (id) => (doc() ? doc().getElementById(id) : null);

function show(id, on) {
  const e = byId(id);
  if (e) e.classList.toggle('section-hidden', !on);
}

// The trade view, once per page. `deps`: the other areas it works with,
// built before it: { bot, densities, draw, journal } (the screener's feed and
// densities, the drawing tools, the journal cache); and a test's stand-ins,
// else the page's own: { liveFeed (subscribe(fn)), ChartEngine (the engine
// class), fetchCandles, streamNow (market-data's), positionCalc }.
// Answers { td (TradeDetail), memory (PL_Memory), indicators (TradeIndicators) }.
export function createTradeView(deps) {
  const liveFeed = deps.liveFeed || LiveFeed;
  const Engine = deps.ChartEngine || ChartEngine;
  const makeEngine = (main, top) => {
    const e = new Engine(main, top);
    e.timeAxisLeft = TOOLBAR_ROOM;
    return e;
  };
  const peers = Object.freeze({ bot: deps.bot, densities: deps.densities, draw: deps.draw, journal: deps.journal });
  const bot = () => peers.bot;
  const densities = () => peers.densities;
  const draw = () => peers.draw;
  const DiaryStorage = peers.journal;

  // ------------------------------------------------------ the subject

  let currentTrade = null;
  let isBotSignal = false;
  let returnTo = 'dayTrades';
  let isFullscreen = false;
  let chart = null; // the single chart's engine
  let drawingLayer = null; // its upper canvas
  // Raised by every open and close: a delayed build or a load that belongs
  // to an earlier generation stops.
  let gen = 0;
  let buildTimer = null;
  let builtOnce = false;
  let boxObserver = null;
  let autosaveTimer = null;
  let lastDrawingsCount = 0;
  let fsSaved = null;
  let wired = false;
  // What the shell brings back when its section is chosen again: the journal
  // trade or the screener symbol last shown.
  const memory = Object.seal({ diaryTradeId: null, botSymbol: null });

  const TD = {};
  const view = {
    td: TD,
    gen: () => gen,
    parts: {},
    peers,
    core: {
      cleanupChart: () => cleanupChart(),
      buildChart: (g) => buildChart(g),
      newGeneration: () => ++gen,
      showPanel: (on) => panel.show(on),
      openLiveSymbol: (symbol) => openLiveSymbol(symbol),
      showLoading: () => { const box = byId('trade-tv-chart'); if (box) showLoading(box); },
      hideLoading: () => hideLoading(),
      showNote: (text, partial, failed) => showNote(text, partial, failed),
      showStall: (stall) => showStall(stall),
      makeChart: makeEngine,
    },
  };
  const data = createMarketData(view, { fetchCandles: deps.fetchCandles, streamNow: deps.streamNow });
  const metrics = createMetrics(view);
  const tfBar = createTfBar(view);
  const marks = createOverlays(view, draw);
  const fundingLine = createFundingLine(view);
  const compare = createBtcCompare(view);
  const tools = createChartTools(view);
  const grid = createGrid(view);
  const panel = createSidePanel(view);
  const cards = createCards(view);
  const comment = createComment(view);
  const positionCalc = deps.positionCalc || createPositionCalc();
  Object.assign(view.parts, { data, metrics, tfBar, marks, fundingLine, btcCompare: compare, tools, grid, panel, cards, comment, positionCalc });

  // Members other areas and the page use; each hands over to its owner.
  const read = (get) => ({ get, enumerable: true });
  Object.defineProperties(TD, {
    currentTrade: read(() => currentTrade),
    isBotSignal: read(() => isBotSignal),
    returnTo: read(() => returnTo),
    isFullscreen: read(() => isFullscreen),
    chart: read(() => (grid.isOn() ? grid.activeChart() : chart)),
    drawingLayer: read(() => (grid.isOn() ? grid.activeLayer() : drawingLayer)),
    currentTf: read(() => data.tf()),
    candlesData: read(() => (grid.isOn() ? grid.activeCandles() : data.candles())),
    currentFundingRate: read(() => metrics.fundingRate()),
    nextFundingTime: read(() => metrics.nextFundingTime()),
    currentFills: read(() => marks.fills()),
    currentFunding: read(() => marks.funding()),
    upcomingFunding: read(() => fundingLine.upcoming()),
    isCompareBtc: read(() => compare.on()),
    btcCandles: read(() => compare.candles()),
    // The drawing tools move the comparison line by dragging it.
    btcPriceOffset: { get: () => compare.offset(), set: (v) => compare.setOffset(v), enumerable: true },
    activeIndicators: read(() => tools.activeIndicators()),
    isMultiChart: read(() => grid.isOn()),
    multiTfs: read(() => grid.tfs()),
    multiCharts: read(() => grid.charts()),
    multiCandleCache: read(() => grid.candleCache()),
    multiChartDivs: read(() => grid.divs()),
    multiChartCanvases: read(() => grid.canvases()),
    activeMultiTf: read(() => grid.activeTf()),
    positionCalc: read(() => positionCalc),
  });

  Object.assign(TD, {
    open, openLiveSymbol, close, toggleFullscreen,
    toggleRightPanel: (mode) => panel.toggle(mode),
    sendToTarvel: (exchange, type, symbol) => cards.sendToTarvel(exchange, type, symbol),
    refreshTrade,
    refreshAssetColor: (symbol) => panel.refreshAssetColor(symbol),
    fetchCandles: (...a) => data.fetchCandles(...a),
    setTf: (tf) => data.setTf(tf),
    updateRealtime: (d) => data.updateRealtime(d),
    resume: () => { data.catchUp(); grid.catchUp(); },
    renderInfo: () => metrics.renderInfo(),
    // The drawing tools paint the marks with their own pass.
    drawFills: (ctx, rect) => marks.drawFills(ctx, rect),
    drawFunding: (ctx, rect) => marks.drawFunding(ctx, rect),
    toggleIndicator: (id) => tools.toggleIndicator(id),
    takeScreenshot: () => tools.takeScreenshot(),
    copyScreenshot: () => tools.copyScreenshot(),
    saveScreenshot: () => tools.saveScreenshot(),
    toggleCompareBtc: () => compare.toggle(),
    // The grid of these timeframes, as its menu opens it.
    initMultiChart: (tfs) => grid.init(tfs),
    setActiveMultiTf: (tf) => grid.setActive(tf),
  });

  // ------------------------------------------------------------ opening

  function screenerExchange() {
    return bot().getExchange() || normExchange(LocalStore.get('screener_exchange') || 'binance');
  }

  function open(tradeId) {
    const trade = DiaryStorage.getById(tradeId);
    if (!trade) { memory.diaryTradeId = null; return; }
    leaveSubject();
    const g = ++gen;
    memory.diaryTradeId = trade.id;
    returnTo = 'dayTrades';
    isBotSignal = false;
    currentTrade = trade;

    show('tarvel-card', false);
    show('td-header-funding', false);
    show('td-card-asset', true);
    show('td-card-fills', true);

    cards.renderHeader();
    metrics.renderInfo();
    comment.render();
    cards.renderFills();
    cards.renderAssetCard();

    switchTo('tradeDetail');
    panel.toggle('info');
    scheduleBuild(g);
  }

  function openLiveSymbol(symbol) {
    if (!symbol) return;
    leaveSubject();
    const g = ++gen;
    memory.botSymbol = symbol;
    returnTo = 'bot';
    isBotSignal = true;
    currentTrade = {
      id: 'live_' + symbol, pair: symbol, entryTime: Date.now(), exitTime: 0, side: 'LONG', exchange: screenerExchange(),
    };

    cards.renderLiveHeader(symbol);
    show('td-header-funding', false);
    show('td-card-asset', false);
    show('td-card-fills', false);
    comment.render();

    switchTo('tradeDetail');
    panel.toggle(panel.mode());
    const box = byId('trade-tv-chart');
    if (box) {
      box.textContent = '';
      box.appendChild(el('div', { className: 'td-chart-message', text: '⚠️ Загрузка графика...' }));
    }
    cards.setupTarvel(currentTrade.exchange, symbol);
    cards.setupPairCopy(symbol);
    metrics.renderInfo();
    scheduleBuild(g);
  }

  // Ends whatever the view showed before another subject or a close: the
  // pending build, the comment being typed, the chart.
  function leaveSubject() {
    if (buildTimer) clearTimeout(buildTimer);
    buildTimer = null;
    comment.flush();
    if (chart || grid.isOn() || builtOnce) cleanupChart();
  }

  function scheduleBuild(g) {
    buildTimer = setTimeout(() => {
      buildTimer = null;
      if (g === gen) buildChart(g);
    }, BUILD_DELAY_MS);
  }

  // The trade view's header title names its subject: the pair and what it is.
  function switchTo(section) {
    const title = section === 'tradeDetail' && currentTrade
      ? currentTrade.pair + (isBotSignal ? ' · график скринера' : ' · сделка') : undefined;
    Navigation.go(section, title);
  }

  // ------------------------------------------------------------ closing

  function close(forceSection) {
    if (isBotSignal) memory.botSymbol = null; else memory.diaryTradeId = null;
    if (buildTimer) clearTimeout(buildTimer);
    buildTimer = null;
    comment.flush();
    gen++;
    try {
      cleanupChart();
    } catch (e) {
      console.error('Ошибка при очистке графика:', e);
    }
    const target = forceSection || returnTo;
    switchTo(target);
    if (target === 'bot') setTimeout(refreshMiniCharts, 50);
  }

  // Lines changed on the big chart show on the screener's mini charts at once.
  function refreshMiniCharts() {
    const charts = bot().charts;
    if (!charts) return;
    for (const sym of Object.keys(charts)) {
      const entry = charts[sym];
      const mini = entry && entry.chart;
      if (!mini || mini.isDestroyed) continue;
      try {
        mini.resize();
        draw().attachMiniDrawings(sym, mini);
      } catch (e) { /* a mini chart's fault stays its own */ }
    }
  }

  // --------------------------------------------------------- the chart

  async function buildChart(g) {
    bot().pauseBackgroundLoading();
    const box = byId('trade-tv-chart');
    if (!box) return;
    panel.show(true);
    box.textContent = '';
    const main = el('canvas', { id: 'chart-main-canvas', className: 'td-chart-canvas' });
    const top = el('canvas', { id: 'chart-top-canvas', className: 'td-chart-canvas' });
    box.appendChild(main);
    box.appendChild(top);
    showLoading(box);
    builtOnce = true;

    const engine = makeEngine(main, top);
    chart = engine;
    data.startChart(engine);
    engine.resize();

    const trade = currentTrade;
    const stats = { requests: 0 };
    const tf = data.tf();
    const candles = await data.fetchCandles(trade.pair, tf, trade.entryTime, trade.exitTime, { stats });
    if (chart !== engine || engine.isDestroyed || g !== gen) {
      console.warn('[TradeDetail] Загрузка устарела: график уже сменился');
      return;
    }
    tools.applyIndicators(engine);
    // Another timeframe picked meanwhile: its own load shows its candles.
    if (data.tf() === tf) {
      data.show(engine, candles);
      showNote(candleNote(candles, stats), partialNote(candles, stats), !!stats.error);
      data.focusOnTrade(engine, trade);
      marks.prepare();
      hideLoading();
    }

    tools.initZoomButtons();
    metrics.calculateIndicators();
    tools.startSessionTimer();
    tools.initProUI();
    panel.bindSplitter();
    panel.initColorMarker();
    panel.initTabs();

    drawingLayer = top;
    const drawTools = draw();
    try { drawTools.init(TD); } catch (e) { console.warn('[TradeDetail] drawing tools:', e); }
    drawTools.loadChartDrawings().then(() => { if (g === gen) lastDrawingsCount = (drawTools.drawings || []).length; });
    startDrawingsAutosave();

    observeBox(box, engine);
    engine.onDrawOverlay = (ctx, rect) => marks.paintOverlay(ctx, rect);
    // The menu's ticks follow an indicator removed on the chart itself.
    engine.onIndicatorRemoved = (id) => tools.indicatorRemoved(id);

    try {
      positionCalc.attach(engine);
      positionCalc.setEnabled(true);
      positionCalc.buildToolbar(doc().querySelector('#trade-detail-section .td-toolbar'));
    } catch (e) { console.warn('[TradeDetail] position calculator:', e); }
    densities().startMainLoop(trade.pair, engine);
  }

  function observeBox(box, engine) {
    if (boxObserver) boxObserver.disconnect();
    boxObserver = null;
    if (typeof globalThis.ResizeObserver !== 'function') return;
    boxObserver = new globalThis.ResizeObserver(() => {
      if (chart === engine && !engine.isDestroyed) engine.resize();
    });
    boxObserver.observe(box);
  }

  function showLoading(box) {
    const old = byId('td-loading-overlay');
    if (old) old.remove();
    const beam = el('div', { className: 'td-loading-beam' });
    box.appendChild(el('div', { id: 'td-loading-overlay', className: 'td-loading-overlay' }, [
      beam,
      el('div', { className: 'td-loading-text', text: ApiManager.isLimited() ? LIMITED_TEXT : LOADING_TEXT }),
    ]));
    stepBeam(beam);
  }

  // The loader's beam crosses the plot in steps, two a second, until the overlay goes.
  const BEAM_STOPS = ['-120px', '15%', '40%', '65%', '90%'];
  function stepBeam(beam) {
    let i = 0;
    const timer = setInterval(() => {
      if (!beam.isConnected || !beam.parentNode.id) { clearInterval(timer); return; }
      beam.style.left = BEAM_STOPS[++i % BEAM_STOPS.length];
    }, 500);
  }

  // A word over the plot when it has no candles to show (none, or a failure,
  // which offers a retry of the load), and a line above the candles of a load
  // that failed part-way, with the same retry.
  function showNote(text, partial, failed) {
    const box = byId('trade-tv-chart');
    if (!box) return;
    for (const old of box.querySelectorAll('.td-chart-note, .td-chart-banner:not(.td-chart-stall)')) old.remove();
    const retry = () => el('button', { type: 'button', className: 'td-chart-retry', text: 'Повторить', on: { click: () => data.setTf(data.tf()) } });
    if (text) {
      box.appendChild(el('div', { className: 'td-chart-message td-chart-note' + (failed ? ' td-chart-failed' : '') },
        failed ? [el('span', { className: 'td-chart-note-text', text }), retry()] : [el('span', { className: 'td-chart-note-text', text })]));
    }
    if (partial) {
      box.appendChild(el('div', { className: 'td-chart-banner' }, [
        el('span', { className: 'td-chart-banner-text', text: partial }),
        retry(),
      ]));
    }
  }

  // A catch-up that keeps failing, over the candles (null takes it away).
  function showStall(stall) {
    renderCatchUpStall(byId('trade-tv-chart'), stall);
  }

  function hideLoading() {
    const o = byId('td-loading-overlay');
    if (!o) return;
    o.id = '';
    o.classList.add('td-loading-fade');
    setTimeout(() => o.remove(), 500);
  }

  function startDrawingsAutosave() {
    stopDrawingsAutosave();
    autosaveTimer = setInterval(() => {
      const list = draw().drawings;
      if (!Array.isArray(list)) return;
      if (list.length !== lastDrawingsCount) {
        lastDrawingsCount = list.length;
        draw().saveDrawings();
      }
    }, 2000);
  }

  function stopDrawingsAutosave() {
    if (autosaveTimer) clearInterval(autosaveTimer);
    autosaveTimer = null;
  }

  function cleanupChart() {
    panel.show(true);
    tools.stopSessionTimer();
    stopDrawingsAutosave();
    if (boxObserver) boxObserver.disconnect();
    boxObserver = null;

    const vt = byId('td-vtoolbar');
    if (vt) vt.remove();
    positionCalc.detach();
    positionCalc.removeToolbar();
    const loading = byId('td-loading-overlay');
    if (loading) loading.remove();
    showNote(null);

    if (grid.isOn()) grid.destroy();

    densities().stopMainLoop();

    marks.clear();
    fundingLine.clear();
    compare.clear();
    if (chart) {
      try { chart.destroy(); } catch (e) { console.warn('[TradeDetail] destroy:', e); }
    }
    chart = null;
    drawingLayer = null;
    draw().detach(); // the drawing tools let go of the closed chart
    data.clear();
  }

  // --------------------------------------------------- a journal sync

  // A synchronisation has rebuilt the journal: the trade on screen is read
  // again (a position closed meanwhile carries another id) and its header,
  // figures, comment and fills are drawn again.
  function refreshTrade() {
    const was = currentTrade;
    if (isBotSignal || !was || (!chart && !grid.isOn())) return;
    const all = DiaryStorage.getAll() || [];
    const fresh = DiaryStorage.getById(was.id)
      || all.find((t) => t.exchange === was.exchange && t.pair === was.pair && Number(t.entryTime) === Number(was.entryTime));
    if (!fresh) return;
    comment.follow(was.id, fresh.id);
    comment.flush();
    currentTrade = fresh;
    memory.diaryTradeId = fresh.id;
    cards.renderHeader();
    metrics.renderInfo();
    metrics.calculateIndicators();
    comment.render();
    cards.renderFills();
    cards.renderAssetCard();
    marks.prepare();
    if (chart && !chart.isDestroyed) chart.requestPaint();
  }

  // --------------------------------------------------------- full screen

  function toggleFullscreen() {
    const layout = byId('trade-detail-layout');
    const box = byId('trade-tv-chart');
    const col = byId('td-info-col');
    if (!layout || !box) return;
    if (!isFullscreen) {
      fsSaved = { layout: layout.getAttribute('style') || '', box: box.getAttribute('style') || '', panel: col ? col.style.display : '' };
      const bg = getComputedStyle(doc().documentElement).getPropertyValue('--bg-primary').trim() || '#000';
      Object.assign(layout.style, { position: 'fixed', inset: '0', zIndex: '9999', background: bg, display: 'flex', flexDirection: 'column', padding: '0', margin: '0', overflow: 'hidden' });
      box.style.flex = '1 1 auto';
      doc().body.classList.add('td-fullscreen-active');
      if (col) col.style.display = 'none';
      isFullscreen = true;
    } else {
      const s = fsSaved || { layout: '', box: '', panel: '' };
      layout.setAttribute('style', s.layout);
      box.setAttribute('style', s.box);
      doc().body.classList.remove('td-fullscreen-active');
      if (col) col.style.display = s.panel || 'flex';
      isFullscreen = false;
    }
    const raf = globalThis.requestAnimationFrame || ((f) => setTimeout(f, 16));
    raf(() => raf(() => {
      if (TD.chart) TD.chart.resize();
      draw().redraw();
    }));
  }

  // ------------------------------------------------------ static wiring

  function wireStatic() {
    if (!doc() || wired) return;
    const back = byId('td-back-btn');
    if (!back) return;
    wired = true;
    back.addEventListener('click', () => close());
    const on = (id, fn) => { const b = byId(id); if (b) b.addEventListener('click', fn); };
    on('td-compare-btc-btn', () => compare.toggle());
    on('td-fullscreen-btn', () => toggleFullscreen());
    on('td-multichart-btn', (e) => { e.stopPropagation(); grid.onButton(); });
    on('td-indicators-btn', (e) => { e.stopPropagation(); tools.toggleIndicatorMenu(e.currentTarget); });
    on('td-screenshot-btn', () => tools.takeScreenshot());
    // While the exchange limits requests the loading chart says why it waits.
    ApiManager.onLimitChange((limited) => {
      const text = doc().querySelector('#td-loading-overlay .td-loading-text');
      if (text) text.textContent = limited ? LIMITED_TEXT : LOADING_TEXT;
    });
    panel.show(true);
  }

  const d = doc();
  if (d) {
    if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', wireStatic);
    else wireStatic();
  }

  // The back-end's live candles reach the chart on screen.
  liveFeed.subscribe((candle) => data.updateRealtime(candle));

  // The trade view's own indicator set: empty, its chart takes the engine's
  // indicators (ChartIndicators) from its menu.
  return { td: Object.freeze(TD), memory, indicators: Object.freeze({}) };
}
