// On-chart position calculator: entry, stop and up to three take-profit
// markers on the trade view's chart, with the position size that risks the
// calculators' share of the deposit at that stop and the profit of each
// take-profit. Markers live in memory only and follow the calculator from
// chart to chart; pointer events come through the chart's pointer router,
// where the calculator asks before the drawing tools. One calculator per
// page (the trade view makes it); its markers and inputs' subscription live
// in its closure.
import { TypedNumber } from '../base/typed-number.js';
import { NumberText } from '../base/number-text.js';
import { state } from '../services/state.js';
import { Calculator, roundAmount } from '../services/calculator.js';
import { ChartPointerRouter } from '../chart/pointer-router.js';
import { ChartUtil } from '../chart/chart-util.js';

const TAG = '[PositionCalc]';

// A frozen copy of the markers or figures: what a reader gets can be neither
// changed nor change the calculator behind its back.
function frozenCopy(v) {
  if (Array.isArray(v)) return Object.freeze(v.map(frozenCopy));
  if (v && typeof v === 'object') return Object.freeze(Object.fromEntries(Object.entries(v).map(([k, x]) => [k, frozenCopy(x)])));
  return v;
}
const marked = (m) => (m ? { time: m.time, price: m.price } : null);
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
const PLUS_HOLD_MS = 350;
const doc = () => globalThis.document || null;

// The page's reader of typed numbers: "1 000,5" is 1000.5, "1e3" no number.
const parseNumber = (v) => TypedNumber.read(v);

