// Fixtures for the drawing-tool and position-calculator tests: a chart with
// identity conversions (time t at x = t, price p at y = 400 - p), a scripted
// bridge, and the pointer's events as the router hands them to the tools.

export function flatChart({ width = 800, height = 400, candles = [] } = {}) {
  return {
    width, height, RIGHT_AXIS_WIDTH: 60, candles, isDestroyed: false,
    timeToX: (t) => t,
    xToTime: (x) => Math.round(x),
    priceToY: (p) => 400 - p,
    yToPrice: (y) => 400 - y,
    formatPrice: (p) => Number(p).toFixed(2),
    getPriceLabelRect: () => null,
    layoutDims: () => ({ mainChartHeight: height - 25, chartWidth: width - 60 }),
    crosshair: null,
    setCrosshair(time, price) { this.crosshair = { time, price }; },
    hideCrosshair() { this.crosshair = null; },
    paints: 0,
    requestPaint() { this.paints++; },
  };
}

// The bridge as the back-end answers it: a per-symbol drawings store.
export function fakeShell() {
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
      return Promise.reject(`command ${cmd} not found`);
    },
    saves: () => shell.calls.filter((c) => c.cmd === 'save_symbol_drawings'),
  };
  return shell;
}

// The tools attached to a flat chart of a live symbol (or a journal trade).
// The trade view's stand-in paints no marks of its own.
export function attached(D, { live = true, pair = 'BTCUSDT', id = 'bn_1', candles = [] } = {}) {
  const chart = flatChart({ candles });
  const td = { chart, currentTrade: live ? { pair } : { id, pair }, isBotSignal: live, candlesData: candles,
    drawFills() {}, drawFunding() {}, setActiveMultiTf() {} };
  D.init(td);
  D.drawings = [];
  return { chart, td };
}

export const press = (D, x, y, button = 0) => D.handle('down', { button }, { x, y, inside: true });
export const move = (D, x, y) => D.handle('move', {}, { x, y, inside: true });
export const release = (D, x, y, button = 0) => D.handle('up', { button }, { x, y, inside: true });

export const quiet = async (fn) => {
  const { error, warn, log } = console;
  const lines = [];
  console.error = console.warn = console.log = (...a) => lines.push(a.map(String).join(' '));
  try { await fn(); } finally { Object.assign(console, { error, warn, log }); }
  return lines;
};
