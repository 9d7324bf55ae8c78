// Drawing tools of the trade view's chart: the list of drawings, the active
// tool, creating, selection, deletion, undo, the magnet and visibility
// switches and signal lines. What the pointer does is draw-pointer.js (its
// events come through the chart's pointer router, chart/pointer-router.js),
// the flag's text field draw-flag-text.js, painting draw-render.js, the
// controls draw-toolbar.js, saving and loading per symbol (live chart) or per
// journal trade draw-storage.js, the pure geometry draw-geometry.js.
// `createDrawTools` makes a set over what they reach outside the drawings:
// the page's (`pageReach`, the shell builds the page's one set, `DiaryDraw`)
// or a test's stand-ins.

import { Bridge } from '../base/bridge.js';
import { Dom } from '../base/dom.js';
import { ChartPointerRouter as Router } from '../chart/pointer-router.js';
import * as G from './draw-geometry.js';
import { chartCandles, paint } from './draw-render.js';
import { createDrawStorage } from './draw-storage.js';
import { createToolbar, FONT_SIZES } from './draw-toolbar.js';
import { createPointer } from './draw-pointer.js';
import { createFlagText } from './draw-flag-text.js';

const DRAW_TOOLS = G.TOOLS;

function requestChartPaint(chart) {
  if (chart && !chart.isDestroyed) chart.requestPaint();
}

// What the tools reach outside the drawings, in the page: `journal`, the
// journal cache, and `screener()`, the screener (built after the drawings,
// so read when used).
export function pageReach({ journal, screener }) {
  return Object.freeze({
    invoke: (cmd, args) => Bridge.invoke(cmd, args),
    journal: Object.freeze({
      get: (id) => journal.getDrawings(id),
      save: (id, list) => journal.saveDrawings(id, list),
    }),
    // The screener's mini chart of a symbol.
    miniChart(symbol) {
      const entry = screener().charts[symbol];
      return (entry && entry.chart) || null;
    },
    // The screener's sound catalogue resolves the alert sound, as it does
    // every sound of the page.
    alertSound: (options) => screener().playAlertSound(options),
  });
}

