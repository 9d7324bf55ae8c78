// The journal's equity curve painter: draws one layout record of the model
// (`frame` of diary-equity-model.js) onto a 2D context and reads nothing else.
import { ChartUtil } from '../chart/chart-util.js';

const LINE = '#f3b33d';
const AREA = 'rgba(243, 179, 61, 0.12)';
const MUTED = '#94a3b8';
// The hover box: a dark box in every theme, its texts made to read on it.
const BOX = 'rgba(15, 23, 42, 0.95)', BOX_OPAQUE = '#0f172a';

// The axis texts' font; the model measures the labels in it.
export const AXIS_FONT = '10px ';

function centred(ctx, text, L, theme, dy = 0) {
  ctx.fillStyle = theme.text || MUTED;
  const font = theme.font;
  ctx.font = '13px ' + font;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, L.w / 2, L.h / 2 + dy);
}

// The value labels left of the plot, each on a faint line across it, and
// the first and last dates under it.
function paintAxes(ctx, L, theme) {
  ctx.save();
  ctx.strokeStyle = theme.zero;
  ctx.globalAlpha = 0.45;
  ctx.lineWidth = 1;
  for (const t of L.ticks) {
    const y = Math.round(t.y) + 0.5;
    ctx.beginPath();
    ctx.moveTo(L.left, y);
    ctx.lineTo(L.right, y);
    ctx.stroke();
  }
  ctx.restore();
  ctx.fillStyle = theme.text || MUTED;
  ctx.font = AXIS_FONT + theme.font;
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const t of L.ticks) ctx.fillText(t.text, L.left - 6, t.y);
  ctx.textBaseline = 'top';
  for (const d of L.dates) {
    ctx.textAlign = d.align;
    ctx.fillText(d.text, d.x, L.bottom + 4);
  }
}

// The hovered point: dashed vertical, dot, and the box of date and value,
// flipped left or below where it would leave the plot.
function paintHover(ctx, L, font) {
  const { x, y, dateLine, valueLine } = L.hover;
  // A balance that reads 0.00$ is neither green nor red.
  const color = L.hover.tone === 'pos' ? '#22c55e' : L.hover.tone === 'neg' ? '#ef4444' : '#94a3b8';
  ctx.save();
  ctx.setLineDash([4, 4]);
  ctx.strokeStyle = 'rgba(148, 163, 184, 0.5)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(x, L.top);
  ctx.lineTo(x, L.bottom);
  ctx.stroke();
  ctx.restore();
  ctx.beginPath();
  ctx.arc(x, y, 4, 0, Math.PI * 2);
  ctx.fillStyle = color;
  ctx.fill();
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = '#ffffff';
  ctx.stroke();

  ctx.font = 'bold 12px ' + font;
  const boxW = Math.max(ctx.measureText(dateLine).width, ctx.measureText(valueLine).width) + 16;
  const boxH = 38;
  let bx = x + 10;
  let by = y - 10 - boxH;
  if (bx + boxW > L.w) bx = x - 10 - boxW;
  if (by < L.margin) by = y + 10;
  ctx.beginPath();
  if (typeof ctx.roundRect === 'function') ctx.roundRect(bx, by, boxW, boxH, 4); else ctx.rect(bx, by, boxW, boxH);
  ctx.fillStyle = BOX;
  ctx.fill();
  ctx.strokeStyle = 'rgba(148, 163, 184, 0.3)';
  ctx.lineWidth = 1;
  ctx.stroke();
  ctx.textAlign = 'left';
  ctx.textBaseline = 'top';
  ctx.fillStyle = MUTED;
  ctx.fillText(dateLine, bx + 8, by + 5);
  ctx.fillStyle = ChartUtil.readableOn(color, BOX_OPAQUE, 4.8);
  ctx.fillText(valueLine, bx + 8, by + 20);
}

// theme: { zero: colour of the zero line, text: of its messages, font: the page's font family }.
export function paint(ctx, L, theme) {
  ctx.clearRect(0, 0, L.w, L.h);
  if (L.nothing) {
    centred(ctx, 'Сделок пока нет', L, theme, -9);
    centred(ctx, 'Кривая появится после синхронизации', L, theme, 9);
    return;
  }
  if (L.empty) {
    centred(ctx, 'Нет данных за выбранный период', L, theme);
    return;
  }
  paintAxes(ctx, L, theme);
  const first = L.line[0];
  const last = L.line[L.line.length - 1];
  ctx.strokeStyle = theme.zero;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(L.left, L.zeroY);
  ctx.lineTo(L.right, L.zeroY);
  ctx.stroke();

  ctx.beginPath();
  ctx.moveTo(first.x, L.zeroY);
  for (const p of L.line) ctx.lineTo(p.x, p.y);
  ctx.lineTo(last.x, L.zeroY);
  ctx.closePath();
  ctx.fillStyle = AREA;
  ctx.fill();

  ctx.beginPath();
  L.line.forEach((p, i) => (i ? ctx.lineTo(p.x, p.y) : ctx.moveTo(p.x, p.y)));
  ctx.strokeStyle = LINE;
  ctx.lineWidth = 2;
  ctx.stroke();

  if (L.hint) centred(ctx, 'В этом периоде сделок нет — нажмите «Все»', L, theme);
  if (L.hover) paintHover(ctx, L, theme.font);
}
