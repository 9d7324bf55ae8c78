// Drawing tools, painting: every drawing with its handles, the price tags of
// levels, the signal-line mark and the comparison line, on the chart's upper
// canvas from the engine's overlay hook. It keeps nothing between passes: the
// price tags waiting for the end of a pass and the signal mark's flag belong
// to that pass. The tools hand it a scene record each pass (see `sceneOf` in
// draw-tools.js): the chart, the list and the selection and hover state, as values.

import { ChartUtil } from '../chart/chart-util.js';
import * as G from './draw-geometry.js';

const DASHES = { dashed: [8, 4], dotted: [2, 4], solid: [] };
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

function roundRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  if (typeof ctx.roundRect === 'function') ctx.roundRect(x, y, w, h, r);
  else ctx.rect(x, y, w, h);
}

function bodyColor(name, fallback) {
  try {
    if (typeof document === 'undefined' || !document.body || typeof getComputedStyle !== 'function') return fallback;
    const v = getComputedStyle(document.body).getPropertyValue(name).trim();
    return v || fallback;
  } catch (e) { return fallback; }
}

function arrow(ctx, x1, y1, x2, y2, color) {
  const len = Math.hypot(x2 - x1, y2 - y1);
  ctx.strokeStyle = color;
  ctx.fillStyle = color;
  ctx.lineWidth = 1.5;
  ctx.setLineDash([]);
  ctx.beginPath();
  ctx.moveTo(x1, y1);
  ctx.lineTo(x2, y2);
  ctx.stroke();
  if (len < 0.001) return;
  const ux = (x2 - x1) / len, uy = (y2 - y1) / len;
  const bx = x2 - ux * 8, by = y2 - uy * 8;
  ctx.beginPath();
  ctx.moveTo(x2, y2);
  ctx.lineTo(bx - uy * 4, by + ux * 4);
  ctx.lineTo(bx + uy * 4, by - ux * 4);
  ctx.closePath();
  ctx.fill();
}

export function chartCandles(scene) {
  const td = scene.td;
  if (td && Array.isArray(td.candlesData)) return td.candlesData;
  return scene.chart && Array.isArray(scene.chart.candles) ? scene.chart.candles : [];
}

// Points of the comparison line on screen, or null while it is off.
export function btcPoints(scene) {
  const td = scene.td, chart = scene.chart;
  if (!td || !chart || !td.isCompareBtc) return null;
  const btc = td.btcCandles, candles = chartCandles(scene);
  if (!Array.isArray(btc) || !btc.length || !candles.length) return null;
  const base = candles[0];
  const first = btc.find((c) => c.time >= base.time) || btc[0];
  const btcBase = Number(first.close);
  if (!(btcBase > 0)) return null;
  const offset = Number(td.btcPriceOffset) || 0;
  const out = [];
  for (const c of btc) {
    if (c.time < base.time) continue;
    const price = base.close * (1 + (c.close - btcBase) / btcBase) + offset;
    const x = chart.timeToX(c.time), y = chart.priceToY(price);
    if (finite(x) && finite(y)) out.push({ x, y });
  }
  return out;
}

