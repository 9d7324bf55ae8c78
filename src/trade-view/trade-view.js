// Trade view: the large chart of a journal trade or of a live screener
// symbol, with its header, right panel (metrics, comment, terminal button,
// symbol list, fills) and the life cycle of its chart. The market data, the
// overlays and the multi-chart grid are parts built by the trade-detail-*.js
// helpers loaded before this script; `TradeDetail` keeps the subject and the
// chart's life cycle and hands every other member to its part.
// Defines: PL_Memory, TradeDetail.
// Uses: ApiManager, Areas, BotDensities, BotFeed, Bridge, ChartEngine, DiaryDraw, DiaryStorage, Dom, LocalStore, Navigation, PositionCalc, TradeDetailParts, UI.
(function (root) {
  'use strict';

  const doc = root.document;
  const factories = root.Areas.get('TradeDetailParts') || {};
  const { Bridge, LocalStore, Areas, Dom } = root;
  const { el } = Dom;

  const BUILD_DELAY_MS = 60;
  const LOADING_TEXT = 'Сканирование рынка...';
  const LIMITED_TEXT = 'Биржа ограничила запросы, ждём...';
  const NOTE_DELAY_MS = 800;
  const NOTE_MAX = 500;
  const PANEL_MIN = 250, PANEL_MAX = 600, PANEL_DEFAULT = 320;

  const byId = (id) => (doc ? doc.getElementById(id) : null);
  const isLongSide = (side) => /long|buy/i.test(String(side || ''));

  function memory() {
    if (!root.PL_Memory) root.PL_Memory = { diaryTradeId: null, botSymbol: null };
    return root.PL_Memory;
  }

  function panelWidth() {
    const n = Number(LocalStore.get('td_info_width'));
    return Number.isFinite(n) && n > 0 ? Math.min(PANEL_MAX, Math.max(PANEL_MIN, n)) : PANEL_DEFAULT;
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
  let noteDraft = null;
  let noteTimer = null;
  let boxObserver = null;
  let autosaveTimer = null;
  let lastDrawingsCount = 0;
  let panelMode = 'info';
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
      showPanel: (on) => showPanel(on),
      showLoading: () => { const box = byId('trade-tv-chart'); if (box) showLoading(box); },
      hideLoading: () => hideLoading(),
      showNote: (text, partial) => showNote(text, partial),
    },
  };
  const data = factories.marketData.create(view);
  const marks = factories.overlays.create(view);
  const grid = factories.grid.create(view);
  Object.assign(view.parts, { data, marks, grid });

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
    currentFundingRate: read(() => data.fundingRate()),
    nextFundingTime: read(() => data.nextFundingTime()),
    currentFills: read(() => marks.fills()),
    currentFunding: read(() => marks.funding()),
    _upcomingFundingData: read(() => marks.upcoming()),
    isCompareBtc: read(() => marks.compareOn()),
    btcCandles: read(() => marks.btcCandles()),
    // The drawing tools move the comparison line by dragging it.
    btcPriceOffset: { get: () => marks.btcOffset(), set: (v) => marks.setBtcOffset(v), enumerable: true },
    activeIndicators: read(() => marks.activeIndicators()),
    isMultiChart: read(() => grid.isOn()),
    multiTfs: read(() => grid.tfs()),
    multiCharts: read(() => grid.charts()),
    multiCandleCache: read(() => grid.candleCache()),
    multiChartDivs: read(() => grid.divs()),
    multiChartCanvases: read(() => grid.canvases()),
    activeMultiTf: read(() => grid.activeTf()),
  });

  Object.assign(TD, {
    open, openLiveSymbol, close, toggleFullscreen, toggleRightPanel, sendToTarvel,
    _renderTdAssetList: renderTdAssetList,
    refreshTrade,
    _initColorMarker: initColorMarker,
    refreshAssetColor,
    _fetchCandles: (...a) => data.fetchCandles(...a),
    setTf: (tf) => data.setTf(tf),
    _loadOlderHistory: () => data.loadOlderHistory(),
    _focusOnTrade: (c, t) => data.focusOnTrade(c, t),
    updateRealtime: (d) => data.updateRealtime(d),
    resume: () => { data.catchUp(); grid.catchUp(); },
    _renderInfo: () => data.renderInfo(),
    _calculateIndicators: () => data.calculateIndicators(),
    _calculateBtcCorrelation: (s, tf) => data.calculateBtcCorrelation(s, tf),
    _prepareFills: () => marks.prepare(),
    _prepareFunding: () => marks.prepare(),
    _drawFills: (ctx, rect) => marks.drawFills(ctx, rect),
    _drawFunding: (ctx, rect) => marks.drawFunding(ctx, rect),
    _updateFundingLine: (price) => marks.updateFundingLine(price),
    _initZoomButtons: () => marks.initZoomButtons(),
    _startSessionTimer: () => marks.startSessionTimer(),
    _initProUI: () => marks.initProUI(),
    toggleIndicator: (id) => marks.toggleIndicator(id),
    takeScreenshot: () => marks.takeScreenshot(),
    copyScreenshot: () => marks.copyScreenshot(),
    saveScreenshot: () => marks.saveScreenshot(),
    toggleCompareBtc: () => marks.toggleCompareBtc(),
    _initMultiChart: (tfs) => grid.init(tfs),
    _setActiveMultiTf: (tf) => grid.setActive(tf),
    _swapMultiCharts: (a, b) => grid.swap(a, b),
  });

  // ------------------------------------------------------------ opening

  function screenerExchange() {
    return Areas.call('BotFeed._getExchange') || data.rules.normExchange(LocalStore.get('screener_exchange') || 'binance');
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

    renderHeader();
    data.renderInfo();
    renderComment();
    renderFills();
    renderAssetCard();

    switchTo('tradeDetail');
    toggleRightPanel('info');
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

    setHeader(symbol, 'REAL-TIME', 'long', 'Скринер', 'open');
    for (const id of ['td-header-pnl', 'td-header-roi']) {
      setText(id, '—');
      const e = byId(id);
      if (e) e.className = '';
    }
    show('td-header-funding', false);
    show('td-card-asset', false);
    show('td-card-fills', false);
    renderComment();

    switchTo('tradeDetail');
    toggleRightPanel(panelMode);
    const box = byId('trade-tv-chart');
    if (box) {
      box.textContent = '';
      box.appendChild(el('div', { className: 'td-chart-message', text: '⚠️ Загрузка графика...' }));
    }
    setupTarvel(currentTrade.exchange, symbol);
    setupPairCopy(symbol);
    data.renderInfo();
    scheduleBuild(g);
  }

  // Ends whatever the view showed before another subject or a close: the
  // pending build, the comment being typed, the chart.
  function leaveSubject() {
    if (buildTimer) clearTimeout(buildTimer);
    buildTimer = null;
    flushNote();
    if (chart || grid.isOn() || builtOnce) cleanupChart();
  }

  function scheduleBuild(g) {
    buildTimer = setTimeout(() => {
      buildTimer = null;
      if (g === gen) buildChart(g);
    }, BUILD_DELAY_MS);
  }

  function switchTo(section) {
    Areas.get('Navigation').go(section);
  }

  // ------------------------------------------------------------ closing

  function close(forceSection) {
    if (isBotSignal) memory().botSymbol = null; else memory().diaryTradeId = null;
    if (buildTimer) clearTimeout(buildTimer);
    buildTimer = null;
    flushNote();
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
    showPanel(true);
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
    marks.applyIndicators(engine);
    // Another timeframe picked meanwhile: its own load shows its candles.
    if (data.tf() === tf) {
      data.show(engine, candles);
      showNote(data.rules.candleNote(candles, stats), data.rules.partialNote(candles, stats));
      data.focusOnTrade(engine, trade);
      marks.prepare();
      hideLoading();
    }

    marks.initZoomButtons();
    data.calculateIndicators();
    marks.startSessionTimer();
    marks.initProUI();
    bindSplitter();
    initColorMarker();
    initPanelTabs();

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
    engine.onIndicatorRemoved = (id) => marks.indicatorRemoved(id);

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
    box.appendChild(el('div', { id: 'td-loading-overlay', className: 'td-loading-overlay' }, [
      el('div', { className: 'td-loading-beam' }),
      el('div', { className: 'td-loading-text', text: Areas.call('ApiManager.isLimited') ? LIMITED_TEXT : LOADING_TEXT }),
    ]));
  }

  // A word over the plot when it has no candles to show (none, or a failure),
  // and a line above the candles of a load that failed part-way, with a
  // retry of the load.
  function showNote(text, partial) {
    const box = byId('trade-tv-chart');
    if (!box) return;
    for (const old of box.querySelectorAll('.td-chart-note, .td-chart-banner')) old.remove();
    if (text) box.appendChild(el('div', { className: 'td-chart-message td-chart-note', text }));
    if (partial) {
      box.appendChild(el('div', { className: 'td-chart-banner' }, [
        el('span', { className: 'td-chart-banner-text', text: partial }),
        el('button', { type: 'button', className: 'td-chart-retry', text: 'Повторить', on: { click: () => data.setTf(data.tf()) } }),
      ]));
    }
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
    showPanel(true);
    marks.stopSessionTimer();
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
    if (chart) {
      try { chart.destroy(); } catch (e) { console.warn('[TradeDetail] destroy:', e); }
    }
    chart = null;
    drawingLayer = null;
    Areas.call('DiaryDraw.detach'); // the drawing tools let go of the closed chart
    data.clear();
  }

  // ---------------------------------------------------------- header

  function setText(id, text) {
    const e = byId(id);
    if (e) e.textContent = text;
  }

  function show(id, on) {
    const e = byId(id);
    if (e) e.classList.toggle('section-hidden', !on);
  }

  function setHeader(pair, side, sideCls, status, statusCls) {
    const p = byId('td-header-pair');
    if (p) {
      p.textContent = pair;
      p.classList.remove('td-copyable');
      p.title = '';
      p.style.color = '';
    }
    const s = byId('td-header-side');
    if (s) { s.textContent = side; s.className = 'td-badge ' + sideCls; }
    const st = byId('td-header-status');
    if (st) { st.textContent = status; st.className = 'td-badge ' + statusCls; }
  }

  function renderHeader() {
    const t = currentTrade;
    const long = isLongSide(t.side);
    const closed = Number(t.exitTime) > 0;
    setHeader(t.pair || '—', long ? 'LONG' : 'SHORT', long ? 'long' : 'short', closed ? 'Закрыта' : 'Открыта', closed ? 'closed' : 'open');
    // Written as the journal writes it, and hidden in privacy mode as there;
    // an open position has no result yet.
    const pnl = closed ? data.rules.amount(data.rules.netPnl(t), 2, '$') : { text: '—', tone: '' };
    const pnlEl = byId('td-header-pnl');
    if (pnlEl) {
      pnlEl.textContent = pnl.text;
      pnlEl.className = ('sensitive-data ' + pnl.tone).trim();
    }
    const roiEl = byId('td-header-roi');
    if (roiEl) {
      roiEl.textContent = closed ? data.rules.amount(data.rules.roi(t), 2, '%').text : '—';
      roiEl.className = 'sensitive-data';
    }
  }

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
    if (noteDraft && noteDraft.id === was.id) noteDraft.id = fresh.id;
    flushNote();
    currentTrade = fresh;
    memory().diaryTradeId = fresh.id;
    renderHeader();
    data.renderInfo();
    data.calculateIndicators();
    renderComment();
    renderFills();
    renderAssetCard();
    marks.prepare();
    if (chart && !chart.isDestroyed) chart.requestPaint();
  }

  function renderAssetCard() {
    const t = currentTrade;
    setText('td-asset-pair', t.pair || '—');
    setText('td-asset-side', isLongSide(t.side) ? 'LONG' : 'SHORT');
  }

  function setupPairCopy(symbol) {
    const old = byId('td-header-pair');
    if (!old) return;
    // A fresh node drops the previous subject's handler.
    const p = old.cloneNode(true);
    old.replaceWith(p);
    p.classList.add('td-copyable');
    p.title = 'Нажмите, чтобы скопировать тикер';
    p.addEventListener('click', async () => {
      try {
        await root.navigator.clipboard.writeText(symbol);
        p.textContent = '✅ Скопировано!';
        p.style.color = 'var(--accent)';
        setTimeout(() => {
          if (currentTrade && currentTrade.pair === symbol) { p.textContent = symbol; p.style.color = ''; }
        }, 1000);
      } catch (e) {
        console.error('Ошибка копирования:', e);
      }
    });
  }

  // ---------------------------------------------------------- comment

  function renderComment() {
    const area = byId('td-comment');
    if (!area) return;
    const fresh = area.cloneNode(false);
    area.replaceWith(fresh);
    fresh.maxLength = NOTE_MAX;
    fresh.placeholder = 'Заметки по монете...';
    if (isBotSignal) {
      // A live symbol has no journal record to hold a note.
      fresh.value = '';
      fresh.disabled = true;
      noteCounter(0);
      return;
    }
    fresh.disabled = false;
    const trade = currentTrade;
    fresh.value = String(Areas.call('DiaryStorage.commentOf', trade) || '').slice(0, NOTE_MAX);
    noteCounter(fresh.value.length);
    const id = trade.id;
    fresh.addEventListener('input', () => {
      noteCounter(fresh.value.length);
      noteDraft = { id, text: fresh.value };
      if (noteTimer) clearTimeout(noteTimer);
      noteTimer = setTimeout(() => { noteTimer = null; flushNote(); }, NOTE_DELAY_MS);
    });
  }

  function noteCounter(n) {
    const c = byId('td-comment-count');
    if (!c) return;
    c.textContent = n + ' / ' + NOTE_MAX;
    c.classList.toggle('neg', n > 450);
  }

  // Saves a typed comment to the trade it was typed for.
  function flushNote() {
    if (noteTimer) clearTimeout(noteTimer);
    noteTimer = null;
    const draft = noteDraft;
    noteDraft = null;
    if (!draft) return;
    Areas.call('DiaryStorage.saveTradeNote', draft.id, draft.text);
    if (currentTrade && currentTrade.id === draft.id) currentTrade.notes = draft.text;
  }

  // ------------------------------------------------------------ fills

  function fillTime(t) {
    let ms = Number(t);
    if (ms && ms < 1e12) ms *= 1000;
    const d = new Date(ms);
    const p = (n) => String(n).padStart(2, '0');
    return p(d.getDate()) + '.' + p(d.getMonth() + 1) + ', ' + p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds());
  }

  function renderFills() {
    const body = byId('td-fills-body');
    if (!body) return;
    body.textContent = '';
    const fills = marks.tradeFills(currentTrade);
    if (!fills.length) {
      body.appendChild(el('tr', null, [el('td', { colspan: 7, className: 'td-empty', text: 'Нет данных по филлам' })]));
      return;
    }
    // Quantity, value and fee tell the trade's size: hidden in privacy mode.
    const SENSITIVE = [3, 4, 6];
    for (const f of fills) {
      const buy = String(f.side || '').toUpperCase() === 'BUY';
      const cells = [
        fillTime(f.time),
        String(f.side || '') + (f.isEntry ? ' (вход)' : ' (выход)'),
        '$' + data.rules.tradePrice(Number(f.price) || 0),
        (Number(f.qty) || 0).toFixed(4),
        '$' + (Number(f.usdValue) || 0).toFixed(2),
        'Лимитка',
        '$' + (Number(f.commission) || 0).toFixed(2),
      ];
      body.appendChild(el('tr', null, cells.map((text, i) => el('td', {
        text, className: i === 1 ? (buy ? 'pos' : 'neg') : SENSITIVE.includes(i) ? 'sensitive-data' : '',
      }))));
    }
  }

  // ---------------------------------------------------------- terminal

  function setupTarvel(exchange, symbol) {
    const card = byId('tarvel-card');
    if (!card) return;
    const ex = String(exchange || '').toLowerCase();
    const ok = ex === 'binance' || ex === 'bybit' || ex === 'bitget';
    card.classList.toggle('section-hidden', !ok);
    const old = byId('tarvel-open-btn');
    if (!old) return;
    const btn = old.cloneNode(true);
    old.replaceWith(btn);
    btn.addEventListener('click', () => sendToTarvel(ex, 'F', symbol));
  }

  function sendToTarvel(exchange, type, symbol) {
    return Bridge.invoke('open_in_tarvel', { exchange, marketType: type, symbol }).catch(() => {
      Areas.call('UI.toast', 'Не удалось открыть Tarvel. Убедитесь, что приложение запущено.', 'error');
    });
  }

  // -------------------------------------------------------- right panel

  function showPanel(on) {
    const col = byId('td-info-col');
    const split = byId('td-vsplitter');
    if (col) {
      col.style.display = on ? '' : 'none';
      col.style.width = panelWidth() + 'px';
    }
    if (split) split.style.display = on ? '' : 'none';
  }

  function initPanelTabs() {
    const col = byId('td-info-col');
    if (!col || byId('td-panel-tabs')) return;
    const tabs = el('div', { id: 'td-panel-tabs', className: 'td-panel-tabs' },
      [['info', '📊 Инфо'], ['list', '📋 Список активов']].map(([mode, label]) => el('button', {
        type: 'button', className: 'td-panel-tab', dataset: { mode }, text: label, on: { click: () => toggleRightPanel(mode) },
      })));
    col.insertBefore(tabs, col.firstChild);
    markTab(panelMode);
  }

  function markTab(mode) {
    for (const b of doc.querySelectorAll('#td-panel-tabs .td-panel-tab')) b.classList.toggle('active', b.dataset.mode === mode);
  }

  function toggleRightPanel(mode) {
    const m = mode === 'list' ? 'list' : 'info';
    panelMode = m;
    showPanel(!grid.isOn());
    const list = byId('td-asset-list');
    const card = byId('tarvel-card');
    show('td-card-metrics', m === 'info');
    show('td-card-comment', m === 'info');
    show('td-asset-list', m === 'list');
    if (card && list) {
      const anchor = m === 'list' ? list : byId('td-card-comment');
      if (anchor && anchor.nextSibling !== card) anchor.after(card);
    }
    if (m === 'list') renderTdAssetList();
    markTab(m);
  }

  // A copy of the screener's market list whose rows open their symbol. The
  // copy carries no ids (the screener's rows keep theirs): the symbol rides
  // in a data attribute.
  function renderTdAssetList() {
    const box = byId('td-asset-list');
    if (!box) return;
    box.textContent = '';
    // Behind this screen the screener holds its live texts back: bring them in first.
    Areas.call('BotFeed._applyLiveTexts');
    const src = byId('bot-market-list');
    if (!src) return;
    const copy = src.cloneNode(true);
    copy.removeAttribute('id');
    copy.className = (copy.className ? copy.className + ' ' : '') + 'td-asset-list-copy';
    for (const node of [copy, ...copy.querySelectorAll('[id]')]) {
      const id = node.getAttribute('id');
      if (!id) continue;
      if (id.startsWith('bot-list-')) node.dataset.symbol = id.slice('bot-list-'.length);
      node.removeAttribute('id');
    }
    copy.addEventListener('click', (e) => {
      const target = e.target;
      if (!target || typeof target.closest !== 'function') return;
      const marker = target.closest('.asset-color-marker');
      const row = target.closest('[data-symbol]');
      if (!row) return;
      const sym = row.dataset.symbol;
      if (marker) {
        e.stopPropagation();
        Areas.call('BotFeed.openAssetColorPicker', sym, marker);
        return;
      }
      openLiveSymbol(sym);
    });
    box.appendChild(copy);
  }

  function bindSplitter() {
    const split = byId('td-vsplitter');
    if (!split || split.dataset.bound) return;
    split.dataset.bound = '1';
    split.addEventListener('mousedown', (e) => {
      e.preventDefault();
      const startX = e.clientX;
      const startW = panelWidth();
      const col = byId('td-info-col');
      split.classList.add('dragging');
      let w = startW;
      const move = (ev) => {
        w = Math.min(PANEL_MAX, Math.max(PANEL_MIN, startW + (startX - ev.clientX)));
        if (col) col.style.width = w + 'px';
      };
      const up = () => {
        doc.removeEventListener('mousemove', move);
        doc.removeEventListener('mouseup', up);
        split.classList.remove('dragging');
        LocalStore.set('td_info_width', Math.round(w));
        if (TD.chart) TD.chart.resize();
        redrawDrawings();
      };
      doc.addEventListener('mousemove', move);
      doc.addEventListener('mouseup', up);
    });
  }

  function initColorMarker() {
    const box = byId('trade-tv-chart');
    if (!box || !currentTrade) return;
    const old = byId('td-color-marker');
    if (old) old.remove();
    const m = el('div', { id: 'td-color-marker', title: 'Назначить цвет' });
    const symbol = currentTrade.pair;
    const colors = LocalStore.getJSON('bot_asset_colors', {});
    const color = colors && typeof colors[symbol] === 'string' ? colors[symbol] : null;
    if (color) {
      m.style.background = color;
      m.style.boxShadow = '0 0 8px ' + color;
      m.classList.add('has-color');
    }
    m.addEventListener('click', (e) => {
      e.stopPropagation();
      Areas.call('BotFeed.openAssetColorPicker', symbol, m);
    });
    box.appendChild(m);
  }

  // A colour chosen in the screener: the marker of the symbol shown and the list copy follow.
  function refreshAssetColor(symbol) {
    if (currentTrade && symbol && data.rules.cleanSymbol(currentTrade.pair) === data.rules.cleanSymbol(symbol) && byId('td-color-marker')) {
      initColorMarker();
    }
    if (panelMode === 'list') renderTdAssetList();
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
    on('td-compare-btc-btn', () => marks.toggleCompareBtc());
    on('td-fullscreen-btn', () => toggleFullscreen());
    on('td-multichart-btn', (e) => { e.stopPropagation(); grid.onButton(); });
    on('td-indicators-btn', (e) => { e.stopPropagation(); marks.toggleIndicatorMenu(e.currentTarget); });
    on('td-screenshot-btn', () => marks.takeScreenshot());
    // While the exchange limits requests the loading chart says why it waits.
    const api = Areas.get('ApiManager');
    if (api && typeof api.onLimitChange === 'function') {
      api.onLimitChange((limited) => {
        const text = doc.querySelector('#td-loading-overlay .td-loading-text');
        if (text) text.textContent = limited ? LIMITED_TEXT : LOADING_TEXT;
      });
    }
    showPanel(true);
  }

  if (doc) {
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', wireStatic);
    else wireStatic();
  }

  root.TradeDetail = TD;
  if (typeof module !== 'undefined' && module.exports) module.exports = TD;
})(typeof window !== 'undefined' ? window : globalThis);
