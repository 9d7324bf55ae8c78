// One pointer router per chart: the layers above a chart (the position
// calculator, the drawing tools) register as owners, and a single set of
// document listeners in the capturing phase hands each event to one of them.
// A press claimed by an owner belongs to it until the release, and the chart
// underneath never sees it; two document listeners of their own could not
// stop each other, so both would act on the same press.
//
// Owner: { name, priority (lower asks first), handle(kind, event, pos, chart) }
//   kind: 'down' | 'move' | 'up' | 'dblclick' | 'contextmenu' | 'key'
//   pos:  { x, y, inside } in CSS pixels of the chart's lower canvas (null for keys)
//   chart: the chart of the router asking (null for keys)
//   handle returns true when it takes the event.
//   lastUndo() (optional): the stamp (`undoStamp()`) of the owner's newest
//   change that Ctrl+Z can take back, 0 when it has none. The owners share
//   one undo order: Ctrl+Z goes to the owner whose change came last.

const routers = new Set();
const byChart = new WeakMap(); // chart -> its router while it has owners
let installed = false;
let capture = null; // { router, owner } holding the pointer until the release
let undoSeq = 0;

export class ChartPointerRouter {
  constructor(chart) {
    this.chart = chart;
    this.owners = [];
  }

  // The router of a chart, made on first use.
  static of(chart) {
    if (!chart) return null;
    let router = byChart.get(chart);
    if (!router) {
      router = new ChartPointerRouter(chart);
      byChart.set(chart, router);
      routers.add(router);
      install();
    }
    return router;
  }

  static routers() { prune(); return Array.from(routers); }
  // The next stamp of the shared undo order.
  static undoStamp() { return ++undoSeq; }
  static captured() { return capture; }
  static releaseCapture() { capture = null; }
  // What the document listeners hand on; node tests drive the router through these without a DOM.
  static dispatch(kind, e) { onPointer(kind, e); }
  static dispatchKey(e) { onKey(e); }

  add(owner) {
    this.owners = this.owners.filter((o) => o.name !== owner.name);
    this.owners.push(owner);
    routers.add(this);
    if (this.chart) byChart.set(this.chart, this);
    this.owners.sort((a, b) => a.priority - b.priority);
    return this;
  }

  remove(name) {
    this.owners = this.owners.filter((o) => o.name !== name);
    if (capture && capture.router === this && capture.owner.name === name) capture = null;
    if (!this.owners.length) { routers.delete(this); if (this.chart) byChart.delete(this.chart); }
  }

  // An owner keeps the pointer after an event other than a press (a handle
  // picked up by a double click follows the pointer until the release).
  setCapture(name) {
    const owner = this.owners.find((o) => o.name === name);
    if (owner) capture = { router: this, owner };
  }

  // Pointer position on the lower canvas; inside only when the event's
  // target is one of the chart's own canvases, so presses on toolbars and
  // menus lying over the chart never count as presses on it.
  pos(e) {
    const cv = this.chart && this.chart.mainCanvas;
    if (!cv || typeof cv.getBoundingClientRect !== 'function') return { x: 0, y: 0, inside: false };
    const r = cv.getBoundingClientRect();
    const x = e.clientX - r.left, y = e.clientY - r.top;
    const inBox = x >= 0 && y >= 0 && x <= r.width && y <= r.height;
    return { x, y, inside: inBox && this.ownsTarget(e.target) };
  }

  ownsTarget(t) {
    const c = this.chart;
    if (!t || !c) return false;
    if (t === c.mainCanvas || t === c.topCanvas) return true;
    const box = c.mainCanvas && c.mainCanvas.parentElement;
    return t.tagName === 'CANVAS' && !!box && box.contains(t);
  }
}

function prune() {
  for (const r of routers) {
    if (!r.chart || r.chart.isDestroyed) {
      routers.delete(r);
      if (capture && capture.router === r) capture = null;
    }
  }
}

function take(e) {
  if (e.cancelable) e.preventDefault();
  e.stopPropagation();
}

function onPointer(kind, e) {
  prune();
  if (capture && (kind === 'move' || kind === 'up')) {
    const { router, owner } = capture;
    if (kind === 'up') capture = null;
    owner.handle(kind, e, router.pos(e), router.chart);
    take(e);
    return;
  }
  if (kind === 'down' || kind === 'dblclick' || kind === 'contextmenu') {
    for (const router of routers) {
      const pos = router.pos(e);
      if (!pos.inside) continue;
      for (const owner of router.owners.slice()) {
        if (owner.handle(kind, e, pos, router.chart)) {
          if (kind === 'down') capture = { router, owner };
          take(e);
          return;
        }
      }
      return; // one chart under the pointer
    }
    return;
  }
  // Hover moves and free releases: every owner looks, none is skipped.
  let taken = false;
  for (const router of routers) {
    const pos = router.pos(e);
    for (const owner of router.owners.slice()) if (owner.handle(kind, e, pos, router.chart)) taken = true;
  }
  if (taken) take(e);
}

// A key typed into a text field is the field's: no chart shortcut sees it
// (Backspace in a comment must not delete a position line).
function typedInField(e) {
  const doc = typeof document !== 'undefined' ? document : null;
  for (const node of [e && e.target, doc && doc.activeElement]) {
    const tag = node && node.tagName ? String(node.tagName).toUpperCase() : '';
    if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || (node && node.isContentEditable === true)) return true;
  }
  return false;
}

function onKey(e) {
  if (typedInField(e)) return;
  prune();
  const seen = new Set();
  const owners = [];
  for (const router of routers) for (const o of router.owners) if (!seen.has(o.handle)) { seen.add(o.handle); owners.push(o); }
  owners.sort((a, b) => a.priority - b.priority);
  const latest = isUndoKey(e) ? newestUndo(owners) : null;
  for (const o of latest ? [latest] : owners) {
    if (o.handle('key', e, null, null)) { take(e); return; }
  }
}

function isUndoKey(e) {
  return !!(e && (e.ctrlKey || e.metaKey) && (e.code === 'KeyZ' || e.key === 'z' || e.key === 'Z'));
}

// The owner whose undoable change is the newest, or null when none has one.
function newestUndo(owners) {
  let best = null, stamp = 0;
  for (const o of owners) {
    const s = typeof o.lastUndo === 'function' ? Number(o.lastUndo()) || 0 : 0;
    if (s > stamp) { stamp = s; best = o; }
  }
  return best;
}

function install() {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  const opts = { capture: true };
  document.addEventListener('mousedown', (e) => onPointer('down', e), opts);
  document.addEventListener('mousemove', (e) => onPointer('move', e), opts);
  document.addEventListener('mouseup', (e) => onPointer('up', e), opts);
  document.addEventListener('dblclick', (e) => onPointer('dblclick', e), opts);
  document.addEventListener('contextmenu', (e) => onPointer('contextmenu', e), opts);
  document.addEventListener('keydown', onKey, opts);
}

Object.freeze(ChartPointerRouter);
