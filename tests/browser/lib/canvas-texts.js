'use strict';
// What a canvas shows of its texts, read from the drawing calls themselves.
//
// `recordCanvases` runs in the page before its scripts (an init script): it
// wraps the 2D context's fillText, fillRect and clearRect and keeps, per
// canvas, the texts still visible (each with its box from measureText, its
// colour and font) and the filled rectangles under them, in CSS pixels. A
// rectangle filled or cleared over a text's centre removes that text, as it
// does on screen, so a chart's partial repaints leave only what is shown.
// `canvasTexts(page, canvasSelectorOrHandle)` reads a canvas's record back.
// The record also keeps the shapes a chart draws its candles with (`marks`:
// the rectangles of a filled path of rectangles, the boxes of 1 px
// vertical strokes), removed by a repaint over them as texts are.
// The checks (`textFaults`) work on those records alone: two texts that
// overlap, a text that leaves the region its anchor lies in, a text whose
// contrast against what lies under it is below 4.5:1. `overlayFaults` holds
// the page's own elements over a chart to the same: none may cover a text
// of the chart or a candle.

function recordCanvases() {
  const records = new WeakMap();
  const recordOf = (canvas) => {
    let r = records.get(canvas);
    if (!r) records.set(canvas, (r = { texts: [], rects: [], marks: [] }));
    return r;
  };
  const P = CanvasRenderingContext2D.prototype;
  // User space -> CSS pixels: the context's transform, then the backing
  // store's ratio to the element's box.
  const toCss = (ctx, x, y) => {
    const m = ctx.getTransform();
    const cv = ctx.canvas;
    const k = cv.clientWidth ? cv.width / cv.clientWidth : 1;
    return [(m.a * x + m.c * y + m.e) / k, (m.b * x + m.d * y + m.f) / k];
  };
  const boxOf = (ctx, x, y, w, h) => {
    const [x0, y0] = toCss(ctx, x, y);
    const [x1, y1] = toCss(ctx, x + w, y + h);
    return { x0: Math.min(x0, x1), y0: Math.min(y0, y1), x1: Math.max(x0, x1), y1: Math.max(y0, y1) };
  };
  const inside = (b, px, py) => px >= b.x0 && px <= b.x1 && py >= b.y0 && py <= b.y1;
  const cover = (ctx, box, fill) => {
    const r = recordOf(ctx.canvas);
    r.texts = r.texts.filter((t) => !inside(box, (t.x0 + t.x1) / 2, (t.y0 + t.y1) / 2));
    const under = (q) => q.x0 >= box.x0 && q.x1 <= box.x1 && q.y0 >= box.y0 && q.y1 <= box.y1;
    r.rects = r.rects.filter((q) => !under(q));
    r.marks = r.marks.filter((q) => !under(q));
    if (fill) r.rects.push(Object.assign(box, { fill }));
  };
  const { fillText, fillRect, clearRect, beginPath, rect, roundRect, fill } = P;
  // A path of one rectangle, filled, paints like fillRect (a rounded label box).
  const paths = new WeakMap();
  P.beginPath = function () { paths.set(this, []); return beginPath.call(this); };
  P.rect = function (x, y, w, h) { (paths.get(this) || []).push(boxOf(this, x, y, w, h)); return rect.call(this, x, y, w, h); };
  P.roundRect = function (x, y, w, h, ...r) { (paths.get(this) || []).push(boxOf(this, x, y, w, h)); return roundRect.call(this, x, y, w, h, ...r); };
  // The vertical segments of a path (candle wicks), by canvas, kept until it is stroked.
  const verticals = new WeakMap();
  const pens = new WeakMap();
  for (const name of ['moveTo', 'lineTo', 'arc', 'arcTo', 'bezierCurveTo', 'quadraticCurveTo', 'ellipse']) {
    const orig = P[name];
    P[name] = function (...a) {
      const list = paths.get(this);
      if (list) list.push(null);
      if (name === 'moveTo') pens.set(this, a);
      else if (name === 'lineTo') {
        const pen = pens.get(this);
        if (pen && pen[0] === a[0]) (verticals.get(this) || verticals.set(this, []).get(this)).push(boxOf(this, a[0] - 0.5, pen[1], 1, a[1] - pen[1]));
        pens.set(this, a);
      } else pens.delete(this);
      return orig.apply(this, a);
    };
  }
  const { stroke } = P;
  // Candles are painted in opaque colours; grids, borders and volume bars are not.
  const opaque = (c) => typeof c === 'string' && (/^#[0-9a-f]{6}$/i.test(c) || /^rgb\(/.test(c));
  const { beginPath: begin } = P;
  P.beginPath = function () { verticals.set(this, []); pens.delete(this); return begin.call(this); };
  P.stroke = function (...a) {
    const v = verticals.get(this);
    if (!a.length && v && v.length && this.lineWidth === 1 && !this.getLineDash().length && opaque(this.strokeStyle)) recordOf(this.canvas).marks.push(...v);
    verticals.set(this, []);
    return stroke.apply(this, a);
  };
  P.fill = function (...a) {
    const list = paths.get(this);
    if (!a.length && list && list.length === 1 && list[0] && typeof this.fillStyle === 'string') cover(this, Object.assign({}, list[0]), this.fillStyle);
    else if (!a.length && list && list.length > 1 && list.every(Boolean) && opaque(this.fillStyle)) recordOf(this.canvas).marks.push(...list.map((q) => Object.assign({}, q)));
    return fill.apply(this, a);
  };
  P.fillText = function (text, x, y, ...rest) {
    const m = this.measureText(String(text));
    const box = boxOf(this, x - m.actualBoundingBoxLeft, y - m.actualBoundingBoxAscent,
      m.actualBoundingBoxLeft + m.actualBoundingBoxRight, m.actualBoundingBoxAscent + m.actualBoundingBoxDescent);
    if (String(text).trim() && box.x1 > box.x0) {
      recordOf(this.canvas).texts.push(Object.assign(box, { text: String(text), color: String(this.fillStyle), font: this.font,
        alpha: this.globalAlpha }));
    }
    return fillText.call(this, text, x, y, ...rest);
  };
  P.fillRect = function (x, y, w, h) {
    if (typeof this.fillStyle === 'string') cover(this, boxOf(this, x, y, w, h), this.fillStyle);
    return fillRect.call(this, x, y, w, h);
  };
  P.clearRect = function (x, y, w, h) {
    cover(this, boxOf(this, x, y, w, h), null);
    return clearRect.call(this, x, y, w, h);
  };
  window.__canvasRecord = (canvas) => {
    const r = recordOf(canvas);
    // What shows through a canvas where it draws nothing: the first opaque
    // background of the element or an ancestor.
    let el = canvas, under = '#000000';
    while (el && el.nodeType === 1) {
      const bg = getComputedStyle(el).backgroundColor;
      if (bg && !/rgba\(.*,\s*0\)$/.test(bg) && bg !== 'transparent') { under = bg; break; }
      el = el.parentElement;
    }
    return { texts: r.texts.map((t) => Object.assign({}, t)), rects: r.rects.map((q) => Object.assign({}, q)),
      marks: r.marks.map((q) => Object.assign({}, q)), under,
      width: canvas.clientWidth, height: canvas.clientHeight };
  };
}

// ------------------------------------------------------------- colours ----

function parseColor(text) {
  const s = String(text).trim().toLowerCase();
  let m = /^#([0-9a-f]{3})$/.exec(s);
  if (m) return [...m[1]].map((c) => parseInt(c + c, 16)).concat(1);
  m = /^#([0-9a-f]{6})([0-9a-f]{2})?$/.exec(s);
  if (m) return [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16)).concat(m[2] ? parseInt(m[2], 16) / 255 : 1);
  m = /^rgba?\(([^)]+)\)$/.exec(s);
  if (m) {
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  }
  return null;
}

