// Journal figures and the equity curve with its periods, zoom, drag and
// crosshair. The curve's data and layout are the model's
// (diary-equity-model.js), its drawing the painter's (diary-equity-painter.js).
// Defines: DiaryStats.
// Uses: Areas, DiaryStorage, Dom.
(function (root) {
  'use strict';

  const { Dom } = root;

  // The file itself under node; in the page, what its script kept in Areas.
  const part = (name, file) => (typeof require === 'function' ? require(file) : root.Areas.get(name));
  const Model = part('DiaryEquityModel', './diary-equity-model.js');
  const Painter = part('DiaryEquityPainter', './diary-equity-painter.js');
  const { MARGIN, equityPoints, zoom, pan } = Model;

  function storage() {
    return root.Areas.get('DiaryStorage');
  }

  function privacyOn() {
    return !!(root.document && root.document.body && root.document.body.classList.contains('privacy-mode'));
  }

  function cssVar(name, fallback) {
    try {
      const v = root.getComputedStyle(root.document.documentElement).getPropertyValue(name).trim();
      return v || fallback;
    } catch (e) {
      return fallback;
    }
  }

  // Amounts are written as everywhere in the journal, short enough for a tile.
  const money = (v) => { const p = storage().shownShort(v, 0, '$'); return [p.text, p.tone]; };
  const TILES = [
    ['Всего', (st) => [String(st.total), '']],
    ['Win-rate', (st) => [st.winrate + '%', Number(st.winrate) >= 50 ? 'pos' : '']],
    ['P&L', (st) => money(st.totalPnl)],
    ['PF', (st) => [String(st.profitFactor), '']],
    ['Avg+', (st) => money(st.avgWin)],
    ['Avg−', (st) => money(st.avgLoss)],
  ];

  const DiaryStats = {
    _points: [],
    _viewStart: 0,
    _viewEnd: 0,
    _hover: -1,
    _drag: null,
    _period: '1m',
    _noTrades: false,
    _bound: false,

    equityPoints,
    zoom,
    pan,
    tiles(stats) {
      return TILES.map(([label, value]) => {
        const [text, tone] = value(stats);
        return { label, text, tone };
      });
    },

    render() {
      const s = storage();
      if (!s) return;
      const trades = s.getAll();
      this._renderTiles(s.getStats(trades));
      this._loadData(trades);
      this._bind();
      this._drawEquity();
    },

    setPeriod(period) {
      this._period = period;
      const doc = root.document;
      doc.querySelectorAll('.diary-period-btn').forEach((b) => b.classList.toggle('active', b.dataset.period === period));
      this._loadData(storage().getAll());
      this._drawEquity();
    },

    _renderTiles(stats) {
      const box = root.document.getElementById('diary-stats');
      if (!box) return;
      const { el } = Dom;
      box.replaceChildren(...this.tiles(stats).map((tile) => el('div', { className: 'dstat' }, [
        el('div', { className: 'dstat-label', text: tile.label }),
        el('div', { className: 'dstat-val' + (tile.tone ? ' ' + tile.tone : ''), text: tile.text }),
      ])));
    },

    _loadData(trades) {
      const { points, noTradesInPeriod } = equityPoints(trades, this._period, new Date());
      this._points = points;
      this._noTrades = noTradesInPeriod;
      this._viewStart = 0;
      this._viewEnd = Math.max(0, points.length - 1);
      this._hover = -1;
    },

    _canvas() {
      return root.document.getElementById('diary-equity-canvas');
    },

    _bind() {
      if (this._bound) return;
      const canvas = this._canvas();
      if (!canvas) return;
      this._bound = true;
      const ratioAt = (e) => {
        const rect = canvas.getBoundingClientRect();
        return { x: e.clientX - rect.left, y: e.clientY - rect.top, w: rect.width, h: rect.height };
      };
      canvas.addEventListener('wheel', (e) => {
        e.preventDefault();
        if (this._points.length < 3) return;
        const p = ratioAt(e);
        const ratio = Math.min(1, Math.max(0, (p.x - MARGIN) / (p.w - 2 * MARGIN)));
        const next = zoom(this._viewStart, this._viewEnd, this._points.length, ratio, e.deltaY);
        if (next.start === this._viewStart && next.end === this._viewEnd) return;
        this._viewStart = next.start;
        this._viewEnd = next.end;
        this._drawEquity();
      }, { passive: false });
      canvas.addEventListener('mousedown', (e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        this._drag = { x: e.clientX, start: this._viewStart, end: this._viewEnd, width: ratioAt(e).w - 2 * MARGIN };
        this._hover = -1;
        canvas.style.cursor = 'grabbing';
        this._drawEquity();
      });
      root.addEventListener('mousemove', (e) => {
        if (this._drag) {
          const d = this._drag;
          const next = pan(d.start, d.end, this._points.length, e.clientX - d.x, d.width);
          if (next.start === this._viewStart) return;
          this._viewStart = next.start;
          this._viewEnd = next.end;
          this._drawEquity();
          return;
        }
        if (e.target !== canvas) {
          this._setHover(-1);
          return;
        }
        const p = ratioAt(e);
        this._setHover(Model.indexAt(p.x, p.y, p.w, p.h, this._viewStart, this._viewEnd));
      });
      root.addEventListener('mouseup', () => {
        if (!this._drag) return;
        this._drag = null;
        canvas.style.cursor = 'crosshair';
      });
      canvas.addEventListener('mouseleave', () => { if (!this._drag) this._setHover(-1); });
      root.addEventListener('resize', () => this._drawEquity());
      // The dashboard is built while its section is hidden: draw once it gets a size.
      if (typeof root.ResizeObserver === 'function' && canvas.parentElement) {
        new root.ResizeObserver(() => this._drawEquity()).observe(canvas.parentElement);
      }
      root.document.querySelectorAll('.diary-period-btn').forEach((btn) => {
        btn.addEventListener('click', () => this.setPeriod(btn.dataset.period));
      });
    },

    _setHover(index) {
      if (index === this._hover) return;
      this._hover = index;
      this._drawEquity();
    },

    // One frame: the canvas sized to its box, the model's layout record, the painter.
    _drawEquity() {
      const canvas = this._canvas();
      if (!canvas) return;
      const box = canvas.parentElement;
      const w = (box ? box.clientWidth : 0) - 28;
      const h = (box ? box.clientHeight : 0) - 50;
      if (w <= 0 || h <= 0) return;
      const dpr = root.devicePixelRatio || 1;
      canvas.style.width = w + 'px';
      canvas.style.height = h + 'px';
      if (canvas.width !== Math.round(w * dpr)) canvas.width = Math.round(w * dpr);
      if (canvas.height !== Math.round(h * dpr)) canvas.height = Math.round(h * dpr);
      const ctx = canvas.getContext('2d');
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      const L = Model.frame({
        points: this._points, viewStart: this._viewStart, viewEnd: this._viewEnd, hover: this._hover,
        dragging: !!this._drag, noTrades: this._noTrades, w, h,
        // Privacy mode hides the amounts here as everywhere else.
        privacy: privacyOn(),
      });
      Painter.paint(ctx, L, { zero: cssVar('--border-light', '#2a2a2a'), font: cssVar('--font-main', 'sans-serif') });
    },
  };

  root.DiaryStats = DiaryStats;
  if (typeof module !== 'undefined' && module.exports) module.exports = DiaryStats;
})(typeof window !== 'undefined' ? window : globalThis);
