// Trade view: the large chart of a journal trade or of a live screener
// symbol, with its header, right panel (metrics, comment, terminal button,
// symbol list, fills) and the life cycle of its chart. Market data, overlays
// and the multi-chart grid are in the trade-detail-*.js helpers loaded
// before this script.
(function (root) {
  'use strict';

  const TD = root.TradeDetail || {};
  const doc = root.document;

  const BUILD_DELAY_MS = 60;
  const NOTE_DELAY_MS = 800;
  const NOTE_MAX = 500;
  const PANEL_MIN = 250, PANEL_MAX = 600, PANEL_DEFAULT = 320;

  const el = (id) => (doc ? doc.getElementById(id) : null);
  const isLongSide = (side) => /long|buy/i.test(String(side || ''));

  function invoke(cmd, args) {
    const b = root.PellomarShell;
    if (!b || typeof b.invoke !== 'function') return Promise.reject('Оболочка приложения недоступна');
    try { return Promise.resolve(b.invoke(cmd, args || {})); } catch (e) { return Promise.reject(e); }
  }

  function memory() {
    if (!root.PL_Memory) root.PL_Memory = { diaryTradeId: null, botSymbol: null };
    return root.PL_Memory;
  }

  function toast(text, kind) {
    if (root.UI && typeof root.UI.toast === 'function') root.UI.toast(text, kind);
  }

  // Asks a chart for a frame after a change of what the overlay hook paints.
  function paint(chart) {
    if (chart && !chart.isDestroyed && typeof chart.requestPaint === 'function') chart.requestPaint();
  }

  function screenerExchange() {
    const bot = root.BotFeed;
    if (bot && typeof bot._getExchange === 'function') {
      try { return bot._getExchange(); } catch (e) { /* below */ }
    }
    let v = null;
    try { v = root.localStorage.getItem('screener_exchange'); } catch (e) { v = null; }
    return TD.data.normExchange(v || 'binance');
  }

  function panelWidth() {
    const n = Number(root.localStorage.getItem('td_info_width'));
    return Number.isFinite(n) && n > 0 ? Math.min(PANEL_MAX, Math.max(PANEL_MIN, n)) : PANEL_DEFAULT;
  }

  Object.assign(TD, {
    currentTrade: null,
    isBotSignal: false,
    returnTo: 'dayTrades',
    chart: null,
    currentTf: '1h',
    isMultiChart: false,
    isFullscreen: false,
    isCompareBtc: false,
    btcCandles: [],
    btcPriceOffset: 0,
    currentFills: [],
    currentFunding: [],
    _candlesData: [],
    multiCharts: {},
    drawingLayer: null,
    currentFundingRate: 0,
    nextFundingTime: 0,
    _upcomingFundingData: null,
    _oldestTime: null,
    _isLoadingHistory: false,
    _historyExhausted: false,
    _lastDrawingsCount: 0,
    // Raised by every open and close: a delayed build or a load that belongs
    // to an earlier generation stops.
    _gen: 0,
    _buildTimer: null,
    _noteDraft: null,
    _noteTimer: null,
  });

  // ------------------------------------------------------------ opening

  TD.open = function (tradeId) {
    const ds = root.DiaryStorage;
    const trade = ds && typeof ds.getById === 'function' ? ds.getById(tradeId) : null;
    if (!trade) { memory().diaryTradeId = null; return; }
    this._leaveSubject();
    const gen = ++this._gen;
    memory().diaryTradeId = trade.id;
    this.returnTo = 'dayTrades';
    this.isBotSignal = false;
    this.currentTrade = trade;

    this._show('tarvel-card', false);
    this._show('td-header-funding', false);
    this._show('td-card-asset', true);
    this._show('td-card-fills', true);

    this._renderHeader();
    this._renderInfo();
    this._renderComment();
    this._renderFills();
    this._renderAssetCard();

    this._switchTo('tradeDetail');
    this.toggleRightPanel('info');
    this._scheduleBuild(gen);
  };

  TD.openLiveSymbol = function (symbol) {
    if (!symbol) return;
    this._leaveSubject();
    const gen = ++this._gen;
    memory().botSymbol = symbol;
    this.returnTo = 'bot';
    this.isBotSignal = true;
    this.currentTrade = {
      id: 'live_' + symbol, pair: symbol, entryTime: Date.now(), exitTime: 0, side: 'LONG', exchange: screenerExchange(),
    };

    this._setHeader(symbol, 'REAL-TIME', 'long', 'Скринер', 'open');
    this._setText('td-header-pnl', '—');
    this._setText('td-header-roi', '—');
    this._show('td-header-funding', false);
    this._show('td-card-asset', false);
    this._show('td-card-fills', false);
    this._renderComment();

    this._switchTo('tradeDetail');
    this.toggleRightPanel(this._panelMode || 'info');
    const box = el('trade-tv-chart');
    if (box) {
      box.textContent = '';
      const msg = doc.createElement('div');
      msg.className = 'td-chart-message';
      msg.textContent = '⚠️ Загрузка графика...';
      box.appendChild(msg);
    }
    this._setupTarvel(this.currentTrade.exchange, symbol);
    this._setupPairCopy(symbol);
    this._renderInfo();
    this._scheduleBuild(gen);
  };

  // Ends whatever the view showed before another subject or a close: the
  // pending build, the comment being typed, the chart.
  TD._leaveSubject = function () {
    if (this._buildTimer) clearTimeout(this._buildTimer);
    this._buildTimer = null;
    this._flushNote();
    if (this.chart || this.isMultiChart || this._builtOnce) this.cleanupChart();
  };

  TD._scheduleBuild = function (gen) {
    this._buildTimer = setTimeout(() => {
      this._buildTimer = null;
      if (gen === this._gen) this._buildChart(gen);
    }, BUILD_DELAY_MS);
  };

  TD._switchTo = function (section) {
    if (typeof root.switchSection === 'function') root.switchSection(section);
  };

  // ------------------------------------------------------------ closing

  TD.close = function (forceSection) {
    const wasBot = this.isBotSignal;
    if (wasBot) memory().botSymbol = null; else memory().diaryTradeId = null;
    if (this._buildTimer) clearTimeout(this._buildTimer);
    this._buildTimer = null;
    this._flushNote();
    this._gen++;
    try {
      this.cleanupChart();
    } catch (e) {
      console.error('Ошибка при очистке графика:', e);
    }
    const target = forceSection || this.returnTo;
    this._switchTo(target);
    if (target === 'bot') {
      setTimeout(() => {
        const bot = root.BotFeed;
        if (!bot || !bot.charts) return;
        for (const sym of Object.keys(bot.charts)) {
          const entry = bot.charts[sym];
          const chart = entry && entry.chart;
          if (!chart || chart.isDestroyed) continue;
          try { chart.resize(); } catch (e) { /* a mini chart's fault stays its own */ }
          const draw = root.DiaryDraw;
          if (draw && typeof draw._attachMiniDrawings === 'function') {
            try { draw._attachMiniDrawings(sym, chart); } catch (e) { /* as above */ }
          }
        }
      }, 50);
    }
  };

  // --------------------------------------------------------- the chart

  TD._buildChart = async function (gen) {
    const bot = root.BotFeed;
    if (bot && typeof bot.pauseBackgroundLoading === 'function') {
      try { bot.pauseBackgroundLoading(); } catch (e) { /* the screener goes on */ }
    }
    const box = el('trade-tv-chart');
    if (!box) return;
    this._showPanel(true);
    box.textContent = '';
    const main = doc.createElement('canvas');
    main.id = 'chart-main-canvas';
    const top = doc.createElement('canvas');
    top.id = 'chart-top-canvas';
    for (const c of [main, top]) c.className = 'td-chart-canvas';
    box.appendChild(main);
    box.appendChild(top);
    this._showLoading(box);
    this._builtOnce = true;

    if (typeof root.ChartEngine !== 'function') {
      console.error('[TradeDetail] ChartEngine не загружен');
      return;
    }
    const chart = new root.ChartEngine(main, top);
    this.chart = chart;
    this.currentTf = '1h';
    this._isLoadingHistory = false;
    this._historyExhausted = false;
    this._oldestTime = null;
    this._renderTfToolbar();
    if (this.isBotSignal) {
      chart.clampViewport = true;
      chart.onScrollLeftEdge = () => this._loadOlderHistory();
    }
    chart.resize();

    const trade = this.currentTrade;
    const candles = await this._fetchCandles(trade.pair, this.currentTf, trade.entryTime, trade.exitTime);
    if (this.chart !== chart || chart.isDestroyed || gen !== this._gen) {
      console.warn('[TradeDetail] Загрузка устарела: график уже сменился');
      return;
    }
    this._candlesData = candles;
    chart.setData(candles);
    this._oldestTime = candles.length ? candles[0].time * 1000 : null;
    // The menu's choice carries over: each new chart shows the indicators ticked.
    for (const id of Object.keys(this.activeIndicators || {})) {
      try { chart.addIndicator(id); } catch (e) { console.warn('[TradeDetail] indicator', id, e); }
    }
    this._focusOnTrade(chart, trade);
    this._prepareFills();
    this._prepareFunding();
    this._hideLoading();

    this._initZoomButtons();
    this._calculateIndicators();
    this._startSessionTimer();
    this._initProUI();
    this._bindSplitter();
    this._initColorMarker();
    this._initPanelTabs();

    this.drawingLayer = top;
    const draw = root.DiaryDraw;
    if (draw && typeof draw.init === 'function') {
      try { draw.init(this); } catch (e) { console.warn('[TradeDetail] drawing tools:', e); }
      if (typeof draw.loadChartDrawings === 'function') {
        draw.loadChartDrawings().then(() => { if (gen === this._gen) this._lastDrawingsCount = (draw.drawings || []).length; });
      }
      this._startDrawingsAutosave();
    }

    this._observeBox(box, chart);
    chart.onDrawOverlay = (ctx, rect) => this._paintOverlay(ctx, rect);

    const pc = root.PositionCalc;
    if (pc && typeof pc.attach === 'function') {
      try {
        pc.attach(chart);
        if (typeof pc.setEnabled === 'function') pc.setEnabled(true);
        const bar = doc.querySelector('#trade-detail-section .td-toolbar');
        if (typeof pc.buildToolbar === 'function') pc.buildToolbar(bar);
      } catch (e) { console.warn('[TradeDetail] position calculator:', e); }
    }
    const dens = root.BotDensities;
    if (dens && typeof dens.startMainLoop === 'function') {
      try { dens.startMainLoop(trade.pair, chart); } catch (e) { /* densities are optional */ }
    }
  };

  // One pass of the overlay hook. The drawing tools paint the marks from
  // their own redraw too; the pass token lets each mark list paint once.
  TD._paintOverlay = function (ctx, rect) {
    const pass = (this._overlayPass = {});
    try {
      const draw = root.DiaryDraw;
      if (draw && typeof draw.redraw === 'function' && draw.chart === this.chart) draw.redraw(ctx, rect);
      this._drawFills(ctx, rect);
      this._drawFunding(ctx, rect);
      const pc = root.PositionCalc;
      if (pc && typeof pc.draw === 'function') pc.draw(ctx, rect, this.chart);
    } catch (e) {
      console.error('[TradeDetail] overlay error', e);
    } finally {
      if (this._overlayPass === pass) this._overlayPass = null;
    }
  };

  TD._observeBox = function (box, chart) {
    if (this._boxObserver) this._boxObserver.disconnect();
    this._boxObserver = null;
    if (typeof root.ResizeObserver !== 'function') return;
    this._boxObserver = new root.ResizeObserver(() => {
      if (this.chart === chart && !chart.isDestroyed) chart.resize();
    });
    this._boxObserver.observe(box);
  };

  TD._showLoading = function (box) {
    const old = el('td-loading-overlay');
    if (old) old.remove();
    const o = doc.createElement('div');
    o.id = 'td-loading-overlay';
    o.className = 'td-loading-overlay';
    const beam = doc.createElement('div');
    beam.className = 'td-loading-beam';
    const text = doc.createElement('div');
    text.className = 'td-loading-text';
    text.textContent = 'Сканирование рынка...';
    o.appendChild(beam);
    o.appendChild(text);
    box.appendChild(o);
  };

  TD._hideLoading = function () {
    const o = el('td-loading-overlay');
    if (!o) return;
    o.id = '';
    o.classList.add('td-loading-fade');
    setTimeout(() => o.remove(), 500);
  };

  TD._startDrawingsAutosave = function () {
    this._stopDrawingsAutosave();
    this._autosaveTimer = setInterval(() => {
      const draw = root.DiaryDraw;
      if (!draw || !Array.isArray(draw.drawings)) return;
      const n = draw.drawings.length;
      if (n !== this._lastDrawingsCount) {
        this._lastDrawingsCount = n;
        if (typeof draw._saveDrawings === 'function') draw._saveDrawings();
      }
    }, 2000);
  };

  TD._stopDrawingsAutosave = function () {
    if (this._autosaveTimer) clearInterval(this._autosaveTimer);
    this._autosaveTimer = null;
  };

  TD.cleanupChart = function () {
    this._showPanel(true);
    this._stopSessionTimer();
    this._stopDrawingsAutosave();
    if (this._boxObserver) this._boxObserver.disconnect();
    this._boxObserver = null;
    if (this._realtimeRaf && typeof root.cancelAnimationFrame === 'function') root.cancelAnimationFrame(this._realtimeRaf);
    this._realtimeRaf = 0;
    this._pendingRealtime = null;

    const vt = el('td-vtoolbar');
    if (vt) vt.remove();
    const pc = root.PositionCalc;
    if (pc && typeof pc.detach === 'function') { try { pc.detach(); } catch (e) { /* gone anyway */ } }
    if (pc && typeof pc.removeToolbar === 'function') pc.removeToolbar();
    const loading = el('td-loading-overlay');
    if (loading) loading.remove();

    if (this.isMultiChart && typeof this._destroyMultiChart === 'function') this._destroyMultiChart();

    const dens = root.BotDensities;
    if (dens && typeof dens.stopMainLoop === 'function') { try { dens.stopMainLoop(); } catch (e) { /* ignored */ } }

    this.isCompareBtc = false;
    this.btcCandles = [];
    this.btcPriceOffset = 0;
    if (typeof this._setCompareUi === 'function') this._setCompareUi(false);
    this._upcomingFundingData = null;

    if (this.chart) {
      try { this.chart.destroy(); } catch (e) { console.warn('[TradeDetail] destroy:', e); }
    }
    this.chart = null;
    this.drawingLayer = null;
    this.currentFills = [];
    this.currentFunding = [];
    this._candlesData = [];
    this._isLoadingHistory = false;
  };

  // ---------------------------------------------------------- header

  TD._setText = function (id, text) {
    const e = el(id);
    if (e) e.textContent = text;
  };

  TD._show = function (id, on) {
    const e = el(id);
    if (e) e.classList.toggle('section-hidden', !on);
  };

  TD._setHeader = function (pair, side, sideCls, status, statusCls) {
    const p = el('td-header-pair');
    if (p) {
      p.textContent = pair;
      p.classList.remove('td-copyable');
      p.title = '';
      p.style.color = '';
    }
    const s = el('td-header-side');
    if (s) { s.textContent = side; s.className = 'td-badge ' + sideCls; }
    const st = el('td-header-status');
    if (st) { st.textContent = status; st.className = 'td-badge ' + statusCls; }
  };

  TD._renderHeader = function () {
    const t = this.currentTrade;
    const long = isLongSide(t.side);
    const closed = Number(t.exitTime) > 0;
    this._setHeader(t.pair || '—', long ? 'LONG' : 'SHORT', long ? 'long' : 'short', closed ? 'Закрыта' : 'Открыта', closed ? 'closed' : 'open');
    const pnl = this._netPnl(t);
    const pnlEl = el('td-header-pnl');
    if (pnlEl) {
      pnlEl.textContent = TD.data.signed(pnl, 2, '$');
      pnlEl.className = pnl >= 0 ? 'pos' : 'neg';
    }
    this._setText('td-header-roi', TD.data.signed(this._roi(t), 2, '', '%'));
  };

  TD._renderAssetCard = function () {
    const t = this.currentTrade;
    this._setText('td-asset-pair', t.pair || '—');
    this._setText('td-asset-side', isLongSide(t.side) ? 'LONG' : 'SHORT');
  };

  TD._setupPairCopy = function (symbol) {
    const old = el('td-header-pair');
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
          if (this.currentTrade && this.currentTrade.pair === symbol) { p.textContent = symbol; p.style.color = ''; }
        }, 1000);
      } catch (e) {
        console.error('Ошибка копирования:', e);
      }
    });
  };

  // ---------------------------------------------------------- comment

  TD._renderComment = function () {
    const area = el('td-comment');
    if (!area) return;
    const fresh = area.cloneNode(false);
    area.replaceWith(fresh);
    fresh.maxLength = NOTE_MAX;
    fresh.placeholder = 'Заметки по монете...';
    if (this.isBotSignal) {
      // A live symbol has no journal record to hold a note.
      fresh.value = '';
      fresh.disabled = true;
      this._noteCounter(0);
      return;
    }
    fresh.disabled = false;
    const trade = this.currentTrade;
    fresh.value = String(trade.notes || '').slice(0, NOTE_MAX);
    this._noteCounter(fresh.value.length);
    const id = trade.id;
    fresh.addEventListener('input', () => {
      this._noteCounter(fresh.value.length);
      this._noteDraft = { id, text: fresh.value };
      if (this._noteTimer) clearTimeout(this._noteTimer);
      this._noteTimer = setTimeout(() => { this._noteTimer = null; this._flushNote(); }, NOTE_DELAY_MS);
    });
  };

  TD._noteCounter = function (n) {
    const c = el('td-comment-count');
    if (!c) return;
    c.textContent = n + ' / ' + NOTE_MAX;
    c.classList.toggle('neg', n > 450);
  };

  // Saves a typed comment to the trade it was typed for.
  TD._flushNote = function () {
    if (this._noteTimer) clearTimeout(this._noteTimer);
    this._noteTimer = null;
    const draft = this._noteDraft;
    this._noteDraft = null;
    if (!draft) return;
    const ds = root.DiaryStorage;
    if (ds && typeof ds.saveTradeNote === 'function') ds.saveTradeNote(draft.id, draft.text);
    if (this.currentTrade && this.currentTrade.id === draft.id) this.currentTrade.notes = draft.text;
  };

  // ------------------------------------------------------------ fills

  function fillTime(t) {
    let ms = Number(t);
    if (ms && ms < 1e12) ms *= 1000;
    const d = new Date(ms);
    const p = (n) => String(n).padStart(2, '0');
    return p(d.getDate()) + '.' + p(d.getMonth() + 1) + ', ' + p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds());
  }

  TD._renderFills = function () {
    const body = el('td-fills-body');
    if (!body) return;
    body.textContent = '';
    const fills = this._tradeFills(this.currentTrade);
    if (!fills.length) {
      const tr = doc.createElement('tr');
      const td = doc.createElement('td');
      td.colSpan = 7;
      td.className = 'td-empty';
      td.textContent = 'Нет данных по филлам';
      tr.appendChild(td);
      body.appendChild(tr);
      return;
    }
    for (const f of fills) {
      const tr = doc.createElement('tr');
      const buy = String(f.side || '').toUpperCase() === 'BUY';
      const cells = [
        fillTime(f.time),
        String(f.side || '') + (f.isEntry ? ' (вход)' : ' (выход)'),
        '$' + (Number(f.price) || 0).toFixed(4),
        (Number(f.qty) || 0).toFixed(4),
        '$' + (Number(f.usdValue) || 0).toFixed(2),
        'Лимитка',
        '$' + (Number(f.commission) || 0).toFixed(2),
      ];
      cells.forEach((text, i) => {
        const td = doc.createElement('td');
        td.textContent = text;
        if (i === 1) td.className = buy ? 'pos' : 'neg';
        tr.appendChild(td);
      });
      body.appendChild(tr);
    }
  };

  // ---------------------------------------------------------- terminal

  TD._setupTarvel = function (exchange, symbol) {
    const card = el('tarvel-card');
    if (!card) return;
    const ex = String(exchange || '').toLowerCase();
    const ok = ex === 'binance' || ex === 'bybit' || ex === 'bitget';
    card.classList.toggle('section-hidden', !ok);
    const old = el('tarvel-open-btn');
    if (!old) return;
    const btn = old.cloneNode(true);
    old.replaceWith(btn);
    btn.addEventListener('click', () => this.sendToTarvel(ex, 'F', symbol));
  };

  TD.sendToTarvel = function (exchange, type, symbol) {
    return invoke('open_in_tarvel', { exchange, marketType: type, symbol }).catch(() => {
      toast('Не удалось открыть Tarvel. Убедитесь, что приложение запущено.', 'error');
    });
  };

  // -------------------------------------------------------- right panel

  TD._showPanel = function (on) {
    const col = el('td-info-col');
    const split = el('td-vsplitter');
    if (col) {
      col.style.display = on ? '' : 'none';
      col.style.width = panelWidth() + 'px';
    }
    if (split) split.style.display = on ? '' : 'none';
  };

  TD._initPanelTabs = function () {
    const col = el('td-info-col');
    if (!col || el('td-panel-tabs')) return;
    const tabs = doc.createElement('div');
    tabs.id = 'td-panel-tabs';
    tabs.className = 'td-panel-tabs';
    for (const [mode, label] of [['info', '📊 Инфо'], ['list', '📋 Список активов']]) {
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = 'td-panel-tab';
      b.dataset.mode = mode;
      b.textContent = label;
      b.addEventListener('click', () => this.toggleRightPanel(mode));
      tabs.appendChild(b);
    }
    col.insertBefore(tabs, col.firstChild);
    this._markTab(this._panelMode || 'info');
  };

  TD._markTab = function (mode) {
    for (const b of doc.querySelectorAll('#td-panel-tabs .td-panel-tab')) b.classList.toggle('active', b.dataset.mode === mode);
  };

  TD.toggleRightPanel = function (mode) {
    const m = mode === 'list' ? 'list' : 'info';
    this._panelMode = m;
    this._showPanel(!this.isMultiChart);
    const list = el('td-asset-list');
    const card = el('tarvel-card');
    this._show('td-card-metrics', m === 'info');
    this._show('td-card-comment', m === 'info');
    this._show('td-asset-list', m === 'list');
    if (card && list) {
      const anchor = m === 'list' ? list : el('td-card-comment');
      if (anchor && anchor.nextSibling !== card) anchor.after(card);
    }
    if (m === 'list') this._renderTdAssetList();
    this._markTab(m);
  };

  // A copy of the screener's market list whose rows open their symbol. The
  // copy carries no ids (the screener's rows keep theirs): the symbol rides
  // in a data attribute.
  TD._renderTdAssetList = function () {
    const box = el('td-asset-list');
    if (!box) return;
    box.textContent = '';
    const src = el('bot-market-list');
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
        const bot = root.BotFeed;
        if (bot && typeof bot.openAssetColorPicker === 'function') bot.openAssetColorPicker(sym, marker);
        return;
      }
      this.openLiveSymbol(sym);
    });
    box.appendChild(copy);
  };

  TD._bindSplitter = function () {
    const split = el('td-vsplitter');
    if (!split || split.dataset.bound) return;
    split.dataset.bound = '1';
    split.addEventListener('mousedown', (e) => {
      e.preventDefault();
      const startX = e.clientX;
      const startW = panelWidth();
      const col = el('td-info-col');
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
        root.localStorage.setItem('td_info_width', String(Math.round(w)));
        if (this.chart) this.chart.resize();
        const draw = root.DiaryDraw;
        if (draw && typeof draw.redraw === 'function') { try { draw.redraw(); } catch (err) { /* next frame */ } }
      };
      doc.addEventListener('mousemove', move);
      doc.addEventListener('mouseup', up);
    });
  };

  TD._initColorMarker = function () {
    const box = el('trade-tv-chart');
    if (!box || !this.currentTrade) return;
    const old = el('td-color-marker');
    if (old) old.remove();
    const m = doc.createElement('div');
    m.id = 'td-color-marker';
    m.title = 'Назначить цвет';
    const symbol = this.currentTrade.pair;
    let color = null;
    try {
      const colors = JSON.parse(root.localStorage.getItem('bot_asset_colors') || '{}');
      color = colors && typeof colors[symbol] === 'string' ? colors[symbol] : null;
    } catch (e) { color = null; }
    if (color) {
      m.style.background = color;
      m.style.boxShadow = '0 0 8px ' + color;
      m.classList.add('has-color');
    }
    m.addEventListener('click', (e) => {
      e.stopPropagation();
      const bot = root.BotFeed;
      if (bot && typeof bot.openAssetColorPicker === 'function') bot.openAssetColorPicker(symbol, m);
    });
    box.appendChild(m);
  };

  // --------------------------------------------------------- full screen

  TD.toggleFullscreen = function () {
    const layout = el('trade-detail-layout');
    const box = el('trade-tv-chart');
    const col = el('td-info-col');
    if (!layout || !box) return;
    if (!this.isFullscreen) {
      this._fsSaved = { layout: layout.getAttribute('style') || '', box: box.getAttribute('style') || '', panel: col ? col.style.display : '' };
      const bg = getComputedStyle(doc.documentElement).getPropertyValue('--bg-primary').trim() || '#000';
      Object.assign(layout.style, { position: 'fixed', inset: '0', zIndex: '9999', background: bg, display: 'flex', flexDirection: 'column', padding: '0', margin: '0', overflow: 'hidden' });
      box.style.flex = '1 1 auto';
      doc.body.classList.add('td-fullscreen-active');
      if (col) col.style.display = 'none';
      this.isFullscreen = true;
    } else {
      const s = this._fsSaved || { layout: '', box: '', panel: '' };
      layout.setAttribute('style', s.layout);
      box.setAttribute('style', s.box);
      doc.body.classList.remove('td-fullscreen-active');
      if (col) col.style.display = s.panel || 'flex';
      this.isFullscreen = false;
    }
    const raf = root.requestAnimationFrame || ((f) => setTimeout(f, 16));
    raf(() => raf(() => {
      if (this.chart) this.chart.resize();
      const draw = root.DiaryDraw;
      if (draw && typeof draw.redraw === 'function') { try { draw.redraw(); } catch (e) { /* next frame */ } }
    }));
  };

  // ------------------------------------------------------ static wiring

  TD._wireStatic = function () {
    if (!doc || this._wired) return;
    const back = el('td-back-btn');
    if (!back) return;
    this._wired = true;
    back.addEventListener('click', () => this.close());
    const on = (id, fn) => { const b = el(id); if (b) b.addEventListener('click', fn); };
    on('td-compare-btc-btn', () => this.toggleCompareBtc());
    on('td-fullscreen-btn', () => this.toggleFullscreen());
    on('td-multichart-btn', (e) => { e.stopPropagation(); this._onMultiChartButton(); });
    on('td-indicators-btn', (e) => { e.stopPropagation(); this._toggleIndicatorMenu(e.currentTarget); });
    on('td-screenshot-btn', () => this.takeScreenshot());
    this._showPanel(true);
  };

  TD.paint = paint;

  if (doc) {
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', () => TD._wireStatic());
    else TD._wireStatic();
  }

  root.TradeDetail = TD;
  if (typeof module !== 'undefined' && module.exports) module.exports = TD;
})(typeof window !== 'undefined' ? window : globalThis);