// `top` composited over the opaque `below` ([r, g, b]).
const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3]));

function luminance(rgb) {
  const [r, g, b] = rgb.map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a, b) {
  const la = luminance(a), lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// ----------------------------------------------------------------- checks ----

const intersects = (a, b, slack) => a.x0 < b.x1 - slack && b.x0 < a.x1 - slack && a.y0 < b.y1 - slack && b.y0 < a.y1 - slack;
const within = (t, r, slack) => t.x0 >= r.x0 - slack && t.x1 <= r.x1 + slack && t.y0 >= r.y0 - slack && t.y1 <= r.y1 + slack;

// The colour under a point: the last opaque rectangle of the layers (upper
// first) that holds it, composited down to `under`.
function colourAt(layers, under, x, y) {
  const stack = [];
  for (const layer of layers) {
    for (let i = layer.rects.length - 1; i >= 0; i--) {
      const q = layer.rects[i];
      if (x < q.x0 || x > q.x1 || y < q.y0 || y > q.y1) continue;
      const c = parseColor(q.fill);
      if (!c) continue;
      stack.push(c);
      if (c[3] >= 0.999) return stack.reduceRight((below, top) => over(top, below), c.slice(0, 3));
    }
  }
  const base = (parseColor(under) || [0, 0, 0, 1]).slice(0, 3);
  return stack.reduceRight((below, top) => over(top, below), base);
}

// The faults of one chart's texts. `layers`: its canvases' records, lowest
// first; `regions`: named rectangles in CSS pixels, a text belonging to the
// first that holds its centre (none given: the canvas).
function textFaults(name, layers, regions) {
  const faults = [];
  const all = [];
  layers.forEach((layer, li) => layer.texts.forEach((t) => all.push(Object.assign({ layer: li }, t))));
  const W = layers[0].width, H = layers[0].height;
  const regs = regions && regions.length ? regions : [{ name: 'canvas', x0: 0, y0: 0, x1: W, y1: H }];
  const show = (t) => `"${t.text}" [${t.x0.toFixed(1)},${t.y0.toFixed(1)} ${t.x1.toFixed(1)},${t.y1.toFixed(1)}]`;
  // A text on a box of its own (a label) that an upper layer paints hides what is under it.
  const boxed = (t) => layers[t.layer].rects.some((q) => within(t, q, 0.5) && (parseColor(q.fill) || [0, 0, 0, 0])[3] >= 0.999 &&
    (q.x1 - q.x0) * (q.y1 - q.y0) < W * H / 4);
  for (const t of all) {
    const cx = (t.x0 + t.x1) / 2, cy = (t.y0 + t.y1) / 2;
    const reg = regs.find((r) => cx >= r.x0 && cx <= r.x1 && cy >= r.y0 && cy <= r.y1);
    if (!reg || !within(t, reg, 0.5)) faults.push(`${name}: ${show(t)} is cut by the edge of ${reg ? reg.name : 'the canvas'}`);
    if (t.x0 < -0.5 || t.y0 < -0.5 || t.x1 > W + 0.5 || t.y1 > H + 0.5) faults.push(`${name}: ${show(t)} leaves the canvas ${W}x${H}`);
    const fg = parseColor(t.color);
    if (!fg) { faults.push(`${name}: ${show(t)} has a colour that is no colour (${t.color})`); continue; }
    const bg = colourAt(layers.slice(0, t.layer + 1).reverse(), layers[0].under, cx, cy);
    const ratio = contrast(over([fg[0], fg[1], fg[2], fg[3] * t.alpha], bg), bg);
    if (ratio < 4.5) faults.push(`${name}: ${show(t)} in ${t.color} on rgb(${bg.map(Math.round)}) has contrast ${ratio.toFixed(2)}`);
  }
  for (let i = 0; i < all.length; i++) {
    for (let j = i + 1; j < all.length; j++) {
      const a = all[i], b = all[j];
      if (a.layer !== b.layer && (boxed(a.layer > b.layer ? a : b))) continue;
      if (intersects(a, b, 0.5)) faults.push(`${name}: ${show(a)} overlaps ${show(b)}`);
    }
  }
  return faults;
}

// The page's elements drawn over a chart that cover what it draws. `overlays`:
// [{ name, x0, y0, x1, y1 }] in the canvas's CSS pixels; `layers` its
// canvases' records. An element may not cover a text (the legend, an axis
// label) nor a candle.
function overlayFaults(name, layers, overlays) {
  const faults = [];
  const show = (b) => `[${b.x0.toFixed(1)},${b.y0.toFixed(1)} ${b.x1.toFixed(1)},${b.y1.toFixed(1)}]`;
  for (const o of overlays) {
    for (const layer of layers) {
      for (const t of layer.texts) if (intersects(o, t, 0.5)) faults.push(`${name}: ${o.name} ${show(o)} covers "${t.text}" ${show(t)}`);
    }
    const candles = layers[0].marks.filter((m) => intersects(o, m, 0));
    if (candles.length) faults.push(`${name}: ${o.name} ${show(o)} covers ${candles.length} candle shapes, the first ${show(candles[0])}`);
  }
  return faults;
}

module.exports = { recordCanvases, textFaults, overlayFaults, contrast, parseColor };
