// The chart's model: series, viewport, layout, conversions, automatic
// scaling, scroll limits and indicators, on plain CSS-pixel coordinates; its
// pointer behaviour is chart-gestures.js, the conversions' arithmetic and one
// frame's record frame-layout.js. No DOM, so node tests load it directly.
// Each painted frame reads the model once, through `frameLayout()`: the
// painter sees that record and nothing else of the model.

import { ChartUtil as util } from './chart-util.js';
import { conv, FrameLayout } from './frame-layout.js';
import { createGestures } from './chart-gestures.js';
import { ChartIndicators } from './indicators.js';

const { clamp, readThemeColors } = util;

// A catalogue entry by id, or null for anything that is not an indicator
// (the catalogue's helpers such as `COLORS` and `compute` are not enumerable).
function entryOf(id) {
  return Object.prototype.propertyIsEnumerable.call(ChartIndicators, id) ? ChartIndicators[id] : null;
}

// First index in [lo, hi) whose point time is >= t (points ascending by time).
function lowerBoundTime(points, t) {
  let a = 0, b = points.length;
  while (a < b) { const m = (a + b) >> 1; if (points[m].time < t) a = m + 1; else b = m; }
  return a;
}

const LEFT_EDGE_INTERVAL_MS = 1500;
const MINI_HEIGHT = 250;

// The viewport record; other modules write its fields directly, so each
// write wakes a sleeping frame loop.
const VIEW_START = { offset: 0, barSpacing: 8, priceMin: 0, priceMax: 100, subMin: undefined, subMax: undefined };

function watchedViewport(chart) {
  const store = Object.assign({}, VIEW_START);
  const view = {};
  for (const key of Object.keys(store)) {
    Object.defineProperty(view, key, {
      enumerable: true,
      get() { return store[key]; },
      set(value) {
        if (store[key] === value) return;
        store[key] = value;
        chart._wake();
      },
    });
  }
  return view;
}

// `host` carries what the model cannot do itself (wake the frame loop,
// set the cursor, open an indicator's settings, `now()` the clock); a model
// without one, as node tests build it, does nothing there and reads Date.now().
export class ChartModel {
  constructor(host) {
    this._host = host || {};
    this.viewport = watchedViewport(this);
    this.width = 0;
    this.height = 0;
    this.theme = readThemeColors(null);
    this.isPaused = false;
    this.isDestroyed = false;
    this.version = 0; // raised by every change that painting cannot see in fields
    this.topVersion = 0; // the same for what only the upper canvas shows
    this._stepCache = { candles: null, n: -1, last: NaN, step: 60 };
    this._gestures = createGestures(this);
    this.resetState();
  }

  // Options, series, viewport, indicators, pointer state and hooks as a new
  // chart has them; a chart reused for another series starts from here too.
  resetState() {
    this.RIGHT_AXIS_WIDTH = 60;
    this.BOTTOM_AXIS_HEIGHT = 25;
    this.rightOffsetRatio = 0.2;
    // Pixels at the time axis's left end its labels keep free (an owner's
    // control standing there).
    this.timeAxisLeft = 0;
    this.volHeightRatio = 0.2;
    this.volZoom = 1.0;
    this.subPaneHeightRatio = 0.25;
    this.subPaneGap = 5;
    this.autoScaleY = true;
    this.clampViewport = false;
    this.leftOverscrollScreens = 1;
    // The bar step of the chart's timeframe in seconds, set by an owner that
    // knows it: a series of one candle has no interval to read it from.
    this.barStep = 0;

    Object.assign(this.viewport, VIEW_START);
    this.candles = [];
    this.activeIndicators = {};
    this.activeSubIndicators = 0;
    this.miniDrawings = [];
    this.fitWhenSized = false;

    this.mode = 'idle';
    this.isMouseDown = false;
    this.lastX = 0;
    this.lastY = 0;
    this.panAccumulator = 0;
    this.mouseX = 0;
    this.mouseY = 0;
    this.crosshairVisible = false;
    this.hoveredLabel = null;
    this.hoveredIcon = null;
    this.hoveringSubPaneBorder = false;

    this.onDrawOverlay = null;
    this.onRenderFrame = null;
    this.onCrosshairMove = null;
    this.onCrosshairHide = null;
    this.onScrollLeftEdge = null;
    this.onIndicatorRemoved = null;
    this._lastLeftEdgeCall = null;
  }