// Inputs of the calculators, or null (with a warning) when unusable. An
// input whose field on the calculators' screen holds no usable value
// counts as invalid here too, whatever the store still keeps.
function readInputs(store, calculator) {
  const unusable = (key) => calculator.isUnusable(key);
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

// `deps` (a test's stand-ins, else the page's): { store (the calculators'
// inputs: get(key), subscribe(key, fn)), calculator (isUnusable(key)),
// router (ChartPointerRouter) }.
export function createPositionCalc({ store = state, calculator = Calculator, router = ChartPointerRouter } = {}) {
  const S = {
    enabled: false, pendingMode: null, entry: null, stop: null, tps: [], direction: null,
    dragging: null, draggingIdx: -1, hover: null, hoverIdx: -1,
  };
  let calc = { positionUSDT: 0, stopPct: 0, tpList: [], tpSum: 0 };
  let undoStack = [];
  let plusHold = -1;
  let plusTimer = null;
  let plusCircle = null;
  let attached = null;
  let dragStart = null;
  let followed = false;
  let outsidePress = null;
  let marksTimer = null;
  // The calculator's place in the chart's pointer router.
  const owner = {
    name: 'position-calc', priority: 10, handle: (k, e, p) => handle(k, e, p),
    lastUndo: () => (undoStack.length ? undoStack[undoStack.length - 1].stamp : 0),
  };

  function attach(engine) {
    attached = engine || null;
    if (engine) router.of(engine).add(owner);
    followInputs();
    // The inputs may have changed while no chart showed the markers.
    recompute();
    repaint();
    console.log(TAG, 'attached');
  }

  function detach() {
    if (attached) router.of(attached).remove(owner.name);
    attached = null;
    S.pendingMode = null;
    endDrag();
    dropHold();
    cursorClasses();
  }

  function isEnabled() { return S.enabled; }

  function setEnabled(on) {
    S.enabled = !!on;
    if (!on) { S.pendingMode = null; endDrag(); }
    cursorClasses();
    repaint();
  }

  function setMode(mode) {
    if (!['entry', 'stop', 'tp'].includes(mode)) return;
    if (!S.enabled) S.enabled = true;
    if (mode === 'tp' && S.tps.length >= MAX_TPS) { console.warn(TAG, 'максимум 3 TP'); return; }
    S.pendingMode = S.pendingMode === mode ? null : mode;
    cursorClasses();
    repaint();
  }

  function cancelMode() {
    S.pendingMode = null;
    endDrag();
    cursorClasses();
    repaint();
  }

  function reset() {
    const st = S;
    st.entry = null; st.stop = null; st.tps = [];
    st.hover = null; st.hoverIdx = -1;
    endDrag();
    undoStack = [];
    calc = { positionUSDT: 0, stopPct: 0, tpList: [], tpSum: 0 };
    dropHold();
    repaint();
  }

  // The plates follow the calculators' deposit, risk and mode as they change,
  // not only at the next marker change.
  function followInputs() {
    if (followed) return;
    followed = true;
    const follow = () => {
      recompute();
      repaint();
    };
    for (const key of INPUT_KEYS) store.subscribe(key, follow);
  }

  function hasMarkers() { return !!(S.entry || S.stop || S.tps.length); }

  function recompute() {
    const st = S;
    let inputs = null;
    if (st.entry && st.stop && st.entry.price !== st.stop.price) inputs = readInputs(store, calculator);
    const r = compute(st, inputs);
    st.direction = r.direction;
    calc = { positionUSDT: r.positionUSDT, stopPct: r.stopPct, tpList: r.tpList, tpSum: r.tpSum };
    return frozenCopy(calc);
  }

  // Puts the markers given ({ entry, stop, tps }; each { time, price }, a
  // marker left out stays) in place at once, as a load would: no undo step.
  function placeMarkers(markers) {
    const st = S;
    if ('entry' in markers) st.entry = marked(markers.entry);
    if ('stop' in markers) st.stop = marked(markers.stop);
    if ('tps' in markers) st.tps = (markers.tps || []).slice(0, MAX_TPS).map(marked);
    endDrag();
    recompute();
    repaint();
  }

  function repaint() {
    const c = attached;
    if (c && !c.isDestroyed) c.requestPaint();
  }

  function pushUndo(rec) {
    rec.stamp = router.undoStamp();
    undoStack.push(rec);
    if (undoStack.length > UNDO_LIMIT) undoStack.shift();
  }

  function endDrag() { S.dragging = null; S.draggingIdx = -1; dragStart = null; }

  function dropHold() {
    clearTimeout(plusTimer);
    plusTimer = null;
    plusHold = -1;
    plusCircle = null;
  }

  function cursorClasses() {
    if (!doc() || !doc().body) return;
    const st = S, cl = doc().body.classList;
    cl.toggle('pc-pending', !!st.pendingMode);
    cl.toggle('pc-dragging', !!st.dragging);
    cl.toggle('pc-hover', !!st.hover && st.hover !== 'plus');
    cl.toggle('pc-plus', st.hover === 'plus');
  }

  // ---- markers on screen

  function markerAt(x, y, chart) {
    const st = S;
    const c = plusCircle;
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
  }

  function point(chart, pos) { return { time: chart.xToTime(pos.x), price: chart.yToPrice(pos.y) }; }

  function marker(kind, idx) {
    const st = S;
    return kind === 'tp' ? st.tps[idx] : st[kind];
  }

  // ---- pointer and keys (from the router)

  function handle(kind, e, pos) {
    const st = S;
    if (kind === 'key') return onKey(e);
    const chart = attached;
    if (!st.enabled || !chart || chart.isDestroyed) return false;
    if (kind === 'down') {
      if (e.button !== 0) return false;
      if (st.pendingMode) {
        const pt = point(chart, pos);
        if (st.pendingMode === 'tp') { if (st.tps.length < MAX_TPS) st.tps.push(pt); }
        else st[st.pendingMode] = pt;
        st.pendingMode = null;
        recompute();
        cursorClasses();
        repaint();
        return true;
      }
      const hit = markerAt(pos.x, pos.y, chart);
      if (!hit) return false;
      if (hit.kind === 'plus') { addFromPlus(); return true; }
      const m = marker(hit.kind, hit.idx);
      st.dragging = hit.kind; st.draggingIdx = hit.idx;
      st.hover = hit.kind; st.hoverIdx = hit.idx;
      dragStart = { time: m.time, price: m.price };
      cursorClasses();
      repaint();
      return true;
    }
    if (kind === 'move') {
      if (st.dragging) {
        if (pos.inside) {
          const m = marker(st.dragging, st.draggingIdx);
          if (m) Object.assign(m, point(chart, pos));
          recompute();
          repaint();
        }
        return true;
      }
      hover(pos, chart);
      return false;
    }
    if (kind === 'up') {
      if (!st.dragging) return false;
      const m = marker(st.dragging, st.draggingIdx);
      const s0 = dragStart;
      if (m && s0 && (m.price !== s0.price || m.time !== s0.time)) {
        pushUndo({ type: 'move', which: st.dragging, idx: st.draggingIdx, price: s0.price, time: s0.time });
      }
      endDrag();
      cursorClasses();
      return true;
    }
    if (kind === 'contextmenu') {
      const hit = markerAt(pos.x, pos.y, chart);
      if (!hit || hit.kind === 'plus') return false;
      deleteMarker(hit.kind, hit.idx);
      return true;
    }
    return false;
  }

  function hover(pos, chart) {
    const st = S;
    const before = st.hover + ':' + st.hoverIdx;
    const hit = pos.inside ? markerAt(pos.x, pos.y, chart) : null;
    st.hover = hit ? hit.kind : null;
    st.hoverIdx = hit && hit.kind === 'tp' ? hit.idx : -1;
    if (hit && hit.kind === 'tp') {
      plusHold = hit.idx;
      clearTimeout(plusTimer); plusTimer = null;
    } else if (hit && hit.kind === 'plus') {
      clearTimeout(plusTimer); plusTimer = null;
    } else if (plusHold >= 0 && !plusTimer) {
      plusTimer = setTimeout(() => {
        plusTimer = null;
        plusHold = -1;
        repaint();
      }, PLUS_HOLD_MS);
    }
    if (before !== st.hover + ':' + st.hoverIdx) { cursorClasses(); repaint(); }
  }

  function addFromPlus() {
    const st = S;
    if (st.tps.length >= MAX_TPS) return;
    const idx = st.hover === 'tp' && st.hoverIdx >= 0 ? st.hoverIdx : plusHold;
    const src = st.tps[idx];
    if (!src) return;
    const k = st.direction === 'short' ? 1 + 0.001 : 1 - 0.001;
    st.tps.push({ time: src.time, price: src.price * k });
    dropHold();
    recompute();
    repaint();
  }

  function deleteMarker(kind, idx) {
    const st = S;
    if (kind === 'tp') {
      const [m] = st.tps.splice(idx, 1);
      pushUndo({ type: 'delTp', idx, marker: m });
      if (st.hover === 'tp' && st.hoverIdx === idx) { st.hover = null; st.hoverIdx = -1; }
      dropHold();
    } else {
      pushUndo({ type: 'del', which: kind, marker: st[kind] });
      st[kind] = null;
      if (st.hover === kind) { st.hover = null; st.hoverIdx = -1; }
    }
    recompute();
    cursorClasses();
    repaint();
  }

  function undo() {
    const rec = undoStack.pop();
    if (!rec) return false;
    const st = S;
    if (rec.type === 'move') {
      const m = marker(rec.which, rec.idx);
      if (m) { m.price = rec.price; m.time = rec.time; }
    } else if (rec.type === 'del') {
      st[rec.which] = rec.marker;
    } else if (rec.type === 'delTp') {
      st.tps.splice(Math.min(rec.idx, st.tps.length), 0, rec.marker);
    }
    recompute();
    repaint();
    return true;
  }

  function onKey(e) {
    const st = S;
    if (!st.enabled) return false;
    const a = doc() && doc().activeElement;
    const tag = a && a.tagName ? a.tagName.toUpperCase() : '';
    if (tag === 'INPUT' || tag === 'TEXTAREA' || (a && a.isContentEditable === true)) return false;
    if ((e.ctrlKey || e.metaKey) && (e.code === 'KeyZ' || e.key === 'z' || e.key === 'Z')) {
      return undoStack.length ? undo() : false;
    }
    if (e.key === 'Delete' || e.key === 'Backspace') {
      if (!st.hover || st.hover === 'plus') return false;
      deleteMarker(st.hover, st.hoverIdx);
      return true;
    }
    if (e.key === 'Escape') {
      st.pendingMode = null;
      endDrag();
      cursorClasses();
      repaint();
      return false; // the page's own Escape handling goes on
    }
    return false;
  }

  // ---- painting

  function draw(ctx, rect, engine) {
    const st = S;
    const chart = engine || attached;
    if (!st.enabled || !ctx || !chart) return;
    plusCircle = null;
    ctx.save();
    const items = [];
    if (st.entry) items.push(['entry', -1, st.entry, 'En', entryText(calc)]);
    if (st.stop) items.push(['stop', -1, st.stop, 'SL', stopText(calc)]);
    st.tps.forEach((tp, i) => items.push(['tp', i, tp, String(i + 1), tpText(calc, i)]));
    for (const [kind, idx, p, tag, text] of items) drawMarker(ctx, chart, kind, idx, p, tag, text);
    if (st.tps.length >= 2) {
      const mean = st.tps.reduce((a, t) => a + t.price, 0) / st.tps.length;
      const y = chart.priceToY(mean);
      if (finite(y)) {
        const w = chart.layoutDims().chartWidth;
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
  }

  function drawMarker(ctx, chart, kind, idx, p, tag, text) {
    const st = S;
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
    const tw = ChartUtil.textWidth(ctx, text);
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
    if (kind === 'tp' && st.tps.length < MAX_TPS && (hot || plusHold === idx)) {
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
      plusCircle = { x: cx, y, r: PLUS_HIT_R, idx };
    }
  }

  // ---- toolbar menu (the trade view builds it into its chart toolbar)

  function buildToolbar(toolbar) {
    const d = doc();
    if (!d || !toolbar) return null;
    removeToolbar();
    const mk = (tag, cls, attrs) => {
      const e = d.createElement(tag);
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
          reset();
          for (const b of menu.querySelectorAll('.td-pc-btn')) b.classList.remove('active');
        } else {
          setMode(key);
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
    outsidePress = (e) => {
      if (!wrap.contains(e.target)) { menu.classList.remove('open'); toggle.classList.remove('active'); }
    };
    d.addEventListener('mousedown', outsidePress, true);
    marksTimer = setInterval(() => {
      if (!wrap.isConnected) { removeToolbar(); return; }
      for (const b of menu.querySelectorAll('.td-pc-btn')) {
        if (b.dataset.pc !== 'reset') b.classList.toggle('active', S.pendingMode === b.dataset.pc);
      }
      toggle.classList.toggle('has-markers', hasMarkers());
    }, 150);
    return wrap;
  }

  function removeToolbar() {
    const d = doc();
    clearInterval(marksTimer);
    marksTimer = null;
    if (d && outsidePress) d.removeEventListener('mousedown', outsidePress, true);
    outsidePress = null;
    const old = d && d.getElementById('td-pc-wrap');
    if (old) old.remove();
  }

  return Object.freeze({
    // The markers and modes, and the figures of the last recompute: frozen copies.
    get state() { return frozenCopy(S); },
    get calc() { return frozenCopy(calc); },
    // Where the last paint put the "+" of a take-profit ({ x, y, r, idx }), or null.
    get plusCircle() { return plusCircle; },
    // How many changes undo() can take back.
    undoDepth: () => undoStack.length,
    parseNumber, compute, entryText, stopText, tpText,
    attach, detach, isEnabled, setEnabled, setMode, cancelMode, reset, hasMarkers, recompute, placeMarkers,
    handle, undo, draw, buildToolbar, removeToolbar,
  });
}