// The tools' state lives here. Of the page object's fields only four take
// a write: the list of drawings (put in place whole) and the chart, its
// drawing layer and that layer's context (the multi-chart grid points the
// tools at the active cell's, and at each cell's for its paint pass).
// `page`: { invoke, journal, miniChart, alertSound } as `pageReach` answers.
export function createDrawTools(page) {
  const Storage = createDrawStorage(page);
  const Toolbar = createToolbar();
  let td = null;
  let chart = null;
  let drawingLayer = null;
  let topCtx = null;
  let drawings = [];
  let activeTool = 'cursor';
  // A drawing under construction from clicked points.
  let isDrawing = false;
  let tempShape = null;
  // What the next drawing looks like.
  let drawColor = '#38bdf8';
  let drawWidth = 2;
  let drawStyle = 'solid';
  const history = new G.History(G.HISTORY_LIMIT);
  let magnetEnabled = false;
  let drawingsVisible = true;
  let selectedIndex = null;
  let hoveredIndex = null;
  let hoveredPoint = null;
  let hoveredBtcLine = false;
  // The handle being dragged.
  let activePoint = null;
  // The quick ruler while the middle button is held.
  let isMiddleClickDrawing = false;
  let middleClickShape = null;
  // The bell armed for the next drawing.
  let pendingNotify = false;
  const boundCharts = new Set();
  let owner = null;

  // Every list put in place while a chart's load is unconfirmed is noted, so
  // the first save can tell a loaded list from the empty one of a failed load.
  function setDrawings(list) {
    drawings = Array.isArray(list) ? list : [];
    Storage.shown(td, drawings);
  }

  // What the toolbars read of the tools (as it is when they read it) and
  // the operations they may call.
  const toolsPort = Object.freeze({
    get activeTool() { return activeTool; },
    // A drawing under construction (clicked points, or the quick ruler).
    get building() { return !!(isDrawing || tempShape || isMiddleClickDrawing); },
    get selectedIndex() { return selectedIndex; },
    get selectedShape() { return selectedShape(); },
    get drawingsVisible() { return drawingsVisible; },
    get magnetEnabled() { return magnetEnabled; },
    get drawColor() { return drawColor; },
    get drawWidth() { return drawWidth; },
    get drawStyle() { return drawStyle; },
    get live() { return isLive(); },
    get pendingNotify() { return pendingNotify; },
    setTool,
    setDrawColor,
    setDrawWidth,
    setDrawStyle,
    setFontSize,
    setDrawDefaults,
    toggleNotify,
    deleteAll,
  });

  // What storage reads of the tools (as it is when it reads it) and the one
  // way it puts a loaded list in place.
  const storagePort = Object.freeze({
    get td() { return td; },
    get drawings() { return drawings; },
    get drawingsVisible() { return drawingsVisible; },
    showLoaded,
  });

  // What the pointer reads of the tools (as it is when it reads it) and
  // the operations it may call.
  const pointerPort = Object.freeze({
    get td() { return td; },
    get chart() { return chart; },
    get drawingLayer() { return drawingLayer; },
    get drawings() { return drawings; },
    get activeTool() { return activeTool; },
    get tempShape() { return tempShape; },
    get building() { return toolsPort.building; },
    get magnetEnabled() { return magnetEnabled; },
    get drawingsVisible() { return drawingsVisible; },
    get selectedIndex() { return selectedIndex; },
    get selectedShape() { return selectedShape(); },
    get hoveredIndex() { return hoveredIndex; },
    get hoveredPoint() { return hoveredPoint; },
    get hoveredBtcLine() { return hoveredBtcLine; },
    get middleClickDrawing() { return isMiddleClickDrawing; },
    get middleClickShape() { return middleClickShape; },
    scene: sceneOf,
    requestPaint,
    snapshot,
    createStep,
    cancelBuild,
    switchToCursor,
    selectShape,
    deselect,
    deleteAt,
    undo,
    saveDrawings,
    showFlagInput: (index) => flagText.show(index),
    dropRuler,
    // The middle button's ruler: started with its shape, taken at release.
    startMiddleClick(shape) { isMiddleClickDrawing = true; middleClickShape = shape; },
    takeMiddleClick() {
      const shape = middleClickShape;
      isMiddleClickDrawing = false;
      middleClickShape = null;
      return shape;
    },
    setHover(index, point, btc) { hoveredIndex = index; hoveredPoint = point; hoveredBtcLine = btc; },
    setActivePoint(p) { activePoint = p; },
    disarmNotify() { pendingNotify = false; },
  });

  // What painting needs of the tools, as values for one pass.
  function sceneOf() {
    return {
      td,
      chart,
      topCtx,
      drawingLayer,
      drawings,
      tempShape,
      middleClickShape,
      selected: selectedIndex,
      hovered: hoveredIndex,
      hoveredPoint,
      activePoint,
      activeInput: flagText.open,
      drawingsVisible,
      hoveredBtcLine,
      requestPaint: () => requestPaint(),
    };
  }

  // What the pointer does over the chart (draw-pointer.js); its drag is its own.
  const pointer = createPointer(pointerPort);

  // What the flag's text field reads of the tools and the two things it does.
  const flagText = createFlagText(Object.freeze({
    get drawings() { return drawings; },
    get chart() { return chart; },
    requestPaint: () => requestPaint(),
    save: () => saveDrawings(),
  }));

  // ---- attachment

  function init(t) {
    if (!t || !t.chart) return;
    td = t;
    history.clear();
    Storage.attached(t);
    chart = t.chart;
    if (t.isMultiChart && t.drawingLayer) {
      drawingLayer = t.drawingLayer;
      topCtx = t.drawingLayer.getContext ? t.drawingLayer.getContext('2d') : null;
    } else {
      initDrawingLayer();
    }
    bindChart(chart);
    if (t.multiCharts) for (const tf in t.multiCharts) bindChart(t.multiCharts[tf]);
    initVerticalToolbar();
  }

  function initDrawingLayer() {
    const box = typeof document !== 'undefined' ? document.getElementById('trade-tv-chart') : null;
    if (!box) return;
    let layer = box.querySelector('#chart-top-canvas');
    if (!layer) {
      layer = box.appendChild(Dom.el('canvas', { id: 'chart-top-canvas', style: {
        position: 'absolute', top: '0', left: '0', width: '100%', height: '100%', zIndex: '10', pointerEvents: 'none' } }));
    }
    drawingLayer = layer;
    topCtx = layer.getContext ? layer.getContext('2d') : null;
  }

  // Registers the tools with the chart's pointer router (below the
  // position calculator, which owns its markers first).
  function bindChart(c) {
    if (!c) return;
    if (!owner) {
      // Hidden drawings have nothing to undo: Ctrl+Z goes to the other owners.
      owner = { name: 'draw', priority: 20, handle: (k, e, p, from) => pointer.handle(k, e, p, from),
        lastUndo: () => (drawingsVisible ? history.lastStamp() : 0) };
    }
    Router.of(c).add(owner);
    boundCharts.add(c);
  }

  // The trade view closed its chart: let go of it and of every chart the
  // tools joined, so that no closed chart stays reachable from here. A save
  // still waiting is kept (it holds its list, not the chart).
  function detach() {
    for (const c of boundCharts) Router.of(c).remove('draw');
    boundCharts.clear();
    flagText.close();
    td = chart = drawingLayer = topCtx = null;
    tempShape = middleClickShape = null;
    pointer.cancelDrag();
    isDrawing = isMiddleClickDrawing = false;
  }

  // Every chart that shows the drawings: the grid's cells all paint the one
  // list, so a change made on the active cell (or by a key, the pointer
  // elsewhere) must reach the others too.
  function requestPaint() {
    requestChartPaint(chart);
    if (!td || !td.isMultiChart || !td.multiCharts) return;
    for (const c of Object.values(td.multiCharts)) if (c !== chart) requestChartPaint(c);
  }

  function isLive() { return !!(td && td.isBotSignal); }

  function selectedShape() {
    const i = selectedIndex;
    return i === null || i === undefined ? null : drawings[i] || null;
  }

  // ---- what the pointer (draw-pointer.js) changes

  function deleteAt(index) {
    const wasSelected = index === selectedIndex;
    snapshot();
    drawings.splice(index, 1);
    forgetPointed();
    saveDrawings();
    if (wasSelected) hideDrawingToolbar();
    requestPaint();
  }

  // Nothing the trader cannot see is undone: while the drawings are hidden
  // (a view mode, which changes nothing stored) undo does nothing.
  function undo() {
    if (!drawingsVisible) return false;
    const list = history.pop();
    if (!list) return false;
    setDrawings(list);
    forgetPointed();
    pointer.cancelDrag();
    activePoint = null;
    hideDrawingToolbar();
    requestPaint();
    setTimeout(() => saveDrawings(), 0);
    return true;
  }

  function snapshot() { history.push(drawings, Router.undoStamp()); }

  // The delete-all dialog's answer: every drawing goes, signal lines
  // included, in one undo step.
  function deleteAll() {
    snapshot();
    setDrawings([]);
    forgetPointed();
    redraw();
    saveDrawings();
    switchToCursor();
  }

  // ---- creating

  function newShape(pt) {
    const s = { tool: activeTool, start: pt, end: null, color: drawColor, width: drawWidth, style: drawStyle };
    if (pendingNotify) markSignal(s);
    return s;
  }

  function markSignal(s) {
    s.notify = true;
    s.color = G.SIGNAL_COLOR;
    s.style = 'dashed';
  }

  function createStep(pt) {
    if (!drawingsVisible) return;
    const tool = activeTool;
    if (tool === 'level' || tool === 'hray' || tool === 'flag') {
      const s = newShape(pt);
      finish(s);
      if (tool === 'flag') flagText.show(drawings.length - 1);
      return;
    }
    const s = tempShape;
    if (!s) {
      if (tool === 'ruler') dropRuler();
      tempShape = newShape(pt);
      if (tool === 'parallel') { tempShape.third = null; tempShape.parallelStep = 1; }
      isDrawing = true;
      requestPaint();
      return;
    }
    if (pendingNotify) markSignal(s);
    if (tool === 'parallel') {
      if (s.parallelStep === 1) {
        if (pt.time === s.start.time && Math.abs(pt.price - s.start.price) <= 1e-9) return;
        s.end = pt;
        s.parallelStep = 2;
        requestPaint();
        return;
      }
      s.third = pt;
    } else {
      s.end = pt;
    }
    finish(s);
  }

  function finish(s) {
    snapshot();
    G.autoColor(s, G.lastPositiveClose(chartCandles(sceneOf())));
    s.id = G.newId();
    drawings.push(s);
    tempShape = null;
    isDrawing = false;
    saveDrawings();
    switchToCursor();
    selectShape(drawings.length - 1);
    requestPaint();
  }

  function cancelBuild() {
    tempShape = null;
    isDrawing = false;
  }

  // Nothing selected or under the pointer (the list changed under them).
  function forgetPointed() {
    selectedIndex = null;
    hoveredIndex = null;
    hoveredPoint = null;
  }

  // One ruler at a time: a new one (clicked or the quick one) takes the old one's place.
  function dropRuler() {
    setDrawings(drawings.filter((d) => d.tool !== 'ruler'));
    forgetPointed();
  }

  // ---- selection and tools

  // A hidden drawing is never selected (one made while hidden included).
  function selectShape(index) {
    const s = drawings[index];
    if (!s || !drawingsVisible) return;
    selectedIndex = index;
    setDrawDefaults({ color: s.color || G.DEFAULT_COLOR, width: s.width || 2, style: s.style || 'solid' });
    Toolbar.setBellHidden(false);
    showDrawingToolbar();
  }

  function deselect() {
    const had = selectedIndex !== null && selectedIndex !== undefined;
    selectedIndex = null;
    Toolbar.setBellHidden(true);
    hideDrawingToolbar();
    Toolbar.updateStyleBar(toolsPort);
    if (had) requestPaint();
  }

  function switchToCursor() {
    cancelBuild();
    activeTool = 'cursor';
    pendingNotify = false;
    Toolbar.updateToolMarks(toolsPort);
    if (!selectedShape()) hideDrawingToolbar();
    Toolbar.updateStyleBar(toolsPort);
  }

  function setTool(tool) {
    if (tool === 'magnet') { magnetEnabled = !magnetEnabled; Toolbar.updateToolMarks(toolsPort); return; }
    if (tool === 'visibility') {
      drawingsVisible = !drawingsVisible;
      if (!drawingsVisible) {
        hoveredIndex = null;
        hoveredPoint = null;
        if (selectedShape()) deselect();
        // Nothing is drawn unseen: a drawing begun is dropped with its tool.
        if (activeTool !== 'cursor') switchToCursor();
      }
      Toolbar.updateToolMarks(toolsPort);
      syncToMiniCharts();
      requestPaint();
      return;
    }
    if (tool === 'clear') { clearDrawings(); return; }
    if (tool !== 'cursor' && !DRAW_TOOLS.includes(tool)) return;
    activeTool = tool;
    loadDrawingPrefs(tool);
    cancelBuild();
    hoveredPoint = null;
    activePoint = null;
    Toolbar.updateToolMarks(toolsPort);
    pendingNotify = false;
    Toolbar.setBellHidden(false);
    if (tool === 'cursor') {
      if (selectedShape()) showDrawingToolbar(); else hideDrawingToolbar();
    } else {
      selectedIndex = null;
      showDrawingToolbar();
    }
    Toolbar.updateStyleBar(toolsPort);
    requestPaint();
  }

  function changeSelected(fn) {
    const s = selectedShape();
    if (!s) return;
    fn(s);
    saveDrawings();
    requestPaint();
  }

  // The next drawing's colour, width and style, as they are (no stored
  // defaults, no change to the selected drawing).
  function setDrawDefaults({ color, width, style }) {
    drawColor = color;
    drawWidth = width;
    drawStyle = style;
  }

  function setDrawColor(color) {
    drawColor = color;
    saveDrawingPrefs();
    changeSelected((s) => { s.color = color; s.colorManual = true; s.notify = false; });
    Toolbar.updatePreviews(toolsPort);
    Toolbar.updateStyleBar(toolsPort);
  }

  function setDrawWidth(width) {
    const w = Math.max(1, Math.min(6, Math.round(Number(width)) || 2));
    drawWidth = w;
    saveDrawingPrefs();
    changeSelected((s) => { s.width = w; });
    Toolbar.updatePreviews(toolsPort);
  }

  function setDrawStyle(style) {
    if (!['solid', 'dashed', 'dotted'].includes(style)) return;
    drawStyle = style;
    saveDrawingPrefs();
    changeSelected((s) => { s.style = style; });
    Toolbar.updatePreviews(toolsPort);
  }

  function setFontSize(size) {
    const fs = Number(size);
    if (!FONT_SIZES.includes(fs)) return;
    changeSelected((s) => { if (s.tool === 'flag') s.fontSize = fs; });
  }

  // ---- controls (draw-toolbar.js)

  function initVerticalToolbar() { Toolbar.initPanel(toolsPort); }
  function showDrawingToolbar() { Toolbar.showStyleBar(toolsPort); }
  function hideDrawingToolbar() { Toolbar.hideStyleBar(); }
  function loadDrawingPrefs(tool) { Toolbar.loadPrefs(toolsPort, tool); }
  function saveDrawingPrefs() { Toolbar.savePrefs(toolsPort); }
  function clearDrawings() { Toolbar.confirmClear(toolsPort); }

  // ---- painting (draw-render.js)

  function redraw(ctx, rect) {
    const i = selectedIndex;
    if (i !== null && i !== undefined && !(drawings || [])[i]) selectedIndex = null;
    paint(sceneOf(), ctx, rect);
  }

  // ---- storage (draw-storage.js)

  function saveDrawings() { Storage.requestSave(storagePort); }
  function syncToMiniCharts() { Storage.syncMini(storagePort); }

  // A loaded list in place of the one shown; nothing stays selected.
  function showLoaded(list) {
    setDrawings(list);
    forgetPointed();
    syncToMiniCharts();
    requestPaint();
  }

  // ---- signal lines

  function toggleNotify() {
    const s = selectedShape();
    if (!s) {
      pendingNotify = !pendingNotify;
      Toolbar.updateStyleBar(toolsPort);
      return;
    }
    s.notify = s.notify !== true;
    if (s.notify) confirmSound();
    saveDrawings();
    requestPaint();
    Toolbar.updateStyleBar(toolsPort);
  }

  // The alert sound, whatever the sound switch says. A failure leaves the
  // line marked all the same.
  function confirmSound() {
    try { page.alertSound({ always: true }); } catch (e) { console.error('[DiaryDraw] alert sound', e); }
  }

  return Object.freeze({
    // ---- what the tools are attached to; the grid points them at a cell's
    // chart and drawing layer
    get td() { return td; },
    get chart() { return chart; },
    set chart(c) { chart = c; },
    get drawingLayer() { return drawingLayer; },
    set drawingLayer(layer) { drawingLayer = layer; },
    get topCtx() { return topCtx; },
    set topCtx(ctx) { topCtx = ctx; },
    // The charts whose pointer router the tools joined (a copy).
    get boundCharts() { return new Set(boundCharts); },

    // ---- the state: the list is put in place whole, the rest is read only
    get drawings() { return drawings; },
    set drawings(list) { setDrawings(list); },
    get activeTool() { return activeTool; },
    get tempShape() { return tempShape; },
    get drawColor() { return drawColor; },
    get drawWidth() { return drawWidth; },
    get drawStyle() { return drawStyle; },
    get pendingNotify() { return pendingNotify; },
    get selectedIndex() { return selectedIndex; },
    // The pointer's drag in progress, as it keeps it.
    get dragState() { return pointer.drag; },

    // ---- attachment
    init,
    bindChart,
    detach,

    // ---- pointer (draw-pointer.js), and what it changes
    handle: pointer.handle,
    deleteAt,
    undo,

    // ---- selection and tools
    selectShape,
    deselect,
    setTool,
    setDrawDefaults,
    setDrawColor,
    setDrawWidth,
    setDrawStyle,
    setFontSize,

    // ---- controls (draw-toolbar.js)
    setToolbarMode: (mode) => Toolbar.setMode(toolsPort, mode),
    createDrawingToolbar: () => Toolbar.createStyleBar(toolsPort),
    showDrawingToolbar,
    hideDrawingToolbar,
    loadDrawingPrefs,
    saveDrawingPrefs,
    clearDrawings,

    // ---- painting (draw-render.js)
    redraw,

    // ---- storage (draw-storage.js)
    saveDrawings,
    loadChartDrawings: () => Storage.loadChart(storagePort),
    showMiniDrawings: () => Storage.showMini(),
    setMiniDrawingsFor: (symbol, list) => Storage.setMiniFor(symbol, list),
    attachMiniDrawings: (symbol, c) => Storage.attachMini(symbol, c),
    // The mini charts' drawings as the storage keeps them (copies), and their
    // drop after a change of the screener's settings.
    miniDrawings: () => Storage.miniDrawings(),
    forgetMiniDrawings: () => Storage.forgetMini(),

    // Journal trade's drawings rebuilt with every key (multi-chart layout).
    loadDrawings(tradeId) {
      selectedIndex = null;
      setDrawings(Storage.loadJournal(storagePort, tradeId));
      requestPaint();
      return drawings;
    },

    // ---- signal lines
    toggleNotify,
  });
}