  // A destroyed chart lets go of its series, indicators, drawings and hooks.
  destroy() {
    this.isDestroyed = true;
    this.candles = [];
    this.activeIndicators = {};
    this.activeSubIndicators = 0;
    this.miniDrawings = [];
    this.onDrawOverlay = this.onRenderFrame = this.onCrosshairMove = this.onCrosshairHide = this.onScrollLeftEdge = null;
    this.onIndicatorRemoved = null;
    this._lastLeftEdgeCall = null;
  }

  // Seams to the host.
  _wake() { if (this._host.wake) this._host.wake(); }
  setCursor(cursor) { if (this._host.setCursor) this._host.setCursor(cursor); }
  // The clock, epoch ms: the host's when it has one (tests pass their own).
  now() { return this._host.now ? this._host.now() : Date.now(); }
  openIndicatorSettings(id) { if (this._host.openIndicatorSettings) this._host.openIndicatorSettings(id); }

  // ---- layout

  layoutDims() {
    const chartWidth = Math.max(1, this.width - this.RIGHT_AXIS_WIDTH);
    const fullChartHeight = Math.max(1, this.height - this.BOTTOM_AXIS_HEIGHT);
    const isSubActive = this.activeSubIndicators > 0;
    const subPaneHeight = isSubActive ? fullChartHeight * this.subPaneHeightRatio : 0;
    const mainChartHeight = fullChartHeight - subPaneHeight - (isSubActive ? this.subPaneGap : 0);
    return {
      chartWidth,
      fullChartHeight,
      isSubActive,
      subPaneHeight,
      mainChartHeight,
      priceAreaHeight: mainChartHeight * (1 - this.volHeightRatio),
      volAreaHeight: mainChartHeight * this.volHeightRatio,
      subPaneTop: mainChartHeight + this.subPaneGap,
    };
  }

  // The same figures without an allocation, for per-point conversions.
  mainChartHeight() {
    const full = Math.max(1, this.height - this.BOTTOM_AXIS_HEIGHT);
    if (!(this.activeSubIndicators > 0)) return full;
    return full - full * this.subPaneHeightRatio - this.subPaneGap;
  }
  priceAreaHeight() { return this.mainChartHeight() * (1 - this.volHeightRatio); }
  plotRight() { return (this.width - this.RIGHT_AXIS_WIDTH) * (1 - this.rightOffsetRatio); }
  plotWidth() { return Math.max(1, Math.max(1, this.width - this.RIGHT_AXIS_WIDTH) * (1 - this.rightOffsetRatio)); }

  // Upper median of the last (up to) 100 positive bar intervals, so one
  // big gap (stored history vs. live bar) leaves the step alone.
  timeStep() {
    const c = this.candles, n = c.length;
    const cache = this._stepCache;
    if (n >= 2 && cache.candles === c && cache.n === n && cache.last === c[n - 1].time) return cache.step;
    let step = this.barStep > 0 ? this.barStep : 60;
    if (n >= 2) {
      const k = Math.min(n - 1, 100);
      const diffs = [];
      for (let i = n - k; i < n; i++) {
        const d = c[i].time - c[i - 1].time;
        if (d > 0) diffs.push(d);
      }
      if (diffs.length) {
        diffs.sort((a, b) => a - b);
        step = diffs[Math.floor(diffs.length / 2)];
      }
      cache.candles = c; cache.n = n; cache.last = c[n - 1].time; cache.step = step;
    }
    return step;
  }

  // ---- conversions

  indexToX(i) {
    return conv.indexToX(this.plotRight(), this.candles.length - 1 - this.viewport.offset, this.viewport.barSpacing, i);
  }

  xToIndex(x) {
    const n = this.candles.length;
    if (!n) return 0;
    return conv.xToIndex(this.plotRight(), n - 1 - this.viewport.offset, this.viewport.barSpacing, n, x);
  }

