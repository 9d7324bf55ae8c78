// The chart's pointer behaviour on plain CSS-pixel coordinates (relative to
// the lower canvas): the wheel's zooms, pans, the axes' and the volume's
// scaling, the sub-pane's border, the indicator labels' icons and the
// crosshair's position. No DOM: the engine hands it the events' coordinates.
// It reads and changes the model it is made for (the pointer fields `mode`,
// `lastX`, `lastY`, `panAccumulator`, `isMouseDown` are the model's, shown
// to the painter through its frame layout).

import { ChartUtil } from './chart-util.js';

const { clamp } = ChartUtil;

const MIN_SPACING = 2, MAX_SPACING = 50;

// A price range never shrinks below this, so zooming in cannot reach zero
// width (which would stick) and a fast drag cannot invert it.
function minPriceRange(min, max) {
  return Math.max(Math.abs(min + max) * 5e-10, 1e-12);
}

// The pointer behaviour of the model `m`.
export function createGestures(m) {
  function labelAt(x, y) {
    for (const id in m.activeIndicators) {
      const r = m.activeIndicators[id].labelRect;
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
  function regionAt(x, y, tolerance, withLabels) {
    const d = m.layoutDims();
    if (withLabels && labelAt(x, y)) return 'label';
    if (tolerance >= 0 && d.isSubActive && x <= d.chartWidth && Math.abs(y - d.mainChartHeight) <= tolerance) return 'border';
    if (x > d.chartWidth && y < d.priceAreaHeight) return 'price';
    if (x > d.chartWidth && y >= d.priceAreaHeight && y <= d.mainChartHeight) return 'volume';
    if (y > d.mainChartHeight && x <= d.chartWidth) return 'time';
    return 'main';
  }

  // Changes the bar spacing keeping the bar position under x in place.
  function zoomAt(newSpacing, x) {
    const v = m.viewport;
    const n = m.candles.length;
    const right = m.plotRight();
    const s = v.barSpacing;
    const u = n - 1 - v.offset - (right - x - s / 2) / s;
    const s2 = clamp(newSpacing, MIN_SPACING, MAX_SPACING);
    v.barSpacing = s2;
    v.offset = n - 1 - u - (right - x - s2 / 2) / s2;
    m.clampOffset();
    m.checkLeftEdge();
    m.calculatePriceRange();
  }

  // A zero-width range (a flat window) is shown as one price unit above
  // `priceMin`; make it that wide before scaling or moving it, or every
  // factor and shift of it stays zero and the user cannot get out.
  function widenZeroRange() {
    const v = m.viewport;
    if (v.priceMax - v.priceMin === 0) v.priceMax = v.priceMin + 1;
  }

  function zoomPrice(y, f) {
    const v = m.viewport;
    m.autoScaleY = false;
    widenZeroRange();
    const p = m.yToPrice(y);
    const max = p + (v.priceMax - p) * f;
    const min = p - (p - v.priceMin) * f;
    if (max - min >= minPriceRange(min, max)) { v.priceMax = max; v.priceMin = min; }
    m.requestPaint();
  }

  function wheel(x, y, deltaY, ctrlOrMeta) {
    const up = deltaY < 0;
    const region = regionAt(x, y, -1, false);
    if (region === 'price') zoomPrice(y, up ? 0.9 : 1.1);
    else if (region === 'volume') m.volZoom = clamp(m.volZoom * (up ? 1.1 : 0.9), 0.1, 10);
    else if (region === 'time') zoomAt(m.viewport.barSpacing * (up ? 1.1 : 0.9), x);
    else if (ctrlOrMeta) zoomPrice(y, up ? 0.9 : 1.1);
    else zoomAt(m.viewport.barSpacing - deltaY / 100, x);
  }

  function press(x, y, button) {
    if (button !== 0) return;
    const label = labelAt(x, y);
    if (label) {
      if (label.icon === 'cross') m.removeIndicator(label.id);
      else if (label.icon === 'gear') m.openIndicatorSettings(label.id);
      return;
    }
    const region = regionAt(x, y, 5, false);
    m.isMouseDown = true;
    if (region === 'border') { m.mode = 'resizing-sub'; return; }
    m.lastX = x;
    m.lastY = y;
    if (region === 'price') { m.autoScaleY = false; m.mode = 'scaling-y'; m.setCursor('ns-resize'); }
    else if (region === 'volume') { m.mode = 'scaling-vol'; m.setCursor('ns-resize'); }
    else if (region === 'time') { m.mode = 'scaling-x'; m.setCursor('ew-resize'); }
    else m.mode = 'panning';
  }

  function move(x, y) {
    m.mouseX = x;
    m.mouseY = y;
    m.crosshairVisible = true;
    if (typeof m.onCrosshairMove === 'function') m.onCrosshairMove(m.xToTime(x), m.yToPrice(y));

    const label = labelAt(x, y);
    m.hoveredLabel = label ? label.id : null;
    m.hoveredIcon = label ? label.icon : null;

    const v = m.viewport;
    if (m.mode === 'resizing-sub') {
      const h = m.height - m.BOTTOM_AXIS_HEIGHT;
      m.subPaneHeightRatio = clamp((h - y) / h, 0.04, 0.35);
      m.calculatePriceRange();
      return;
    }
    if (m.mode === 'idle') {
      const region = label ? 'label' : regionAt(x, y, 6, false);
      m.hoveringSubPaneBorder = region === 'border';
      m.setCursor(region === 'label' ? 'pointer' : region === 'border' || region === 'price' || region === 'volume'
        ? 'ns-resize' : region === 'time' ? 'ew-resize' : 'default');
      return;
    }
    const dx = x - m.lastX, dy = y - m.lastY;
    m.lastX = x;
    m.lastY = y;
    if (m.mode === 'scaling-y') {
      widenZeroRange();
      const range = v.priceMax - v.priceMin;
      const k = (range * dy) / m.priceAreaHeight();
      const max = v.priceMax + k, min = v.priceMin - k;
      if (max - min >= minPriceRange(min, max)) { v.priceMax = max; v.priceMin = min; }
      m.requestPaint();
    } else if (m.mode === 'scaling-vol') {
      m.volZoom = clamp(m.volZoom * (1 - dy / 100), 0.1, 10);
    } else if (m.mode === 'scaling-x') {
      zoomAt(v.barSpacing * (1 + dx / m.layoutDims().chartWidth), x);
    } else if (m.mode === 'panning') {
      m.panAccumulator += dx / v.barSpacing;
      const whole = Math.trunc(m.panAccumulator);
      if (whole !== 0) {
        v.offset += whole;
        m.panAccumulator -= whole;
        const wanted = v.offset;
        m.clampOffset();
        if (v.offset !== wanted) m.panAccumulator = 0;
      }
      m.checkLeftEdge();
      if (!m.autoScaleY) {
        widenZeroRange();
        const shift = (dy / m.mainChartHeight()) * (v.priceMax - v.priceMin);
        v.priceMax += shift;
        v.priceMin += shift;
        m.requestPaint();
      } else {
        m.calculatePriceRange();
      }
    }
  }

  function release() {
    m.isMouseDown = false;
    m.panAccumulator = 0;
    m.mode = 'idle';
  }

  function leave() {
    m.crosshairVisible = false;
    m.hoveringSubPaneBorder = false;
    if (typeof m.onCrosshairHide === 'function') m.onCrosshairHide();
  }

  return Object.freeze({ labelAt, regionAt, wheel, press, move, release, leave });
}

