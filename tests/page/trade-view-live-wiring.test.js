// The trade view's own wiring to the live feed: a live symbol opened the way
// the screener opens it, and the back-end's candles, handed to the feed the
// trade view subscribed to, reach the chart on screen.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createTradeView } from '../../src/trade-view/trade-view.js';

// Just enough of a document for the trade view to build its single chart:
// elements in a tree, found by id from the body.
class Node {
  constructor(tag) {
    this.tagName = String(tag).toUpperCase();
    this.children = [];
    this.parentNode = null;
    this.id = '';
    this.className = '';
    this.style = {};
    this.dataset = {};
    this.attributes = {};
    this.text = '';
    const names = new Set();
    this.classList = {
      add: (...n) => n.forEach((x) => names.add(x)),
      remove: (...n) => n.forEach((x) => names.delete(x)),
      toggle: (n, on) => ((on === undefined ? !names.has(n) : on) ? names.add(n) : names.delete(n), names.has(n)),
      contains: (n) => names.has(n),
    };
  }
  get textContent() { return this.text; }
  set textContent(v) { this.text = String(v); for (const c of this.children) c.parentNode = null; this.children = []; }
  get isConnected() { let n = this; while (n.parentNode) n = n.parentNode; return n.tagName === 'BODY'; }
  appendChild(c) { if (c.parentNode) c.remove(); c.parentNode = this; this.children.push(c); return c; }
  remove() { const p = this.parentNode; if (p) p.children = p.children.filter((c) => c !== this); this.parentNode = null; }
  setAttribute(k, v) { this.attributes[k] = String(v); if (k === 'id') this.id = String(v); }
  getAttribute(k) { return k in this.attributes ? this.attributes[k] : null; }
  addEventListener() {}
  removeEventListener() {}
  querySelector() { return null; }
  querySelectorAll() { return []; }
  find(id) {
    if (this.id === id) return this;
    for (const c of this.children) { const f = c.find(id); if (f) return f; }
    return null;
  }
}

function fakeDocument() {
  const body = new Node('body');
  return {
    body, documentElement: new Node('html'), readyState: 'complete', hidden: false,
    createElement: (tag) => new Node(tag),
    createTextNode: (text) => Object.assign(new Node('#text'), { text }),
    getElementById: (id) => body.find(id),
    querySelector: () => null,
    querySelectorAll: () => [],
    addEventListener() {},
    removeEventListener() {},
  };
}

// A chart engine that keeps what it is given, as the real one does: the
// series it shows is the array handed to setData.
class Engine {
  constructor() { this.candles = []; this.viewport = { barSpacing: 8, offset: 0 }; this.isDestroyed = false; this.lastShown = null; }
  setData(list) { this.candles = list; }
  updateLastCandle(c) { this.lastShown = Object.assign({}, c); }
  getVisibleRange() { return null; }
  resize() {}
  requestPaint() {}
  requestOverlayPaint() {}
  addIndicator() {}
  destroy() { this.isDestroyed = true; }
}

// The live feed as the trade view uses it: subscribe, and the back-end's candles handed on.
function standInFeed() {
  const subscribers = [];
  return {
    subscribe(fn) { subscribers.push(fn); return () => subscribers.splice(subscribers.indexOf(fn), 1); },
    send: (candle) => subscribers.forEach((fn) => fn(candle)),
  };
}

const HOUR = 3600;
const T0 = 20000 * 86400; // an hour's open
const candle = (time, close) => ({ time, open: 100, high: Math.max(100, close), low: Math.min(100, close), close, volume: 5 });

test('a live candle handed to the feed reaches the chart the trade view shows', async (t) => {
  const saved = { document: globalThis.document, fetch: globalThis.fetch, log: console.log, warn: console.warn };
  let close = () => {};
  t.after(() => {
    close();
    Object.assign(globalThis, { document: saved.document, fetch: saved.fetch });
    Object.assign(console, { log: saved.log, warn: saved.warn });
  });
  console.log = console.warn = () => {};
  globalThis.document = fakeDocument();
  const box = globalThis.document.body.appendChild(new Node('div'));
  box.id = 'trade-tv-chart';
  // The metrics card's own requests fail: only the chart's candles matter here.
  globalThis.fetch = async () => { throw new TypeError('offline'); };

  const feed = standInFeed();
  const loaded = [candle(T0 - HOUR, 99), candle(T0, 101)];
  const { td } = createTradeView({
    liveFeed: feed,
    ChartEngine: Engine,
    fetchCandles: async () => loaded.map((c) => Object.assign({}, c)),
    // The back-end streams hours of every coin on Binance.
    streamNow: () => ({ tf: '1h', exchange: 'binance', coins: null }),
    bot: { getExchange: () => 'binance', pauseBackgroundLoading() {}, charts: {} },
    densities: { startMainLoop() {}, stopMainLoop() {} },
    draw: { chart: null, drawings: [], init() {}, loadChartDrawings: async () => {}, detach() {}, redraw() {}, saveDrawings() {} },
  });
  close = () => td.close();

  td.openLiveSymbol('BTCUSDT');
  // The chart is built a moment after the opening, once its candles are in.
  for (let i = 0; i < 50 && !(td.chart && td.chart.candles.length); i++) await new Promise((r) => setTimeout(r, 10));
  const chart = td.chart;
  assert.ok(chart instanceof Engine, 'the single chart is open');
  assert.deepEqual(chart.candles.map((c) => c.close), [99, 101]);

  const settle = () => new Promise((r) => setTimeout(r, 5));
  // The running hour moves: its last candle takes the new close and high.
  feed.send({ symbol: 'BTCUSDT', ...candle(T0, 104) });
  await settle();
  assert.deepEqual([chart.candles.length, chart.candles[1].close, chart.candles[1].high], [2, 104, 104]);
  assert.equal(chart.lastShown && chart.lastShown.close, 104, 'the engine is told of its last candle');
  // The next hour opens a candle; another coin's candle changes nothing.
  feed.send({ symbol: 'ETHUSDT', ...candle(T0 + HOUR, 7) });
  feed.send({ symbol: 'BTCUSDT', ...candle(T0 + HOUR, 98) });
  await settle();
  assert.deepEqual(chart.candles.map((c) => c.close), [99, 104, 98]);
});