  timeToX(time) {
    return conv.timeToX(this, this.candles, this.timeStep(), this.viewport.barSpacing, time);
  }

  xToTimeExact(x) {
    const n = this.candles.length;
    if (!n) return 0;
    return this.candles[n - 1].time + ((x - this.indexToX(n - 1)) / this.viewport.barSpacing) * this.timeStep();
  }

  xToTime(x) { return Math.round(this.xToTimeExact(x)); }

  // x of a time placed by the candles' own positions: a candle's time lands
  // on its bar even across gaps in the series (timeToX would put it where
  // the bar would be without the gaps); a time between two candles lands
  // between their bars in proportion, one outside the series is
  // extrapolated with the bar step. Indicator points are placed this way.
  barTimeToX(time) {
    return conv.barTimeToX(this, this.candles, this.timeStep(), this.viewport.barSpacing, time);
  }

  priceToY(p) {
    const v = this.viewport;
    return conv.priceToY(this.priceAreaHeight(), v.priceMin, v.priceMax, p);
  }

  yToPrice(y) {
    const v = this.viewport;
    return conv.yToPrice(this.priceAreaHeight(), v.priceMin, v.priceMax, y);
  }

  subRange() {
    const v = this.viewport;
    return [v.subMin === undefined || v.subMin === null ? 0 : v.subMin,
      v.subMax === undefined || v.subMax === null ? 100 : v.subMax];
  }

  subValueToY(val) {
    if (!(this.activeSubIndicators > 0)) return 0;
    const d = this.layoutDims();
    const [min, max] = this.subRange();
    return conv.subValueToY(d.subPaneTop, d.subPaneHeight, min, max, val);
  }

  // ---- viewport

  // Bars that painting and automatic scaling look at (a little wider than the view).
  autoWindow() {
    const n = this.candles.length;
    const d = this.layoutDims();
    const s = this.viewport.barSpacing;
    const last = n - 1 - this.viewport.offset;
    const visibleCount = Math.ceil(d.chartWidth / s) + 2;
    const rightBars = Math.ceil((d.chartWidth * this.rightOffsetRatio) / s) + 5;
    return [Math.max(0, Math.floor(last - visibleCount)), Math.min(n - 1, Math.ceil(last + rightBars))];
  }

  calculatePriceRange() {
    this.requestPaint();
    const c = this.candles;
    if (!this.autoScaleY || !c.length || !this.width) return;
    const [from, to] = this.autoWindow();
    const v = this.viewport;
    if (from <= to) {
      let lo = Infinity, hi = -Infinity;
      for (let i = from; i <= to; i++) {
        if (c[i].low < lo) lo = c[i].low;
        if (c[i].high > hi) hi = c[i].high;
      }
      const pad = (hi - lo) * 0.1;
      v.priceMin = lo - pad;
      v.priceMax = hi + pad;
    }
    let smin = Infinity, smax = -Infinity;
    if (from <= to) {
      const t0 = c[from].time, t1 = c[to].time;
      for (const id in this.activeIndicators) {
        const rec = this.activeIndicators[id];
        const entry = entryOf(id);
        if (!entry || entry.group !== 'sub' || !Array.isArray(rec.data)) continue;
        const pts = rec.data;
        for (let i = lowerBoundTime(pts, t0); i < pts.length && pts[i].time <= t1; i++) {
          const p = pts[i];
          for (const key of ['value', 'histogram', 'signal']) {
            const x = p[key];
            if (typeof x === 'number' && !Number.isNaN(x)) {
              if (x < smin) smin = x;
              if (x > smax) smax = x;
            }
          }
        }
      }
    }
    if (smin === Infinity) { v.subMin = 0; v.subMax = 100; return; }
    const spad = (smax - smin) * 0.1 || 1;
    v.subMin = smin - spad;
    v.subMax = smax + spad;
  }

  // Asked before the chart has a size (its card not laid out yet), the fit
  // is done when the first size arrives, not dropped.
  fitContent() {
    const n = this.candles.length;
    this.fitWhenSized = !!n && !this.width;
    if (!n || !this.width) return;
    this.viewport.barSpacing = clamp(((this.width - this.RIGHT_AXIS_WIDTH) * (1 - this.rightOffsetRatio)) / (n + 1), 1, 50);
    this.viewport.offset = 0;
    this.calculatePriceRange();
  }

