// On-chart position calculator: entry, stop and up to three take-profit
// markers on the trade view's chart, with the position size that risks the
// calculators' share of the deposit at that stop and the profit of each
// take-profit. Markers live in memory only and follow the calculator from
// chart to chart; pointer events come through the chart's pointer router,
// where the calculator asks before the drawing tools.
// Defines: PositionCalc.
// Uses: Areas, Calculator, ChartPointerRouter, NumberText, TypedNumber, roundAmount, state.
(function (root) {
  'use strict';

  const { TypedNumber } = root;
  const { NumberText } = typeof require === 'function' ? { NumberText: require('../base/number-text.js') } : root;

  const TAG = '[PositionCalc]';
  const MAX_TPS = 3;
  const UNDO_LIMIT = 50;
  const INPUT_KEYS = ['deposit', 'riskPercent', 'riskMode', 'riskMultiplier'];
  const R = 10, HIT_R = 14, PLUS_R = 9, PLUS_HIT_R = 11;
  const COLORS = {
    entry: ['#3b82f6', '#60a5fa'],
    stop: ['#ef4444', '#f87171'],
    tp: ['#22c55e', '#4ade80'],
  };
  const PLATE_BG = 'rgba(15, 23, 42, 0.92)';
  const PLATE_BORDER = 'rgba(148, 163, 184, 0.45)';
  const PLATE_TEXT = '#e2e8f0';
  const UI_FONT = 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif';
  const doc = typeof document !== 'undefined' ? document : null;

  // The page's reader of typed numbers: "1 000,5" is 1000.5, "1e3" no number.
  const parseNumber = (v) => TypedNumber.read(v);

  // An input whose field on the calculators' screen holds no usable value
  // counts as invalid here too, whatever the store still keeps.
  function unusable(key) {
    const calc = root.Areas.get('Calculator');
    return !!calc && calc.isUnusable(key);
  }

  function roundAmount(x) {
    const f = root.Areas.get('roundAmount');
    return typeof f === 'function' ? f(x) : Math.max(2, Math.floor(x / 2) * 2);
  }

  function findState() {
    const store = root.Areas.get('state');
    return store && typeof store.get === 'function' ? store : null;
  }

  // Inputs of the calculators, or null (with a warning) when unusable.
  function readInputs(store) {
    if (!store) { console.warn(TAG, 'state недоступен'); return null; }
    const deposit = parseNumber(store.get('deposit'));
    const riskPercent = parseNumber(store.get('riskPercent'));
    const riskMode = store.get('riskMode') || 'volume';
    let mult = parseNumber(store.get('riskMultiplier'));
    if (!Number.isFinite(mult) || mult === 0) mult = 1;
    if (!(deposit > 0) || !(riskPercent > 0) || unusable('deposit') || unusable('riskPercent') || unusable('riskMultiplier')) {
      console.warn(TAG, 'deposit/riskPercent некорректны:', store.get('deposit'), store.get('riskPercent'));
      return null;
    }
    return { deposit, riskPercent, riskMode, riskMultiplier: mult };
  }

  // The results for the given markers and inputs (inputs null: stop only).
  function compute(st, inputs) {
    const out = { positionUSDT: 0, stopPct: 0, tpList: [], tpSum: 0, direction: st.direction || null };
    const e = st.entry, s = st.stop;
    if (!e || !s || e.price === s.price) return out;
    out.direction = s.price < e.price ? 'long' : 'short';
    const frac = Math.abs(e.price - s.price) / e.price;
    out.stopPct = frac * 100;
    if (!inputs) return out;
    let size = (inputs.deposit * inputs.riskPercent / 100) / frac;
    if (inputs.riskMode === 'volume' && inputs.riskMultiplier > 1) size *= inputs.riskMultiplier;
    if (!Number.isFinite(size)) return out;
    out.positionUSDT = roundAmount(size);
    for (const tp of st.tps) {
      const tpUSDT = out.positionUSDT * Math.abs(tp.price - e.price) / e.price;
      out.tpList.push({ tpUSDT, half: tpUSDT / 2 });
      out.tpSum += tpUSDT;
    }
    return out;
  }

  const whole = (v) => String(Math.round(v));

  function entryText(calc) {
    const v = calc.positionUSDT;
    return NumberText.money(v && Number.isFinite(v) ? Math.trunc(v) : 0, 0);
  }

  function stopText(calc) {
    const v = calc.stopPct;
    if (!v || !Number.isFinite(v)) return '0%';
    return (v >= 10 ? v.toFixed(1) : v.toFixed(2)) + '%';
  }

  function tpText(calc, i) {
    const rec = calc.tpList[i];
    if (!rec) return '+$0 · ½ $0';
    let t = '+' + whole(rec.tpUSDT) + ' · ½ ' + whole(rec.half);
    if (calc.tpList.length >= 2) t += ' · Σ ' + whole(calc.tpSum);
    return t;
  }

  const finite = (v) => typeof v === 'number' && Number.isFinite(v);

  const PositionCalc = {
    _PLUS_HOLD_MS: 350,
    state: {
      enabled: false, pendingMode: null, entry: null, stop: null, tps: [], direction: null,
      dragging: null, draggingIdx: -1, hover: null, hoverIdx: -1,
    },
    calc: { positionUSDT: 0, stopPct: 0, tpList: [], tpSum: 0 },
    _undo: [],
    _plusHold: -1,
    _plusTimer: null,
    _plusCircle: null,
    _chart: null,
    _dragStart: null,
    _inputsStore: null,

    // ---- pure helpers (tests)
    parseNumber, compute, entryText, stopText, tpText,

    attach(engine) {
      this._chart = engine || null;
      const Router = root.Areas && root.Areas.get('ChartPointerRouter');
      if (engine && Router) {
        const owner = this._owner || (this._owner = {
          name: 'position-calc', priority: 10, handle: (k, e, p) => this._handle(k, e, p),
          lastUndo: () => (this._undo.length ? this._undo[this._undo.length - 1].stamp : 0),
        });
        Router.of(engine).add(owner);
      }
      this._followInputs();
      // The inputs may have changed while no chart showed the markers.
      this.recompute();
      this._repaint();
      console.log(TAG, 'attached');
    },

    detach() {
      const Router = root.Areas && root.Areas.get('ChartPointerRouter');
      if (this._chart && Router && this._chart._pointerRouter) this._chart._pointerRouter.remove('position-calc');
      this._chart = null;
      this.state.pendingMode = null;
      this._endDrag();
      this._dropHold();
      this._cursorClasses();
    },

    isEnabled() { return this.state.enabled; },

    setEnabled(on) {
      this.state.enabled = !!on;
      if (!on) { this.state.pendingMode = null; this._endDrag(); }
      this._cursorClasses();
      this._repaint();
    },

    setMode(mode) {
      if (!['entry', 'stop', 'tp'].includes(mode)) return;
      if (!this.state.enabled) this.state.enabled = true;
      if (mode === 'tp' && this.state.tps.length >= MAX_TPS) { console.warn(TAG, 'максимум 3 TP'); return; }
      this.state.pendingMode = this.state.pendingMode === mode ? null : mode;
      this._cursorClasses();
      this._repaint();
    },

    cancelMode() {
      this.state.pendingMode = null;
      this._endDrag();
      this._cursorClasses();
      this._repaint();
    },

    reset() {
      const st = this.state;
      st.entry = null; st.stop = null; st.tps = [];
      st.hover = null; st.hoverIdx = -1;
      this._endDrag();
      this._undo = [];
      this.calc = { positionUSDT: 0, stopPct: 0, tpList: [], tpSum: 0 };
      this._dropHold();
      this._repaint();
    },

    // The plates follow the calculators' deposit, risk and mode as they change,
    // not only at the next marker change.
    _followInputs() {
      const store = findState();
      if (!store || typeof store.subscribe !== 'function' || this._inputsStore === store) return;
      this._inputsStore = store;
      const follow = () => {
        if (findState() !== store) return;
        this.recompute();
        this._repaint();
      };
      for (const key of INPUT_KEYS) store.subscribe(key, follow);
    },

    hasMarkers() { return !!(this.state.entry || this.state.stop || this.state.tps.length); },

    recompute() {
      const st = this.state;
      let inputs = null;
      if (st.entry && st.stop && st.entry.price !== st.stop.price) inputs = readInputs(findState());
      const r = compute(st, inputs);
      st.direction = r.direction;
      this.calc = { positionUSDT: r.positionUSDT, stopPct: r.stopPct, tpList: r.tpList, tpSum: r.tpSum };
      return this.calc;
    },

    _repaint() {
      const c = this._chart;
      if (!c || c.isDestroyed) return;
      if (typeof c.requestPaint === 'function') c.requestPaint();
      else if (typeof c._wake === 'function') c._wake();
      else if (typeof c.render === 'function') c.render();
    },

    _pushUndo(rec) {
      const Router = root.Areas && root.Areas.get('ChartPointerRouter');
      rec.stamp = Router ? Router.undoStamp() : 0;
      this._undo.push(rec);
      if (this._undo.length > UNDO_LIMIT) this._undo.shift();
    },

    _endDrag() { this.state.dragging = null; this.state.draggingIdx = -1; this._dragStart = null; },

    _dropHold() {
      clearTimeout(this._plusTimer);
      this._plusTimer = null;
      this._plusHold = -1;
      this._plusCircle = null;
    },

    _cursorClasses() {
      if (!doc || !doc.body) return;
      const st = this.state, cl = doc.body.classList;
      cl.toggle('pc-pending', !!st.pendingMode);
      cl.toggle('pc-dragging', !!st.dragging);
      cl.toggle('pc-hover', !!st.hover && st.hover !== 'plus');
      cl.toggle('pc-plus', st.hover === 'plus');
    },

    // ---- markers on screen

    _markerAt(x, y, chart) {
      const st = this.state;
      const c = this._plusCircle;
      if (c && Math.hypot(x - c.x, y - c.y) <= PLUS_HIT_R) return { kind: 'plus', idx: c.idx };
      const near = (p) => {
        if (!p) return false;
        const px = chart.timeToX(p.time), py = chart.priceToY(p.price);
        return finite(px) && finite(py) && Math.hypot(x - px, y - py) <= HIT_R;
      };
      for (let i = st.tps.length - 1; i >= 0; i--) if (near(st.tps[i])) return { kind: 'tp', idx: i };
      if (near(st.stop)) return { kind: 'stop', idx: -1 };
      if (near(st.entry)) return { kind: 'entry', idx: -1 };
      return null;
    },

    _point(chart, pos) { return { time: chart.xToTime(pos.x), price: chart.yToPrice(pos.y) }; },

    _marker(kind, idx) {
      const st = this.state;
      return kind === 'tp' ? st.tps[idx] : st[kind];
    },

    // ---- pointer and keys (from the router)

    _handle(kind, e, pos) {
      const st = this.state;
      if (kind === 'key') return this._onKey(e);
      const chart = this._chart;
      if (!st.enabled || !chart || chart.isDestroyed) return false;
      if (kind === 'down') {
        if (e.button !== 0) return false;
        if (st.pendingMode) {
          const pt = this._point(chart, pos);
          if (st.pendingMode === 'tp') { if (st.tps.length < MAX_TPS) st.tps.push(pt); }
          else st[st.pendingMode] = pt;
          st.pendingMode = null;
          this.recompute();
          this._cursorClasses();
          this._repaint();
          return true;
        }
        const hit = this._markerAt(pos.x, pos.y, chart);
        if (!hit) return false;
        if (hit.kind === 'plus') { this._addFromPlus(); return true; }
        const m = this._marker(hit.kind, hit.idx);
        st.dragging = hit.kind; st.draggingIdx = hit.idx;
        st.hover = hit.kind; st.hoverIdx = hit.idx;
        this._dragStart = { time: m.time, price: m.price };
        this._cursorClasses();
        this._repaint();
        return true;
      }
      if (kind === 'move') {
        if (st.dragging) {
          if (pos.inside) {
            const m = this._marker(st.dragging, st.draggingIdx);
            if (m) Object.assign(m, this._point(chart, pos));
            this.recompute();
            this._repaint();
          }
          return true;
        }
        this._hover(pos, chart);
        return false;
      }
      if (kind === 'up') {
        if (!st.dragging) return false;
        const m = this._marker(st.dragging, st.draggingIdx);
        const s0 = this._dragStart;
        if (m && s0 && (m.price !== s0.price || m.time !== s0.time)) {
          this._pushUndo({ type: 'move', which: st.dragging, idx: st.draggingIdx, price: s0.price, time: s0.time });
        }
        this._endDrag();
        this._cursorClasses();
        return true;
      }
      if (kind === 'contextmenu') {
        const hit = this._markerAt(pos.x, pos.y, chart);
        if (!hit || hit.kind === 'plus') return false;
        this._delete(hit.kind, hit.idx);
        return true;
      }
      return false;
    },

    _hover(pos, chart) {
      const st = this.state;
      const before = st.hover + ':' + st.hoverIdx;
      const hit = pos.inside ? this._markerAt(pos.x, pos.y, chart) : null;
      st.hover = hit ? hit.kind : null;
      st.hoverIdx = hit && hit.kind === 'tp' ? hit.idx : -1;
      if (hit && hit.kind === 'tp') {
        this._plusHold = hit.idx;
        clearTimeout(this._plusTimer); this._plusTimer = null;
      } else if (hit && hit.kind === 'plus') {
        clearTimeout(this._plusTimer); this._plusTimer = null;
      } else if (this._plusHold >= 0 && !this._plusTimer) {
        this._plusTimer = setTimeout(() => {
          this._plusTimer = null;
          this._plusHold = -1;
          this._repaint();
        }, this._PLUS_HOLD_MS);
      }
      if (before !== st.hover + ':' + st.hoverIdx) { this._cursorClasses(); this._repaint(); }
    },

    _addFromPlus() {
      const st = this.state;
      if (st.tps.length >= MAX_TPS) return;
      const idx = st.hover === 'tp' && st.hoverIdx >= 0 ? st.hoverIdx : this._plusHold;
      const src = st.tps[idx];
      if (!src) return;
      const k = st.direction === 'short' ? 1 + 0.001 : 1 - 0.001;
      st.tps.push({ time: src.time, price: src.price * k });
      this._dropHold();
      this.recompute();
      this._repaint();
    },

    _delete(kind, idx) {
      const st = this.state;
      if (kind === 'tp') {
        const [m] = st.tps.splice(idx, 1);
        this._pushUndo({ type: 'delTp', idx, marker: m });
        if (st.hover === 'tp' && st.hoverIdx === idx) { st.hover = null; st.hoverIdx = -1; }
        this._dropHold();
      } else {
        this._pushUndo({ type: 'del', which: kind, marker: st[kind] });
        st[kind] = null;
        if (st.hover === kind) { st.hover = null; st.hoverIdx = -1; }
      }
      this.recompute();
      this._cursorClasses();
      this._repaint();
    },

    undo() {
      const rec = this._undo.pop();
      if (!rec) return false;
      const st = this.state;
      if (rec.type === 'move') {
        const m = this._marker(rec.which, rec.idx);
        if (m) { m.price = rec.price; m.time = rec.time; }
      } else if (rec.type === 'del') {
        st[rec.which] = rec.marker;
      } else if (rec.type === 'delTp') {
        st.tps.splice(Math.min(rec.idx, st.tps.length), 0, rec.marker);
      }
      this.recompute();
      this._repaint();
      return true;
    },

    _onKey(e) {
      const st = this.state;
      if (!st.enabled) return false;
      const a = doc && doc.activeElement;
      const tag = a && a.tagName ? a.tagName.toUpperCase() : '';
      if (tag === 'INPUT' || tag === 'TEXTAREA' || (a && a.isContentEditable === true)) return false;
      if ((e.ctrlKey || e.metaKey) && (e.code === 'KeyZ' || e.key === 'z' || e.key === 'Z')) {
        return this._undo.length ? this.undo() : false;
      }
      if (e.key === 'Delete' || e.key === 'Backspace') {
        if (!st.hover || st.hover === 'plus') return false;
        this._delete(st.hover, st.hoverIdx);
        return true;
      }
      if (e.key === 'Escape') {
        st.pendingMode = null;
        this._endDrag();
        this._cursorClasses();
        this._repaint();
        return false; // the page's own Escape handling goes on
      }
      return false;
    },

    // ---- painting

    draw(ctx, rect, engine) {
      const st = this.state;
      const chart = engine || this._chart;
      if (!st.enabled || !ctx || !chart) return;
      this._plusCircle = null;
      ctx.save();
      const items = [];
      if (st.entry) items.push(['entry', -1, st.entry, 'En', entryText(this.calc)]);
      if (st.stop) items.push(['stop', -1, st.stop, 'SL', stopText(this.calc)]);
      st.tps.forEach((tp, i) => items.push(['tp', i, tp, String(i + 1), tpText(this.calc, i)]));
      for (const [kind, idx, p, tag, text] of items) this._drawMarker(ctx, chart, kind, idx, p, tag, text);
      if (st.tps.length >= 2) {
        const mean = st.tps.reduce((a, t) => a + t.price, 0) / st.tps.length;
        const y = chart.priceToY(mean);
        if (finite(y)) {
          const w = chart._getLayoutDims ? chart._getLayoutDims().chartWidth : rect.width;
          ctx.setLineDash([2, 3]);
          ctx.lineWidth = 1;
          ctx.strokeStyle = 'rgba(34, 197, 94, 0.55)';
          ctx.beginPath();
          ctx.moveTo(0, y);
          ctx.lineTo(w, y);
          ctx.stroke();
        }
      }
      ctx.restore();
    },

    _drawMarker(ctx, chart, kind, idx, p, tag, text) {
      const st = this.state;
      const x = chart.timeToX(p.time), y = chart.priceToY(p.price);
      if (!finite(x) || !finite(y)) return;
      const hot = (st.hover === kind && st.hoverIdx === idx) || (st.dragging === kind && st.draggingIdx === idx);
      const color = COLORS[kind][hot ? 1 : 0];
      ctx.setLineDash([5, 4]);
      ctx.lineWidth = 1;
      ctx.strokeStyle = color;
      ctx.beginPath();
      ctx.moveTo(0, y);
      ctx.lineTo(Math.max(0, x - R - 4), y);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.fillStyle = color;
      ctx.beginPath();
      ctx.arc(x, y, R, 0, Math.PI * 2);
      ctx.fill();
      if (hot) { ctx.lineWidth = 1.6; ctx.strokeStyle = '#ffffff'; ctx.stroke(); }
      ctx.fillStyle = '#ffffff';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.font = (kind === 'tp' ? 'bold 11px ' : 'bold 10px ') + UI_FONT;
      ctx.fillText(tag, x, y + 0.5);
      ctx.font = '600 11px ' + UI_FONT;
      const tw = ctx.measureText(text).width;
      const px = x + R + 6, pw = tw + 14, ph = 19, py = y - ph / 2;
      ctx.beginPath();
      if (typeof ctx.roundRect === 'function') ctx.roundRect(px, py, pw, ph, 3); else ctx.rect(px, py, pw, ph);
      ctx.fillStyle = PLATE_BG;
      ctx.fill();
      ctx.lineWidth = 1;
      ctx.strokeStyle = PLATE_BORDER;
      ctx.stroke();
      ctx.fillStyle = color;
      ctx.fillRect(px, py + 2, 2, ph - 4);
      ctx.fillStyle = PLATE_TEXT;
      ctx.textAlign = 'left';
      ctx.fillText(text, px + 7, y + 0.5);
      if (kind === 'tp' && st.tps.length < MAX_TPS && (hot || this._plusHold === idx)) {
        const cx = px + pw + 6 + PLUS_R;
        ctx.fillStyle = '#22c55e';
        ctx.beginPath();
        ctx.arc(cx, y, PLUS_R, 0, Math.PI * 2);
        ctx.fill();
        ctx.lineWidth = 1.4;
        ctx.strokeStyle = '#ffffff';
        ctx.stroke();
        ctx.lineWidth = 1.8;
        ctx.lineCap = 'round';
        ctx.beginPath();
        ctx.moveTo(cx - 4, y); ctx.lineTo(cx + 4, y);
        ctx.moveTo(cx, y - 4); ctx.lineTo(cx, y + 4);
        ctx.stroke();
        ctx.lineCap = 'butt';
        this._plusCircle = { x: cx, y, r: PLUS_HIT_R, idx };
      }
    },

    // ---- toolbar menu (the trade view builds it into its chart toolbar)

    buildToolbar(toolbar) {
      if (!doc || !toolbar) return null;
      this.removeToolbar();
      const mk = (tag, cls, attrs) => {
        const e = doc.createElement(tag);
        if (cls) e.className = cls;
        for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
        return e;
      };
      const wrap = mk('div', 'td-pc-wrap', { id: 'td-pc-wrap' });
      const toggle = mk('button', 'td-pc-toggle', { id: 'td-pc-toggle', type: 'button', title: 'Калькулятор позиции' });
      const img = mk('img', '', { src: 'icons/calc.png', width: '18', height: '18', alt: 'PC' });
      toggle.appendChild(img);
      const menu = mk('div', 'td-pc-menu', { id: 'td-pc-menu' });
      const items = [
        ['entry', 'En', '#3b82f6', 'Entry', 'Точка входа — размер позиции'],
        ['stop', 'SL', '#ef4444', 'Stop', 'Стоп-лосс — % от входа'],
        ['tp', 'TP', '#22c55e', 'Take', 'Тейк-профит — прибыль и ½'],
        null,
        ['reset', '✕', '', 'Сброс', 'Удалить все маркеры'],
      ];
      for (const it of items) {
        if (!it) { menu.appendChild(mk('div', 'td-pc-sep')); continue; }
        const [key, tagText, color, label, title] = it;
        const btn = mk('button', 'td-pc-btn' + (key === 'reset' ? ' td-pc-reset' : ''), { type: 'button', 'data-pc': key, title });
        const tag = mk('span', 'td-pc-tag');
        tag.textContent = tagText;
        if (color) tag.style.background = color;
        const txt = mk('span', 'td-pc-text');
        txt.textContent = label;
        btn.append(tag, txt);
        btn.addEventListener('click', (e) => {
          e.stopPropagation();
          if (key === 'reset') {
            this.reset();
            for (const b of menu.querySelectorAll('.td-pc-btn')) b.classList.remove('active');
          } else {
            this.setMode(key);
          }
        });
        menu.appendChild(btn);
      }
      toggle.addEventListener('click', (e) => {
        e.stopPropagation();
        const open = menu.classList.toggle('open');
        toggle.classList.toggle('active', open);
      });
      wrap.append(toggle, menu);
      const actions = toolbar.querySelector('.td-chart-actions');
      if (actions && actions.parentElement === toolbar) toolbar.insertBefore(wrap, actions);
      else toolbar.appendChild(wrap);
      this._outsidePress = (e) => {
        if (!wrap.contains(e.target)) { menu.classList.remove('open'); toggle.classList.remove('active'); }
      };
      doc.addEventListener('mousedown', this._outsidePress, true);
      this._marksTimer = setInterval(() => {
        if (!wrap.isConnected) { this.removeToolbar(); return; }
        for (const b of menu.querySelectorAll('.td-pc-btn')) {
          if (b.dataset.pc !== 'reset') b.classList.toggle('active', this.state.pendingMode === b.dataset.pc);
        }
        toggle.classList.toggle('has-markers', this.hasMarkers());
      }, 150);
      return wrap;
    },

    removeToolbar() {
      clearInterval(this._marksTimer);
      this._marksTimer = null;
      if (doc && this._outsidePress) doc.removeEventListener('mousedown', this._outsidePress, true);
      this._outsidePress = null;
      const old = doc && doc.getElementById('td-pc-wrap');
      if (old) old.remove();
    },
  };

  root.PositionCalc = PositionCalc;
  if (typeof module !== 'undefined' && module.exports) module.exports = PositionCalc;
})(typeof window !== 'undefined' ? window : globalThis);
