// The page's canvas candlestick chart (screener grid, trade view, multi-chart).
//
// Three layers, each usable without the next:
//   ChartModel    - chart-model.js: series, viewport, layout, conversions,
//                   ranges, scroll limits and indicators on plain CSS-pixel
//                   coordinates, its pointer behaviour chart-gestures.js. No
//                   DOM: node tests import it.
//   Painter       - chart-painter.js: paints one frame's layout record (taken
//                   from the model once a frame, frame-layout.js) onto two 2D
//                   contexts, indicators' plots through indicator-plots.js.
//   ChartEngine   - this file, the DOM part: canvases, listeners, frame loop,
//                   resizing, life cycle, the indicator settings dialog.
// chart-util.js holds the texts, ticks and theme colours all three share.
// Other modules extend a chart through its hook fields and conversions; the
// engine holds its model (`model`) and forwards the members they use.
//
// For the modules that draw on or follow a chart:
//   requestPaint()   THE way to ask for a repaint. The frame loop sleeps while
//                    nothing it can see has changed, so after changing
//                    anything the chart shows that is not its own state (a
//                    layer's data drawn from a hook, a theme record changed in
//                    place) call this. The change is painted in the next
//                    animation frame, once for any number of calls before it;
//                    called from inside a hook it asks for one more frame. The
//                    chart's own methods and setters, pointer input, hook
//                    assignments and writes to `viewport` call it themselves.
//   requestOverlayPaint()
//                    the same for a change only the overlay hook paints (a
//                    countdown of its own): the upper canvas alone repaints.
//   render()         paints one frame at once, for a picture needed right now
//                    (a screenshot, a test); never needed just to repaint.
//   onDrawOverlay(ctx, { width, height })
//                    each painted frame of the upper canvas, on the cleared
//                    canvas, in place of the mini drawings. Like every hook it
//                    does not keep the loop awake: call requestPaint() when
//                    what it paints changes.
//   onRenderFrame(chart)
//                    each painted frame, after the label rows; exceptions are
//                    swallowed. It opens no upper canvas by itself: a hook
//                    that paints on topCtx comes with onDrawOverlay. It does not keep the loop awake: call
//                    requestPaint() when the layer's data changes.
//   onCrosshairMove(time, price), onCrosshairHide()
//                    pointer moves over / leaving the lower canvas.
//   onScrollLeftEdge()
//                    the oldest bar came near the left edge (at most every
//                    1.5 s); hand older candles to prependHistory().
//   onIndicatorRemoved(id)
//                    an indicator left the chart (its label's cross, or
//                    removeIndicator()).
//   layoutDims()     the panes' sizes in CSS pixels: { chartWidth,
//                    fullChartHeight, mainChartHeight, priceAreaHeight,
//                    volAreaHeight, isSubActive, subPaneHeight, subPaneTop }.
//   recalcIndicators()
//                    computes every indicator's points again (after changing
//                    an indicator record's params or colour) and repaints.
//   needsPaint()     whether the next frame has anything to paint (a chart
//                    has settled when it has not).
//   ChartPointerRouter.of(chart) (pointer-router.js)
//                    the chart's pointer router; a chart carries no router field.
// Conversions: indexToX/xToIndex (bars), timeToX/xToTime (times extrapolated
// with the bar step, as drawings store them), barTimeToX (a time placed at its
// candle's bar, across gaps), priceToY/yToPrice, subValueToY.
// Every member not named with a leading underscore is the interface; the
// underscored ones are the engine's own. The model's clock is now() and comes
// from its host (`new ChartEngine(main, top, { now })`).

import { ChartUtil as util } from './chart-util.js';
import { ChartModel } from './chart-model.js';
import { Painter } from './chart-painter.js';
import { ChartIndicators } from './indicators.js';

const { readThemeColors } = util;
const MINI_HEIGHT = ChartModel.MINI_HEIGHT;

function bodyCssReader() {
  if (typeof document === 'undefined' || !document.body || typeof getComputedStyle !== 'function') return null;
  const style = getComputedStyle(document.body);
  return (name) => style.getPropertyValue(name);
}

const hasDocument = () => typeof document !== 'undefined';

