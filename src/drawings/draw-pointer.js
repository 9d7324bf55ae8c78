// Drawing tools, pointer part: what a press, a move, a release, a double
// click, a right click or a key over the chart does to the drawings (draw,
// select, drag a drawing, a handle or the comparison line, delete, undo),
// with the magnet and the hit test. Events come through the chart's pointer
// router (chart/pointer-router.js); a drag in progress is this part's own,
// the rest it reads and changes on the tools it is made for.
// Defines: DrawParts.
// Uses: Areas, ChartPointerRouter, DrawParts, Navigation.
(function (root) {
  'use strict';

  // The file itself under node; in the page, what its script kept in Areas.
  const part = (member, file) => (typeof require === 'function' ? require(file) : root.Areas.get('DrawParts')[member]);
  const G = part('geometry', './draw-geometry.js');
  const Render = part('render', './draw-render.js');
  const Router = typeof require === 'function' ? require('../chart/pointer-router.js') : root.Areas.get('ChartPointerRouter');
  const doc = typeof document !== 'undefined' ? document : null;
  const DRAW_TOOLS = G.TOOLS;

  const isTyping = () => {
    const a = doc && doc.activeElement;
    if (!a) return false;
    const tag = (a.tagName || '').toUpperCase();
    return tag === 'INPUT' || tag === 'TEXTAREA' || a.isContentEditable === true;
  };

  // The pointer of the tools `dd`: `scene()` is what painting sees of them,
  // `building()` whether a drawing is under construction.
  function createPointer(dd, { scene, building }) {
    let drag = null;
    let overChart = false;

    // Chart coordinates of a pointer position (magnet included); null without a chart.
    function chartPoint(pos) {
      const chart = dd.chart;
      if (!chart || !pos) return null;
      const time = chart.xToTime(pos.x);
      let price = chart.yToPrice(pos.y);
      if (!Number.isFinite(price)) price = 0;
      if (dd._magnetEnabled) {
        const snapped = G.magnetPrice(time, pos.y, Render.candles(scene()), (p) => chart.priceToY(p));
        if (snapped !== null && Number.isFinite(snapped)) price = snapped;
      }
      return { time, price };
    }

    // What lies under the pointer. Hidden drawings are no target (the eye
    // button promises a mode that only looks): only the comparison line,
    // which stays shown, is.
    function hitAt(pos) {
      return G.hitTest(dd._drawingsVisible ? dd.drawings : [], dd.chart, pos.x, pos.y, {
        selected: dd._selectedShapeIndex,
        btcPoints: Render.btcPoints(scene()),
        measure: Render.measure,
        width: dd.chart ? dd.chart.width : Infinity,
        height: dd.chart ? dd.chart.height : Infinity,
      });
    }

    // ---- pointer (from the router)

    function handle(kind, e, pos, from) {
      if (from && from !== dd.chart && !activate(from, kind, pos)) return false;
      if (!dd.chart || dd.chart.isDestroyed) return false;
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
      const td = dd.td;
      if (!td || !td.isMultiChart || !pos || !pos.inside || (kind !== 'move' && kind !== 'down')) return false;
      for (const tf in td.multiCharts || {}) {
        if (td.multiCharts[tf] === chart && typeof td._setActiveMultiTf === 'function') td._setActiveMultiTf(tf);
      }
      return dd.chart === chart;
    }

    function onDown(e, pos) {
      if (e.button === 1) {
        const pt = chartPoint(pos);
        if (!pt) return false;
        dd.drawings = dd.drawings.filter((d) => d.tool !== 'ruler');
        dd._fixSelectionAfterFilter();
        dd._isMiddleClickDrawing = true;
        dd._middleClickShape = { tool: 'ruler', start: pt, end: { time: pt.time, price: pt.price }, color: '#38bdf8', width: 1, style: 'solid' };
        dd._requestPaint();
        return true;
      }
      if (e.button !== 0) return false;
      if (DRAW_TOOLS.includes(dd.activeTool)) {
        const pt = chartPoint(pos);
        if (pt) dd._createStep(pt);
        return true;
      }
      const hit = hitAt(pos);
      if (!hit) {
        dd._deselect();
        return false;
      }
      const pt = chartPoint(pos);
      if (hit.kind === 'btc') {
        drag = { kind: 'btc_line', press: pt, pressY: pos.y, offset: Number(dd.td.btcPriceOffset) || 0 };
        return true;
      }
      dd._snapshot();
      dd._selectShape(hit.index);
      dd.pendingNotify = false;
      startDrag(hit, pt);
      return true;
    }

    function startDrag(hit, pt) {
      const s = dd.drawings[hit.index];
      const copy = (p) => (p ? { time: p.time, price: p.price } : null);
      drag = {
        kind: hit.kind === 'point' ? 'point' : 'line',
        index: hit.index,
        point: hit.point || null,
        orig: { start: copy(s.start), end: copy(s.end), third: copy(s.third) },
        press: pt,
      };
      dd._activePoint = hit.kind === 'point' ? { index: hit.index, point: hit.point } : null;
      dd._requestPaint();
    }

    function onMove(e, pos) {
      if (dd._isMiddleClickDrawing && dd._middleClickShape) {
        const pt = chartPoint(pos);
        if (pt) dd._middleClickShape.end = pt;
        dd._requestPaint();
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
      if (DRAW_TOOLS.includes(dd.activeTool)) {
        const pt = feedCrosshair(pos);
        const s = dd.tempShape;
        if (s && pt) {
          if (s.tool === 'parallel' && s.parallelStep === 2) s.third = pt;
          else s.end = pt;
          dd._requestPaint();
        }
        return false;
      }
      const hit = hitAt(pos);
      const shape = hit && hit.kind !== 'btc' ? hit.index : null;
      const point = hit && hit.kind === 'point' ? { index: hit.index, point: hit.point } : null;
      const btc = !!hit && hit.kind === 'btc';
      const changed = shape !== dd._hoveredShapeIndex || btc !== dd._hoveredBtcLine ||
        JSON.stringify(point) !== JSON.stringify(dd._hoveredPoint);
      dd._hoveredShapeIndex = shape;
      dd._hoveredPoint = point;
      dd._hoveredBtcLine = btc;
      const overLabel = !!(dd.chart && dd.chart.hoveredLabel);
      setCursor(btc ? 'ns-resize' : hit || overLabel ? 'pointer' : 'crosshair');
      if (changed) dd._requestPaint();
      return false;
    }

    function feedCrosshair(pos) {
      const pt = chartPoint(pos);
      if (!pt || !dd.chart) return pt;
      if (!pos.inside) { dd.chart.hideCrosshair(); return pt; }
      dd.chart.setCrosshair(pt.time, pt.price);
      if (typeof dd.chart.onCrosshairMove === 'function') dd.chart.onCrosshairMove(pt.time, pt.price);
      return pt;
    }

    function leaveChart() {
      overChart = false;
      if (DRAW_TOOLS.includes(dd.activeTool) && dd.chart) {
        dd.chart.hideCrosshair();
        const td = dd.td;
        if (td && td.multiCharts) for (const k in td.multiCharts) { const c = td.multiCharts[k]; if (c && c.hideCrosshair) c.hideCrosshair(); }
      }
      setCursor('');
      if (dd._hoveredShapeIndex !== null || dd._hoveredPoint || dd._hoveredBtcLine) {
        dd._hoveredShapeIndex = null;
        dd._hoveredPoint = null;
        dd._hoveredBtcLine = false;
        dd._requestPaint();
      }
    }

    function setCursor(cursor) {
      if (!doc) return;
      const els = [doc.body, doc.getElementById('trade-tv-chart'), dd.drawingLayer, dd.chart && dd.chart.mainCanvas];
      for (const el of els) if (el && el.style) el.style.cursor = cursor;
    }

    function applyDrag(pos) {
      const st = drag;
      const pt = chartPoint(pos);
      if (!st || !pt) return;
      if (st.kind === 'btc_line') {
        const chart = dd.chart;
        dd.td.btcPriceOffset = st.offset + (chart.yToPrice(pos.y) - chart.yToPrice(st.pressY));
        dd._requestPaint();
        return;
      }
      const s = dd.drawings[st.index];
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
      G.autoColor(s, G.lastPositiveClose(Render.candles(scene())));
      dd._requestPaint();
    }

    function onUp(e) {
      if (e.button === 1 && dd._isMiddleClickDrawing) {
        const shape = dd._middleClickShape;
        dd._isMiddleClickDrawing = false;
        dd._middleClickShape = null;
        if (shape) {
          dd._snapshot();
          shape.id = G.newId();
          dd.drawings.push(shape);
          dd._saveDrawings();
        }
        dd._requestPaint();
        return true;
      }
      if (e.button === 0 && drag && dd.activeTool === 'cursor') {
        drag = null;
        dd._activePoint = null;
        dd._saveDrawings();
        dd._requestPaint();
        return true;
      }
      return false;
    }

    function onDblClick(e, pos) {
      if (dd.activeTool !== 'cursor') return false;
      const hit = hitAt(pos);
      if (!hit || hit.kind === 'btc') return false;
      const s = dd.drawings[hit.index];
      if (s && s.tool === 'flag') { dd._showFlagInput(hit.index); return true; }
      if (hit.kind === 'point') {
        dd._selectShape(hit.index);
        startDrag(hit, chartPoint(pos));
        Router.of(dd.chart).setCapture('draw');
        return true;
      }
      return false;
    }

    // A right click over the chart never opens the browser's menu.
    function onContextMenu(e, pos) {
      if (DRAW_TOOLS.includes(dd.activeTool)) {
        if (building()) dd._cancelBuild();
        else dd._switchToCursor();
        dd._requestPaint();
        return true;
      }
      // What lies under the pointer, ranked as for a press (handles, then
      // lines, then a zone's inside): a selection elsewhere is not deleted,
      // and a level inside a later rectangle is the level.
      const hit = hitAt(pos);
      if (hit && hit.kind !== 'btc' && dd.drawings[hit.index]) dd._deleteAt(hit.index);
      return true;
    }


    function onKey(e) {
      const td = dd.td;
      if (!td || !td.currentTrade || root.Areas.get('Navigation').current() !== 'tradeDetail' || isTyping()) return false;
      if ((e.ctrlKey || e.metaKey) && e.code === 'KeyZ') {
        dd.undo();
        return true;
      }
      // The page's instructions promise Delete for the selected drawing.
      if ((e.key === 'Delete') && dd._selectedShape()) {
        dd._deleteAt(dd._selectedShapeIndex);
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

  if (root.Areas) (root.Areas.get('DrawParts') || root.Areas.define('DrawParts', {})).pointer = createPointer;
  if (typeof module !== 'undefined' && module.exports) module.exports = createPointer;
})(typeof window !== 'undefined' ? window : globalThis);
