// The chart's conversions between bars, times, prices and pixels, and the
// record of one painted frame (`FrameLayout`): the layout, the viewport and
// the state shown, read once from the model, with the conversions on that
// frame's values. The painter sees that record and nothing else of the model.

import { ChartUtil } from './chart-util.js';

const { clamp } = ChartUtil;

// The conversions' arithmetic, shared by the model (its live fields) and
// a frame's layout record (that frame's values), so both give the same pixels.
export const conv = Object.freeze({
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
});

// One frame's layout record: the layout, the viewport and the state shown,
// with the conversions on that frame's values.
export class FrameLayout {
  constructor(m, { miniHeight, entryOf }) {
    const d = m.layoutDims();
    const v = m.viewport;
    const c = m.candles;
    const [subMin, subMax] = m.subRange();
    const [from, to] = c.length ? m.autoWindow() : [0, -1];
    this.width = m.width;
    this.height = m.height;
    this.mini = m.height < miniHeight;
    this.theme = m.theme;
    this.rightAxisWidth = m.RIGHT_AXIS_WIDTH;
    this.bottomAxisHeight = m.BOTTOM_AXIS_HEIGHT;
    this.timeAxisLeft = m.timeAxisLeft || 0;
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
    this.plotRight = m.plotRight();
    this.step = m.timeStep();
    this.priceMin = v.priceMin;
    this.priceMax = v.priceMax;
    this.subMin = subMin;
    this.subMax = subMax;
    this.volZoom = m.volZoom;
    this.countdownMs = c.length && !this.mini ? m.countdownMs() : 0;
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
    // The legend's candle: the one under the pointer, the newest while the
    // pointer is off the chart.
    this.legendIndex = c.length ? (m.crosshairVisible ? this.xToIndex(m.mouseX) : c.length - 1) : -1;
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

