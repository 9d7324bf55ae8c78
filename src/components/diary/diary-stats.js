// Journal figures and the equity curve with its periods, zoom, drag and crosshair.
(function (root) {
  'use strict';

  const PERIOD_DAYS = { '1w': 7, '1m': 30, '3m': 90, '1y': 365, all: 99999 };
  const MARGIN = 16;
  const LOCAL_DATE = /^\d{4}-\d{2}-\d{2}$/;
  const MS_TIME = 1000000000000;
  const SHORT_MONTHS = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];

  function storage() {
    return root.DiaryStorage;
  }

  function pad2(n) {
    return n < 10 ? '0' + n : String(n);
  }

  function dateText(d) {
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  }

  function parseDate(text) {
    const [y, m, d] = text.split('-').map(Number);
    return new Date(y, m - 1, d);
  }

  // The curve's day of a trade: its journal date, else the day of its exit or entry.
  function curveDay(t) {
    if (typeof t.date === 'string' && LOCAL_DATE.test(t.date) && t.date >= '2000-01-01') return t.date;
    const s = storage();
    const exit = s.num(t.exitTime);
    if (exit > MS_TIME) return s.localDate(exit);
    const entry = s.num(t.entryTime);
    if (entry > MS_TIME) return s.localDate(entry);
    return '';
  }

  // Points of the curve for a period, from the trades and today's local date.
  function equityPoints(trades, period, now) {
    const s = storage();
    const days = PERIOD_DAYS[period] || 30;
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    const todayText = dateText(today);
    let cutoff = new Date(today.getFullYear(), today.getMonth(), today.getDate() - days);

    const dated = [];
    let earliest = '';
    for (const t of trades) {
      const day = curveDay(t);
      if (!day) continue;
      dated.push([day, s.netPnl(t)]);
      if (!earliest || day < earliest) earliest = day;
    }
    if (days > 3650 && earliest) cutoff = parseDate(earliest);
    const cutoffText = dateText(cutoff);

    let start = 0;
    let inPeriod = false;
    const sums = new Map();
    for (const [day, pnl] of dated) {
      if (day < cutoffText) {
        start += pnl;
        continue;
      }
      inPeriod = true;
      sums.set(day, (sums.get(day) || 0) + pnl);
    }
    const points = [];
    let value = start;
    for (const d = new Date(cutoff); ; d.setDate(d.getDate() + 1)) {
      const text = dateText(d);
      if (text > todayText) break;
      value += sums.get(text) || 0;
      points.push({ date: text, val: value });
    }
    return { points, noTradesInPeriod: trades.length > 0 && !inPeriod };
  }

  // Wheel zoom of the visible index range [start, end] of n points; the index
  // under the cursor (ratio across the plot) stays under it.
  function zoom(start, end, n, ratio, deltaY) {
    const span = end - start;
    const maxSpan = n - 1;
    if (maxSpan < 2) return { start, end };
    let next = Math.round(span * (deltaY > 0 ? 1.2 : 0.8));
    // round(2 × 1.2) is 2 again: widening must always widen.
    if (deltaY > 0 && next <= span) next = span + 1;
    next = Math.min(maxSpan, Math.max(2, next));
    const centre = start + span * ratio;
    let s = Math.max(0, Math.round(centre - next * ratio));
    const e = Math.min(maxSpan, s + next);
    s = Math.max(0, e - next);
    return { start: s, end: e };
  }

  // Drag: the range follows the mouse and keeps its span.
  function pan(startAtPress, endAtPress, n, dx, plotWidth) {
    const span = endAtPress - startAtPress;
    if (plotWidth <= 0) return { start: startAtPress, end: endAtPress };
    const shift = Math.round(dx / plotWidth * span);
    const s = Math.min(Math.max(0, startAtPress - shift), Math.max(0, n - 1 - span));
    return { start: s, end: s + span };
  }

  function shortDate(text) {
    const [y, m, d] = text.split('-');
    return d + ' ' + SHORT_MONTHS[Number(m) - 1] + ' ' + y.slice(2);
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

  // Figures are rounded before their sign and colour are chosen.
  const whole = (v) => storage().rounded(v, 0).toFixed(0);
  const TILES = [
    ['Всего', (st) => [String(st.total), '']],
    ['Win-rate', (st) => [st.winrate + '%', Number(st.winrate) >= 50 ? 'pos' : '']],
    ['P&L', (st) => { const p = storage().shown(st.totalPnl, 0, '$'); return [p.text, p.tone]; }],
    ['PF', (st) => [String(st.profitFactor), '']],
    ['Avg+', (st) => ['+' + whole(st.avgWin) + '$', 'pos']],
    ['Avg−', (st) => [whole(st.avgLoss) + '$', 'neg']],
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
      box.replaceChildren(...this.tiles(stats).map((tile) => {
        const el = root.document.createElement('div');
        el.className = 'dstat';
        const label = root.document.createElement('div');
        label.className = 'dstat-label';
        label.textContent = tile.label;
        const val = root.document.createElement('div');
        val.className = 'dstat-val' + (tile.tone ? ' ' + tile.tone : '');
        val.textContent = tile.text;
        el.append(label, val);
        return el;
      }));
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
        if (p.x < MARGIN || p.x > p.w - MARGIN || p.y < 0 || p.y > p.h) {
          this._setHover(-1);
          return;
        }
        const span = this._viewEnd - this._viewStart;
        this._setHover(Math.round(this._viewStart + span * (p.x - MARGIN) / (p.w - 2 * MARGIN)));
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
      ctx.clearRect(0, 0, w, h);

      const points = this._points.slice(this._viewStart, this._viewEnd + 1);
      if (!points.length) {
        ctx.fillStyle = '#94a3b8';
        ctx.font = '13px ' + cssVar('--font-main', 'sans-serif');
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        ctx.fillText('Нет данных за выбранный период', w / 2, h / 2);
        return;
      }
      let min = 0;
      let max = 0;
      for (const p of points) {
        if (p.val < min) min = p.val;
        if (p.val > max) max = p.val;
      }
      const range = max - min || 1;
      const plotW = w - 2 * MARGIN;
      const plotH = h - 2 * MARGIN;
      const xAt = (i) => (points.length === 1 ? w / 2 : MARGIN + plotW * i / (points.length - 1));
      const yAt = (v) => MARGIN + plotH * (max - v) / range;
      const zeroY = yAt(0);

      ctx.strokeStyle = cssVar('--border-light', '#2a2a2a');
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(MARGIN, zeroY);
      ctx.lineTo(w - MARGIN, zeroY);
      ctx.stroke();

      ctx.beginPath();
      ctx.moveTo(xAt(0), zeroY);
      points.forEach((p, i) => ctx.lineTo(xAt(i), yAt(p.val)));
      ctx.lineTo(xAt(points.length - 1), zeroY);
      ctx.closePath();
      ctx.fillStyle = 'rgba(243, 179, 61, 0.12)';
      ctx.fill();

      ctx.beginPath();
      points.forEach((p, i) => (i ? ctx.lineTo(xAt(i), yAt(p.val)) : ctx.moveTo(xAt(i), yAt(p.val))));
      ctx.strokeStyle = '#f3b33d';
      ctx.lineWidth = 2;
      ctx.stroke();

      if (this._noTrades) {
        ctx.fillStyle = '#94a3b8';
        ctx.font = '13px ' + cssVar('--font-main', 'sans-serif');
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        ctx.fillText('В этом периоде сделок нет — нажмите «Все»', w / 2, h / 2);
      }

      const hi = this._hover;
      if (this._drag || hi < this._viewStart || hi > this._viewEnd) return;
      const p = this._points[hi];
      const x = xAt(hi - this._viewStart);
      const y = yAt(p.val);
      const value = storage().shown(p.val, 2, '$');
      const color = value.tone === 'pos' ? '#22c55e' : '#ef4444';
      ctx.save();
      ctx.setLineDash([4, 4]);
      ctx.strokeStyle = 'rgba(148, 163, 184, 0.5)';
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(x, MARGIN);
      ctx.lineTo(x, h - MARGIN);
      ctx.stroke();
      ctx.restore();
      ctx.beginPath();
      ctx.arc(x, y, 4, 0, Math.PI * 2);
      ctx.fillStyle = color;
      ctx.fill();
      ctx.lineWidth = 1.5;
      ctx.strokeStyle = '#ffffff';
      ctx.stroke();

      const dateLine = shortDate(p.date);
      // Privacy mode hides the amounts here as everywhere else.
      const valueLine = privacyOn() ? '***' : value.text;
      ctx.font = 'bold 12px ' + cssVar('--font-main', 'sans-serif');
      const boxW = Math.max(ctx.measureText(dateLine).width, ctx.measureText(valueLine).width) + 16;
      const boxH = 38;
      let bx = x + 10;
      let by = y - 10 - boxH;
      if (bx + boxW > w) bx = x - 10 - boxW;
      if (by < MARGIN) by = y + 10;
      ctx.beginPath();
      if (typeof ctx.roundRect === 'function') ctx.roundRect(bx, by, boxW, boxH, 4); else ctx.rect(bx, by, boxW, boxH);
      ctx.fillStyle = 'rgba(15, 23, 42, 0.95)';
      ctx.fill();
      ctx.strokeStyle = 'rgba(148, 163, 184, 0.3)';
      ctx.lineWidth = 1;
      ctx.stroke();
      ctx.textAlign = 'left';
      ctx.textBaseline = 'top';
      ctx.fillStyle = '#94a3b8';
      ctx.fillText(dateLine, bx + 8, by + 5);
      ctx.fillStyle = color;
      ctx.fillText(valueLine, bx + 8, by + 20);
    },
  };

  root.DiaryStats = DiaryStats;
  if (typeof module !== 'undefined' && module.exports) module.exports = DiaryStats;
})(typeof window !== 'undefined' ? window : globalThis);