// The painting pass. With no context it asks the chart for a frame (the
// engine clears its upper canvas and runs the overlay hook, which calls
// back here); painting straight over the last frame would double every
// translucent fill.
export function paint(scene, ctx, rect) {
  if (!ctx) {
    const chart = scene.chart;
    if (chart && typeof chart.onDrawOverlay === 'function' && !chart.isDestroyed) { scene.requestPaint(); return; }
    ctx = scene.topCtx;
    const layer = scene.drawingLayer;
    if (!ctx || !layer) return;
    rect = { width: layer.clientWidth, height: layer.clientHeight };
  }
  if (!rect) {
    const layer = scene.drawingLayer;
    if (!layer) return;
    rect = { width: layer.clientWidth, height: layer.clientHeight };
  }
  if (!scene.chart) return;
  const list = scene.drawings || [];
  // The price tags of the levels painted, drawn last over the drawings, and
  // whether a signal line was painted (the bell mark in the corner).
  const pass = { tags: [], signal: false };
  const candles = chartCandles(scene);
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, Math.max(0, rect.width - G.CLIP_RIGHT), Math.max(0, rect.height - G.CLIP_BOTTOM));
  ctx.clip();
  if (scene.drawingsVisible !== false) {
    G.colorizeAll(list, candles);
    // Thousands of drawings are common; most lie outside the area shown.
    const view = { right: rect.width - G.CLIP_RIGHT, bottom: rect.height - G.CLIP_BOTTOM };
    for (let i = 0; i < list.length; i++) {
      const s = list[i];
      if (s && s.notify === true) pass.signal = true;
      if (!G.outsideView(s, scene.chart, view)) paintShape(scene, ctx, s, rect, i, pass);
    }
  }
  const ref = G.lastPositiveClose(candles);
  if (scene.tempShape) { G.autoColor(scene.tempShape, ref); paintShape(scene, ctx, scene.tempShape, rect, -1, pass); }
  if (scene.middleClickShape) paintShape(scene, ctx, scene.middleClickShape, rect, -1, pass);
  ctx.restore();
  drawLabels(scene, ctx, pass.tags);
  if (pass.signal) {
    ctx.save();
    ctx.font = '18px sans-serif';
    ctx.fillStyle = G.SIGNAL_COLOR;
    ctx.textAlign = 'right';
    ctx.textBaseline = 'top';
    ctx.fillText('🔔', rect.width - 52, 22);
    ctx.restore();
  }
  const td = scene.td;
  // The trade view's fill and funding marks are painted here, once a
  // frame; its overlay hook paints only the position calculator after us.
  if (!td) return;
  td.drawFills(ctx, rect);
  td.drawFunding(ctx, rect);
  if (td.isCompareBtc) btcComparison(scene, ctx, rect);
}

function paintShape(scene, ctx, s, rect, index, pass) {
  if (!s || !s.start) return;
  const chart = scene.chart;
  const a = G.toScreen(chart, s.start);
  if (!a) return;
  const b = G.toScreen(chart, s.end);
  const signal = s.notify === true;
  if (signal) pass.signal = true;
  const color = signal ? G.SIGNAL_COLOR : s.color || G.DEFAULT_COLOR;
  const style = signal ? 'dashed' : s.style || 'solid';
  ctx.save();
  ctx.strokeStyle = color;
  ctx.fillStyle = color;
  ctx.lineWidth = s.width || 2;
  ctx.lineCap = 'round';
  ctx.setLineDash(DASHES[style] || []);
  const w = rect.width, right = w - G.CLIP_RIGHT;
  switch (s.tool) {
    case 'trendline':
    case 'ray':
      if (b && Math.hypot(b.x - a.x, b.y - a.y) > 0.001) {
        // A trend line is the segment its hit test and tool tip describe;
        // only the ray goes on to the chart's edge.
        const e = s.tool === 'ray' ? G.rayEnd(a.x, a.y, b.x, b.y, { width: w, height: rect.height }) : b;
        ctx.beginPath();
        ctx.moveTo(a.x, a.y);
        ctx.lineTo(e.x, e.y);
        ctx.stroke();
      }
      handles(scene, ctx, s, index, ['start', 'end'], 4);
      break;
    case 'level':
    case 'hray':
      ctx.beginPath();
      ctx.moveTo(s.tool === 'level' ? 0 : a.x, a.y);
      ctx.lineTo(w, a.y);
      ctx.stroke();
      handles(scene, ctx, s, index, ['start'], 4);
      pass.tags.push({ shape: s, y: a.y, h: 18 });
      break;
    case 'flag':
      flag(scene, ctx, s, a, index);
      break;
    case 'ruler':
      if (b) ruler(scene, ctx, s, a, b, rect);
      break;
    case 'fib':
      if (b) fib(scene, ctx, s, a, b, right);
      handles(scene, ctx, s, index, b ? ['start', 'end'] : ['start'], 4);
      break;
    case 'parallel':
      if (b) channel(scene, ctx, s, a, b, rect, color, index);
      break;
    case 'rect':
      if (b) {
        ctx.beginPath();
        ctx.rect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
        ctx.stroke();
        handles(scene, ctx, s, index, ['start', 'end'], 4);
      }
      break;
    default:
      break;
  }
  ctx.restore();
}

// Handles show while the drawing is under construction, hovered or
// selected, or while the handle itself is hovered or dragged.
function handles(scene, ctx, s, index, names, size) {
  const shown = index === -1 || scene.hovered === index || scene.selected === index;
  for (const name of names) {
    const hp = scene.hoveredPoint, ap = scene.activePoint;
    const hovered = !!hp && hp.index === index && hp.point === name && index !== -1;
    const dragged = !!ap && ap.index === index && ap.point === name && index !== -1;
    if (!shown && !hovered && !dragged) continue;
    const p = G.toScreen(scene.chart, s[name]);
    if (!p) continue;
    const active = dragged || (index !== -1 && scene.selected === index);
    point(ctx, p.x, p.y, s.color || G.DEFAULT_COLOR, { size, isHovered: hovered, isActive: active });
  }
}

