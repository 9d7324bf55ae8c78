// The chart's painter: paints one frame's layout record (the model's
// `frameLayout()`) onto the two 2D contexts, the lower canvas (panes, grid,
// candles, indicators, volume, axes, last price) and the upper one (mini
// drawings or the overlay, indicator label rows, crosshair, legend). It reads
// nothing but the record; indicators' plots are indicator-plots.js's, drawn
// from their catalogue entries' `plots`, their labels from `label`.

import { ChartUtil as util } from './chart-util.js';
import { IndicatorPlots as Plots } from './indicator-plots.js';

const { formatPrice, textWidth, fitFont, fitsAtAll, expFit, fitPrice, axisFixed, formatAxisPrice, formatVolume, formatAxisTime, formatLegendTime, formatCountdown, priceTicks,
  niceStep, volumeScaleOf, withAlpha, clamp, timeAxisLabels, readableOn, textOn, toRgba } = util;

const AXIS_PX = 11, AXIS_FAMILY = "'Courier New', monospace", AXIS_LINE = AXIS_PX;
const FONT_AXIS = `${AXIS_PX}px ${AXIS_FAMILY}`;
const FONT_LEGEND = "12px 'Courier New', monospace";
// Labels on the price-axis column keep this much of its width free.
const LABEL_FAMILY = "'Courier New', monospace", LABEL_PAD = 6;
const FONT_LABEL = '12px Inter, sans-serif';
const FONT_ICON = '14px Inter, sans-serif';
// Time-axis labels keep this much free between them; the crosshair's labels' fill.
const TIME_GAP = 16, CROSS_FILL = '#2196f3';
// The legend's lines, from its first baseline-top down.
const LEGEND_X = 20, LEGEND_TOP = 16, LEGEND_LINE = 16;

// Scratch lists of the volume scale and of the candle and volume passes
// (one a colour), reused by every frame of every chart.
const volBuf = [];
const candleWicks = [[], []], candleBodies = [[], []], volumeBars = [[], []];

// What a frame measured once for several of its paints: its time labels and legend lines, by layout record.
const timeLabelsOf = new WeakMap();
const legendOf = new WeakMap();
const priceExpOf = new WeakMap();

