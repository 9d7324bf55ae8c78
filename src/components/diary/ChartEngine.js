// The page's canvas candlestick chart (screener grid, trade view, multi-chart).
//
// Three layers, each usable without the next:
//   ChartModel    - series, viewport, layout, conversions, ranges, scroll limits,
//                   indicators and pointer behaviour on plain CSS-pixel
//                   coordinates. No DOM: node tests load it directly.
//   Painter       - paints a model onto two 2D contexts (lower, upper).
//   ChartEngine   - the DOM part: canvases, listeners, frame loop, resizing,
//                   life cycle, the indicator settings dialog.
// Other modules extend a chart through its hook fields and conversions.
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
//   render()         paints one frame at once, for a picture needed right now
//                    (a screenshot, a test); never needed just to repaint.
//   onDrawOverlay(ctx, { width, height })
//                    every frame while set (it keeps the loop awake), on the
//                    cleared upper canvas, in place of the mini drawings.
//   onRenderFrame(chart)
//                    each painted frame, after the label rows; exceptions are
//                    swallowed. It does not keep the loop awake: call
//                    requestPaint() when the layer's data changes.
//   onCrosshairMove(time, price), onCrosshairHide()
//                    pointer moves over / leaving the lower canvas.
//   onScrollLeftEdge()
//                    the oldest bar came near the left edge (at most every
//                    1.5 s); hand older candles to prependHistory().
// Conversions: indexToX/xToIndex (bars), timeToX/xToTime (times extrapolated
// with the bar step, as drawings store them), barTimeToX (a time placed at its
// candle's bar, across gaps), priceToY/yToPrice, subValueToY.
(function (root) {
  'use strict';

  function catalogue() {
    if (root.ChartIndicators) return root.ChartIndicators;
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

  // ---------------------------------------------------------------- helpers

  function formatPrice(p) {
    if (p === null || p === undefined || Number.isNaN(p)) return '—';
    const v = Number(p);
    if (Number.isNaN(v)) return '—';
    const d = v >= 1000 ? 2 : v >= 1 ? 4 : v >= 0.01 ? 5 : v >= 0.0001 ? 6 : 8;
    return v.toFixed(d);
  }

  function formatVolume(v) {
    if (!v || !Number.isFinite(v)) return '0';
    if (v >= 1e9) return (v / 1e9).toFixed(2) + 'B';
    if (v >= 1e6) return (v / 1e6).toFixed(2) + 'M';
    if (v >= 1e3) return (v / 1e3).toFixed(2) + 'K';
    return v.toFixed(2);
  }

  // "Nice" grid step (1, 2, 5 or 10 times a power of ten) for about six ticks;
  // 0 for an empty or unusable range, which draws no ticks.
  function niceStep(range) {
    const raw = range / 6;
    if (!(raw > 0) || !Number.isFinite(raw)) return 0;
    const mag = Math.pow(10, Math.floor(Math.log10(raw)));
    const norm = raw / mag;
    const nice = norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10;
    return nice * mag;
  }

  // Tick values between min and max. Counted by whole multiples so that a
  // step lost in floating-point precision cannot loop forever.
  function priceTicks(min, max) {
    const step = niceStep(max - min);
    if (!step) return [];
    const first = Math.ceil(min / step);
    const last = Math.floor(max / step);
    if (!(last - first < 1000)) return [];
    const out = [];
    for (let k = first; k <= last; k++) out.push(k * step);
    return out;
  }

  // The k-th smallest value (from 0), reordering `a` in place: a selection,
  // linear on average, where a sort of a dense view's volumes would be n log n.
  function kthSmallest(a, k) {
    let lo = 0, hi = a.length - 1;
    while (hi > lo) {
      const mid = (lo + hi) >> 1;
      // median of three as the pivot
      let x = a[lo], y = a[mid], z = a[hi];
      const pivot = x < y ? (y < z ? y : x < z ? z : x) : (x < z ? x : y < z ? z : y);
      let i = lo, j = hi;
      while (i <= j) {
        while (a[i] < pivot) i++;
        while (a[j] > pivot) j--;
        if (i <= j) { x = a[i]; a[i] = a[j]; a[j] = x; i++; j--; }
      }
      if (k <= j) hi = j;
      else if (k >= i) lo = i;
      else return a[k];
    }
    return a[k];
  }

  // Scale maximum of the volume band: the largest volume unless it is a
  // spike above 3 x the 95th percentile. `buf` is reused between frames.
  function volumeScaleMax(candles, from, to, volZoom, buf) {
    const vols = buf || [];
    vols.length = 0;
    for (let i = from; i <= to; i++) {
      const v = candles[i].volume;
      if (Number.isFinite(v) && v > 0) vols.push(v);
    }
    const n = vols.length;
    if (!n) return 0;
    let top = 0;
    for (let i = 0; i < n; i++) if (vols[i] > top) top = vols[i];
    const p95 = kthSmallest(vols, Math.min(Math.floor(n * 0.95), n - 1));
    const base = top > 3 * p95 ? p95 : top;
    const zoom = typeof volZoom === 'number' && !Number.isNaN(volZoom) ? Math.max(0.1, volZoom) : 1;
    return base / zoom;
  }

  const pad2 = (n) => (n < 10 ? '0' : '') + n;

  function formatAxisTime(sec) {
    const d = new Date(sec * 1000);
    return pad2(d.getDate()) + '.' + pad2(d.getMonth() + 1) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }

  function formatLegendTime(sec) {
    const d = new Date(sec * 1000);
    return pad2(d.getDate()) + '.' + pad2(d.getMonth() + 1) + '.' + d.getFullYear() + ', ' +
      pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }

  function formatCountdown(ms) {
    const total = Math.max(0, Math.floor(ms / 1000));
    return pad2(Math.floor(total / 60)) + ':' + pad2(total % 60);
  }

  function withAlpha(color, suffix) {
    return /^#[0-9a-fA-F]{6}$/.test(color) ? color + suffix : color;
  }

  // Theme from a CSS-variable reader (name -> value); plain values in tests.
  function readThemeColors(getVar) {
    const pick = (name, fallback) => {
      const v = getVar ? String(getVar(name) == null ? '' : getVar(name)).trim() : '';
      return v || fallback;
    };
    return {
      bg: pick('--chart-bg', '#000000'),
      axisBg: pick('--bg-secondary', '#111111'),
      textColor: pick('--text-secondary', '#94a3b8'),
      upColor: pick('--positive', '#22c55e'),
      downColor: pick('--negative', '#ef4444'),
      accent: pick('--accent', '#f97316'),
      gridColor: 'rgba(148, 163, 184, 0.06)',
      crosshairColor: 'rgba(150, 153, 160, 0.5)',
    };
  }

  function bodyCssReader() {
    if (typeof document === 'undefined' || !document.body || typeof getComputedStyle !== 'function') return null;
    const style = getComputedStyle(document.body);
    return (name) => style.getPropertyValue(name);
  }

  // First index in [lo, hi) whose point time is >= t (points ascending by time).
  function lowerBoundTime(points, t) {
    let a = 0, b = points.length;
    while (a < b) { const m = (a + b) >> 1; if (points[m].time < t) a = m + 1; else b = m; }
    return a;
  }

  const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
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
  function watchedViewport(chart) {
    const store = { offset: 0, barSpacing: 8, priceMin: 0, priceMax: 100, subMin: undefined, subMax: undefined };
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

  class ChartModel {
    constructor() {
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

      this.viewport = watchedViewport(this);
      this.candles = [];
      this.width = 0;
      this.height = 0;
      this.activeIndicators = {};
      this.activeSubIndicators = 0;
      this.theme = readThemeColors(null);
      this.miniDrawings = [];
      this.isPaused = false;
      this.isDestroyed = false;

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
      this._densitySymbol = null;
      this._lastLeftEdgeCall = null;

      this._version = 0; // raised by every change that painting cannot see in fields
      this._stepCache = { candles: null, n: -1, last: NaN, step: 60 };
    }

    // Seams for the engine and for tests.
    render() {}
    _wake() {}
    _setCursor() {}
    _now() { return Date.now(); }
    _openIndicatorSettings() {}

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
      let step = 60;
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
      const last = this.candles.length - 1 - this.viewport.offset;
      const s = this.viewport.barSpacing;
      return this._plotRight() - (last - i) * s - s / 2;
    }

    xToIndex(x) {
      const n = this.candles.length;
      if (!n) return 0;
      const last = n - 1 - this.viewport.offset;
      // The epsilon keeps a point exactly on a slot border with the older bar.
      const i = Math.ceil(last - (this._plotRight() - x) / this.viewport.barSpacing - 1e-9);
      return clamp(i, 0, n - 1) || 0; // never -0
    }

    timeToX(time) {
      const n = this.candles.length;
      if (!n) return 0;
      return this.indexToX(n - 1) + ((time - this.candles[n - 1].time) / this._timeStep()) * this.viewport.barSpacing;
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
      const c = this.candles, n = c.length;
      if (!n) return 0;
      const first = c[0].time, last = c[n - 1].time;
      if (time >= last) return this.indexToX(n - 1) + ((time - last) / this._timeStep()) * this.viewport.barSpacing;
      if (time <= first) return this.indexToX(0) - ((first - time) / this._timeStep()) * this.viewport.barSpacing;
      let a = 0, b = n - 1; // c[a].time <= time < c[b].time
      while (b - a > 1) { const m = (a + b) >> 1; if (c[m].time <= time) a = m; else b = m; }
      return this.indexToX(a + (time - c[a].time) / (c[b].time - c[a].time));
    }

    priceToY(p) {
      const v = this.viewport;
      const h = this._priceAreaHeight();
      return h - ((p - v.priceMin) / (v.priceMax - v.priceMin || 1)) * h;
    }

    yToPrice(y) {
      const v = this.viewport;
      const h = this._priceAreaHeight();
      return v.priceMin + ((h - y) / h) * (v.priceMax - v.priceMin || 1);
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
      return d.subPaneTop + ((max - val) / (max - min || 1)) * d.subPaneHeight;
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

    _onIndicatorRemoved() {}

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

    formatPrice(p) { return formatPrice(p); }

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
  }

  // ---------------------------------------------------------------- painter

  const FONT_AXIS = "11px 'Courier New', monospace";
  const FONT_LEGEND = "12px 'Courier New', monospace";
  const FONT_LAST = "bold 12px 'Courier New', monospace";
  const FONT_COUNTDOWN = "14px 'Courier New', monospace";
  const FONT_LABEL = '12px Inter, sans-serif';
  const FONT_ICON = '14px Inter, sans-serif';

  const Painter = {
    // Lower canvas: backgrounds, grid, candles, indicators, volume, axes, last price.
    paintMain(chart, ctx) {
      const t = chart.theme;
      const W = chart.width, H = chart.height;
      ctx.fillStyle = t.bg;
      ctx.fillRect(0, 0, W, H);
      const c = chart.candles;
      if (!c.length) return;
      const d = chart._getLayoutDims();
      const win = chart._autoWindow();
      const ticks = priceTicks(chart.viewport.priceMin, chart.viewport.priceMax);

      Painter.backgrounds(chart, ctx, d, ticks);
      // Candles, volume and indicator lines stay inside their panes: bars
      // panned into the right margin or prices outside the range must not
      // paint over the axis column or the other pane.
      Painter._clip(ctx, 0, 0, d.chartWidth, d.mainChartHeight);
      Painter.candles(chart, ctx, win);
      ctx.restore();
      Painter.indicators(chart, ctx, d);
      Painter._clip(ctx, 0, 0, d.chartWidth, d.mainChartHeight);
      const volMax = Painter.volume(chart, ctx, d, win);
      ctx.restore();
      Painter.priceLabels(chart, ctx, d, ticks);
      Painter.timeLabels(chart, ctx, d);
      Painter.volumeLabels(chart, ctx, d, volMax);
      if (d.isSubActive) Painter.subPaneLabels(chart, ctx, d);
      Painter.lastPrice(chart, ctx, d);
    },

    backgrounds(chart, ctx, d, ticks) {
      const t = chart.theme;
      const W = chart.width, H = chart.height;
      ctx.fillStyle = t.axisBg;
      ctx.fillRect(d.chartWidth, 0, W - d.chartWidth, H);
      ctx.fillRect(0, d.fullChartHeight, W, H - d.fullChartHeight);
      if (d.isSubActive) ctx.fillRect(0, d.mainChartHeight, d.chartWidth, chart.subPaneGap);
      ctx.fillStyle = t.bg;
      ctx.fillRect(0, 0, d.chartWidth, d.mainChartHeight);
      if (d.isSubActive) ctx.fillRect(0, d.subPaneTop, d.chartWidth, d.subPaneHeight);

      // Price grid and vertical grid share one path.
      ctx.beginPath();
      for (const p of ticks) {
        const y = Math.round(chart.priceToY(p));
        if (y < 0 || y > d.priceAreaHeight) continue;
        ctx.moveTo(0, y + 0.5);
        ctx.lineTo(d.chartWidth, y + 0.5);
      }
      Painter._eachTimeLabelBar(chart, d, (i, x) => {
        ctx.moveTo(x + 0.5, 0);
        ctx.lineTo(x + 0.5, d.mainChartHeight);
      });
      ctx.moveTo(0, d.priceAreaHeight + 0.5);
      ctx.lineTo(W, d.priceAreaHeight + 0.5);
      ctx.strokeStyle = t.gridColor;
      ctx.lineWidth = 1;
      ctx.stroke();

      if (!d.isSubActive) return;
      const borderY = d.subPaneTop - chart.subPaneGap / 2;
      const border = chart.hoveringSubPaneBorder ? 'rgba(0, 206, 209, 0.5)' : 'rgba(148, 163, 184, 0.2)';
      const [min, max] = chart._subRange();
      ctx.beginPath();
      ctx.moveTo(0, borderY);
      ctx.lineTo(d.chartWidth, borderY);
      for (let k = 0; k <= 4; k++) {
        const y = Math.round(chart.subValueToY(min + (k * (max - min)) / 4)) + 0.5;
        ctx.moveTo(0, y);
        ctx.lineTo(d.chartWidth, y);
      }
      ctx.strokeStyle = border;
      ctx.stroke();
      if (min < 0 && max > 0) {
        const y = Math.round(chart.subValueToY(0)) + 0.5;
        ctx.beginPath();
        ctx.moveTo(0, y);
        ctx.lineTo(d.chartWidth, y);
        ctx.strokeStyle = 'rgba(255, 255, 255, 0.3)';
        ctx.stroke();
      }
      ctx.fillStyle = chart.hoveringSubPaneBorder ? t.accent : 'rgba(148, 163, 184, 0.5)';
      Painter._roundRect(ctx, d.chartWidth / 2 - 20, borderY - 1.5, 40, 3, 2);
      ctx.fill();
    },

    // Saves the state and clips to a rectangle; the caller restores.
    _clip(ctx, x, y, w, h) {
      ctx.save();
      ctx.beginPath();
      ctx.rect(x, y, w, h);
      ctx.clip();
    },

    _roundRect(ctx, x, y, w, h, r) {
      ctx.beginPath();
      if (typeof ctx.roundRect === 'function') { ctx.roundRect(x, y, w, h, r); return; }
      ctx.rect(x, y, w, h);
    },

    _eachTimeLabelBar(chart, d, fn) {
      const n = chart.candles.length;
      const s = chart.viewport.barSpacing;
      const last = n - 1 - chart.viewport.offset;
      const step = Math.max(1, Math.floor(80 / s));
      const from = Math.max(0, Math.floor(last - Math.ceil(d.chartWidth / s)));
      const to = Math.min(n - 1, Math.ceil(last));
      for (let i = Math.ceil(from / step) * step; i <= to; i += step) fn(i, Math.round(chart.indexToX(i)));
    },

    // Bodies and wicks batched into one path per colour. When bars are
    // narrower than a pixel many share a column: the wicks of one colour in a
    // column are merged into one segment where they overlap, and a dot that
    // its own colour's wick already covers is left out. One stroke and one
    // fill per colour paint a union once, so the pixels are the same as
    // drawing every bar, for a fraction of the path (50,000 bars in view).
    candles(chart, ctx, win) {
      const c = chart.candles;
      const s = chart.viewport.barSpacing;
      const compact = s < 4;
      let bw = Math.floor(0.7 * s);
      if (bw % 2 === 0) bw -= 1;
      if (bw < 1) bw = 1;
      const half = Math.floor(bw / 2);
      const x0 = chart.indexToX(0);
      const h = chart._priceAreaHeight();
      const v = chart.viewport;
      const k = h / (v.priceMax - v.priceMin || 1);
      const pmin = v.priceMin;
      for (let pass = 0; pass < 2; pass++) {
        const up = pass === 0;
        const colour = up ? chart.theme.upColor : chart.theme.downColor;
        for (let layer = 0; layer < 2; layer++) {
          const wicks = layer === 0;
          ctx.beginPath();
          let cx = NaN, top = 0, bot = 0; // the column's current merged wick, rows [top, bot)
          for (let i = win[0]; i <= win[1]; i++) {
            const b = c[i];
            if ((b.close >= b.open) !== up) continue;
            const x = Math.round(x0 + i * s);
            if (wicks || compact) {
              let ya = Math.round(h - (b.high - pmin) * k), yz = Math.round(h - (b.low - pmin) * k);
              if (ya > yz) { const t = ya; ya = yz; yz = t; }
              if (x === cx && ya <= bot && yz >= top) {
                if (ya < top) top = ya;
                if (yz > bot) bot = yz;
              } else {
                if (wicks && cx === cx) { ctx.moveTo(cx + 0.5, top); ctx.lineTo(cx + 0.5, bot); }
                cx = x; top = ya; bot = yz;
              }
              if (wicks) continue;
              const yc = Math.round(h - (b.close - pmin) * k);
              if (!(yc >= top && yc < bot)) ctx.rect(x, yc, 1, 1);
              continue;
            }
            const yo = Math.round(h - (b.open - pmin) * k), yc = Math.round(h - (b.close - pmin) * k);
            ctx.rect(x - half, Math.min(yo, yc), bw, Math.max(1, Math.abs(yo - yc)));
          }
          if (wicks) {
            if (cx === cx) { ctx.moveTo(cx + 0.5, top); ctx.lineTo(cx + 0.5, bot); }
            ctx.strokeStyle = colour;
            ctx.lineWidth = 1;
            ctx.stroke();
          } else {
            ctx.fillStyle = colour;
            ctx.fill();
          }
        }
      }
    },

    indicators(chart, ctx, d) {
      for (const id in chart.activeIndicators) {
        const rec = chart.activeIndicators[id];
        const entry = entryOf(id);
        if (!entry || typeof entry.draw !== 'function') continue;
        if (entry.group === 'sub') Painter._clip(ctx, 0, d.subPaneTop, d.chartWidth, d.subPaneHeight);
        else Painter._clip(ctx, 0, 0, d.chartWidth, d.mainChartHeight);
        entry.draw(ctx, chart, rec.data, id === 'ALLIGATOR' ? rec.params : rec.color);
        ctx.restore();
      }
    },

    volume(chart, ctx, d, win) {
      const c = chart.candles;
      chart._volBuf = chart._volBuf || [];
      const max = volumeScaleMax(c, win[0], win[1], chart.volZoom, chart._volBuf);
      if (!max) return 0;
      const s = chart.viewport.barSpacing;
      const bw = Math.max(1, Math.floor(0.7 * s));
      const x0 = chart.indexToX(0);
      const band = d.volAreaHeight, base = d.mainChartHeight;
      const t = chart.theme;
      // Bars sharing a column (narrower than a pixel) stand on the same base:
      // of one colour only the tallest shows, so only it is added.
      for (let pass = 0; pass < 2; pass++) {
        const up = pass === 0;
        ctx.beginPath();
        let left = NaN, tallest = 0;
        for (let i = win[0]; i <= win[1]; i++) {
          const b = c[i];
          const vol = b.volume;
          if (!(Number.isFinite(vol) && vol > 0) || (b.close >= b.open) !== up) continue;
          const hgt = Math.max(1, Math.round(Math.min((vol / max) * band, band)));
          const l = Math.round(Math.round(x0 + i * s) - bw / 2);
          if (l === left) { if (hgt > tallest) tallest = hgt; continue; }
          if (left === left) ctx.rect(left, base - tallest, bw, tallest);
          left = l; tallest = hgt;
        }
        if (left === left) ctx.rect(left, base - tallest, bw, tallest);
        ctx.fillStyle = withAlpha(up ? t.upColor : t.downColor, 'B3');
        ctx.fill();
      }
      return max;
    },

    priceLabels(chart, ctx, d, ticks) {
      ctx.font = FONT_AXIS;
      ctx.fillStyle = chart.theme.textColor;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'middle';
      for (const p of ticks) {
        const y = Math.round(chart.priceToY(p));
        if (y < 0 || y > d.priceAreaHeight) continue;
        ctx.fillText(formatPrice(p), d.chartWidth + 8, y);
      }
    },

    timeLabels(chart, ctx, d) {
      ctx.font = FONT_AXIS;
      ctx.fillStyle = chart.theme.textColor;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      const y = d.fullChartHeight + chart.BOTTOM_AXIS_HEIGHT / 2;
      const c = chart.candles;
      Painter._eachTimeLabelBar(chart, d, (i, x) => ctx.fillText(formatAxisTime(c[i].time), x, y));
    },

    volumeLabels(chart, ctx, d, volMax) {
      if (!volMax) return;
      ctx.font = FONT_AXIS;
      ctx.fillStyle = chart.theme.textColor;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'middle';
      ctx.fillText(formatVolume(volMax), d.chartWidth + 8, d.priceAreaHeight);
      ctx.fillText(formatVolume(volMax / 2), d.chartWidth + 8, d.priceAreaHeight + d.volAreaHeight / 2);
    },

    subPaneLabels(chart, ctx, d) {
      const [min, max] = chart._subRange();
      ctx.font = FONT_AXIS;
      ctx.fillStyle = chart.theme.textColor;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'middle';
      for (let k = 0; k <= 4; k++) {
        const val = min + (k * (max - min)) / 4;
        ctx.fillText(val.toFixed(2), d.chartWidth + 8, Math.round(chart.subValueToY(val)));
      }
    },

    lastPrice(chart, ctx, d) {
      const c = chart.candles;
      const b = c[c.length - 1];
      const y = chart.priceToY(b.close);
      if (!(y >= 0 && y <= d.priceAreaHeight)) return;
      const color = b.close >= b.open ? chart.theme.upColor : chart.theme.downColor;
      ctx.save();
      ctx.setLineDash([4, 4]);
      ctx.beginPath();
      ctx.moveTo(0, y);
      ctx.lineTo(d.chartWidth, y);
      ctx.strokeStyle = color;
      ctx.lineWidth = 1;
      ctx.stroke();
      ctx.restore();

      const text = formatPrice(b.close);
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      if (chart.height < MINI_HEIGHT) {
        ctx.font = FONT_LAST;
        const w = Math.max(20, ctx.measureText(text).width + 10);
        ctx.fillStyle = color;
        ctx.fillRect(d.chartWidth, y - 9, w, 18);
        ctx.fillStyle = '#ffffff';
        ctx.fillText(text, d.chartWidth + w / 2, y);
        return;
      }
      const left = chart._countdownMs();
      const cd = formatCountdown(left);
      ctx.font = FONT_LAST;
      const pw = ctx.measureText(text).width;
      ctx.font = FONT_COUNTDOWN;
      const cw = ctx.measureText(cd).width;
      const w = Math.max(chart.RIGHT_AXIS_WIDTH, Math.max(pw, cw) + 16);
      ctx.fillStyle = color;
      ctx.fillRect(d.chartWidth, y - 21, w, 42);
      ctx.font = FONT_LAST;
      ctx.fillStyle = '#ffffff';
      ctx.fillText(text, d.chartWidth + w / 2, y - 10);
      ctx.font = FONT_COUNTDOWN;
      ctx.fillStyle = left < 60000 ? '#f97316' : '#ffffff';
      ctx.fillText(cd, d.chartWidth + w / 2, y + 10);
    },

    // Upper canvas: mini drawings or the overlay hook, label rows, frame hook,
    // crosshair, legend.
    paintTop(chart, ctx) {
      ctx.clearRect(0, 0, chart.width, chart.height);
      const d = chart._getLayoutDims();
      if (typeof chart.onDrawOverlay !== 'function') Painter.miniDrawings(chart, ctx, d);
      else chart.onDrawOverlay(ctx, { width: chart.width, height: chart.height });
      Painter.labelRows(chart, ctx);
      if (typeof chart.onRenderFrame === 'function') {
        try { chart.onRenderFrame(chart); } catch (e) { /* a layer's fault must not stop the chart */ }
      }
      Painter.crosshair(chart, ctx, d);
      Painter.legend(chart, ctx);
    },

    labelRows(chart, ctx) {
      let top = 50;
      for (const id in chart.activeIndicators) {
        const rec = chart.activeIndicators[id];
        const entry = entryOf(id);
        if (!entry) continue;
        let name = entry.name;
        let values;
        if (id === 'ALLIGATOR') {
          const p = Object.assign({}, entry.defaultParams, rec.params || {});
          name = 'Alligator ' + [p.jaw, p.teeth, p.lips, p.jawShift, p.teethShift, p.lipsShift].join(' ');
          const data = rec.data || {};
          const lastOf = (arr) => (arr && arr.length ? arr[arr.length - 1].value : 0);
          values = [[formatPrice(lastOf(data.jaw)), p.colorJaw], [formatPrice(lastOf(data.teeth)), p.colorTeeth],
            [formatPrice(lastOf(data.lips)), p.colorLips]];
        } else if (id === 'BOLL') {
          values = [['—', rec.color]];
        } else {
          const pts = rec.data;
          values = [[formatPrice(pts && pts.length ? pts[pts.length - 1].value : 0), rec.color]];
        }
        const valueText = values.map((v) => v[0]).join(' ');
        ctx.font = FONT_LABEL;
        const textW = ctx.measureText(name + ' ' + valueText).width;
        const r = { x: 10, y: top, w: textW + 60, h: 24, gearX: 10 + textW + 30, crossX: 10 + textW + 45 };
        rec._labelRect = r;
        const hovered = chart.hoveredLabel === id;
        if (hovered) {
          ctx.fillStyle = 'rgba(255, 255, 255, 0.05)';
          ctx.fillRect(r.x, r.y, r.w, r.h);
        }
        ctx.textAlign = 'left';
        ctx.textBaseline = 'middle';
        const cy = top + 12;
        ctx.fillStyle = '#d1d4dc';
        ctx.fillText(name, 20, cy);
        let x = 20 + ctx.measureText(name + ' ').width;
        for (const [text, color] of values) {
          ctx.fillStyle = color;
          ctx.fillText(text, x, cy);
          x += ctx.measureText(text + ' ').width;
        }
        ctx.font = FONT_ICON;
        ctx.fillStyle = hovered && chart.hoveredIcon === 'gear' ? chart.theme.accent : '#94a3b8';
        ctx.fillText('⚙', r.gearX, cy);
        ctx.fillStyle = hovered && chart.hoveredIcon === 'cross' ? '#ef4444' : '#94a3b8';
        ctx.fillText('✕', r.crossX, cy);
        top += 30;
      }
    },

    crosshair(chart, ctx, d) {
      if (!chart.crosshairVisible || chart.mode === 'panning') return;
      const x = chart.mouseX, y = chart.mouseY;
      if (!(x >= 0 && x <= d.chartWidth && y >= 0 && y <= d.fullChartHeight)) return;
      ctx.save();
      ctx.setLineDash([4, 4]);
      ctx.strokeStyle = chart.theme.crosshairColor;
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(0, y);
      ctx.lineTo(d.chartWidth, y);
      ctx.moveTo(x, 0);
      ctx.lineTo(x, d.fullChartHeight);
      ctx.stroke();
      ctx.restore();
      ctx.font = FONT_AXIS;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      if (y <= d.priceAreaHeight) {
        const text = formatPrice(chart.yToPrice(y));
        const w = Math.max(chart.RIGHT_AXIS_WIDTH, ctx.measureText(text).width + 16);
        ctx.fillStyle = '#2196f3';
        ctx.fillRect(d.chartWidth, y - 10, w, 20);
        ctx.fillStyle = '#ffffff';
        ctx.fillText(text, d.chartWidth + w / 2, y);
      }
      const bar = chart.candles[chart.xToIndex(x)];
      if (bar) {
        const text = formatAxisTime(bar.time);
        const w = ctx.measureText(text).width + 16;
        const left = clamp(x - w / 2, 0, Math.max(0, d.chartWidth - w));
        ctx.fillStyle = '#2196f3';
        ctx.fillRect(left, d.fullChartHeight, w, chart.BOTTOM_AXIS_HEIGHT);
        ctx.fillStyle = '#ffffff';
        ctx.fillText(text, left + w / 2, d.fullChartHeight + chart.BOTTOM_AXIS_HEIGHT / 2);
      }
    },

    legend(chart, ctx) {
      const bar = chart.candles.length ? chart.candles[chart.xToIndex(chart.mouseX)] : null;
      if (!bar) return;
      ctx.font = FONT_LEGEND;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'top';
      ctx.fillStyle = bar.close >= bar.open ? chart.theme.upColor : chart.theme.downColor;
      ctx.fillText(formatLegendTime(bar.time) + '  O: ' + formatPrice(bar.open) + '  H: ' + formatPrice(bar.high) +
        '  L: ' + formatPrice(bar.low) + '  C: ' + formatPrice(bar.close), 20, 16);
      ctx.fillStyle = '#ffffff';
      ctx.fillText('Vol: ' + formatVolume(bar.volume), 20, 32);
    },

    miniDrawings(chart, ctx, d) {
      const list = chart.miniDrawings;
      if (!list || !list.length) return;
      ctx.save();
      ctx.beginPath();
      ctx.rect(0, 0, d.chartWidth, d.fullChartHeight);
      ctx.clip();
      for (const dr of list) {
        if (!dr || !dr.start) continue;
        const is = (k) => dr.type === k || dr.tool === k;
        const x1 = chart.timeToX(dr.start.time), y1 = chart.priceToY(dr.start.price);
        const x2 = dr.end ? chart.timeToX(dr.end.time) : x1;
        const y2 = dr.end ? chart.priceToY(dr.end.price) : y1;
        ctx.strokeStyle = dr.color || '#38bdf8';
        ctx.lineWidth = dr.width || 1;
        ctx.setLineDash(dr.style === 'dashed' ? [4, 4] : []);
        ctx.beginPath();
        if (dr.type === 'horizontal' || dr.tool === 'level' || dr.tool === 'hray') {
          ctx.moveTo(0, y1);
          ctx.lineTo(d.chartWidth, y1);
        } else if (is('ray')) {
          const dx = x2 - x1, dy = y2 - y1;
          let t = 1;
          if (Math.abs(dx) > 0.001) t = Math.max(t, ((dx > 0 ? d.chartWidth : 0) - x1) / dx);
          if (Math.abs(dy) > 0.001) t = Math.max(t, ((dy > 0 ? d.fullChartHeight : 0) - y1) / dy);
          ctx.moveTo(x1, y1);
          ctx.lineTo(x1 + t * dx, y1 + t * dy);
        } else if (dr.end && is('rect')) {
          ctx.rect(Math.min(x1, x2), Math.min(y1, y2), Math.abs(x2 - x1), Math.abs(y2 - y1));
        } else if (dr.end) {
          ctx.moveTo(x1, y1);
          ctx.lineTo(x2, y2);
        } else continue;
        ctx.stroke();
      }
      ctx.restore();
    },
  };

  // ----------------------------------------------------------------- engine

  const hasDocument = () => typeof document !== 'undefined';


  class ChartEngine extends ChartModel {
    constructor(mainCanvas, topCanvas) {
      super();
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
      this._topSig = [];
      this._topNow = new Array(11);

      if (this.topCanvas && this.topCanvas.style) this.topCanvas.style.pointerEvents = 'none';
      this._installListeners();
      this._frame = this._frame.bind(this);
      this._ready = true;
      this._requestFrame();
      this._observeSize();
    }

    // Hooks draw state the chart cannot see; setting one starts the frames.
    get onDrawOverlay() { return this._onDrawOverlay; }
    set onDrawOverlay(fn) { this._onDrawOverlay = fn; this._wake(); }
    get onRenderFrame() { return this._onRenderFrame; }
    set onRenderFrame(fn) { this._onRenderFrame = fn; this._wake(); }

    _setCursor(cursor) {
      if (this.mainCanvas && this.mainCanvas.style) this.mainCanvas.style.cursor = cursor;
    }

    _openIndicatorSettings(id) {
      const cat = catalogue();
      if (typeof cat.openSettings === 'function') cat.openSettings(this, id);
    }

    // The trade view's menu marks which indicators are on.
    _onIndicatorRemoved(id) {
      const td = root.TradeDetail;
      if (td && td.activeIndicators) delete td.activeIndicators[id];
      if (td && hasDocument()) {
        const el = document.getElementById('check_' + id);
        if (el) el.classList.remove('checked');
      }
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
        this._handleWheel(x, y, e.deltaY, e.ctrlKey || e.metaKey);
        this._wake();
      };
      this._onDown = (e) => {
        const [x, y] = this._pos(e);
        this._handlePress(x, y, e.button);
        this._wake();
      };
      this._onMove = (e) => {
        if (hasDocument() && document.hidden) return;
        const [x, y] = this._pos(e);
        this._handleMove(x, y);
        this._wake();
      };
      this._onLeave = () => { this._handleLeave(); this._wake(); };
      this._onUp = () => { this._handleRelease(); this._wake(); };
      cv.addEventListener('wheel', this._onWheel, { passive: false });
      cv.addEventListener('mousedown', this._onDown);
      cv.addEventListener('mousemove', this._onMove);
      cv.addEventListener('mouseleave', this._onLeave);
      if (typeof root.addEventListener === 'function') root.addEventListener('mouseup', this._onUp);
    }

    // ---- frame loop

    _requestFrame() {
      if (this._rafId || typeof root.requestAnimationFrame !== 'function') return;
      this._rafId = root.requestAnimationFrame(this._frame);
    }

    // Restarts the frame loop of a sleeping chart.
    _wake() {
      if (this._ready && !this.isDestroyed) this._requestFrame();
    }

    // The frame loop paints only frames that differ from the last painted one
    // and sleeps while nothing changes: a browser that is asked for a frame
    // every 16 ms costs CPU even when nothing is drawn, and the screener shows
    // many charts. Everything that changes what a chart shows goes through
    // requestPaint() or a field of the frame key, both of which wake it; a
    // chart with an overlay hook (or `repaintEveryFrame`) paints every frame;
    // a pause keeps the loop so that it ends with the first visible frame; a
    // chart without a size or context sleeps until resize() wakes it.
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
          else this._renderTop();
        } catch (err) {
          console.error('Render loop crashed:', err);
          this._paintedKey.length = 0; // the frame is incomplete: paint it again next frame
        }
      }
      // After a paint look again next frame: changes often come in bursts.
      if (level || typeof this.onDrawOverlay === 'function' || this.repaintEveryFrame) this._requestFrame();
      else this._armCountdown();
    }

    // A sleeping large chart still wakes when its countdown's second changes.
    _armCountdown() {
      if (this._countdownTimer || this.height < MINI_HEIGHT || !this.candles.length) return;
      const ms = this._countdownMs();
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
      k[i++] = this._version; k[i++] = this.width; k[i++] = this.height; k[i++] = this.dpr;
      k[i++] = c; k[i++] = n; k[i++] = b; k[i++] = n ? c[0] : null;
      k[i++] = b && b.time; k[i++] = b && b.open; k[i++] = b && b.high; k[i++] = b && b.low;
      k[i++] = b && b.close; k[i++] = b && b.volume;
      k[i++] = v.offset; k[i++] = v.barSpacing; k[i++] = v.priceMin; k[i++] = v.priceMax;
      k[i++] = v.subMin; k[i++] = v.subMax; k[i++] = this.volZoom;
      k[i++] = this.RIGHT_AXIS_WIDTH; k[i++] = this.BOTTOM_AXIS_HEIGHT; k[i++] = this.rightOffsetRatio;
      k[i++] = this.volHeightRatio; k[i++] = this.subPaneHeightRatio; k[i++] = this.subPaneGap;
      k[i++] = this.activeSubIndicators; k[i++] = this.hoveringSubPaneBorder; k[i++] = this.theme;
      k[i++] = n && this.height >= MINI_HEIGHT ? Math.floor(this._countdownMs() / 1000) : 0;
      this._mainKeyLength = i;
      k[i++] = this.mouseX; k[i++] = this.mouseY; k[i++] = this.crosshairVisible; k[i++] = this.mode;
      k[i++] = this.hoveredLabel; k[i++] = this.hoveredIcon; k[i++] = this.miniDrawings;
      k[i++] = this.onRenderFrame; k[i++] = this.onDrawOverlay;
      k.length = i;
      return k;
    }

    // 0: nothing to paint; 1: only the upper canvas; 2: both.
    _dirtyLevel() {
      if (this.repaintEveryFrame) return 2;
      const k = this._frameKey(), p = this._paintedKey;
      let level = typeof this.onDrawOverlay === 'function' ? 1 : 0;
      if (k.length !== p.length) return 2;
      for (let i = 0; i < k.length; i++) {
        if (k[i] !== p[i] && !(k[i] !== k[i] && p[i] !== p[i])) { // NaN equals NaN here
          if (i < this._mainKeyLength) return 2;
          level = 1;
        }
      }
      return level;
    }

    _needsPaint() { return this._dirtyLevel() > 0; }

    _canPaint() {
      return !(this.isDestroyed || this.isPaused || !this.width || !this.height || !this.ctx || !this.topCtx);
    }

    render() {
      if (!this._canPaint()) return;
      // The key is taken before painting, so a request made by a hook while
      // painting asks for the next frame instead of counting as painted.
      this._snapshotKey();
      if (!this._topLive && this._needsTop()) this._openTop();
      Painter.paintMain(this, this.ctx);
      if (!this._topLive) { Painter.legend(this, this.ctx); return; }
      if (this._topUnchanged()) return;
      Painter.paintTop(this, this.topCtx);
    }

    _renderTop() {
      if (!this._topLive) { this.render(); return; }
      if (!this._canPaint()) return;
      this._snapshotKey();
      if (this._topUnchanged()) return;
      Painter.paintTop(this, this.topCtx);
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
      if (typeof this.onDrawOverlay === 'function' || typeof this.onRenderFrame === 'function') return true;
      if (this.crosshairVisible && !(duringPan && this.mode === 'panning')) return true;
      if (this.hoveredLabel || this.miniDrawings.length) return true;
      for (const id in this.activeIndicators) return true; // label rows
      return false;
    }

    _openTop() {
      this._topLive = true;
      this._sizeCanvas(this.topCanvas, this.topCtx);
    }

    _sizeCanvas(cv, ctx) {
      cv.width = Math.floor(this.width * this.dpr);
      cv.height = Math.floor(this.height * this.dpr);
      if (ctx) ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    }

    // While the upper canvas shows only the legend (no hook, drawings, label
    // rows or crosshair), a frame whose legend is the same as the last one
    // painted there leaves it alone: a pan drags the bar under the pointer
    // along, so only the lower canvas changes.
    _topUnchanged() {
      const sig = this._topSig;
      if (this._topShowsMore(true)) { sig.length = 0; return false; }
      const bar = this.candles.length ? this.candles[this.xToIndex(this.mouseX)] : null;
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
      if (!target || typeof root.ResizeObserver !== 'function') return;
      this._resizeObserver = new root.ResizeObserver((entries) => {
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
      const dpr = root.devicePixelRatio || 1;
      if (this.width && this.height && w === this.width && h === this.height && dpr === this.dpr) return;
      this.dpr = dpr;
      this.width = w;
      this.height = h;
      this._sizeCanvas(this.mainCanvas, this.ctx);
      if (this._topLive) this._sizeCanvas(this.topCanvas, this.topCtx);
      else this.topCanvas.width = this.topCanvas.height = 0;
      this._topSig.length = 0; // resizing cleared the canvases
      if (this._fitWhenSized) this.fitContent();
      else this.calculatePriceRange();
      this._paintSoon();
    }

    setData(candles) {
      super.setData(candles);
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
        if (this._canPaint() && this._needsPaint()) this.render();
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

    setTheme(themeColors) {
      if (!themeColors) return;
      this.theme = Object.assign({}, this.theme, themeColors);
      this.requestPaint();
    }

    setMiniDrawings(drawings) {
      if (this.isDestroyed) return;
      this.miniDrawings = Array.isArray(drawings) ? drawings.slice() : [];
      this.requestPaint();
    }

    destroy() {
      if (this.isDestroyed) return;
      this.isDestroyed = true;
      this.isPaused = true;
      console.log('[ChartEngine] Destroy');
      if (typeof root.removeEventListener === 'function' && this._onUp) root.removeEventListener('mouseup', this._onUp);
      const cv = this.mainCanvas;
      if (cv && typeof cv.removeEventListener === 'function' && this._onWheel) {
        cv.removeEventListener('wheel', this._onWheel);
        cv.removeEventListener('mousedown', this._onDown);
        cv.removeEventListener('mousemove', this._onMove);
        cv.removeEventListener('mouseleave', this._onLeave);
      }
      if (this._rafId && typeof root.cancelAnimationFrame === 'function') root.cancelAnimationFrame(this._rafId);
      this._rafId = 0;
      clearTimeout(this._countdownTimer);
      this._countdownTimer = null;
      clearTimeout(this._resizeTimer);
      this._resizeTimer = null;
      if (this._resizeObserver) this._resizeObserver.disconnect();
      this._resizeObserver = null;
      this.ctx = this.topCtx = null;
      this.mainCanvas = this.topCanvas = null;
      this.candles = [];
      this.activeIndicators = {};
      this.activeSubIndicators = 0;
      this.miniDrawings = [];
      this.onDrawOverlay = this.onRenderFrame = this.onCrosshairMove = this.onCrosshairHide = this.onScrollLeftEdge = null;
      this._densitySymbol = null;
      this._lastLeftEdgeCall = null;
    }

    dispose() { this.destroy(); }
  }

  ChartEngine.Model = ChartModel;
  ChartEngine.Painter = Painter;
  ChartEngine.util = {
    formatPrice, formatVolume, formatCountdown, formatAxisTime, formatLegendTime,
    niceStep, priceTicks, volumeScaleMax, kthSmallest, withAlpha, readThemeColors,
  };

  // The page's one table of timeframes: candle length in seconds and the
  // Bybit interval code (Binance takes the timeframe text itself). Every
  // chart of the page (screener, trade view, multi-chart) reads it, so the
  // alignment of live candles and marks agrees everywhere.
  const TIMEFRAMES = [
    ['1m', 60, '1'], ['3m', 180, '3'], ['5m', 300, '5'], ['15m', 900, '15'], ['30m', 1800, '30'],
    ['1h', 3600, '60'], ['2h', 7200, '120'], ['4h', 14400, '240'], ['6h', 21600, '360'],
    ['12h', 43200, '720'], ['1d', 86400, 'D'], ['3d', 259200, null], ['1w', 604800, 'W'],
    ['1M', 2592000, 'M'], // a month as 30 days: only for windows, never for alignment
  ];
  const TF_SECONDS = {}, TF_BYBIT = {};
  for (const [tf, sec, code] of TIMEFRAMES) { TF_SECONDS[tf] = sec; TF_BYBIT[tf] = code; }
  ChartEngine.timeframes = {
    list: TIMEFRAMES.map((t) => t[0]),
    // Candle length in seconds; 0 for a text that is no timeframe.
    seconds(tf) { return Object.prototype.hasOwnProperty.call(TF_SECONDS, tf) ? TF_SECONDS[tf] : 0; },
    // Bybit interval code, or null where Bybit has none ("3d").
    bybitInterval(tf) { return Object.prototype.hasOwnProperty.call(TF_BYBIT, tf) ? TF_BYBIT[tf] : null; },
    // Whether candles of this length open at whole multiples of it since the
    // epoch (up to a day; weeks start on Mondays and months vary).
    isEpochAligned(tf) { const s = this.seconds(tf); return s > 0 && s <= 86400; },
  };

  root.ChartEngine = ChartEngine;
  if (typeof module !== 'undefined' && module.exports) module.exports = ChartEngine;
})(typeof window !== 'undefined' ? window : globalThis);
