// Journal figures and the equity curve with its periods, zoom, drag and
// crosshair. The curve's data and layout are the model's
// (diary-equity-model.js), its drawing the painter's (diary-equity-painter.js).
import { Dom } from '../base/dom.js';
import { TypedNumber } from '../base/typed-number.js';
import { equityPoints, frame, indexAt, pan, zoom } from './diary-equity-model.js';
import { AXIS_FONT, paint } from './diary-equity-painter.js';
import { shownShort } from './diary-figures.js';

function privacyOn() {
  return document.body.classList.contains('privacy-mode');
}

function cssVar(name, fallback) {
  try {
    const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    return v || fallback;
  } catch (e) {
    return fallback;
  }
}

// Amounts are written as everywhere in the journal, short enough for a tile.
const money = (v) => { const p = shownShort(v, 0, '$'); return [p.text, p.tone]; };
const TILES = [
  ['Всего', (st) => [String(st.total), '']],
  ['Win-rate', (st) => [st.winrate + '%', TypedNumber.read(st.winrate) >= 50 ? 'pos' : '']],
  ['P&L', (st) => money(st.totalPnl)],
  ['PF', (st) => [String(st.profitFactor), '']],
  ['Avg+', (st) => money(st.avgWin)],
  ['Avg−', (st) => money(st.avgLoss)],
];

// The figures and the curve of the dashboard; the curve's view (points,
// visible range, hover, drag, period) lives here and nowhere else.
// `storage`: the journal cache.
export function createStats({ storage: DiaryStorage }) {
  const S = { points: [], viewStart: 0, viewEnd: 0, hover: -1, drag: null, period: '1m', noTrades: false, nothing: false,
    bound: false, layout: null };

  function tiles(stats) {
    return TILES.map(([label, value]) => {
      const [text, tone] = value(stats);
      return { label, text, tone };
    });
  }

  function render() {
    const trades = DiaryStorage.getAll();
    renderTiles(DiaryStorage.getStats());
    loadData(trades);
    bind();
    drawEquity();
  }

  function setPeriod(period) {
    S.period = period;
    document.querySelectorAll('.diary-period-btn').forEach((b) => b.classList.toggle('active', b.dataset.period === period));
    loadData(DiaryStorage.getAll());
    drawEquity();
  }

  function renderTiles(stats) {
    const box = document.getElementById('diary-stats');
    if (!box) return;
    const { el } = Dom;
    box.replaceChildren(...tiles(stats).map((tile) => el('div', { className: 'dstat' }, [
      el('div', { className: 'dstat-label', text: tile.label }),
      el('div', { className: 'dstat-val' + (tile.tone ? ' ' + tile.tone : ''), text: tile.text }),
    ])));
  }

  function loadData(trades) {
    const { points, noTradesInPeriod } = equityPoints(trades, S.period, new Date());
    S.points = points;
    S.noTrades = noTradesInPeriod;
    S.nothing = !trades.length;
    S.viewStart = 0;
    S.viewEnd = Math.max(0, points.length - 1);
    S.hover = -1;
  }

  function canvasOf() {
    return typeof document === 'undefined' ? null : document.getElementById('diary-equity-canvas');
  }

  function bind() {
    if (S.bound) return;
    const canvas = canvasOf();
    if (!canvas) return;
    S.bound = true;
    const ratioAt = (e) => {
      const rect = canvas.getBoundingClientRect();
      return { x: e.clientX - rect.left, y: e.clientY - rect.top, w: rect.width, h: rect.height };
    };
    canvas.addEventListener('wheel', (e) => {
      e.preventDefault();
      if (S.points.length < 3) return;
      const p = ratioAt(e);
      if (!S.layout) return;
      const { left, right } = S.layout;
      const ratio = Math.min(1, Math.max(0, (p.x - left) / (right - left)));
      const next = zoom(S.viewStart, S.viewEnd, S.points.length, ratio, e.deltaY);
      if (next.start === S.viewStart && next.end === S.viewEnd) return;
      S.viewStart = next.start;
      S.viewEnd = next.end;
      drawEquity();
    }, { passive: false });
    canvas.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      S.drag = { x: e.clientX, start: S.viewStart, end: S.viewEnd, width: S.layout ? S.layout.right - S.layout.left : 0 };
      S.hover = -1;
      canvas.style.cursor = 'grabbing';
      drawEquity();
    });
    window.addEventListener('mousemove', (e) => {
      if (S.drag) {
        const d = S.drag;
        const next = pan(d.start, d.end, S.points.length, e.clientX - d.x, d.width);
        if (next.start === S.viewStart) return;
        S.viewStart = next.start;
        S.viewEnd = next.end;
        drawEquity();
        return;
      }
      if (e.target !== canvas) {
        setHover(-1);
        return;
      }
      const p = ratioAt(e);
      setHover(S.layout ? indexAt(p.x, p.y, S.layout, S.viewStart, S.viewEnd) : -1);
    });
    window.addEventListener('mouseup', () => {
      if (!S.drag) return;
      S.drag = null;
      canvas.style.cursor = 'crosshair';
    });
    canvas.addEventListener('mouseleave', () => { if (!S.drag) setHover(-1); });
    window.addEventListener('resize', () => drawEquity());
    // The dashboard is built while its section is hidden: draw once it gets a size.
    if (typeof ResizeObserver === 'function' && canvas.parentElement) {
      new ResizeObserver(() => drawEquity()).observe(canvas.parentElement);
    }
    document.querySelectorAll('.diary-period-btn').forEach((btn) => {
      btn.addEventListener('click', () => setPeriod(btn.dataset.period));
    });
  }

  function setHover(index) {
    if (index === S.hover) return;
    S.hover = index;
    drawEquity();
  }

  // One frame: the canvas sized to its box, the model's layout record, the painter.
  function drawEquity() {
    const canvas = canvasOf();
    if (!canvas) return;
    const box = canvas.parentElement;
    const w = (box ? box.clientWidth : 0) - 28;
    const h = (box ? box.clientHeight : 0) - 50;
    if (w <= 0 || h <= 0) return;
    const dpr = window.devicePixelRatio || 1;
    canvas.style.width = w + 'px';
    canvas.style.height = h + 'px';
    if (canvas.width !== Math.round(w * dpr)) canvas.width = Math.round(w * dpr);
    if (canvas.height !== Math.round(h * dpr)) canvas.height = Math.round(h * dpr);
    const ctx = canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const font = cssVar('--font-main', 'sans-serif');
    ctx.font = AXIS_FONT + font;
    const L = frame({
      points: S.points, viewStart: S.viewStart, viewEnd: S.viewEnd, hover: S.hover,
      dragging: !!S.drag, noTrades: S.noTrades, nothing: S.nothing, w, h,
      // Privacy mode hides the amounts here as everywhere else.
      privacy: privacyOn(),
      measure: (text) => ctx.measureText(text).width,
    });
    S.layout = L;
    paint(ctx, L, { zero: cssVar('--border-light', '#2a2a2a'), text: cssVar('--text-secondary', '#94a3b8'), font });
  }

  const stats = { equityPoints, zoom, pan, tiles, render, setPeriod };
  // Read only: the period shown.
  Object.defineProperty(stats, 'period', { enumerable: true, get: () => S.period });
  return Object.freeze(stats);
}