export const Painter = Object.freeze({
  // Lower canvas: backgrounds, grid, candles, indicators, volume, axes, last price.
  paintMain(L, ctx) {
    ctx.fillStyle = L.theme.bg;
    ctx.fillRect(0, 0, L.width, L.height);
    if (!L.candles.length) return;
    const ticks = priceTicks(L.priceMin, L.priceMax);

    Painter.backgrounds(L, ctx, ticks);
    // Candles, volume and indicator lines stay inside their panes: bars
    // panned into the right margin or prices outside the range must not
    // paint over the axis column or the other pane.
    Painter._clip(ctx, 0, 0, L.chartWidth, L.mainChartHeight);
    Painter.candles(L, ctx);
    ctx.restore();
    Painter.indicators(L, ctx);
    Painter._clip(ctx, 0, 0, L.chartWidth, L.mainChartHeight);
    const volMax = Painter.volume(L, ctx);
    ctx.restore();
    Painter.priceLabels(L, ctx, ticks);
    Painter.timeLabels(L, ctx);
    Painter.volumeLabels(L, ctx, volMax);
    if (L.isSubActive) Painter.subPaneLabels(L, ctx);
    Painter.lastPrice(L, ctx);
  },

  // The price-axis column alone (right of the panes, above the time axis),
  // the same pixels there as a whole paint: its background, the
  // price/volume separator crossing it, the price and pane labels and the
  // last-price label.
  paintPriceColumn(L, ctx) {
    if (!L.candles.length) return;
    const x = L.chartWidth, w = L.width - L.chartWidth;
    Painter._clip(ctx, x, 0, w, L.fullChartHeight);
    ctx.fillStyle = L.theme.axisBg;
    ctx.fillRect(x, 0, w, L.fullChartHeight);
    // Nothing is drawn left of the column, not even what the clip would
    // cut: the canvas is repainted over the bounds of all that is drawn.
    ctx.beginPath();
    ctx.moveTo(x, L.priceAreaHeight + 0.5);
    ctx.lineTo(L.width, L.priceAreaHeight + 0.5);
    ctx.strokeStyle = L.theme.gridColor;
    ctx.lineWidth = 1;
    ctx.stroke();
    Painter.priceLabels(L, ctx, priceTicks(L.priceMin, L.priceMax));
    if (L.isSubActive) Painter.subPaneLabels(L, ctx);
    Painter.lastPrice(L, ctx, false);
    ctx.restore();
  },

  backgrounds(L, ctx, ticks) {
    const t = L.theme;
    const W = L.width, H = L.height;
    ctx.fillStyle = t.axisBg;
    ctx.fillRect(L.chartWidth, 0, W - L.chartWidth, H);
    ctx.fillRect(0, L.fullChartHeight, W, H - L.fullChartHeight);
    if (L.isSubActive) ctx.fillRect(0, L.mainChartHeight, L.chartWidth, L.subPaneGap);
    ctx.fillStyle = t.bg;
    ctx.fillRect(0, 0, L.chartWidth, L.mainChartHeight);
    if (L.isSubActive) ctx.fillRect(0, L.subPaneTop, L.chartWidth, L.subPaneHeight);

    // Price grid and vertical grid share one path.
    ctx.beginPath();
    for (const p of ticks) {
      const y = Math.round(L.priceToY(p));
      if (y < 0 || y > L.priceAreaHeight) continue;
      ctx.moveTo(0, y + 0.5);
      ctx.lineTo(L.chartWidth, y + 0.5);
    }
    Painter._eachTimeLabelBar(L, (i, x) => {
      ctx.moveTo(x + 0.5, 0);
      ctx.lineTo(x + 0.5, L.mainChartHeight);
    }, ctx);
    ctx.moveTo(0, L.priceAreaHeight + 0.5);
    ctx.lineTo(W, L.priceAreaHeight + 0.5);
    ctx.strokeStyle = t.gridColor;
    ctx.lineWidth = 1;
    ctx.stroke();

    if (!L.isSubActive) return;
    const borderY = L.subPaneTop - L.subPaneGap / 2;
    const border = L.hoveringSubPaneBorder ? 'rgba(0, 206, 209, 0.5)' : 'rgba(148, 163, 184, 0.2)';
    const min = L.subMin, max = L.subMax;
    ctx.beginPath();
    ctx.moveTo(0, borderY);
    ctx.lineTo(L.chartWidth, borderY);
    for (const v of Painter._paneTicks(L)) {
      const y = Math.round(L.subValueToY(v)) + 0.5;
      ctx.moveTo(0, y);
      ctx.lineTo(L.chartWidth, y);
    }
    ctx.strokeStyle = border;
    ctx.stroke();
    if (min < 0 && max > 0) {
      const y = Math.round(L.subValueToY(0)) + 0.5;
      ctx.beginPath();
      ctx.moveTo(0, y);
      ctx.lineTo(L.chartWidth, y);
      ctx.strokeStyle = toRgba(t.textColor, 0.3);
      ctx.stroke();
    }
    ctx.fillStyle = L.hoveringSubPaneBorder ? t.accent : 'rgba(148, 163, 184, 0.5)';
    Painter._roundRect(ctx, L.chartWidth / 2 - 20, borderY - 1.5, 40, 3, 2);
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

  // The time axis's labels of this frame ({ i, x, text }), measured in its font.
  _timeLabels(L, ctx) {
    if (timeLabelsOf.has(L)) return timeLabelsOf.get(L);
    const n = L.candles.length;
    const s = L.barSpacing;
    const last = L.lastIndex;
    const from = Math.max(0, Math.floor(last - Math.ceil(L.chartWidth / s)));
    const to = Math.min(n - 1, Math.ceil(last));
    ctx.save();
    ctx.font = FONT_AXIS;
    const measure = (t) => textWidth(ctx, t);
    const minPx = Math.max(measure('00.00'), measure('00:00')) + TIME_GAP;
    const labels = timeAxisLabels(L.candles, from, to, (i) => L.indexToX(i), L.step, s, minPx, L.chartWidth, measure, L.timeAxisLeft);
    ctx.restore();
    timeLabelsOf.set(L, labels);
    return labels;
  },

  _eachTimeLabelBar(L, fn, ctx) {
    for (const lab of Painter._timeLabels(L, ctx)) fn(lab.i, lab.x, lab.text);
  },

  // Bodies and wicks batched into one path per colour. When bars are
  // narrower than a pixel many share a column: the wicks of one colour in a
  // column are merged into one segment where they overlap, and a dot that
  // its own colour's wick already covers is left out. One stroke and one
  // fill per colour paint a union once, so the pixels are the same as
  // drawing every bar, for a fraction of the path (50,000 bars in view).
  // One walk over the bars gathers both colours' wicks and bodies; the
  // paths are then built from the lists, colour by colour.
  candles(L, ctx) {
    const c = L.candles;
    const s = L.barSpacing;
    const compact = s < 4;
    let bw = Math.floor(0.7 * s);
    if (bw % 2 === 0) bw -= 1;
    if (bw < 1) bw = 1;
    const half = Math.floor(bw / 2);
    const x0 = L.indexToX(0);
    const h = L.priceAreaHeight;
    const k = h / (L.priceMax - L.priceMin || 1);
    const pmin = L.priceMin;
    // Per colour (0 up, 1 down): the merged wicks as (x, top, bottom) and
    // the bodies as rectangles, and the column's current merged wick, rows
    // [top, bottom). The state holds no NaN: a list of doubles would box
    // every read while the first paint's code is still interpreted.
    const wicks = candleWicks, bodies = candleBodies;
    wicks[0].length = wicks[1].length = bodies[0].length = bodies[1].length = 0;
    const cx = [null, null], wickTop = [0, 0], wickBot = [0, 0];
    for (let i = L.from, to = L.to; i <= to; i++) {
      const b = c[i];
      const d = b.close >= b.open ? 0 : 1;
      const x = Math.round(x0 + i * s);
      let ya = Math.round(h - (b.high - pmin) * k), yz = Math.round(h - (b.low - pmin) * k);
      if (ya > yz) { const t = ya; ya = yz; yz = t; }
      if (x === cx[d] && ya <= wickBot[d] && yz >= wickTop[d]) {
        if (ya < wickTop[d]) wickTop[d] = ya;
        if (yz > wickBot[d]) wickBot[d] = yz;
      } else {
        if (cx[d] !== null) wicks[d].push(cx[d], wickTop[d], wickBot[d]);
        cx[d] = x; wickTop[d] = ya; wickBot[d] = yz;
      }
      const yc = Math.round(h - (b.close - pmin) * k);
      if (compact) {
        if (!(yc >= wickTop[d] && yc < wickBot[d])) bodies[d].push(x, yc, 1, 1);
        continue;
      }
      const yo = Math.round(h - (b.open - pmin) * k);
      bodies[d].push(x - half, Math.min(yo, yc), bw, Math.max(1, Math.abs(yo - yc)));
    }
    for (let d = 0; d < 2; d++) {
      const w = wicks[d], r = bodies[d];
      if (cx[d] !== null) w.push(cx[d], wickTop[d], wickBot[d]);
      const colour = d === 0 ? L.theme.upColor : L.theme.downColor;
      ctx.beginPath();
      for (let j = 0; j < w.length; j += 3) { ctx.moveTo(w[j] + 0.5, w[j + 1]); ctx.lineTo(w[j] + 0.5, w[j + 2]); }
      ctx.strokeStyle = colour;
      ctx.lineWidth = 1;
      ctx.stroke();
      ctx.beginPath();
      for (let j = 0; j < r.length; j += 4) ctx.rect(r[j], r[j + 1], r[j + 2], r[j + 3]);
      ctx.fillStyle = colour;
      ctx.fill();
    }
  },

  // Each active indicator in activation order, clipped to its pane.
  indicators(L, ctx) {
    for (const ind of L.indicators) {
      if (!Array.isArray(ind.entry.plots)) continue;
      if (ind.entry.group === 'sub') Painter._clip(ctx, 0, L.subPaneTop, L.chartWidth, L.subPaneHeight);
      else Painter._clip(ctx, 0, 0, L.chartWidth, L.mainChartHeight);
      Painter.indicator(L, ctx, ind);
      ctx.restore();
    }
  },

  // One indicator's plots (indicator-plots.js).
  indicator: Plots.indicator,

  volume(L, ctx) {
    const c = L.candles;
    const s = L.barSpacing;
    const bw = Math.max(1, Math.floor(0.7 * s));
    const x0 = L.indexToX(0);
    const band = L.volAreaHeight, base = L.mainChartHeight;
    const t = L.theme;
    // Bars sharing a column (narrower than a pixel) stand on the same base:
    // of one colour only the tallest shows, so only it is added. One walk
    // gathers both colours' bars (left, largest volume) and what the scale
    // needs; a column's height is that of its largest volume, worked out once.
    const up = volumeBars[0], down = volumeBars[1];
    up.length = down.length = 0;
    let upLeft = null, upVol = 0, downLeft = null, downVol = 0, count = 0, highest = 0;
    for (let i = L.from, to = L.to; i <= to; i++) {
      const b = c[i];
      const vol = b.volume;
      if (!(Number.isFinite(vol) && vol > 0)) continue;
      count++;
      if (vol > highest) highest = vol;
      const l = Math.round(Math.round(x0 + i * s) - bw / 2);
      if (b.close >= b.open) {
        if (l === upLeft) { if (vol > upVol) upVol = vol; continue; }
        if (upLeft !== null) up.push(upLeft, upVol);
        upLeft = l; upVol = vol;
      } else {
        if (l === downLeft) { if (vol > downVol) downVol = vol; continue; }
        if (downLeft !== null) down.push(downLeft, downVol);
        downLeft = l; downVol = vol;
      }
    }
    const max = volumeScaleOf(c, L.from, L.to, L.volZoom, volBuf, count, highest);
    if (!max) return 0;
    if (upLeft !== null) up.push(upLeft, upVol);
    if (downLeft !== null) down.push(downLeft, downVol);
    for (const r of volumeBars) {
      ctx.beginPath();
      for (let j = 0; j < r.length; j += 2) {
        const hgt = Math.max(1, Math.round(Math.min((r[j + 1] / max) * band, band)));
        ctx.rect(r[j], base - hgt, bw, hgt);
      }
      ctx.fillStyle = withAlpha(r === up ? t.upColor : t.downColor, 'B3');
      ctx.fill();
    }
    return max;
  },

  _axisText(L, ctx, align) {
    ctx.font = FONT_AXIS;
    ctx.fillStyle = L.theme.textColor;
    ctx.textAlign = align;
    ctx.textBaseline = 'middle';
  },

  // Whether a column writes its small values in exponent form: when the
  // fixed text of one of them fits its box at no size.
  _expNeeded(ctx, values, step, room) {
    ctx.save();
    const exp = values.some((v) => expFit(v) && !fitsAtAll(ctx, axisFixed(v, step), room, AXIS_FAMILY));
    ctx.restore();
    return exp;
  },

  // Whether the price column does this frame, for its ticks or its last
  // price: one notation for the whole column, its ticks, the last-price
  // label and the crosshair's price.
  _priceExp(L, ctx) {
    if (priceExpOf.has(L)) return priceExpOf.get(L);
    const c = L.candles[L.candles.length - 1];
    let exp = Painter._expNeeded(ctx, priceTicks(L.priceMin, L.priceMax), niceStep(L.priceMax - L.priceMin), L.width - L.chartWidth - 10);
    if (!exp && c && expFit(c.close)) {
      ctx.save();
      exp = !fitsAtAll(ctx, formatPrice(c.close), L.width - L.chartWidth - LABEL_PAD, LABEL_FAMILY, 'bold');
      ctx.restore();
    }
    priceExpOf.set(L, exp);
    return exp;
  },

  // Tick labels fitted to the axis column (a mini chart's is 45 px); a
  // label that needs it is set in a smaller font, down to 7 px, rather
  // than lose a digit its step needs. A tick whose label would stand out
  // of the price area or under the last-price label is left out.
  priceLabels(L, ctx, ticks) {
    const exp = Painter._priceExp(L, ctx);
    Painter._axisText(L, ctx, 'left');
    const room = L.width - L.chartWidth - 10;
    const step = niceStep(L.priceMax - L.priceMin);
    const measure = (t) => textWidth(ctx, t);
    const half = AXIS_LINE / 2 + 1;
    const last = Painter._lastPriceBox(L);
    for (const p of ticks) {
      const y = Math.round(L.priceToY(p));
      if (y < half || y > L.priceAreaHeight - half) continue;
      if (last && y + half > last.top && y - half < last.bottom) continue;
      ctx.font = FONT_AXIS;
      const text = formatAxisPrice(p, step, room, measure, exp);
      fitFont(ctx, text, room, AXIS_PX, AXIS_FAMILY);
      ctx.fillText(text, L.chartWidth + 8, y);
    }
  },

  timeLabels(L, ctx) {
    Painter._axisText(L, ctx, 'center');
    const y = L.fullChartHeight + L.bottomAxisHeight / 2;
    Painter._eachTimeLabelBar(L, (i, x, text) => ctx.fillText(text, x, y), ctx);
  },

  // The volume scale inside the band, at the pane's left end (the price
  // column is the prices', the right end holds a cell's open button): its
  // top, and its half where the band has room.
  volumeLabels(L, ctx, volMax) {
    if (!volMax || L.volAreaHeight < AXIS_LINE + 4) return;
    Painter._axisText(L, ctx, 'left');
    const x = 6;
    ctx.fillText(formatVolume(volMax), x, L.priceAreaHeight + AXIS_LINE / 2 + 3);
    if (L.volAreaHeight >= 3 * (AXIS_LINE + 4)) ctx.fillText(formatVolume(volMax / 2), x, L.priceAreaHeight + L.volAreaHeight / 2);
  },

  // The indicator pane's ticks: nice values, as the price axis has its
  // own, the most that stand 10 px or more apart (their labels skip any
  // closer than a line to the one above).
  _paneTicks(L) {
    const range = L.subMax - L.subMin;
    for (let count = 6; count > 2; count--) {
      if ((niceStep(range, count) / range) * L.subPaneHeight >= 10) return priceTicks(L.subMin, L.subMax, count);
    }
    return priceTicks(L.subMin, L.subMax, 2);
  },

  // The pane's tick labels, written as the price axis writes its own (the
  // decimals of the pane's step, one notation for the pane), each on its
  // grid line; a tick whose label would leave the pane is left out.
  subPaneLabels(L, ctx) {
    const ticks = Painter._paneTicks(L);
    if (!ticks.length) return;
    const step = ticks.length > 1 ? ticks[1] - ticks[0] : niceStep(L.subMax - L.subMin, 2);
    const room = L.width - L.chartWidth - 10;
    const measure = (t) => textWidth(ctx, t);
    const exp = Painter._expNeeded(ctx, ticks, step, room);
    Painter._axisText(L, ctx, 'left');
    const half = AXIS_LINE / 2 + 1;
    let above = -Infinity;
    for (let k = ticks.length - 1; k >= 0; k--) {
      const v = ticks[k];
      const y = Math.round(L.subValueToY(v));
      if (y < L.subPaneTop + half || y > L.fullChartHeight - half || y - above < 2 * half) continue;
      above = y;
      ctx.font = FONT_AXIS;
      const text = formatAxisPrice(v, step, room, measure, exp);
      fitFont(ctx, text, room, AXIS_PX, AXIS_FAMILY);
      ctx.fillText(text, L.chartWidth + 8, y);
    }
  },

  // The last-price label's rows (null when the close is off the price area).
  _lastPriceBox(L) {
    const c = L.candles;
    if (!c.length) return null;
    const y = L.priceToY(c[c.length - 1].close);
    if (!(y >= 0 && y <= L.priceAreaHeight)) return null;
    const h = L.mini ? 9 : 21;
    return { top: y - h, bottom: y + h };
  },

  _lastPriceLine(L, ctx, y, color) {
    ctx.save();
    ctx.setLineDash([4, 4]);
    ctx.beginPath();
    ctx.moveTo(0, y);
    ctx.lineTo(L.chartWidth, y);
    ctx.strokeStyle = color;
    ctx.lineWidth = 1;
    ctx.stroke();
    ctx.restore();
  },

  // `line` false: the label alone (the dashed line lies left of the axis).
  lastPrice(L, ctx, line = true) {
    const c = L.candles;
    const b = c[c.length - 1];
    const y = L.priceToY(b.close);
    if (!(y >= 0 && y <= L.priceAreaHeight)) return;
    const color = b.close >= b.open ? L.theme.upColor : L.theme.downColor;
    if (line) Painter._lastPriceLine(L, ctx, y, color);

    // The label fills the axis column and its texts are fitted to it: a
    // box sized to the text would run past the canvas and cut the digits.
    const w = L.width - L.chartWidth, room = w - LABEL_PAD;
    const exp = Painter._priceExp(L, ctx);
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    if (L.mini) {
      ctx.fillStyle = color;
      ctx.fillRect(L.chartWidth, y - 9, w, 18);
      const text = fitPrice(ctx, b.close, room, 12, LABEL_FAMILY, 'bold', exp);
      ctx.fillStyle = textOn(color);
      ctx.fillText(text, L.chartWidth + w / 2, y);
      return;
    }
    const left = L.countdownMs;
    const cd = formatCountdown(left);
    ctx.fillStyle = color;
    ctx.fillRect(L.chartWidth, y - 21, w, 42);
    const text = fitPrice(ctx, b.close, room, 12, LABEL_FAMILY, 'bold', exp);
    const ink = textOn(color);
    ctx.fillStyle = ink;
    ctx.fillText(text, L.chartWidth + w / 2, y - 10);
    // The last minute in bold: an orange on the candle's colour would not read.
    fitFont(ctx, cd, room, 14, LABEL_FAMILY, left < 60000 ? 'bold' : '');
    ctx.fillText(cd, L.chartWidth + w / 2, y + 10);
  },

  // Upper canvas: mini drawings or the overlay hook, label rows, frame hook,
  // crosshair, legend. `layers` calls the hooks the record says are set.
  // Returns the label rows' rectangles, in the order of `L.indicators`.
  paintTop(L, ctx, layers) {
    ctx.clearRect(0, 0, L.width, L.height);
    if (!L.hasOverlay) Painter.miniDrawings(L, ctx);
    else layers.overlay(ctx, { width: L.width, height: L.height });
    const rects = Painter.labelRows(L, ctx);
    if (L.hasFrameHook) {
      try { layers.frame(); } catch (e) { /* a layer's fault must not stop the chart */ }
    }
    Painter.crosshair(L, ctx);
    Painter.legend(L, ctx);
    return rects;
  },

  // The label row's name and values ([value, colour] pairs): the entry's
  // own `label`, or its name and the last point's value.
  _labelOf(entry, rec) {
    if (typeof entry.label === 'function') return entry.label(rec);
    const pts = rec.data;
    return { name: entry.name, values: [[pts && pts.length ? pts[pts.length - 1].value : 0, rec.color]] };
  },

  labelRows(L, ctx) {
    const rects = [];
    // Below the legend, however many lines it took.
    let top = Math.max(50, LEGEND_TOP + Painter._legendLines(L, ctx).length * LEGEND_LINE + 2);
    const t = L.theme;
    for (const { id, entry, rec } of L.indicators) {
      const label = Painter._labelOf(entry, rec);
      const name = label.name;
      const values = label.values.map(([v, colour]) => [formatPrice(v), colour]);
      const valueText = values.map((v) => v[0]).join(' ');
      ctx.font = FONT_LABEL;
      const textW = textWidth(ctx, name + ' ' + valueText);
      const r = { x: 10, y: top, w: textW + 60, h: 24, gearX: 10 + textW + 30, crossX: 10 + textW + 45 };
      rects.push(r);
      const hovered = L.hoveredLabel === id;
      if (hovered) {
        ctx.fillStyle = toRgba(t.textColor, 0.08);
        ctx.fillRect(r.x, r.y, r.w, r.h);
      }
      ctx.textAlign = 'left';
      ctx.textBaseline = 'middle';
      const cy = top + 12;
      ctx.fillStyle = t.textStrong || t.textColor;
      ctx.fillText(name, 20, cy);
      let x = 20 + textWidth(ctx, name + ' ');
      for (const [text, color] of values) {
        ctx.fillStyle = readableOn(color, t.bg);
        ctx.fillText(text, x, cy);
        x += textWidth(ctx, text + ' ');
      }
      ctx.font = FONT_ICON;
      ctx.fillStyle = hovered && L.hoveredIcon === 'gear' ? readableOn(t.accent, t.bg) : t.textColor;
      ctx.fillText('⚙', r.gearX, cy);
      ctx.fillStyle = hovered && L.hoveredIcon === 'cross' ? readableOn(t.downColor, t.bg) : t.textColor;
      ctx.fillText('✕', r.crossX, cy);
      top += 30;
    }
    return rects;
  },

  crosshair(L, ctx) {
    if (!L.crosshairVisible || L.panning) return;
    const x = L.mouseX, y = L.mouseY;
    if (!(x >= 0 && x <= L.chartWidth && y >= 0 && y <= L.fullChartHeight)) return;
    ctx.save();
    ctx.setLineDash([4, 4]);
    ctx.strokeStyle = L.theme.crosshairColor;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(0, y);
    ctx.lineTo(L.chartWidth, y);
    ctx.moveTo(x, 0);
    ctx.lineTo(x, L.fullChartHeight);
    ctx.stroke();
    ctx.restore();
    ctx.font = FONT_AXIS;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    if (y <= L.priceAreaHeight) {
      const w = L.width - L.chartWidth;
      ctx.fillStyle = CROSS_FILL;
      ctx.fillRect(L.chartWidth, y - 10, w, 20);
      const exp = Painter._priceExp(L, ctx);
      const text = fitPrice(ctx, L.yToPrice(y), w - LABEL_PAD, AXIS_PX, AXIS_FAMILY, '', exp);
      ctx.fillStyle = textOn(CROSS_FILL);
      ctx.fillText(text, L.chartWidth + w / 2, y);
      ctx.font = FONT_AXIS;
    }
    const bar = L.candles[L.xToIndex(x)];
    if (bar) {
      const text = formatAxisTime(bar.time, L.step);
      const w = textWidth(ctx, text) + 16;
      const left = clamp(x - w / 2, L.timeAxisLeft, Math.max(L.timeAxisLeft, L.chartWidth - w));
      ctx.fillStyle = CROSS_FILL;
      ctx.fillRect(left, L.fullChartHeight, w, L.bottomAxisHeight);
      ctx.fillStyle = textOn(CROSS_FILL);
      ctx.fillText(text, left + w / 2, L.fullChartHeight + L.bottomAxisHeight / 2);
    }
  },

  // The legend's lines for this frame: the candle under the pointer, or
  // the newest one while the pointer is off the chart; its parts joined
  // two blanks apart while they fit the pane, else wrapped onto further
  // lines, then the volume. A mini chart's is one short line, its time
  // and close, so the cell's candles stay in sight.
  // [{ text, kind: 'ohlc' | 'vol' }].
  _legendLines(L, ctx) {
    if (legendOf.has(L)) return legendOf.get(L);
    const bar = L.candles[L.legendIndex];
    const lines = [];
    legendOf.set(L, lines);
    if (!bar) return lines;
    ctx.save();
    ctx.font = FONT_LEGEND;
    const room = L.chartWidth - LEGEND_X - 6;
    const time = formatLegendTime(bar.time, L.step), close = 'C: ' + formatPrice(bar.close);
    if (L.mini) {
      const both = time + '  ' + close;
      lines.push({ text: textWidth(ctx, both) <= room ? both : close, kind: 'ohlc' });
      ctx.restore();
      return lines;
    }
    const parts = [time, 'O: ' + formatPrice(bar.open), 'H: ' + formatPrice(bar.high),
      'L: ' + formatPrice(bar.low), close];
    let line = '';
    for (const part of parts) {
      const next = line ? line + '  ' + part : part;
      if (line && textWidth(ctx, next) > room) { lines.push({ text: line, kind: 'ohlc' }); line = part; } else line = next;
    }
    if (line) lines.push({ text: line, kind: 'ohlc' });
    lines.push({ text: 'Vol: ' + formatVolume(bar.volume), kind: 'vol' });
    ctx.restore();
    // Only the lines that fit the price area; each one within the pane.
    const fit = Math.max(1, Math.floor((L.priceAreaHeight - LEGEND_TOP) / LEGEND_LINE));
    lines.length = Math.min(lines.length, fit);
    return lines;
  },

  legend(L, ctx) {
    const bar = L.candles.length ? L.candles[L.legendIndex] : null;
    if (!bar) return;
    const t = L.theme;
    const tone = readableOn(bar.close >= bar.open ? t.upColor : t.downColor, t.bg);
    const room = L.chartWidth - LEGEND_X - 6;
    Painter._legendLines(L, ctx).forEach((line, k) => {
      fitFont(ctx, line.text, room, 12, LABEL_FAMILY);
      ctx.textAlign = 'left';
      ctx.textBaseline = 'top';
      ctx.fillStyle = line.kind === 'vol' ? t.textColor : tone;
      ctx.fillText(line.text, LEGEND_X, LEGEND_TOP + k * LEGEND_LINE);
    });
  },

  miniDrawings(L, ctx) {
    const list = L.miniDrawings;
    if (!list || !list.length) return;
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, 0, L.chartWidth, L.fullChartHeight);
    ctx.clip();
    for (const dr of list) {
      if (!dr || !dr.start) continue;
      const is = (k) => dr.type === k || dr.tool === k;
      const x1 = L.timeToX(dr.start.time), y1 = L.priceToY(dr.start.price);
      const x2 = dr.end ? L.timeToX(dr.end.time) : x1;
      const y2 = dr.end ? L.priceToY(dr.end.price) : y1;
      ctx.strokeStyle = dr.color || '#38bdf8';
      ctx.lineWidth = dr.width || 1;
      ctx.setLineDash(dr.style === 'dashed' ? [4, 4] : []);
      ctx.beginPath();
      if (dr.type === 'horizontal' || dr.tool === 'level' || dr.tool === 'hray') {
        ctx.moveTo(0, y1);
        ctx.lineTo(L.chartWidth, y1);
      } else if (is('ray')) {
        const dx = x2 - x1, dy = y2 - y1;
        let t = 1;
        if (Math.abs(dx) > 0.001) t = Math.max(t, ((dx > 0 ? L.chartWidth : 0) - x1) / dx);
        if (Math.abs(dy) > 0.001) t = Math.max(t, ((dy > 0 ? L.fullChartHeight : 0) - y1) / dy);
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
});
