// Drawing tools of the trade view's chart: the list of drawings, the active
// tool, creating, selection, deletion, undo, the magnet and visibility
// switches, the flag's text and signal lines. What the pointer does is
// draw-pointer.js (its events come through the chart's pointer router,
// chart/pointer-router.js), painting draw-render.js, the controls
// draw-toolbar.js, saving and loading per symbol (live chart) or per journal
// trade draw-storage.js, the pure geometry draw-geometry.js.
// Defines: DiaryDraw.
// Uses: Areas, BotFeed, ChartPointerRouter, Dom, DrawParts.
(function (root) {
  'use strict';

  const { Areas, Dom } = root;

  // The file itself under node; in the page, what its script kept in Areas.
  const part = (member, file) => (typeof require === 'function' ? require(file) : root.Areas.get('DrawParts')[member]);
  const G = part('geometry', './draw-geometry.js');
  const Router = typeof require === 'function' ? require('../chart/pointer-router.js') : root.Areas.get('ChartPointerRouter');
  const Storage = part('storage', './draw-storage.js');
  const Render = part('render', './draw-render.js');
  const Toolbar = part('toolbar', './draw-toolbar.js');
  const createPointer = part('pointer', './draw-pointer.js');
  const DiaryDraw = root.DiaryDraw || (root.DiaryDraw = {});
  const doc = typeof document !== 'undefined' ? document : null;

  const DRAW_TOOLS = G.TOOLS;

  // The ports the toolbars and storage are handed, made once.
  let toolsPort = null, storagePort = null;

  // What the toolbars read of the tools (as it is when they read it) and
  // the operations they may call.
  function toolsPortOf(dd) {
    if (toolsPort) return toolsPort;
    toolsPort = {
      get activeTool() { return dd.activeTool; },
      // A drawing under construction (clicked points, or the quick ruler).
      get building() { return !!(dd.isDrawing || dd.tempShape || dd._isMiddleClickDrawing); },
      get selectedIndex() { return dd._selectedShapeIndex; },
      get selectedShape() { return dd._selectedShape(); },
      get drawingsVisible() { return dd._drawingsVisible; },
      get magnetEnabled() { return dd._magnetEnabled; },
      get drawColor() { return dd.drawColor; },
      get drawWidth() { return dd.drawWidth; },
      get drawStyle() { return dd.drawStyle; },
      get live() { return !!(dd.td && dd.td.isBotSignal); },
      get pendingNotify() { return dd.pendingNotify; },
      setTool: (tool) => dd.setTool(tool),
      setDrawColor: (v) => dd.setDrawColor(v),
      setDrawWidth: (v) => dd.setDrawWidth(v),
      setDrawStyle: (v) => dd.setDrawStyle(v),
      setFontSize: (v) => dd.setFontSize(v),
      setDrawDefaults: (prefs) => dd.setDrawDefaults(prefs),
      toggleNotify: () => dd.toggleNotify(),
      deleteAll: () => dd._deleteAll(),
    };
    return toolsPort;
  }

  // What storage reads of the tools (as it is when it reads it) and the one
  // way it puts a loaded list in place.
  function storagePortOf(dd) {
    if (storagePort) return storagePort;
    storagePort = {
      get td() { return dd.td; },
      get drawings() { return dd.drawings; },
      get drawingsVisible() { return dd._drawingsVisible; },
      showLoaded: (list) => dd._showLoaded(list),
    };
    return storagePort;
  }

  // What painting needs of the tools, as values for one pass.
  function sceneOf(dd) {
    return {
      td: dd.td,
      chart: dd.chart,
      topCtx: dd.topCtx,
      drawingLayer: dd.drawingLayer,
      drawings: dd.drawings,
      tempShape: dd.tempShape,
      middleClickShape: dd._middleClickShape,
      selected: dd._selectedShapeIndex,
      hovered: dd._hoveredShapeIndex,
      hoveredPoint: dd._hoveredPoint,
      activePoint: dd._activePoint,
      activeInput: dd._activeInput,
      drawingsVisible: dd._drawingsVisible,
      hoveredBtcLine: dd._hoveredBtcLine,
      requestPaint: () => dd._requestPaint(),
    };
  }

  function requestChartPaint(chart) {
    if (!chart || chart.isDestroyed) return;
    if (typeof chart.requestPaint === 'function') chart.requestPaint();
    else if (typeof chart._wake === 'function') chart._wake();
  }

  Object.assign(DiaryDraw, {
    td: null,
    chart: null,
    drawingLayer: null,
    topCtx: null,
    _drawings: [],
    activeTool: 'cursor',
    isDrawing: false,
    tempShape: null,
    drawColor: '#38bdf8',
    drawWidth: 2,
    drawStyle: 'solid',
    _history: new G.History(G.HISTORY_LIMIT),
    _magnetEnabled: false,
    _drawingsVisible: true,
    _selectedShapeIndex: null,
    _hoveredShapeIndex: null,
    _hoveredPoint: null,
    _activePoint: null,
    _isMiddleClickDrawing: false,
    _middleClickShape: null,
    _activeInput: null,
    pendingNotify: false,
    _hoveredBtcLine: false,
    _boundCharts: new Set(),

    // ---- attachment

    init(td) {
      if (!td || !td.chart) return;
      this.td = td;
      this._history.clear();
      Storage.attached(td);
      this.chart = td.chart;
      if (td.isMultiChart && td.drawingLayer) {
        this.drawingLayer = td.drawingLayer;
        this.topCtx = td.drawingLayer.getContext ? td.drawingLayer.getContext('2d') : null;
      } else {
        this._initDrawingLayer();
      }
      this._bindChart(this.chart);
      if (td.multiCharts) for (const tf in td.multiCharts) this._bindChart(td.multiCharts[tf]);
      this._initVerticalToolbar();
    },

    _initDrawingLayer() {
      if (!doc) return;
      const box = doc.getElementById('trade-tv-chart');
      if (!box) return;
      let layer = box.querySelector('#chart-top-canvas');
      if (!layer) {
        layer = box.appendChild(Dom.el('canvas', { id: 'chart-top-canvas', style: {
          position: 'absolute', top: '0', left: '0', width: '100%', height: '100%', zIndex: '10', pointerEvents: 'none' } }));
      }
      this.drawingLayer = layer;
      this.topCtx = layer.getContext ? layer.getContext('2d') : null;
    },

    // Registers the tools with the chart's pointer router (below the
    // position calculator, which owns its markers first).
    _bindChart(chart) {
      if (!Router || !chart) return;
      const owner = this._owner || (this._owner = {
        name: 'draw', priority: 20, handle: (k, e, p, c) => this._handle(k, e, p, c), lastUndo: () => this._history.lastStamp(),
      });
      Router.of(chart).add(owner);
      this._boundCharts.add(chart);
    },

    // The trade view closed its chart: let go of it and of every chart the
    // tools joined, so that no closed chart stays reachable from here. A save
    // still waiting is kept (it holds its list, not the chart).
    detach() {
      for (const chart of this._boundCharts) {
        const router = chart._pointerRouter;
        if (router) router.remove('draw');
      }
      this._boundCharts.clear();
      if (this._activeInput) { this._activeInput.el.remove(); this._activeInput = null; }
      this.td = this.chart = this.drawingLayer = this.topCtx = null;
      this.tempShape = this._middleClickShape = null;
      pointer.cancelDrag();
      this.isDrawing = this._isMiddleClickDrawing = false;
    },

    // Every chart that shows the drawings: the grid's cells all paint the one
    // list, so a change made on the active cell (or by a key, the pointer
    // elsewhere) must reach the others too.
    _requestPaint() {
      requestChartPaint(this.chart);
      const td = this.td;
      if (!td || !td.isMultiChart || !td.multiCharts) return;
      for (const chart of Object.values(td.multiCharts)) if (chart !== this.chart) requestChartPaint(chart);
    },

    _isLive() { return !!(this.td && this.td.isBotSignal); },

    _selectedShape() {
      const i = this._selectedShapeIndex;
      return i === null || i === undefined ? null : this.drawings[i] || null;
    },

    // ---- pointer (draw-pointer.js), and what it changes

    _handle(kind, e, pos, from) { return pointer.handle(kind, e, pos, from); },

    _deleteAt(index) {
      const wasSelected = index === this._selectedShapeIndex;
      this._snapshot();
      this.drawings.splice(index, 1);
      this._hoveredShapeIndex = null;
      this._hoveredPoint = null;
      this._selectedShapeIndex = null;
      this._saveDrawings();
      if (wasSelected) this.hideDrawingToolbar();
      this._requestPaint();
    },

    undo() {
      const list = this._history.pop();
      if (!list) return false;
      this.drawings = list;
      this._selectedShapeIndex = null;
      this._hoveredShapeIndex = null;
      this._hoveredPoint = null;
      pointer.cancelDrag();
      this._activePoint = null;
      this.hideDrawingToolbar();
      this._requestPaint();
      setTimeout(() => this._saveDrawings(), 0);
      return true;
    },

    _snapshot() { this._history.push(this.drawings, Router ? Router.undoStamp() : 0); },

    // The delete-all dialog's answer: every drawing goes, signal lines
    // included, in one undo step.
    _deleteAll() {
      this._snapshot();
      this.drawings = [];
      this._selectedShapeIndex = null;
      this._hoveredShapeIndex = null;
      this._hoveredPoint = null;
      this.redraw();
      this._saveDrawings();
      this._switchToCursor();
    },

    // ---- creating

    _newShape(pt) {
      const s = { tool: this.activeTool, start: pt, end: null, color: this.drawColor, width: this.drawWidth, style: this.drawStyle };
      if (this.pendingNotify) this._markSignal(s);
      return s;
    },

    _markSignal(s) {
      s.notify = true;
      s.color = G.SIGNAL_COLOR;
      s.style = 'dashed';
    },

    _createStep(pt) {
      const tool = this.activeTool;
      if (tool === 'level' || tool === 'hray' || tool === 'flag') {
        const s = this._newShape(pt);
        this._finish(s);
        if (tool === 'flag') this._showFlagInput(this.drawings.length - 1);
        return;
      }
      const s = this.tempShape;
      if (!s) {
        if (tool === 'ruler') { this.drawings = this.drawings.filter((d) => d.tool !== 'ruler'); this._fixSelectionAfterFilter(); }
        this.tempShape = this._newShape(pt);
        if (tool === 'parallel') { this.tempShape.third = null; this.tempShape.parallelStep = 1; }
        this.isDrawing = true;
        this._requestPaint();
        return;
      }
      if (this.pendingNotify) this._markSignal(s);
      if (tool === 'parallel') {
        if (s.parallelStep === 1) {
          if (pt.time === s.start.time && Math.abs(pt.price - s.start.price) <= 1e-9) return;
          s.end = pt;
          s.parallelStep = 2;
          this._requestPaint();
          return;
        }
        s.third = pt;
      } else {
        s.end = pt;
      }
      this._finish(s);
    },

    _finish(s) {
      this._snapshot();
      G.autoColor(s, G.lastPositiveClose(Render.candles(sceneOf(this))));
      s.id = G.newId();
      this.drawings.push(s);
      this.tempShape = null;
      this.isDrawing = false;
      this._saveDrawings();
      this._switchToCursor();
      this._selectShape(this.drawings.length - 1);
      this._requestPaint();
    },

    _cancelBuild() {
      this.tempShape = null;
      this.isDrawing = false;
    },

    _fixSelectionAfterFilter() {
      this._selectedShapeIndex = null;
      this._hoveredShapeIndex = null;
      this._hoveredPoint = null;
    },

    // ---- selection and tools

    // A hidden drawing is never selected (one made while hidden included).
    _selectShape(index) {
      const s = this.drawings[index];
      if (!s || !this._drawingsVisible) return;
      this._selectedShapeIndex = index;
      this.setDrawDefaults({ color: s.color || G.DEFAULT_COLOR, width: s.width || 2, style: s.style || 'solid' });
      Toolbar.setBellHidden(false);
      this.showDrawingToolbar();
    },

    _deselect() {
      const had = this._selectedShapeIndex !== null && this._selectedShapeIndex !== undefined;
      this._selectedShapeIndex = null;
      Toolbar.setBellHidden(true);
      this.hideDrawingToolbar();
      Toolbar.updateStyleBar(toolsPortOf(this));
      if (had) this._requestPaint();
    },

    _switchToCursor() {
      this._cancelBuild();
      this.activeTool = 'cursor';
      this.pendingNotify = false;
      Toolbar.updateToolMarks(toolsPortOf(this));
      if (!this._selectedShape()) this.hideDrawingToolbar();
      Toolbar.updateStyleBar(toolsPortOf(this));
    },

    setTool(tool) {
      if (tool === 'magnet') { this._magnetEnabled = !this._magnetEnabled; Toolbar.updateToolMarks(toolsPortOf(this)); return; }
      if (tool === 'visibility') {
        this._drawingsVisible = !this._drawingsVisible;
        if (!this._drawingsVisible) {
          this._hoveredShapeIndex = null;
          this._hoveredPoint = null;
          if (this._selectedShape()) this._deselect();
        }
        Toolbar.updateToolMarks(toolsPortOf(this));
        this._syncToMiniCharts();
        this._requestPaint();
        return;
      }
      if (tool === 'clear') { this.clearDrawings(); return; }
      if (tool !== 'cursor' && !DRAW_TOOLS.includes(tool)) return;
      this.activeTool = tool;
      this.loadDrawingPrefs(tool);
      this._cancelBuild();
      this._hoveredPoint = null;
      this._activePoint = null;
      Toolbar.updateToolMarks(toolsPortOf(this));
      this.pendingNotify = false;
      Toolbar.setBellHidden(false);
      if (tool === 'cursor') {
        if (this._selectedShape()) this.showDrawingToolbar(); else this.hideDrawingToolbar();
      } else {
        this._selectedShapeIndex = null;
        this.showDrawingToolbar();
      }
      Toolbar.updateStyleBar(toolsPortOf(this));
      this._requestPaint();
    },

    _changeSelected(fn) {
      const s = this._selectedShape();
      if (!s) return;
      fn(s);
      this._saveDrawings();
      this._requestPaint();
    },

    // The next drawing's colour, width and style, as they are (no stored
    // defaults, no change to the selected drawing).
    setDrawDefaults({ color, width, style }) {
      this.drawColor = color;
      this.drawWidth = width;
      this.drawStyle = style;
    },

    setDrawColor(color) {
      this.drawColor = color;
      this.saveDrawingPrefs();
      this._changeSelected((s) => { s.color = color; s.colorManual = true; s.notify = false; });
      Toolbar.updatePreviews(toolsPortOf(this));
      Toolbar.updateStyleBar(toolsPortOf(this));
    },

    setDrawWidth(width) {
      const w = Math.max(1, Math.min(6, Math.round(Number(width)) || 2));
      this.drawWidth = w;
      this.saveDrawingPrefs();
      this._changeSelected((s) => { s.width = w; });
      Toolbar.updatePreviews(toolsPortOf(this));
    },

    setDrawStyle(style) {
      if (!['solid', 'dashed', 'dotted'].includes(style)) return;
      this.drawStyle = style;
      this.saveDrawingPrefs();
      this._changeSelected((s) => { s.style = style; });
      Toolbar.updatePreviews(toolsPortOf(this));
    },

    setFontSize(size) {
      const fs = Number(size);
      if (!Toolbar.FONT_SIZES.includes(fs)) return;
      this._changeSelected((s) => { if (s.tool === 'flag') s.fontSize = fs; });
    },

    // ---- flag text

    _showFlagInput(index) {
      const s = this.drawings[index];
      const box = doc && doc.getElementById('trade-tv-chart');
      if (!s || !box || !this.chart) return;
      if (this._activeInput) this._activeInput.el.blur();
      if (this._activeInput) this._activeInput.el.remove();
      const size = G.flagFontSize(s);
      const x = this.chart.timeToX(s.start.time), y = this.chart.priceToY(s.start.price);
      const input = Dom.el('input', { type: 'text', className: 'td-flag-input', placeholder: 'Текст заметки...' });
      input.value = s.text || '';
      Object.assign(input.style, {
        position: 'absolute', left: x + 'px', top: (y - 35 - (size + 12)) + 'px', transform: 'translateX(-50%)',
        font: 'bold ' + size + 'px Inter, sans-serif', textAlign: 'center', minWidth: '150px',
        background: 'rgba(255,255,255,0.1)', backdropFilter: 'blur(4px)', border: '1px solid ' + (s.color || G.SIGNAL_COLOR),
        color: '#fff', caretColor: '#fff', padding: '5px 8px', borderRadius: '4px', zIndex: '250', outline: 'none',
      });
      const original = s.text;
      const rec = { el: input, shape: s, shapeIndex: index };
      this._activeInput = rec;
      input.addEventListener('input', () => { s.text = input.value; this._requestPaint(); });
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') input.blur();
        else if (e.key === 'Escape') { s.text = original; input.value = original || ''; input.blur(); }
      });
      input.addEventListener('blur', () => {
        if (this._activeInput !== rec) return;
        const t = (input.value || '').trim();
        s.text = t || 'Заметка';
        this._activeInput = null;
        input.remove();
        this._saveDrawings();
        this._requestPaint();
      });
      box.appendChild(input);
      setTimeout(() => { if (this._activeInput === rec) { input.focus(); input.select(); } }, 10);
    },

    // ---- controls (draw-toolbar.js)

    _defaultPrefs: Toolbar.DEFAULT_PREFS,
    _initVerticalToolbar() { Toolbar.initPanel(toolsPortOf(this)); },
    _initToolTips(bar) { Toolbar.initToolTips(bar); },
    setToolbarMode(mode) { Toolbar.setMode(toolsPortOf(this), mode); },
    createDrawingToolbar() { return Toolbar.createStyleBar(toolsPortOf(this)); },
    showDrawingToolbar() { Toolbar.showStyleBar(toolsPortOf(this)); },
    hideDrawingToolbar() { Toolbar.hideStyleBar(); },
    loadDrawingPrefs(tool) { Toolbar.loadPrefs(toolsPortOf(this), tool); },
    saveDrawingPrefs() { Toolbar.savePrefs(toolsPortOf(this)); },
    clearDrawings() { Toolbar.confirmClear(toolsPortOf(this)); },

    // ---- painting (draw-render.js)

    redraw(ctx, rect) {
      const i = this._selectedShapeIndex;
      if (i !== null && i !== undefined && !(this.drawings || [])[i]) this._selectedShapeIndex = null;
      Render.paint(sceneOf(this), ctx, rect);
    },
    _drawShapeImpl(ctx, shape, rect, index) { Render.paintShape(sceneOf(this), ctx, shape, rect, index); },
    _drawPoint(ctx, x, y, color, options) { Render.point(ctx, x, y, color, options); },
    _drawInfiniteLine(ctx, x1, y1, x2, y2, rect) { return Render.infiniteLine(ctx, x1, y1, x2, y2, rect); },
    _lineSpanInRect(px, py, ux, uy, rect) { return Render.lineSpanInRect(px, py, ux, uy, rect); },
    _addPendingLabel(shape, sy) { Render.addLabel(shape, sy); },
    _drawPendingLabels(ctx, rect) { Render.drawLabels(sceneOf(this), ctx, rect); },
    _drawBtcComparison(ctx, rect) { Render.btcComparison(sceneOf(this), ctx, rect); },

    // ---- storage (draw-storage.js)

    _saveDrawings() { Storage.requestSave(storagePortOf(this)); },
    _flushWrite() { Storage.flushWrite(); },
    loadChartDrawings() { return Storage.loadChart(storagePortOf(this)); },
    _syncToMiniCharts() { Storage.syncMini(storagePortOf(this)); },
    _showMiniDrawings() { return Storage.showMini(); },
    setMiniDrawingsFor(symbol, drawings) { Storage.setMiniFor(symbol, drawings); },
    attachMiniDrawings(symbol, chart) { Storage.attachMini(symbol, chart); },
    // The mini charts' drawings as the storage keeps them (copies), and their
    // drop after a change of the screener's settings.
    miniDrawings() { return Storage.miniDrawings(); },
    forgetMiniDrawings() { Storage.forgetMini(); },

    // Journal trade's drawings rebuilt with every key (multi-chart layout).
    loadDrawings(tradeId) {
      this._selectedShapeIndex = null;
      this.drawings = Storage.loadJournal(storagePortOf(this), tradeId);
      this._requestPaint();
      return this.drawings;
    },

    // A loaded list in place of the one shown; nothing stays selected.
    _showLoaded(list) {
      this.drawings = list;
      this._selectedShapeIndex = null;
      this._hoveredShapeIndex = null;
      this._hoveredPoint = null;
      this._syncToMiniCharts();
      this._requestPaint();
    },

    // ---- signal lines

    toggleNotify() {
      const s = this._selectedShape();
      if (!s) {
        this.pendingNotify = !this.pendingNotify;
        Toolbar.updateStyleBar(toolsPortOf(this));
        return;
      }
      s.notify = s.notify !== true;
      if (s.notify) this._confirmSound();
      this._saveDrawings();
      this._requestPaint();
      Toolbar.updateStyleBar(toolsPortOf(this));
    },

    // The alert sound, whatever the sound switch says; the screener's sound
    // catalogue resolves it, as it does every sound of the page.
    _confirmSound() {
      Areas.call('BotFeed.playAlertSound', { always: true }); // a failure leaves the line marked all the same
    },
  });

  // Every list put in place while a chart's load is unconfirmed is noted, so
  // the first save can tell a loaded list from the empty one of a failed load.
  Object.defineProperty(DiaryDraw, 'drawings', {
    configurable: true,
    enumerable: true,
    get() { return this._drawings; },
    set(list) {
      this._drawings = Array.isArray(list) ? list : [];
      Storage.shown(this.td, this._drawings);
    },
  });

  // The pointer's drag in progress, as it keeps it.
  const pointer = createPointer(DiaryDraw, { scene: () => sceneOf(DiaryDraw), building: () => toolsPortOf(DiaryDraw).building });
  Object.defineProperty(DiaryDraw, '_dragState', { configurable: true, enumerable: true, get: () => pointer.drag });

  root.DiaryDraw = DiaryDraw;
  if (typeof module !== 'undefined' && module.exports) module.exports = DiaryDraw;
})(typeof window !== 'undefined' ? window : globalThis);