  scrollToTime(timestamp) {
    const n = this.candles.length;
    if (!n || !this.width) return;
    const barsDiff = (timestamp - this.candles[n - 1].time) / this.timeStep();
    const visibleBars = this.plotWidth() / this.viewport.barSpacing;
    this.viewport.offset = -barsDiff - visibleBars / 2 + 0.5;
    this.clampOffset();
    this.calculatePriceRange();
  }

  leftEdgeOffset() {
    const pw = this.plotWidth(), s = this.viewport.barSpacing;
    return this.candles.length - 1 - (pw - s / 2) / s;
  }

  clampOffset() {
    if (!this.clampViewport) return;
    const v = this.viewport;
    if (!Number.isFinite(v.offset)) { v.offset = 0; return; }
    if (!this.candles.length || !this.width) return;
    const visibleBars = this.plotWidth() / v.barSpacing;
    const maxOffset = this.leftEdgeOffset() + visibleBars * Math.max(0, this.leftOverscrollScreens);
    v.offset = clamp(v.offset, -visibleBars, Math.max(-visibleBars, maxOffset));
  }

  checkLeftEdge() {
    if (typeof this.onScrollLeftEdge !== 'function' || !this.candles.length || !this.width) return;
    const visibleBars = Math.max(1, this.plotWidth() / this.viewport.barSpacing);
    if (this.viewport.offset < this.leftEdgeOffset() - visibleBars / 4) return;
    const now = this.now();
    if (this._lastLeftEdgeCall !== null && now - this._lastLeftEdgeCall < LEFT_EDGE_INTERVAL_MS) return;
    this._lastLeftEdgeCall = now;
    this.onScrollLeftEdge();
  }

  getVisibleRange() {
    const last = this.candles.length - 1;
    const hi = Math.max(0, last);
    const visibleBars = this.plotWidth() / this.viewport.barSpacing;
    const to = clamp(last - this.viewport.offset, 0, hi);
    const from = clamp(to - visibleBars, 0, hi);
    return { from, to, fromIndex: Math.floor(from), toIndex: Math.ceil(to) };
  }

  // ---- data

  setData(candles) {
    this.candles = Array.isArray(candles) ? candles : [];
    this.viewport.offset = 0;
    // Indicators first: the pane's range is taken from their points.
    this.recalcIndicators();
    this.calculatePriceRange();
  }

  updateLastCandle(candle) {
    if (!candle) return;
    const c = this.candles, n = c.length;
    if (n && c[n - 1].time === candle.time) c[n - 1] = candle;
    else if (!n || candle.time > c[n - 1].time) c.push(candle);
    else return;
    this.recalcIndicators();
    this.calculatePriceRange();
  }

  prependHistory(older) {
    if (!Array.isArray(older) || !older.length) return;
    this.candles = older.concat(this.candles);
    this.clampOffset();
    this.recalcIndicators();
    this.calculatePriceRange();
  }

  // ---- indicators

  _computeIndicator(rec) {
    const entry = entryOf(rec.id);
    if (!entry) return [];
    const empty = rec.params === undefined || rec.params === null || rec.params === '';
    return entry.calc(this.candles, empty ? rec.period : rec.params);
  }

  _countSubIndicators() {
    let k = 0;
    for (const id in this.activeIndicators) { const e = entryOf(id); if (e && e.group === 'sub') k++; }
    this.activeSubIndicators = k;
  }

  addIndicator(id, params) {
    const entry = entryOf(id);
    if (!entry) return;
    const given = params !== undefined && params !== null;
    if (this.activeIndicators[id] && !given) return;
    const period = entry.defaultPeriod || 14;
    const colors = ChartIndicators.COLORS;
    const rec = {
      id,
      period,
      color: colors[id] || '#9d4edd',
      params: given ? params : entry.defaultParams ? JSON.parse(JSON.stringify(entry.defaultParams)) : period,
      data: [],
      labelRect: null,
    };
    rec.data = this._computeIndicator(rec);
    this.activeIndicators[id] = rec; // an existing key keeps its place
    this._countSubIndicators();
    this.calculatePriceRange();
    this.requestPaint();
  }