function point(ctx, x, y, color, options = {}) {
  const size = options.size || 4;
  ctx.save();
  ctx.setLineDash([]);
  if (options.isActive) {
    const r = size * 1.1;
    ctx.globalAlpha = 0.25;
    ctx.fillStyle = color;
    ctx.beginPath();
    ctx.arc(x, y, r * 1.5, 0, Math.PI * 2);
    ctx.fill();
    ctx.globalAlpha = 1;
    ctx.beginPath();
    ctx.arc(x, y, r, 0, Math.PI * 2);
    ctx.fill();
    ctx.lineWidth = 2;
    ctx.strokeStyle = '#ffffff';
    ctx.stroke();
  } else {
    ctx.fillStyle = color;
    ctx.beginPath();
    ctx.arc(x, y, size, 0, Math.PI * 2);
    ctx.fill();
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = 'rgba(255,255,255,0.8)';
    ctx.stroke();
  }
  ctx.restore();
}

function flag(scene, ctx, s, a, index) {
  const size = G.flagFontSize(s);
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  ctx.lineTo(a.x, a.y - 35);
  ctx.stroke();
  const editing = scene.activeInput && scene.activeInput.shapeIndex === index;
  if (!editing) {
    const font = 'bold ' + size + 'px Inter, sans-serif';
    ctx.font = font;
    const text = G.flagText(s);
    const box = G.flagBox(s, a.x, a.y, (t) => ChartUtil.textWidth(ctx, t));
    roundRect(ctx, box.x, box.y, box.w, box.h, 4);
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = s.notify === true ? G.SIGNAL_COLOR : s.color || G.SIGNAL_COLOR;
    ctx.stroke();
    ctx.save();
    ctx.fillStyle = '#ffffff';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.shadowColor = 'rgba(0, 0, 0, 0.6)';
    ctx.shadowBlur = 4;
    ctx.fillText(text, a.x, box.y + box.h / 2);
    ctx.restore();
  }
  handles(scene, ctx, s, index, ['start'], 5);
}

function ruler(scene, ctx, s, a, b, rect) {
  const color = b.y <= a.y ? G.UP : G.DOWN;
  const x = Math.min(a.x, b.x), y = Math.min(a.y, b.y);
  const w = Math.abs(b.x - a.x), h = Math.abs(b.y - a.y);
  ctx.setLineDash([]);
  ctx.fillStyle = color + '30';
  ctx.fillRect(x, y, w, h);
  const fig = G.rulerFigures(s, chartCandles(scene));
  ctx.font = 'bold 11px Inter, sans-serif';
  let textW = 0;
  for (const line of fig.lines) textW = Math.max(textW, ChartUtil.textWidth(ctx, line));
  const bw = textW + 12, bh = fig.lines.length * 14 + 12;
  let bx = x, by = y - 4 - bh;
  if (by < 0) by = y + 4;
  // Painting stops at the price axis: the box ends 4 px before it.
  const right = rect.width - G.CLIP_RIGHT;
  if (bx + bw > right) bx = right - 4 - bw;
  ctx.save();
  ctx.globalAlpha = 0.95;
  ctx.fillStyle = bodyColor('--bg-card', '#0a0a0a');
  ctx.fillRect(bx, by, bw, bh);
  ctx.globalAlpha = 1;
  ctx.lineWidth = 1;
  ctx.strokeStyle = color;
  ctx.strokeRect(bx, by, bw, bh);
  ctx.textAlign = 'left';
  ctx.textBaseline = 'top';
  fig.lines.forEach((line, i) => {
    ctx.fillStyle = i === 0 ? (fig.diff >= 0 ? G.UP : G.DOWN) : '#e2e8f0';
    ctx.fillText(line, bx + 6, by + 6 + i * 14);
  });
  ctx.restore();
  const midY = (a.y + b.y) / 2, midX = (a.x + b.x) / 2;
  arrow(ctx, a.x, midY, b.x, midY, color);
  arrow(ctx, midX, a.y, midX, b.y, color);
}

