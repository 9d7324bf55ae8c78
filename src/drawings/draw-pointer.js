// Drawing tools, pointer part: what a press, a move, a release, a double
// click, a right click or a key over the chart does to the drawings (draw,
// select, drag a drawing, a handle or the comparison line, delete, undo),
// with the magnet and the hit test. Events come through the chart's pointer
// router (chart/pointer-router.js); a drag in progress is this part's own,
// the rest it reads and changes through the tools' port (`pointerPort` in
// draw-tools.js). The context that measures a flag's text for its hit box is
// its own too.

import { Navigation } from '../services/navigation.js';
import { ChartPointerRouter as Router } from '../chart/pointer-router.js';
import { ChartUtil } from '../chart/chart-util.js';
import * as G from './draw-geometry.js';
import { btcPoints, chartCandles } from './draw-render.js';

const DRAW_TOOLS = G.TOOLS;
const doc = () => (typeof document !== 'undefined' ? document : null);

const isTyping = () => {
  const a = doc() && doc().activeElement;
  if (!a) return false;
  const tag = (a.tagName || '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || a.isContentEditable === true;
};

// The pointer of the tools behind the port `tools`: what it reads of them
// (`scene()` is what painting sees, `building` whether a drawing is under
// construction) and the operations that change them.
export function createPointer(tools) {
  let drag = null;
  let overChart = false;
  let measureCtx = null;

  // A text's width in a font, as the flag's painting measures it.
  function measure(text, font) {
    const d = doc();
    if (!measureCtx && d && d.createElement) {
      const cv = d.createElement('canvas');
      measureCtx = cv.getContext ? cv.getContext('2d') : null;
    }
    if (!measureCtx) return String(text).length * 7;
    measureCtx.font = font;
    return ChartUtil.textWidth(measureCtx, text);
  }

  // Chart coordinates of a pointer position (magnet included); null without a chart.
  function chartPoint(pos) {
    const chart = tools.chart;
    if (!chart || !pos) return null;
    const time = chart.xToTime(pos.x);
    let price = chart.yToPrice(pos.y);
    if (!Number.isFinite(price)) price = 0;
    if (tools.magnetEnabled) {
      const snapped = G.magnetPrice(time, pos.y, chartCandles(tools.scene()), (p) => chart.priceToY(p));
      if (snapped !== null && Number.isFinite(snapped)) price = snapped;
    }
    return { time, price };
  }

  // What lies under the pointer. Hidden drawings are no target (the eye
  // button promises a mode that only looks): only the comparison line,
  // which stays shown, is.
  function hitAt(pos) {
    return G.hitTest(tools.drawingsVisible ? tools.drawings : [], tools.chart, pos.x, pos.y, {
      selected: tools.selectedIndex,
      btcPoints: btcPoints(tools.scene()),
      measure,
      width: tools.chart ? tools.chart.width : Infinity,
      height: tools.chart ? tools.chart.height : Infinity,
    });
  }

  // ---- pointer (from the router)

  function handle(kind, e, pos, from) {
    if (from && from !== tools.chart && !activate(from, kind, pos)) return false;
    if (!tools.chart || tools.chart.isDestroyed) return false;
    switch (kind) {
      case 'down': return onDown(e, pos);
      case 'move': return onMove(e, pos);
      case 'up': return onUp(e, pos);
      case 'dblclick': return onDblClick(e, pos);
      case 'contextmenu': return onContextMenu(e, pos);
      case 'key': return onKey(e);
      default: return false;
    }
  }

  // In the multi-chart layout a move or press over another timeframe's
  // cell makes that chart the active one; events of other charts are not ours.
  function activate(chart, kind, pos) {
    const td = tools.td;
    if (!td || !td.isMultiChart || !pos || !pos.inside || (kind !== 'move' && kind !== 'down')) return false;
    for (const tf in td.multiCharts || {}) {
      if (td.multiCharts[tf] === chart) td.setActiveMultiTf(tf);
    }
    return tools.chart === chart;
  }

  function onDown(e, pos) {
    if (e.button === 1) {
      // Hidden drawings: the quick ruler is not drawn either.
      if (!tools.drawingsVisible) return false;
      const pt = chartPoint(pos);
      if (!pt) return false;
      tools.dropRuler();
      tools.startMiddleClick({ tool: 'ruler', start: pt, end: { time: pt.time, price: pt.price }, color: '#38bdf8', width: 1, style: 'solid' });
      tools.requestPaint();
      return true;
    }
    if (e.button !== 0) return false;
    // Hidden drawings are a view mode: a drawing tool's press draws nothing and pans the chart.
    if (DRAW_TOOLS.includes(tools.activeTool) && tools.drawingsVisible) {
      const pt = chartPoint(pos);
      if (pt) tools.createStep(pt);
      return true;
    }
    const hit = hitAt(pos);
    if (!hit) {
      tools.deselect();
      return false;
    }
    const pt = chartPoint(pos);
    if (hit.kind === 'btc') {
      drag = { kind: 'btc_line', press: pt, pressY: pos.y, offset: Number(tools.td.btcPriceOffset) || 0 };
      return true;
    }
    tools.snapshot();
    tools.selectShape(hit.index);
    tools.disarmNotify();
    startDrag(hit, pt);
    return true;
  }

  function startDrag(hit, pt) {
    const s = tools.drawings[hit.index];
    const copy = (p) => (p ? { time: p.time, price: p.price } : null);
    drag = {
      kind: hit.kind === 'point' ? 'point' : 'line',
      index: hit.index,
      point: hit.point || null,
      orig: { start: copy(s.start), end: copy(s.end), third: copy(s.third) },
      press: pt,
    };
    tools.setActivePoint(hit.kind === 'point' ? { index: hit.index, point: hit.point } : null);
    tools.requestPaint();
  }

  function onMove(e, pos) {
    if (tools.middleClickDrawing && tools.middleClickShape) {
      const pt = chartPoint(pos);
      if (pt) tools.middleClickShape.end = pt;
      tools.requestPaint();
      return true;
    }
    if (drag) {
      applyDrag(pos);
      feedCrosshair(pos);
      return true;
    }
    if (!pos.inside) {
      if (overChart) leaveChart();
      return false;
    }
    overChart = true;
    if (DRAW_TOOLS.includes(tools.activeTool)) {
      const pt = feedCrosshair(pos);
      const s = tools.tempShape;
      if (s && pt) {
        if (s.tool === 'parallel' && s.parallelStep === 2) s.third = pt;
        else s.end = pt;
        tools.requestPaint();
      }
      return false;
    }
    const hit = hitAt(pos);
    const shape = hit && hit.kind !== 'btc' ? hit.index : null;
    const point = hit && hit.kind === 'point' ? { index: hit.index, point: hit.point } : null;
    const btc = !!hit && hit.kind === 'btc';
    const changed = shape !== tools.hoveredIndex || btc !== tools.hoveredBtcLine ||
      JSON.stringify(point) !== JSON.stringify(tools.hoveredPoint);
    tools.setHover(shape, point, btc);
    const overLabel = !!(tools.chart && tools.chart.hoveredLabel);
    setCursor(btc ? 'ns-resize' : hit || overLabel ? 'pointer' : 'crosshair');
    if (changed) tools.requestPaint();
    return false;
  }

  function feedCrosshair(pos) {
    const pt = chartPoint(pos);
    if (!pt || !tools.chart) return pt;
    if (!pos.inside) { tools.chart.hideCrosshair(); return pt; }
    tools.chart.setCrosshair(pt.time, pt.price);
    if (typeof tools.chart.onCrosshairMove === 'function') tools.chart.onCrosshairMove(pt.time, pt.price);
    return pt;
  }

  function leaveChart() {
    overChart = false;
    if (DRAW_TOOLS.includes(tools.activeTool) && tools.chart) {
      tools.chart.hideCrosshair();
      const td = tools.td;
      if (td && td.multiCharts) for (const k in td.multiCharts) { const c = td.multiCharts[k]; if (c && c.hideCrosshair) c.hideCrosshair(); }
    }
    setCursor('');
    if (tools.hoveredIndex !== null || tools.hoveredPoint || tools.hoveredBtcLine) {
      tools.setHover(null, null, false);
      tools.requestPaint();
    }
  }

  function setCursor(cursor) {
    const d = doc();
    if (!d) return;
    const els = [d.body, d.getElementById('trade-tv-chart'), tools.drawingLayer, tools.chart && tools.chart.mainCanvas];
    for (const el of els) if (el && el.style) el.style.cursor = cursor;
  }

  function applyDrag(pos) {
    const st = drag;
    const pt = chartPoint(pos);
    if (!st || !pt) return;
    if (st.kind === 'btc_line') {
      const chart = tools.chart;
      tools.td.btcPriceOffset = st.offset + (chart.yToPrice(pos.y) - chart.yToPrice(st.pressY));
      tools.requestPaint();
      return;
    }
    const s = tools.drawings[st.index];
    if (!s) return;
    const dt = pt.time - st.press.time, dp = pt.price - st.press.price;
    const moved = (p) => (p ? { time: p.time + dt, price: p.price + dp } : p);
    if (st.kind === 'point') {
      if (st.orig[st.point]) s[st.point] = moved(st.orig[st.point]);
    } else {
      s.start = moved(st.orig.start);
      if (st.orig.end) s.end = moved(st.orig.end);
      if (st.orig.third) s.third = moved(st.orig.third);
    }
    s.colorManual = false;
    G.autoColor(s, G.lastPositiveClose(chartCandles(tools.scene())));
    tools.requestPaint();
  }

  function onUp(e) {
    if (e.button === 1 && tools.middleClickDrawing) {
      const shape = tools.takeMiddleClick();
      if (shape) {
        tools.snapshot();
        shape.id = G.newId();
        tools.drawings.push(shape);
        tools.saveDrawings();
      }
      tools.requestPaint();
      return true;
    }
    if (e.button === 0 && drag && tools.activeTool === 'cursor') {
      drag = null;
      tools.setActivePoint(null);
      tools.saveDrawings();
      tools.requestPaint();
      return true;
    }
    return false;
  }

  function onDblClick(e, pos) {
    if (tools.activeTool !== 'cursor') return false;
    const hit = hitAt(pos);
    if (!hit || hit.kind === 'btc') return false;
    const s = tools.drawings[hit.index];
    if (s && s.tool === 'flag') { tools.showFlagInput(hit.index); return true; }
    if (hit.kind === 'point') {
      tools.selectShape(hit.index);
      startDrag(hit, chartPoint(pos));
      Router.of(tools.chart).setCapture('draw');
      return true;
    }
    return false;
  }

  // A right click over the chart never opens the browser's menu.
  function onContextMenu(e, pos) {
    if (DRAW_TOOLS.includes(tools.activeTool)) {
      if (tools.building) tools.cancelBuild();
      else tools.switchToCursor();
      tools.requestPaint();
      return true;
    }
    // What lies under the pointer, ranked as for a press (handles, then
    // lines, then a zone's inside): a selection elsewhere is not deleted,
    // and a level inside a later rectangle is the level.
    const hit = hitAt(pos);
    if (hit && hit.kind !== 'btc' && tools.drawings[hit.index]) tools.deleteAt(hit.index);
    return true;
  }


  function onKey(e) {
    const td = tools.td;
    if (!td || !td.currentTrade || Navigation.current() !== 'tradeDetail' || isTyping()) return false;
    if ((e.ctrlKey || e.metaKey) && e.code === 'KeyZ') {
      tools.undo();
      return true;
    }
    // The page's instructions promise Delete for the selected drawing.
    if ((e.key === 'Delete') && tools.selectedShape) {
      tools.deleteAt(tools.selectedIndex);
      return true;
    }
    return false;
  }

  return Object.freeze({
    handle,
    // The drag in progress: { kind, index, point, orig, press } or null.
    get drag() { return drag; },
    // A drag drops its hold (the tools let go of the chart, or undo).
    cancelDrag() { drag = null; },
  });
}