  removeIndicator(id) {
    if (!this.activeIndicators[id]) return;
    delete this.activeIndicators[id];
    this._countSubIndicators();
    this.calculatePriceRange();
    this._onIndicatorRemoved(id);
    this.requestPaint();
  }

  // The hook of whoever keeps its own list of a chart's indicators (the
  // trade view's menu): an indicator left the chart, by its own control too.
  _onIndicatorRemoved(id) {
    if (typeof this.onIndicatorRemoved !== 'function') return;
    try { this.onIndicatorRemoved(id); } catch (e) { console.error('[ChartEngine] onIndicatorRemoved', e); }
  }

  // Narrows the bars (never below 1 px) so that a span of `seconds` takes
  // at most `share` of the plot; a span that fits keeps the zoom.
  fitSpan(seconds, share) {
    if (!this.width || !(seconds > 0) || !(share > 0)) return;
    const bars = seconds / this.timeStep() + 1;
    const room = this.plotWidth() * share;
    if (bars * this.viewport.barSpacing > room) this.viewport.barSpacing = Math.max(1, room / bars);
  }

  recalcIndicators() {
    for (const id in this.activeIndicators) {
      const rec = this.activeIndicators[id];
      rec.data = this._computeIndicator(rec);
    }
    this.requestPaint();
  }

  // The one paint request (see the top of this file): marks a change that
  // painting cannot read from the fields and wakes the frame loop.
  requestPaint() {
    this.version++;
    this._wake();
  }

  // A change only the hooks' layer shows (a countdown painted by the
  // overlay): the upper canvas alone is painted again.
  requestOverlayPaint() {
    this.topVersion++;
    this._wake();
  }

  // ---- crosshair

  setCrosshair(time, price) {
    this.mouseX = this.timeToX(time);
    this.mouseY = this.priceToY(price);
    this.crosshairVisible = true;
    this._wake();
  }

  hideCrosshair() {
    this.crosshairVisible = false;
    this._wake();
  }

  // ---- pointer behaviour (chart-gestures.js)

  _labelAt(x, y) { return this._gestures.labelAt(x, y); }
  _regionAt(x, y, tolerance, withLabels) { return this._gestures.regionAt(x, y, tolerance, withLabels); }
  pointerWheel(x, y, deltaY, ctrlOrMeta) { this._gestures.wheel(x, y, deltaY, ctrlOrMeta); }
  pointerPress(x, y, button) { this._gestures.press(x, y, button); }
  pointerMove(x, y) { this._gestures.move(x, y); }
  pointerRelease() { this._gestures.release(); }
  pointerLeave() { this._gestures.leave(); }

  formatPrice(p) { return util.formatPrice(p); }

  getPriceLabelRect() {
    const n = this.candles.length;
    if (!n) return null;
    const y = this.priceToY(this.candles[n - 1].close);
    if (!(y >= 0 && y <= this.priceAreaHeight())) return null;
    return { targetCenterY: y, currentCenterY: y, height: this.height < MINI_HEIGHT ? 18 : 42, isPrice: true };
  }

  // Countdown to the newest bar's close, in ms (not below 0): on a known
  // timeframe the next candle's open from the calendar (a month is 28 to
  // 31 days), else one step on.
  countdownMs() {
    const n = this.candles.length;
    if (!n) return 0;
    const last = this.candles[n - 1].time;
    const tf = this.barStep > 0 ? util.timeframes.ofSeconds(this.barStep) : null;
    const close = tf ? util.timeframes.nextOpen(tf, last) : last + this.timeStep();
    return Math.max(0, close * 1000 - this.now());
  }

  // Everything one frame paints, read once: the painter is handed this
  // record and never the model.
  frameLayout() {
    return new FrameLayout(this, { miniHeight: MINI_HEIGHT, entryOf });
  }
}

ChartModel.MINI_HEIGHT = MINI_HEIGHT;

