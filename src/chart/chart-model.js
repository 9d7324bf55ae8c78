// The chart's model: series, viewport, layout, conversions, automatic
// scaling, scroll limits, indicators and pointer behaviour on plain CSS-pixel
// coordinates. No DOM, so node tests load it directly. Each painted frame
// reads the model once, through `frameLayout()`: the painter sees that record
// and nothing else of the model.
// Defines: ChartParts.
// Uses: Areas, ChartIndicators, ChartUtil.
(function (root) {
  'use strict';

  // The file itself under node; in the page, what its script kept in Areas.
  const part = (name, file) => (typeof require === 'function' ? require(file) : root.Areas.get(name));
  const util = part('ChartUtil', './chart-util.js');
  const { clamp, readThemeColors } = util;

  function catalogue() {
    const loaded = root.Areas && root.Areas.get('ChartIndicators');
    if (loaded) return loaded;
    if (typeof require === 'function') return require('./indicators.js');
    return {};
  }

  // A catalogue entry by id, or null for anything that is not an indicator
  // (the catalogue also carries helpers such as `COLORS` and `compute`).
  function entryOf(id) {
    const cat = catalogue();
    if (!Object.prototype.propertyIsEnumerable.call(cat, id)) return null;
    const entry = cat[id];
    return entry && typeof entry.calc === 'function' ? entry : null;
  }

  // First index in [lo, hi) whose point time is >= t (points ascending by time).
  function lowerBoundTime(points, t) {
    let a = 0, b = points.length;
    while (a < b) { const m = (a + b) >> 1; if (points[m].time < t) a = m + 1; else b = m; }
    return a;
  }

  const MIN_SPACING = 2, MAX_SPACING = 50;
  const LEFT_EDGE_INTERVAL_MS = 1500;
  const MINI_HEIGHT = 250;

  // A price range never shrinks below this, so zooming in cannot reach zero
  // width (which would stick) and a fast drag cannot invert it.
  function minPriceRange(min, max) {
    return Math.max(Math.abs(min + max) * 5e-10, 1e-12);
  }

  // ------------------------------------------------------------------ model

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

  // The conversions' arithmetic, shared by the model (its live fields) and
  // a frame's layout record (that frame's values), so both give the same pixels.
  const conv = {
    indexToX: (plotRight, last, s, i) => plotRight - (last - i) * s - s / 2,
    // The epsilon keeps a point exactly on a slot border with the older bar.
    xToIndex: (plotRight, last, s, n, x) => clamp(Math.ceil(last - (plotRight - x) / s - 1e-9), 0, n - 1) || 0, // never -0
    priceToY: (h, min, max, p) => h - ((p - min) / (max - min || 1)) * h,
    yToPrice: (h, min, max, y) => min + ((h - y) / h) * (max - min || 1),
    subValueToY: (top, h, min, max, val) => top + ((max - val) / (max - min || 1)) * h,
    // `at` converts bar indices (the model or a layout).
    timeToX(at, c, step, s, time) {
      const n = c.length;
      if (!n) return 0;
      return at.indexToX(n - 1) + ((time - c[n - 1].time) / step) * s;
    },
    barTimeToX(at, c, step, s, time) {
      const n = c.length;
      if (!n) return 0;
      const first = c[0].time, last = c[n - 1].time;
      if (time >= last) return at.indexToX(n - 1) + ((time - last) / step) * s;
      if (time <= first) return at.indexToX(0) - ((first - time) / step) * s;
      let a = 0, b = n - 1; // c[a].time <= time < c[b].time
      while (b - a > 1) { const m = (a + b) >> 1; if (c[m].time <= time) a = m; else b = m; }
      return at.indexToX(a + (time - c[a].time) / (c[b].time - c[a].time));
    },
  };

  // `host` carries what the model cannot do itself (wake the frame loop,
  // set the cursor, open an indicator's settings, tell that one was removed);
  // a model without one, as node tests build it, does nothing there.
  class ChartModel {
    constructor(host) {
      this._host = host || {};
      this.viewport = watchedViewport(this);
      this.width = 0;
      this.height = 0;
      this.theme = readThemeColors(null);
      this.isPaused = false;
      this.isDestroyed = false;
      this._version = 0; // raised by every change that painting cannot see in fields
      this._topVersion = 0; // the same for what only the upper canvas shows
      this._stepCache = { candles: null, n: -1, last: NaN, step: 60 };
      this._initState();
    }

    // Options, series, viewport, indicators, pointer state and hooks as a new
    // chart has them; a chart reused for another series starts from here too.
    _initState() {
      this.RIGHT_AXIS_WIDTH = 60;
      this.BOTTOM_AXIS_HEIGHT = 25;
      this.rightOffsetRatio = 0.2;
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
      this._fitWhenSized = false;

      this.mode = 'idle';
      this.isMouseDown = false;
      this.lastX = 0;
      this.lastY = 0;
      this._panAccumulator = 0;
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

    // Seams to the host; tests replace `_now` to move the clock.
    _wake() { if (this._host.wake) this._host.wake(); }
    _setCursor(cursor) { if (this._host.setCursor) this._host.setCursor(cursor); }
    _now() { return Date.now(); }
    _openIndicatorSettings(id) { if (this._host.openIndicatorSettings) this._host.openIndicatorSettings(id); }

    // ---- layout

    _getLayoutDims() {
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
    _mainChartHeight() {
      const full = Math.max(1, this.height - this.BOTTOM_AXIS_HEIGHT);
      if (!(this.activeSubIndicators > 0)) return full;
      return full - full * this.subPaneHeightRatio - this.subPaneGap;
    }
    _priceAreaHeight() { return this._mainChartHeight() * (1 - this.volHeightRatio); }
    _plotRight() { return (this.width - this.RIGHT_AXIS_WIDTH) * (1 - this.rightOffsetRatio); }
    _plotWidth() { return Math.max(1, Math.max(1, this.width - this.RIGHT_AXIS_WIDTH) * (1 - this.rightOffsetRatio)); }

    // Upper median of the last (up to) 100 positive bar intervals, so one
    // big gap (stored history vs. live bar) leaves the step alone.
    _timeStep() {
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
      return conv.indexToX(this._plotRight(), this.candles.length - 1 - this.viewport.offset, this.viewport.barSpacing, i);
    }

    xToIndex(x) {
      const n = this.candles.length;
      if (!n) return 0;
      return conv.xToIndex(this._plotRight(), n - 1 - this.viewport.offset, this.viewport.barSpacing, n, x);
    }

    timeToX(time) {
      return conv.timeToX(this, this.candles, this._timeStep(), this.viewport.barSpacing, time);
    }

    xToTimeExact(x) {
      const n = this.candles.length;
      if (!n) return 0;
      return this.candles[n - 1].time + ((x - this.indexToX(n - 1)) / this.viewport.barSpacing) * this._timeStep();
    }

    xToTime(x) { return Math.round(this.xToTimeExact(x)); }

    // x of a time placed by the candles' own positions: a candle's time lands
    // on its bar even across gaps in the series (timeToX would put it where
    // the bar would be without the gaps); a time between two candles lands
    // between their bars in proportion, one outside the series is
    // extrapolated with the bar step. Indicator points are placed this way.
    barTimeToX(time) {
      return conv.barTimeToX(this, this.candles, this._timeStep(), this.viewport.barSpacing, time);
    }

    priceToY(p) {
      const v = this.viewport;
      return conv.priceToY(this._priceAreaHeight(), v.priceMin, v.priceMax, p);
    }

    yToPrice(y) {
      const v = this.viewport;
      return conv.yToPrice(this._priceAreaHeight(), v.priceMin, v.priceMax, y);
    }

    _subRange() {
      const v = this.viewport;
      return [v.subMin === undefined || v.subMin === null ? 0 : v.subMin,
        v.subMax === undefined || v.subMax === null ? 100 : v.subMax];
    }

    subValueToY(val) {
      if (!(this.activeSubIndicators > 0)) return 0;
      const d = this._getLayoutDims();
      const [min, max] = this._subRange();
      return conv.subValueToY(d.subPaneTop, d.subPaneHeight, min, max, val);
    }

    // ---- viewport

    // Bars that painting and automatic scaling look at (a little wider than the view).
    _autoWindow() {
      const n = this.candles.length;
      const d = this._getLayoutDims();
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
      const [from, to] = this._autoWindow();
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
      this._fitWhenSized = !!n && !this.width;
      if (!n || !this.width) return;
      this.viewport.barSpacing = clamp(((this.width - this.RIGHT_AXIS_WIDTH) * (1 - this.rightOffsetRatio)) / (n + 1), 1, 50);
      this.viewport.offset = 0;
      this.calculatePriceRange();
    }

    scrollToTime(timestamp) {
      const n = this.candles.length;
      if (!n || !this.width) return;
      const barsDiff = (timestamp - this.candles[n - 1].time) / this._timeStep();
      const visibleBars = this._plotWidth() / this.viewport.barSpacing;
      this.viewport.offset = -barsDiff - visibleBars / 2 + 0.5;
      this.clampOffset();
      this.calculatePriceRange();
    }

    _leftEdgeOffset() {
      const pw = this._plotWidth(), s = this.viewport.barSpacing;
      return this.candles.length - 1 - (pw - s / 2) / s;
    }

    clampOffset() {
      if (!this.clampViewport) return;
      const v = this.viewport;
      if (!Number.isFinite(v.offset)) { v.offset = 0; return; }
      if (!this.candles.length || !this.width) return;
      const visibleBars = this._plotWidth() / v.barSpacing;
      const maxOffset = this._leftEdgeOffset() + visibleBars * Math.max(0, this.leftOverscrollScreens);
      v.offset = clamp(v.offset, -visibleBars, Math.max(-visibleBars, maxOffset));
    }

    _checkLeftEdge() {
      if (typeof this.onScrollLeftEdge !== 'function' || !this.candles.length || !this.width) return;
      const visibleBars = Math.max(1, this._plotWidth() / this.viewport.barSpacing);
      if (this.viewport.offset < this._leftEdgeOffset() - visibleBars / 4) return;
      const now = this._now();
      if (this._lastLeftEdgeCall !== null && now - this._lastLeftEdgeCall < LEFT_EDGE_INTERVAL_MS) return;
      this._lastLeftEdgeCall = now;
      this.onScrollLeftEdge();
    }

    getVisibleRange() {
      const last = this.candles.length - 1;
      const hi = Math.max(0, last);
      const visibleBars = this._plotWidth() / this.viewport.barSpacing;
      const to = clamp(last - this.viewport.offset, 0, hi);
      const from = clamp(to - visibleBars, 0, hi);
      return { from, to, fromIndex: Math.floor(from), toIndex: Math.ceil(to) };
    }

    // ---- data

    setData(candles) {
      this.candles = Array.isArray(candles) ? candles : [];
      this.viewport.offset = 0;
      // Indicators first: the pane's range is taken from their points.
      this._recalcIndicators();
      this.calculatePriceRange();
    }

    updateLastCandle(candle) {
      if (!candle) return;
      const c = this.candles, n = c.length;
      if (n && c[n - 1].time === candle.time) c[n - 1] = candle;
      else if (!n || candle.time > c[n - 1].time) c.push(candle);
      else return;
      this._recalcIndicators();
      this.calculatePriceRange();
    }

    prependHistory(older) {
      if (!Array.isArray(older) || !older.length) return;
      this.candles = older.concat(this.candles);
      this.clampOffset();
      this._recalcIndicators();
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
      const colors = catalogue().COLORS || {};
      const rec = {
        id,
        period,
        color: colors[id] || '#9d4edd',
        params: given ? params : entry.defaultParams ? JSON.parse(JSON.stringify(entry.defaultParams)) : period,
        data: [],
        _labelRect: null,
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
      const bars = seconds / this._timeStep() + 1;
      const room = this._plotWidth() * share;
      if (bars * this.viewport.barSpacing > room) this.viewport.barSpacing = Math.max(1, room / bars);
    }

    _recalcIndicators() {
      for (const id in this.activeIndicators) {
        const rec = this.activeIndicators[id];
        rec.data = this._computeIndicator(rec);
      }
      this.requestPaint();
    }

    // The one paint request (see the top of this file): marks a change that
    // painting cannot read from the fields and wakes the frame loop.
    requestPaint() {
      this._version++;
      this._wake();
    }

    // A change only the hooks' layer shows (a countdown painted by the
    // overlay): the upper canvas alone is painted again.
    requestOverlayPaint() {
      this._topVersion++;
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

    // ---- pointer behaviour (CSS pixels relative to the lower canvas)

    _labelAt(x, y) {
      for (const id in this.activeIndicators) {
        const r = this.activeIndicators[id]._labelRect;
        if (r && x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h) {
          let icon = null;
          if (x >= r.gearX - 5 && x <= r.gearX + 10) icon = 'gear';
          else if (x >= r.crossX - 5 && x <= r.crossX + 10) icon = 'cross';
          return { id, icon };
        }
      }
      return null;
    }

    // Region under a point: 'label', 'border', 'price', 'volume', 'time' or 'main'.
    // `tolerance` is the border's reach (5 for a press, 6 for hover, -1 for the wheel).
    _regionAt(x, y, tolerance, withLabels) {
      const d = this._getLayoutDims();
      if (withLabels && this._labelAt(x, y)) return 'label';
      if (tolerance >= 0 && d.isSubActive && x <= d.chartWidth && Math.abs(y - d.mainChartHeight) <= tolerance) return 'border';
      if (x > d.chartWidth && y < d.priceAreaHeight) return 'price';
      if (x > d.chartWidth && y >= d.priceAreaHeight && y <= d.mainChartHeight) return 'volume';
      if (y > d.mainChartHeight && x <= d.chartWidth) return 'time';
      return 'main';
    }

    // Changes the bar spacing keeping the bar position under x in place.
    _zoomAt(newSpacing, x) {
      const v = this.viewport;
      const n = this.candles.length;
      const right = this._plotRight();
      const s = v.barSpacing;
      const u = n - 1 - v.offset - (right - x - s / 2) / s;
      const s2 = clamp(newSpacing, MIN_SPACING, MAX_SPACING);
      v.barSpacing = s2;
      v.offset = n - 1 - u - (right - x - s2 / 2) / s2;
      this.clampOffset();
      this._checkLeftEdge();
      this.calculatePriceRange();
    }

    // A zero-width range (a flat window) is shown as one price unit above
    // `priceMin`; make it that wide before scaling or moving it, or every
    // factor and shift of it stays zero and the user cannot get out.
    _widenZeroRange() {
      const v = this.viewport;
      if (v.priceMax - v.priceMin === 0) v.priceMax = v.priceMin + 1;
    }

    _zoomPrice(y, f) {
      const v = this.viewport;
      this.autoScaleY = false;
      this._widenZeroRange();
      const p = this.yToPrice(y);
      const max = p + (v.priceMax - p) * f;
      const min = p - (p - v.priceMin) * f;
      if (max - min >= minPriceRange(min, max)) { v.priceMax = max; v.priceMin = min; }
      this.requestPaint();
    }

    _handleWheel(x, y, deltaY, ctrlOrMeta) {
      const up = deltaY < 0;
      const region = this._regionAt(x, y, -1, false);
      if (region === 'price') this._zoomPrice(y, up ? 0.9 : 1.1);
      else if (region === 'volume') this.volZoom = clamp(this.volZoom * (up ? 1.1 : 0.9), 0.1, 10);
      else if (region === 'time') this._zoomAt(this.viewport.barSpacing * (up ? 1.1 : 0.9), x);
      else if (ctrlOrMeta) this._zoomPrice(y, up ? 0.9 : 1.1);
      else this._zoomAt(this.viewport.barSpacing - deltaY / 100, x);
    }

    _handlePress(x, y, button) {
      if (button !== 0) return;
      const label = this._labelAt(x, y);
      if (label) {
        if (label.icon === 'cross') this.removeIndicator(label.id);
        else if (label.icon === 'gear') this._openIndicatorSettings(label.id);
        return;
      }
      const region = this._regionAt(x, y, 5, false);
      this.isMouseDown = true;
      if (region === 'border') { this.mode = 'resizing-sub'; return; }
      this.lastX = x;
      this.lastY = y;
      if (region === 'price') { this.autoScaleY = false; this.mode = 'scaling-y'; this._setCursor('ns-resize'); }
      else if (region === 'volume') { this.mode = 'scaling-vol'; this._setCursor('ns-resize'); }
      else if (region === 'time') { this.mode = 'scaling-x'; this._setCursor('ew-resize'); }
      else this.mode = 'panning';
    }

    _handleMove(x, y) {
      this.mouseX = x;
      this.mouseY = y;
      this.crosshairVisible = true;
      if (typeof this.onCrosshairMove === 'function') this.onCrosshairMove(this.xToTime(x), this.yToPrice(y));

      const label = this._labelAt(x, y);
      this.hoveredLabel = label ? label.id : null;
      this.hoveredIcon = label ? label.icon : null;

      const v = this.viewport;
      if (this.mode === 'resizing-sub') {
        const h = this.height - this.BOTTOM_AXIS_HEIGHT;
        this.subPaneHeightRatio = clamp((h - y) / h, 0.04, 0.35);
        this.calculatePriceRange();
        return;
      }
      if (this.mode === 'idle') {
        const region = label ? 'label' : this._regionAt(x, y, 6, false);
        this.hoveringSubPaneBorder = region === 'border';
        this._setCursor(region === 'label' ? 'pointer' : region === 'border' || region === 'price' || region === 'volume'
          ? 'ns-resize' : region === 'time' ? 'ew-resize' : 'default');
        return;
      }
      const dx = x - this.lastX, dy = y - this.lastY;
      this.lastX = x;
      this.lastY = y;
      if (this.mode === 'scaling-y') {
        this._widenZeroRange();
        const range = v.priceMax - v.priceMin;
        const k = (range * dy) / this._priceAreaHeight();
        const max = v.priceMax + k, min = v.priceMin - k;
        if (max - min >= minPriceRange(min, max)) { v.priceMax = max; v.priceMin = min; }
        this.requestPaint();
      } else if (this.mode === 'scaling-vol') {
        this.volZoom = clamp(this.volZoom * (1 - dy / 100), 0.1, 10);
      } else if (this.mode === 'scaling-x') {
        this._zoomAt(v.barSpacing * (1 + dx / this._getLayoutDims().chartWidth), x);
      } else if (this.mode === 'panning') {
        this._panAccumulator += dx / v.barSpacing;
        const whole = Math.trunc(this._panAccumulator);
        if (whole !== 0) {
          v.offset += whole;
          this._panAccumulator -= whole;
          const wanted = v.offset;
          this.clampOffset();
          if (v.offset !== wanted) this._panAccumulator = 0;
        }
        this._checkLeftEdge();
        if (!this.autoScaleY) {
          this._widenZeroRange();
          const shift = (dy / this._mainChartHeight()) * (v.priceMax - v.priceMin);
          v.priceMax += shift;
          v.priceMin += shift;
          this.requestPaint();
        } else {
          this.calculatePriceRange();
        }
      }
    }

    _handleRelease() {
      this.isMouseDown = false;
      this._panAccumulator = 0;
      this.mode = 'idle';
    }

    _handleLeave() {
      this.crosshairVisible = false;
      this.hoveringSubPaneBorder = false;
      if (typeof this.onCrosshairHide === 'function') this.onCrosshairHide();
    }

    formatPrice(p) { return util.formatPrice(p); }

    getPriceLabelRect() {
      const n = this.candles.length;
      if (!n) return null;
      const y = this.priceToY(this.candles[n - 1].close);
      if (!(y >= 0 && y <= this._priceAreaHeight())) return null;
      return { targetCenterY: y, currentCenterY: y, height: this.height < MINI_HEIGHT ? 18 : 42, isPrice: true };
    }

    // Countdown to the newest bar's close, in ms (not below 0).
    _countdownMs() {
      const n = this.candles.length;
      if (!n) return 0;
      return Math.max(0, (this.candles[n - 1].time + this._timeStep()) * 1000 - this._now());
    }

    // Everything one frame paints, read once: the painter is handed this
    // record and never the model.
    frameLayout() {
      return new FrameLayout(this);
    }
  }

  // One frame's layout record: the layout, the viewport and the state shown,
  // with the conversions on that frame's values.
  class FrameLayout {
    constructor(m) {
      const d = m._getLayoutDims();
      const v = m.viewport;
      const c = m.candles;
      const [subMin, subMax] = m._subRange();
      const [from, to] = c.length ? m._autoWindow() : [0, -1];
      this.width = m.width;
      this.height = m.height;
      this.mini = m.height < MINI_HEIGHT;
      this.theme = m.theme;
      this.rightAxisWidth = m.RIGHT_AXIS_WIDTH;
      this.bottomAxisHeight = m.BOTTOM_AXIS_HEIGHT;
      this.subPaneGap = m.subPaneGap;
      this.chartWidth = d.chartWidth;
      this.fullChartHeight = d.fullChartHeight;
      this.isSubActive = d.isSubActive;
      this.subPaneHeight = d.subPaneHeight;
      this.mainChartHeight = d.mainChartHeight;
      this.priceAreaHeight = d.priceAreaHeight;
      this.volAreaHeight = d.volAreaHeight;
      this.subPaneTop = d.subPaneTop;
      this.candles = c;
      this.from = from; // the auto-scale window
      this.to = to;
      this.barSpacing = v.barSpacing;
      this.lastIndex = c.length - 1 - v.offset;
      this.plotRight = m._plotRight();
      this.step = m._timeStep();
      this.priceMin = v.priceMin;
      this.priceMax = v.priceMax;
      this.subMin = subMin;
      this.subMax = subMax;
      this.volZoom = m.volZoom;
      this.countdownMs = c.length && !this.mini ? m._countdownMs() : 0;
      this.mouseX = m.mouseX;
      this.mouseY = m.mouseY;
      this.crosshairVisible = m.crosshairVisible;
      this.panning = m.mode === 'panning';
      this.hoveredLabel = m.hoveredLabel;
      this.hoveredIcon = m.hoveredIcon;
      this.hoveringSubPaneBorder = m.hoveringSubPaneBorder;
      this.miniDrawings = m.miniDrawings;
      this.hasOverlay = typeof m.onDrawOverlay === 'function';
      this.hasFrameHook = typeof m.onRenderFrame === 'function';
      // Active indicators in activation order, with their catalogue entries.
      this.indicators = [];
      for (const id in m.activeIndicators) {
        const entry = entryOf(id);
        if (entry) this.indicators.push({ id, entry, rec: m.activeIndicators[id] });
      }
    }

    indexToX(i) { return conv.indexToX(this.plotRight, this.lastIndex, this.barSpacing, i); }

    xToIndex(x) {
      const n = this.candles.length;
      return n ? conv.xToIndex(this.plotRight, this.lastIndex, this.barSpacing, n, x) : 0;
    }

    timeToX(time) { return conv.timeToX(this, this.candles, this.step, this.barSpacing, time); }
    barTimeToX(time) { return conv.barTimeToX(this, this.candles, this.step, this.barSpacing, time); }
    priceToY(p) { return conv.priceToY(this.priceAreaHeight, this.priceMin, this.priceMax, p); }
    yToPrice(y) { return conv.yToPrice(this.priceAreaHeight, this.priceMin, this.priceMax, y); }

    subValueToY(val) {
      return this.isSubActive ? conv.subValueToY(this.subPaneTop, this.subPaneHeight, this.subMin, this.subMax, val) : 0;
    }
  }

  ChartModel.MINI_HEIGHT = MINI_HEIGHT;
  ChartModel.catalogue = catalogue;
  if (root.Areas) (root.Areas.get('ChartParts') || root.Areas.define('ChartParts', {})).model = ChartModel;
  if (typeof module !== 'undefined' && module.exports) module.exports = ChartModel;
})(typeof window !== 'undefined' ? window : globalThis);