class ChartEngine {
  // `options.now()`: the clock the countdown reads (epoch ms; Date.now() when not given).
  constructor(mainCanvas, topCanvas, options) {
    // The engine holds its model and reaches it through `model`; the
    // members other areas use are delegates below the class.
    this._model = new ChartModel({
      wake: () => this._wake(),
      setCursor: (cursor) => this._setCursor(cursor),
      openIndicatorSettings: (id) => this._openIndicatorSettings(id),
      now: options && options.now,
    });
    this.mainCanvas = mainCanvas || null;
    this.topCanvas = topCanvas || null;
    this.ctx = mainCanvas && mainCanvas.getContext ? mainCanvas.getContext('2d') : null;
    this.topCtx = topCanvas && topCanvas.getContext ? topCanvas.getContext('2d') : null;
    this.isPaused = hasDocument() ? !!document.hidden : false;
    this.theme = readThemeColors(bodyCssReader());
    this.dpr = 1;
    // Benchmarks switch frame skipping off to measure plain every-frame painting.
    this.repaintEveryFrame = false;

    this._rafId = 0;
    this._countdownTimer = null;
    this._resizeTimer = null;
    this._resizeObserver = null;
    this._paintedKey = [];
    this._key = [];
    this._topLive = false;
    this._topShown = true;
    this._topSig = [];
    this._topNow = new Array(11);
    // The hooks as the painter calls them (with the chart as `this`).
    this._layers = {
      overlay: (ctx, size) => this.onDrawOverlay(ctx, size),
      frame: () => this.onRenderFrame(this),
    };

    if (this.topCanvas && this.topCanvas.style) this.topCanvas.style.pointerEvents = 'none';
    this._installListeners();
    this._frame = this._frame.bind(this);
    this._ready = true;
    this._requestFrame();
    this._observeSize();
  }

  get model() { return this._model; }

  // Hooks draw state the chart cannot see; setting one starts the frames.
  get onDrawOverlay() { return this._model.onDrawOverlay; }
  set onDrawOverlay(fn) { this._model.onDrawOverlay = fn; this._wake(); }
  get onRenderFrame() { return this._model.onRenderFrame; }
  set onRenderFrame(fn) { this._model.onRenderFrame = fn; this._wake(); }

  _setCursor(cursor) {
    if (this.mainCanvas && this.mainCanvas.style) this.mainCanvas.style.cursor = cursor;
  }

  _openIndicatorSettings(id) {
    ChartIndicators.openSettings(this, id);
  }

  // ---- pointer listeners (translate DOM events to model coordinates)

