// The chart's indicator plots: one indicator's lines, histogram bars and
// shaded areas, drawn from its catalogue entry's `plots` onto a frame's
// layout record (see frame-layout.js), each point at its candle's bar (and
// `bars` bars right of it when the point says so, the Alligator's shift) and
// a line broken where its points run far off either side.

// Indicator points more than this far beyond either side are skipped and break the line.
const OFFSCREEN = 500;

// A point's x: its candle's bar, moved by its shift in bars.
const xOf = (L, p) => L.barTimeToX(p.time) + (p.bars ? p.bars * L.barSpacing : 0);

const Plots = Object.freeze({
  // One indicator's plots. A plot takes its points from the record's data
  // (or from the data's `series` list), its colour from `color`, from the
  // parameter named by `param`, or else the indicator's own colour.
  indicator(L, ctx, { entry, rec }) {
    const toY = entry.group === 'sub' ? (v) => L.subValueToY(v) : (v) => L.priceToY(v);
    let params = null;
    for (const plot of entry.plots) {
      const points = plot.series ? rec.data && rec.data[plot.series] : rec.data;
      if (!Array.isArray(points) || !points.length) continue;
      let colour = plot.color || rec.color;
      if (plot.param) {
        params = params || Object.assign({}, entry.defaultParams, rec.params || {});
        colour = params[plot.param];
      }
      if (plot.kind === 'histogram') Plots._histogram(L, ctx, points, plot);
      else if (plot.kind === 'area') Plots._area(L, ctx, points, plot.key, colour);
      else Plots._line(L, ctx, points, plot.key, toY, colour, plot.width);
    }
  },

  // Index range of the points whose x may be drawn; points are in ascending
  // time, so their x ascends too. A point stands at its candle's bar, also
  // across gaps in the series.
  _visibleSpan(L, points) {
    const w = L.width;
    let a = 0, b = points.length;
    while (a < b) { const m = (a + b) >> 1; if (xOf(L, points[m]) < -OFFSCREEN) a = m + 1; else b = m; }
    let end = a;
    while (end < points.length && xOf(L, points[end]) <= w + OFFSCREEN) end++;
    return [a, end];
  },

  // One polyline through `key` of the points; a point far off either side breaks it.
  _line(L, ctx, points, key, toY, colour, width) {
    const [from, to] = Plots._visibleSpan(L, points);
    const w = L.width;
    ctx.beginPath();
    ctx.strokeStyle = colour;
    ctx.lineWidth = width;
    let pen = false;
    for (let i = from; i < to; i++) {
      const p = points[i];
      const x = xOf(L, p);
      const v = p[key];
      if (x < -OFFSCREEN || x > w + OFFSCREEN || !Number.isFinite(v)) { pen = false; continue; }
      const y = toY(v);
      if (pen) ctx.lineTo(x, y); else { ctx.moveTo(x, y); pen = true; }
    }
    ctx.stroke();
  },

  // Bars from the pane's zero line, coloured by sign.
  _histogram(L, ctx, points, plot) {
    const [from, to] = Plots._visibleSpan(L, points);
    const w = L.width;
    const zero = L.subValueToY(0);
    const bw = Math.max(1, Math.floor(0.7 * L.barSpacing));
    const half = Math.floor(bw / 2);
    for (let i = from; i < to; i++) {
      const p = points[i];
      const x = xOf(L, p);
      if (x < -OFFSCREEN || x > w + OFFSCREEN) continue;
      const v = p[plot.key];
      const y = L.subValueToY(v);
      ctx.fillStyle = v >= 0 ? plot.up : plot.down;
      ctx.fillRect(Math.round(x) - half, Math.min(y, zero), bw, Math.abs(zero - y));
    }
  },

  // The area under a pane line down to the pane's lower bound, in a
  // vertical gradient of the colour; each run of drawn points on its own.
  _area(L, ctx, points, key, colour) {
    const bottom = L.subValueToY(L.subMin);
    const grad = ctx.createLinearGradient(0, L.subPaneTop, 0, bottom);
    grad.addColorStop(0, colour + '60');
    grad.addColorStop(1, colour + '00');
    const [from, to] = Plots._visibleSpan(L, points);
    const w = L.width;
    ctx.fillStyle = grad;
    let runStart = null, lastX = 0;
    const closeRun = () => {
      if (runStart === null) return;
      ctx.lineTo(lastX, bottom);
      ctx.lineTo(runStart, bottom);
      ctx.closePath();
      ctx.fill();
      runStart = null;
    };
    for (let i = from; i < to; i++) {
      const x = xOf(L, points[i]);
      if (x < -OFFSCREEN || x > w + OFFSCREEN) { closeRun(); continue; }
      const y = L.subValueToY(points[i][key]);
      if (runStart === null) { ctx.beginPath(); ctx.moveTo(x, bottom); ctx.lineTo(x, y); runStart = x; } else ctx.lineTo(x, y);
      lastX = x;
    }
    closeRun();
  },
});

export { Plots as IndicatorPlots };
