// Trade view: the large chart of a journal trade or of a live screener
// symbol: which subject it shows, the opening and closing, the life cycle of
// its chart and the full screen. Every other concern is a part built by the
// trade-view scripts loaded before this one (market data, metrics, timeframe
// bar, marks, funding line, BTC comparison, chart tools, grid, right panel,
// cards, comment); `TradeDetail` hands each of its members to its part.
// Defines: PL_Memory, TradeDetail.
// Uses: ApiManager, Areas, BotDensities, BotFeed, ChartEngine, DiaryDraw, DiaryStorage, Dom, LocalStore, Navigation, PositionCalc, TradeDetailParts.
(function (root) {
  'use strict';

  const doc = root.document;
  const factories = root.Areas.get('TradeDetailParts') || {};
  const { LocalStore, Areas, Dom } = root;
  const { el } = Dom;

  const BUILD_DELAY_MS = 60;
  const LOADING_TEXT = 'Сканирование рынка...';
  const LIMITED_TEXT = 'Биржа ограничила запросы, ждём...';

  const byId = (id) => (doc ? doc.getElementById(id) : null);
  const candleRules = factories.candleRules;

  function show(id, on) {
    const e = byId(id);
    if (e) e.classList.toggle('section-hidden', !on);
  }

  function memory() {
    if (!root.PL_Memory) root.PL_Memory = { diaryTradeId: null, botSymbol: null };
    return root.PL_Memory;
  }

  const redrawDrawings = () => Areas.call('DiaryDraw.redraw');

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

  const TD = {};
  const view = {
    td: TD,
    gen: () => gen,
    parts: {},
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
    },
  };
  const make = (name) => factories[name].create(view);
  const data = make('marketData');
  const metrics = make('metrics');
  const tfBar = make('tfBar');
  const marks = make('overlays');
  const fundingLine = make('fundingLine');
  const compare = make('btcCompare');
  const tools = make('chartTools');
  const grid = make('grid');
  const panel = make('sidePanel');
  const cards = make('cards');
  const comment = make('comment');
  Object.assign(view.parts, { data, metrics, tfBar, marks, fundingLine, btcCompare: compare, tools, grid, panel, cards, comment });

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
    _candlesData: read(() => (grid.isOn() ? grid.activeCandles() : data.candles())),
    _oldestTime: read(() => data.oldestTime()),
    _isLoadingHistory: read(() => data.loadingHistory()),
    _historyExhausted: read(() => data.exhausted()),
    currentFundingRate: read(() => metrics.fundingRate()),
    nextFundingTime: read(() => metrics.nextFundingTime()),
    currentFills: read(() => marks.fills()),
    currentFunding: read(() => marks.funding()),
    _upcomingFundingData: read(() => fundingLine.upcoming()),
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
  });

  Object.assign(TD, {
    open, openLiveSymbol, close, toggleFullscreen,
    toggleRightPanel: (mode) => panel.toggle(mode),
    sendToTarvel: (exchange, type, symbol) => cards.sendToTarvel(exchange, type, symbol),
    _renderTdAssetList: () => panel.renderAssetList(),
    refreshTrade,
    _initColorMarker: () => panel.initColorMarker(),
    refreshAssetColor: (symbol) => panel.refreshAssetColor(symbol),
    _fetchCandles: (...a) => data.fetchCandles(...a),
    setTf: (tf) => data.setTf(tf),
    _loadOlderHistory: () => data.loadOlderHistory(),
    _focusOnTrade: (c, t) => data.focusOnTrade(c, t),
    updateRealtime: (d) => data.updateRealtime(d),
    resume: () => { data.catchUp(); grid.catchUp(); },
    _renderInfo: () => metrics.renderInfo(),
    _calculateIndicators: () => metrics.calculateIndicators(),
    _calculateBtcCorrelation: (s, tf) => metrics.calculateBtcCorrelation(s, tf),
    _prepareFills: () => marks.prepare(),
    _prepareFunding: () => marks.prepare(),
    _drawFills: (ctx, rect) => marks.drawFills(ctx, rect),
    _drawFunding: (ctx, rect) => marks.drawFunding(ctx, rect),
    _updateFundingLine: (price) => fundingLine.update(price),
    _initZoomButtons: () => tools.initZoomButtons(),
    _startSessionTimer: () => tools.startSessionTimer(),
    _initProUI: () => tools.initProUI(),
    toggleIndicator: (id) => tools.toggleIndicator(id),
    takeScreenshot: () => tools.takeScreenshot(),
    copyScreenshot: () => tools.copyScreenshot(),
    saveScreenshot: () => tools.saveScreenshot(),
    toggleCompareBtc: () => compare.toggle(),
    _initMultiChart: (tfs) => grid.init(tfs),
    _setActiveMultiTf: (tf) => grid.setActive(tf),
    _swapMultiCharts: (a, b) => grid.swap(a, b),
  });

  // ------------------------------------------------------------ opening

  function screenerExchange() {
    return Areas.call('BotFeed._getExchange') || candleRules.normExchange(LocalStore.get('screener_exchange') || 'binance');
  }

  function open(tradeId) {
    const trade = Areas.call('DiaryStorage.getById', tradeId);
    if (!trade) { memory().diaryTradeId = null; return; }
    leaveSubject();
    const g = ++gen;
    memory().diaryTradeId = trade.id;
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
    memory().botSymbol = symbol;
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
    Areas.get('Navigation').go(section, title);
  }

  // ------------------------------------------------------------ closing

  function close(forceSection) {
    if (isBotSignal) memory().botSymbol = null; else memory().diaryTradeId = null;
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
    const bot = Areas.get('BotFeed');
    if (!bot || !bot.charts) return;
    for (const sym of Object.keys(bot.charts)) {
      const entry = bot.charts[sym];
      const mini = entry && entry.chart;
      if (!mini || mini.isDestroyed) continue;
      try { mini.resize(); } catch (e) { /* a mini chart's fault stays its own */ }
      Areas.call('DiaryDraw.attachMiniDrawings', sym, mini);
    }
  }

  // --------------------------------------------------------- the chart

  async function buildChart(g) {
    Areas.call('BotFeed.pauseBackgroundLoading');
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

    const ChartEngine = Areas.get('ChartEngine');
    if (typeof ChartEngine !== 'function') {
      console.error('[TradeDetail] ChartEngine не загружен');
      return;
    }
    const engine = new ChartEngine(main, top);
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
      showNote(candleRules.candleNote(candles, stats), candleRules.partialNote(candles, stats), !!stats.error);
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
    const draw = Areas.get('DiaryDraw');
    if (draw && typeof draw.init === 'function') {
      try { draw.init(TD); } catch (e) { console.warn('[TradeDetail] drawing tools:', e); }
      if (typeof draw.loadChartDrawings === 'function') {
        draw.loadChartDrawings().then(() => { if (g === gen) lastDrawingsCount = (draw.drawings || []).length; });
      }
      startDrawingsAutosave();
    }

    observeBox(box, engine);
    engine.onDrawOverlay = (ctx, rect) => marks.paintOverlay(ctx, rect);
    // The menu's ticks follow an indicator removed on the chart itself.
    engine.onIndicatorRemoved = (id) => tools.indicatorRemoved(id);

    const pc = Areas.get('PositionCalc');
    if (pc && typeof pc.attach === 'function') {
      try {
        pc.attach(engine);
        if (typeof pc.setEnabled === 'function') pc.setEnabled(true);
        const bar = doc.querySelector('#trade-detail-section .td-toolbar');
        if (typeof pc.buildToolbar === 'function') pc.buildToolbar(bar);
      } catch (e) { console.warn('[TradeDetail] position calculator:', e); }
    }
    Areas.call('BotDensities.startMainLoop', trade.pair, engine);
  }

  function observeBox(box, engine) {
    if (boxObserver) boxObserver.disconnect();
    boxObserver = null;
    if (typeof root.ResizeObserver !== 'function') return;
    boxObserver = new root.ResizeObserver(() => {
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
      el('div', { className: 'td-loading-text', text: Areas.call('ApiManager.isLimited') ? LIMITED_TEXT : LOADING_TEXT }),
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
    factories.catchUpStall.render(byId('trade-tv-chart'), stall);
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
      const draw = Areas.get('DiaryDraw');
      if (!draw || !Array.isArray(draw.drawings)) return;
      const n = draw.drawings.length;
      if (n !== lastDrawingsCount) {
        lastDrawingsCount = n;
        Areas.call('DiaryDraw._saveDrawings');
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
    Areas.call('PositionCalc.detach');
    Areas.call('PositionCalc.removeToolbar');
    const loading = byId('td-loading-overlay');
    if (loading) loading.remove();
    showNote(null);

    if (grid.isOn()) grid.destroy();

    Areas.call('BotDensities.stopMainLoop');

    marks.clear();
    fundingLine.clear();
    compare.clear();
    if (chart) {
      try { chart.destroy(); } catch (e) { console.warn('[TradeDetail] destroy:', e); }
    }
    chart = null;
    drawingLayer = null;
    Areas.call('DiaryDraw.detach'); // the drawing tools let go of the closed chart
    data.clear();
  }

  // --------------------------------------------------- a journal sync

  // A synchronisation has rebuilt the journal: the trade on screen is read
  // again (a position closed meanwhile carries another id) and its header,
  // figures, comment and fills are drawn again.
  function refreshTrade() {
    const was = currentTrade;
    if (isBotSignal || !was || (!chart && !grid.isOn())) return;
    const all = Areas.call('DiaryStorage.getAll') || [];
    const fresh = Areas.call('DiaryStorage.getById', was.id)
      || all.find((t) => t.exchange === was.exchange && t.pair === was.pair && Number(t.entryTime) === Number(was.entryTime));
    if (!fresh) return;
    comment.follow(was.id, fresh.id);
    comment.flush();
    currentTrade = fresh;
    memory().diaryTradeId = fresh.id;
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
      const bg = getComputedStyle(doc.documentElement).getPropertyValue('--bg-primary').trim() || '#000';
      Object.assign(layout.style, { position: 'fixed', inset: '0', zIndex: '9999', background: bg, display: 'flex', flexDirection: 'column', padding: '0', margin: '0', overflow: 'hidden' });
      box.style.flex = '1 1 auto';
      doc.body.classList.add('td-fullscreen-active');
      if (col) col.style.display = 'none';
      isFullscreen = true;
    } else {
      const s = fsSaved || { layout: '', box: '', panel: '' };
      layout.setAttribute('style', s.layout);
      box.setAttribute('style', s.box);
      doc.body.classList.remove('td-fullscreen-active');
      if (col) col.style.display = s.panel || 'flex';
      isFullscreen = false;
    }
    const raf = root.requestAnimationFrame || ((f) => setTimeout(f, 16));
    raf(() => raf(() => {
      if (TD.chart) TD.chart.resize();
      redrawDrawings();
    }));
  }

  // ------------------------------------------------------ static wiring

  function wireStatic() {
    if (!doc || wired) return;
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
    const api = Areas.get('ApiManager');
    if (api && typeof api.onLimitChange === 'function') {
      api.onLimitChange((limited) => {
        const text = doc.querySelector('#td-loading-overlay .td-loading-text');
        if (text) text.textContent = limited ? LIMITED_TEXT : LOADING_TEXT;
      });
    }
    panel.show(true);
  }

  if (doc) {
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', wireStatic);
    else wireStatic();
  }

  root.TradeDetail = TD;
  if (typeof module !== 'undefined' && module.exports) module.exports = TD;
})(typeof window !== 'undefined' ? window : globalThis);