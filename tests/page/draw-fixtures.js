'use strict';
// Fixtures for the drawing-tool and position-calculator tests: a chart with
// identity conversions (time t at x = t, price p at y = 400 - p), fresh
// copies of the page objects, and a scripted bridge.
const path = require('path');
require('./page-base.js');

require('./page-base.js');
const DIR = path.resolve(__dirname, '..', '..', 'src');
const CORE = path.resolve(__dirname, '..', '..', 'src', 'services');
// The page's sound catalogue, which plays the signal line's confirmation.
for (const f of ['bot-feed-data.js', 'bot-sounds.js']) require(path.resolve(__dirname, '..', '..', 'src', 'screener', f));

function flatChart({ width = 800, height = 400, candles = [] } = {}) {
  return {
    width, height, RIGHT_AXIS_WIDTH: 60, candles, isDestroyed: false,
    timeToX: (t) => t,
    xToTime: (x) => Math.round(x),
    priceToY: (p) => 400 - p,
    yToPrice: (y) => 400 - y,
    formatPrice: (p) => Number(p).toFixed(2),
    getPriceLabelRect: () => null,
    _getLayoutDims: () => ({ mainChartHeight: height - 25, chartWidth: width - 60 }),
    crosshair: null,
    setCrosshair(time, price) { this.crosshair = { time, price }; },
    hideCrosshair() { this.crosshair = null; },
    paints: 0,
    requestPaint() { this.paints++; },
  };
}

let previous = null;

// Loads the page scripts afresh (they keep page-wide state). The previous
// copy's delayed save is dropped, so it cannot write through the next test's bridge,
// and the store's wrapper is a new one: a write it read back late (a second
// after it) into another test's empty store is no lost write kept for this one.
function fresh() {
  if (previous) { previous.storage.forgetWrite(); previous.draw.detach(); }
  for (const f of ['base/local-store.js', 'drawings/draw-geometry.js', 'chart/pointer-router.js', 'drawings/draw-render.js', 'drawings/draw-toolbar.js', 'drawings/draw-storage.js', 'drawings/draw-pointer.js', 'drawings/draw-flag-text.js', 'drawings/draw-tools.js', 'trade-view/position-calc.js']) {
    delete require.cache[path.join(DIR, f)];
  }
  require(path.join(DIR, 'base/local-store.js'));
  delete globalThis.DiaryDraw;
  delete globalThis.PositionCalc;
  const G = require(path.join(DIR, 'drawings/draw-geometry.js'));
  const Router = require(path.join(DIR, 'chart/pointer-router.js'));
  const storage = require(path.join(DIR, 'drawings/draw-storage.js'));
  const DiaryDraw = require(path.join(DIR, 'drawings/draw-tools.js'));
  const PositionCalc = require(path.join(DIR, 'trade-view/position-calc.js'));
  previous = { draw: DiaryDraw, storage };
  return { G, Router, DiaryDraw, PositionCalc };
}

// The bridge as the back-end answers it: a per-symbol drawings store.
function fakeShell() {
  const shell = {
    store: {},
    calls: [],
    failGet: false,
    invoke(cmd, args) {
      shell.calls.push({ cmd, args });
      if (cmd === 'get_symbol_drawings') {
        if (shell.failGet) return Promise.reject('database is locked');
        return Promise.resolve(Object.prototype.hasOwnProperty.call(shell.store, args.symbol) ? shell.store[args.symbol] : null);
      }
      if (cmd === 'save_symbol_drawings') { shell.store[args.symbol] = args.drawingsJson; return Promise.resolve(null); }
      if (cmd === 'play_native_sound') return Promise.resolve(null);
      return Promise.reject(`command ${cmd} not found`);
    },
    saves: () => shell.calls.filter((c) => c.cmd === 'save_symbol_drawings'),
  };
  return shell;
}

// DiaryDraw attached to a flat chart of a live symbol (or a journal trade).
function attached(DiaryDraw, { live = true, pair = 'BTCUSDT', id = 'bn_1', candles = [] } = {}) {
  const chart = flatChart({ candles });
  const td = { chart, currentTrade: live ? { pair } : { id, pair }, isBotSignal: live, _candlesData: candles };
  DiaryDraw.init(td);
  DiaryDraw.drawings = [];
  return { chart, td };
}

const press = (D, x, y, button = 0) => D._handle('down', { button }, { x, y, inside: true });
const move = (D, x, y) => D._handle('move', {}, { x, y, inside: true });
const release = (D, x, y, button = 0) => D._handle('up', { button }, { x, y, inside: true });

const quiet = async (fn) => {
  const { error, warn, log } = console;
  const lines = [];
  console.error = console.warn = console.log = (...a) => lines.push(a.map(String).join(' '));
  try { await fn(); } finally { Object.assign(console, { error, warn, log }); }
  return lines;
};

module.exports = { DIR, CORE, flatChart, fresh, fakeShell, attached, press, move, release, quiet };