  _pos(e) {
    const r = this.mainCanvas.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top];
  }

  _installListeners() {
    const cv = this.mainCanvas;
    if (!cv || typeof cv.addEventListener !== 'function') return;
    this._onWheel = (e) => {
      e.preventDefault();
      const [x, y] = this._pos(e);
      this._model.pointerWheel(x, y, e.deltaY, e.ctrlKey || e.metaKey);
      this._wake();
    };
    this._onDown = (e) => {
      const [x, y] = this._pos(e);
      this._model.pointerPress(x, y, e.button);
      this._wake();
    };
    this._onMove = (e) => {
      if (hasDocument() && document.hidden) return;
      const [x, y] = this._pos(e);
      this._model.pointerMove(x, y);
      this._wake();
    };
    this._onLeave = () => { this._model.pointerLeave(); this._wake(); };
    this._onUp = () => { this._model.pointerRelease(); this._wake(); };
    cv.addEventListener('wheel', this._onWheel, { passive: false });
    cv.addEventListener('mousedown', this._onDown);
    cv.addEventListener('mousemove', this._onMove);
    cv.addEventListener('mouseleave', this._onLeave);
    if (typeof globalThis.addEventListener === 'function') globalThis.addEventListener('mouseup', this._onUp);
  }

  // ---- frame loop

  _requestFrame() {
    if (this._rafId || typeof globalThis.requestAnimationFrame !== 'function') return;
    this._rafId = globalThis.requestAnimationFrame(this._frame);
  }

  // Restarts the frame loop of a sleeping chart.
  _wake() {
    if (this._ready && !this.isDestroyed) this._requestFrame();
  }

  // The frame loop paints only frames that differ from the last painted one
  // and sleeps while nothing changes: a browser that is asked for a frame
  // every 16 ms costs CPU even when nothing is drawn, and the screener shows
  // many charts. Everything that changes what a chart shows goes through
  // requestPaint() or a field of the frame key, both of which wake it, also
  // for what the hooks paint; only `repaintEveryFrame` paints every frame; a
  // running countdown wakes it once a second (_armCountdown); a pause keeps
  // the loop so that it ends with the first visible frame; a chart without
  // a size or context sleeps until resize() wakes it.
  _frame() {
    this._rafId = 0;
    if (this.isDestroyed) return;
    if (this.isPaused && hasDocument() && !document.hidden) {
      this.isPaused = false;
      this.hideCrosshair();
    }
    if (this.isPaused) { this._requestFrame(); return; }
    if (!this._canPaint()) return;
    const level = this._dirtyLevel();
    if (level) {
      try {
        if (level === 2) this.render();
        else if (level === 3) this._renderColumn();
        else this._renderTop();
      } catch (err) {
        console.error('Render loop crashed:', err);
        this._paintedKey.length = 0; // the frame is incomplete: paint it again next frame
      }
    }
    // After a paint look again next frame: changes often come in bursts.
    if (level || this.repaintEveryFrame) this._requestFrame();
    else this._armCountdown();
  }

  // A sleeping large chart still wakes when its countdown's second changes.
  _armCountdown() {
    if (this._countdownTimer || this.height < MINI_HEIGHT || !this.candles.length) return;
    const ms = this._model.countdownMs();
    if (!ms) return;
    this._countdownTimer = setTimeout(() => { this._countdownTimer = null; this._wake(); }, (ms % 1000) + 1);
  }

  // Everything a frame shows, as flat values: first what the lower canvas
  // shows, then what only the upper one does (pointer, crosshair, hover,
  // drawings, hooks), so that a crosshair move repaints only the upper
  // canvas and an identical frame paints nothing.
  _frameKey() {
    const k = this._key;
    const v = this.viewport, c = this.candles, n = c.length;
    const b = n ? c[n - 1] : null;
    let i = 0;
    k[i++] = this._model.version; k[i++] = this.width; k[i++] = this.height; k[i++] = this.dpr;
    k[i++] = c; k[i++] = n; k[i++] = b; k[i++] = n ? c[0] : null;
    k[i++] = b && b.time; k[i++] = b && b.open; k[i++] = b && b.high; k[i++] = b && b.low;
    k[i++] = b && b.close; k[i++] = b && b.volume;
    k[i++] = v.offset; k[i++] = v.barSpacing; k[i++] = v.priceMin; k[i++] = v.priceMax;
    k[i++] = v.subMin; k[i++] = v.subMax; k[i++] = this.volZoom;
    k[i++] = this.RIGHT_AXIS_WIDTH; k[i++] = this.BOTTOM_AXIS_HEIGHT; k[i++] = this.rightOffsetRatio; k[i++] = this.timeAxisLeft;
    const m = this._model;
    k[i++] = m.volHeightRatio; k[i++] = m.subPaneHeightRatio; k[i++] = m.subPaneGap;
    k[i++] = this.activeSubIndicators; k[i++] = this.hoveringSubPaneBorder; k[i++] = this.theme;
    this._countdownAt = i;
    k[i++] = n && this.height >= MINI_HEIGHT ? Math.floor(this._model.countdownMs() / 1000) : 0;
    this._mainKeyLength = i;
    k[i++] = this._model.topVersion;
    k[i++] = this.mouseX; k[i++] = this.mouseY; k[i++] = this.crosshairVisible; k[i++] = this.mode;
    k[i++] = m.hoveredLabel; k[i++] = m.hoveredIcon; k[i++] = this.miniDrawings;
    k[i++] = this.onRenderFrame; k[i++] = this.onDrawOverlay;
    k.length = i;
    return k;
  }

  // 0: nothing to paint; 1: only the upper canvas; 2: both; 3: only the
  // price-axis column of the lower canvas (the countdown's second changed).
  _dirtyLevel() {
    if (this.repaintEveryFrame) return 2;
    const k = this._frameKey(), p = this._paintedKey;
    if (k.length !== p.length) return 2;
    let top = false, column = false;
    for (let i = 0; i < k.length; i++) {
      if (k[i] !== p[i] && !(k[i] !== k[i] && p[i] !== p[i])) { // NaN equals NaN here
        if (i === this._countdownAt) column = true;
        else if (i < this._mainKeyLength) return 2;
        else top = true;
      }
    }
    if (column) return top ? 2 : 3;
    return top ? 1 : 0;
  }

  needsPaint() { return this._dirtyLevel() > 0; }

  _canPaint() {
    return !(this.isDestroyed || this.isPaused || !this.width || !this.height || !this.ctx || !this.topCtx);
  }

  render() {
    if (!this._canPaint()) return;
    // The key is taken before painting, so a request made by a hook while
    // painting asks for the next frame instead of counting as painted.
    this._snapshotKey();
    if (!this._topLive && this._needsTop()) this._openTop();
    const layout = this.frameLayout();
    Painter.paintMain(layout, this.ctx);
    const below = !this._topLive || this._legendBelow();
    if (this._topLive) this._showTop(!below);
    if (below) {
      Painter.legend(layout, this.ctx);
      // Without the upper canvas the frame hook still runs: the mini
      // charts' densities paint a canvas of their own.
      if (layout.hasFrameHook) {
        try { this._layers.frame(); } catch (e) { /* a layer's fault must not stop the chart */ }
      }
      return;
    }
    if (this._topUnchanged()) return;
    this._paintTop(layout);
  }

  _renderTop() {
    if (!this._topLive || !this._topShown || this._legendBelow()) { this.render(); return; }
    if (!this._canPaint()) return;
    this._snapshotKey();
    if (this._topUnchanged()) return;
    this._paintTop(this.frameLayout());
  }

  // A countdown tick repaints the price-axis column alone: a large chart's
  // whole canvases every second cost a software-painted window more than
  // anything else it does while left alone.
  _renderColumn() {
    if (!this._canPaint()) return;
    this._snapshotKey();
    Painter.paintPriceColumn(this.frameLayout(), this.ctx);
  }

  // The label rows' rectangles are kept for the pointer's hit test.
  _paintTop(layout) {
    const rects = Painter.paintTop(layout, this.topCtx, this._layers);
    layout.indicators.forEach((ind, i) => { ind.rec.labelRect = rects[i]; });
  }

  // The upper canvas gets a drawing buffer only once something besides the
  // legend is shown there: a full-size layer costs as much to allocate,
  // rasterise and composite as the whole rest of a first paint, and most
  // mini charts never need one. Until then the legend, which only moves
  // with the pointer, is painted on the lower canvas.
  _needsTop() { return this._topShowsMore(false); }

  // Whether the upper canvas shows more than the legend; with `duringPan`
  // the crosshair, which a pan hides, does not count.
  _topShowsMore(duringPan) {
    if (typeof this.onDrawOverlay === 'function') return true;
    if (this.crosshairVisible && !(duringPan && this.mode === 'panning')) return true;
    if (this._model.hoveredLabel || this.miniDrawings.length) return true;
    for (const id in this.activeIndicators) return true; // label rows
    return false;
  }

  _openTop() {
    this._topLive = true;
    this._sizeCanvas(this.topCanvas, this.topCtx);
  }

  // A pan repaints the lower canvas in every frame; while the upper one
  // would show only the legend, the legend goes down with the rest and the
  // upper canvas is hidden, so that each frame composites one layer.
  _legendBelow() { return this.mode === 'panning' && !this._topShowsMore(true); }

  _showTop(on) {
    if (this._topShown === on) return;
    this._topShown = on;
    if (this.topCanvas && this.topCanvas.style) this.topCanvas.style.visibility = on ? '' : 'hidden';
    this._topSig.length = 0; // shown again, it is painted afresh
  }

  _sizeCanvas(cv, ctx) {
    cv.width = Math.floor(this.width * this.dpr);
    cv.height = Math.floor(this.height * this.dpr);
    if (ctx) ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
  }

  // While the upper canvas shows only the legend (no hook, drawings, label
  // rows or crosshair), a frame whose legend is the same as the last one
  // painted there leaves it alone: a change of the lower canvas alone (a
  // live update of another bar, a scroll of the view) does not repaint it.
  _topUnchanged() {
    const sig = this._topSig;
    if (this._topShowsMore(true)) { sig.length = 0; return false; }
    const n = this.candles.length;
    const bar = n ? this.candles[this.crosshairVisible ? this.xToIndex(this.mouseX) : n - 1] : null;
    const now = this._topNow;
    now[0] = bar; now[1] = bar && bar.time; now[2] = bar && bar.open; now[3] = bar && bar.high;
    now[4] = bar && bar.low; now[5] = bar && bar.close; now[6] = bar && bar.volume; now[7] = this.theme;
    now[8] = this.width; now[9] = this.height; now[10] = this.dpr;
    let same = sig.length === now.length;
    for (let i = 0; i < now.length; i++) {
      if (same && sig[i] !== now[i] && !(sig[i] !== sig[i] && now[i] !== now[i])) same = false;
      sig[i] = now[i];
    }
    return same;
  }

  _snapshotKey() {
    const k = this._frameKey();
    const p = this._paintedKey;
    p.length = k.length;
    for (let i = 0; i < k.length; i++) p[i] = k[i];
  }

  // ---- size

  _container() {
    return (this.mainCanvas && this.mainCanvas.parentElement) || this.mainCanvas;
  }

  _observeSize() {
    const target = this._container();
    if (!target || typeof globalThis.ResizeObserver !== 'function') return;
    this._resizeObserver = new globalThis.ResizeObserver((entries) => {
      const r = entries && entries[0] && entries[0].contentRect;
      if (r && (!r.width || !r.height)) return;
      clearTimeout(this._resizeTimer);
      this._resizeTimer = setTimeout(() => { this._resizeTimer = null; this.resize(); }, 30);
    });
    this._resizeObserver.observe(target);
  }

  resize() {
    if (this.isDestroyed || !this.mainCanvas || !this.topCanvas) return;
    const box = this._container();
    if (!box || typeof box.getBoundingClientRect !== 'function') return;
    const rect = box.getBoundingClientRect();
    const w = Math.floor(rect.width), h = Math.floor(rect.height);
    if (!w || !h) return;
    const dpr = globalThis.devicePixelRatio || 1;
    if (this.width && this.height && w === this.width && h === this.height && dpr === this.dpr) return;
    this.dpr = dpr;
    this.width = w;
    this.height = h;
    this._sizeCanvas(this.mainCanvas, this.ctx);
    if (this._topLive) this._sizeCanvas(this.topCanvas, this.topCtx);
    else this.topCanvas.width = this.topCanvas.height = 0;
    this._topSig.length = 0; // resizing cleared the canvases
    if (this._model.fitWhenSized) this.fitContent();
    else this.calculatePriceRange();
    this._paintSoon();
  }

  setData(candles) {
    this._model.setData(candles);
    this._paintSoon();
  }

  // Resizing clears both canvases, and charts are usually built (sized,
  // loaded, fitted) inside an animation frame: waiting for the loop's next
  // frame would upload blank or stale canvases in this frame and the real
  // picture in the next, twice the cost (and a blank flash on resize). So
  // these paint at the end of the current task, once for all its changes.
  _paintSoon() {
    if (this._paintQueued || typeof queueMicrotask !== 'function') return;
    this._paintQueued = true;
    queueMicrotask(() => {
      this._paintQueued = false;
      if (this._canPaint() && this.needsPaint()) this.render();
    });
  }

  applyOptions(opts) {
    if (opts && typeof opts === 'object' && (opts.width || opts.height) && !this.isDestroyed) this.resize();
  }

  // ---- life cycle

  pause() {
    if (this.isPaused || this.isDestroyed) return;
    this.isPaused = true;
    console.log('[ChartEngine] Pause (candles: ' + this.candles.length + ')');
    this._wake(); // a paused chart keeps its loop, which ends the pause once visible
  }

  resume() {
    if (this.isDestroyed) return;
    if (!this.isPaused) { this.resize(); return; }
    this.isPaused = false;
    this.hideCrosshair();
    this.resize();
    console.log('[ChartEngine] Resume');
  }

  // A chart handed to another series (the screener gives a page's charts to
  // the next page's coins): it keeps its canvases with their buffers, its
  // size, theme and listeners, and is otherwise as new, watching the
  // container its canvases are in now.
  reset() {
    if (this.isDestroyed) return;
    this._model.resetState();
    this.isPaused = hasDocument() ? !!document.hidden : false;
    this._paintedKey.length = 0;
    if (this._topLive) {
      this._topLive = false;
      this.topCanvas.width = this.topCanvas.height = 0;
    }
    this._showTop(true);
    this._topSig.length = 0;
    this._setCursor('');
    if (this._resizeObserver) {
      this._resizeObserver.disconnect();
      this._resizeObserver.observe(this._container());
    }
    this.requestPaint();
  }

  // The same chart moved with its canvases into another container (the
  // screener's card of the same coin, rebuilt): it keeps its series and view
  // and watches its new container's size.
  rehome() {
    if (this.isDestroyed) return;
    if (this._resizeObserver) {
      this._resizeObserver.disconnect();
      this._resizeObserver.observe(this._container());
    }
    this.requestPaint();
  }

  setTheme(themeColors) {
    if (!themeColors) return;
    this.theme = Object.assign({}, this.theme, themeColors);
    this.requestPaint();
  }

  setMiniDrawings(drawings) {
    if (this.isDestroyed) return;
    this._model.miniDrawings = Array.isArray(drawings) ? drawings.slice() : [];
    this.requestPaint();
  }

  destroy() {
    if (this.isDestroyed) return;
    this._model.destroy();
    this.isPaused = true;
    console.log('[ChartEngine] Destroy');
    if (typeof globalThis.removeEventListener === 'function' && this._onUp) globalThis.removeEventListener('mouseup', this._onUp);
    const cv = this.mainCanvas;
    if (cv && typeof cv.removeEventListener === 'function' && this._onWheel) {
      cv.removeEventListener('wheel', this._onWheel);
      cv.removeEventListener('mousedown', this._onDown);
      cv.removeEventListener('mousemove', this._onMove);
      cv.removeEventListener('mouseleave', this._onLeave);
    }
    if (this._rafId && typeof globalThis.cancelAnimationFrame === 'function') globalThis.cancelAnimationFrame(this._rafId);
    this._rafId = 0;
    clearTimeout(this._countdownTimer);
    this._countdownTimer = null;
    clearTimeout(this._resizeTimer);
    this._resizeTimer = null;
    if (this._resizeObserver) this._resizeObserver.disconnect();
    this._resizeObserver = null;
    this.ctx = this.topCtx = null;
    this.mainCanvas = this.topCanvas = null;
  }

  dispose() { this.destroy(); }
}