function fib(scene, ctx, s, a, b, right) {
  const chart = scene.chart;
  const levels = [];
  for (const lv of G.fibLevels(s)) {
    const y = chart.priceToY(lv.price);
    if (finite(y)) levels.push([lv, y]);
  }
  ctx.save();
  // One path for the seven level lines, then the labels.
  ctx.setLineDash([3, 3]);
  ctx.lineWidth = 1;
  ctx.strokeStyle = 'rgba(234, 179, 8, 0.4)';
  ctx.beginPath();
  for (const [, y] of levels) { ctx.moveTo(b.x, y); ctx.lineTo(right, y); }
  ctx.stroke();
  ctx.font = '10px Inter, sans-serif';
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const [lv, y] of levels) {
    const label = G.fibLabel(lv);
    const tw = ChartUtil.textWidth(ctx, label);
    ctx.fillStyle = 'rgba(30, 41, 59, 0.9)';
    ctx.fillRect(right - tw - 4, y - 7, tw + 4, 14);
    ctx.fillStyle = '#eab308';
    ctx.fillText(label, right - 2, y);
  }
  ctx.restore();
  ctx.save();
  ctx.setLineDash([4, 4]);
  ctx.strokeStyle = s.notify === true ? G.SIGNAL_COLOR : s.color || '#eab308';
  ctx.lineWidth = s.width || 1;
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  ctx.lineTo(b.x, b.y);
  ctx.stroke();
  ctx.restore();
}

function channel(scene, ctx, s, a, b, rect, color, index) {
  const u = G.unit(a, b);
  if (!u) return;
  const full = { width: rect.width, height: rect.height };
  const spanA = G.lineSpanInRect(a.x, a.y, u.ux, u.uy, full);
  const c = G.toScreen(scene.chart, s.third);
  const spanB = c ? G.lineSpanInRect(c.x, c.y, u.ux, u.uy, full) : null;
  if (spanA && spanB) {
    ctx.save();
    ctx.globalAlpha = 0.1;
    ctx.beginPath();
    ctx.moveTo(spanA.x1, spanA.y1);
    ctx.lineTo(spanA.x2, spanA.y2);
    ctx.lineTo(spanB.x2, spanB.y2);
    ctx.lineTo(spanB.x1, spanB.y1);
    ctx.closePath();
    ctx.fillStyle = color;
    ctx.fill();
    ctx.restore();
  }
  for (const span of [spanA, spanB]) {
    if (!span) continue;
    ctx.beginPath();
    ctx.moveTo(span.x1, span.y1);
    ctx.lineTo(span.x2, span.y2);
    ctx.stroke();
  }
  handles(scene, ctx, s, index, ['start', 'end', 'third'], 4);
}

function drawLabels(scene, ctx, tags) {
  if (!tags.length) return;
  const chart = scene.chart;
  G.layoutPriceTags(tags, chart.getPriceLabelRect());
  const mainH = chart.layoutDims().mainChartHeight;
  const x = chart.width - chart.RIGHT_AXIS_WIDTH;
  // The tag fills the axis column; its text is fitted to it, every digit kept.
  const w = chart.width - x;
  ctx.save();
  ctx.setLineDash([]);
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  for (const t of tags) {
    const tagTop = t.y - 9;
    if (tagTop + 18 < 0 || tagTop > mainH) continue;
    ctx.fillStyle = t.shape.color || '#ef4444';
    ctx.fillRect(x, tagTop, w, 18);
    const text = ChartUtil.fitPrice(ctx, Number(t.shape.start.price) || 0, w - 10, 11, '"Courier New", monospace');
    ctx.fillStyle = '#ffffff';
    ctx.fillText(text, x + 8, t.y);
  }
  ctx.restore();
}

function btcComparison(scene, ctx, rect) {
  const pts = btcPoints(scene);
  if (!pts || !pts.length) return;
  const visible = pts.filter((p) => p.x >= 0 && p.x <= rect.width);
  if (visible.length < 2) return;
  ctx.save();
  ctx.setLineDash([]);
  const hot = !!scene.hoveredBtcLine;
  ctx.strokeStyle = hot ? 'rgba(249, 115, 22, 1)' : 'rgba(249, 115, 22, 0.8)';
  ctx.lineWidth = hot ? 3 : 2;
  if (hot) { ctx.shadowColor = 'rgba(249, 115, 22, 0.8)'; ctx.shadowBlur = 10; }
  ctx.beginPath();
  ctx.moveTo(visible[0].x, visible[0].y);
  for (let i = 1; i < visible.length; i++) ctx.lineTo(visible[i].x, visible[i].y);
  ctx.stroke();
  ctx.restore();
}