// The model's members other areas use on a chart, as delegates: options and
// hooks they set, state they read, the conversions and operations.
const MODEL_FIELDS = [
  'width', 'height', 'theme', 'isPaused', 'candles', 'activeSubIndicators',
  'RIGHT_AXIS_WIDTH', 'BOTTOM_AXIS_HEIGHT', 'rightOffsetRatio', 'timeAxisLeft', 'volZoom',
  'subPaneHeightRatio', 'autoScaleY', 'clampViewport', 'barStep',
  'onCrosshairMove', 'onCrosshairHide', 'onScrollLeftEdge', 'onIndicatorRemoved', 'crosshairVisible', 'mouseX', 'mouseY',
];
const MODEL_READ_ONLY = [
  'viewport', 'isDestroyed', 'activeIndicators', 'miniDrawings', 'mode', 'hoveredLabel', 'hoveringSubPaneBorder',
];
const MODEL_METHODS = [
  'indexToX', 'xToIndex', 'timeToX', 'xToTime', 'barTimeToX', 'priceToY', 'yToPrice',
  'calculatePriceRange', 'fitContent', 'scrollToTime', 'clampOffset', 'getVisibleRange',
  'updateLastCandle', 'prependHistory', 'addIndicator', 'removeIndicator', 'requestPaint', 'requestOverlayPaint',
  'setCrosshair', 'hideCrosshair', 'formatPrice', 'getPriceLabelRect', 'frameLayout', 'fitSpan',
  'layoutDims', 'recalcIndicators',
];
for (const name of MODEL_FIELDS) {
  Object.defineProperty(ChartEngine.prototype, name, {
    get() { return this._model[name]; },
    set(value) { this._model[name] = value; },
  });
}
for (const name of MODEL_READ_ONLY) {
  Object.defineProperty(ChartEngine.prototype, name, { get() { return this._model[name]; } });
}
for (const name of MODEL_METHODS) {
  Object.defineProperty(ChartEngine.prototype, name, {
    value(...args) { return this._model[name](...args); },
    writable: true,
  });
}

ChartEngine.util = util;
ChartEngine.timeframes = util.timeframes;
Object.freeze(ChartEngine);

export { ChartEngine };
