// Order-book densities: the polls (every 6 s for the screener page's coins,
// every 4 s for the large chart) and the dashed wall lines drawn inside the
// charts' own frames, so they follow every pan and zoom. The reading of a
// book and the memory are bot-densities-detect.js's. The page object is made
// by `createDensities`, its state in the closure: it shows that state through
// read-only members and changes it only through its operations.

import { LocalStore } from '../base/local-store.js';
import { Market } from '../services/market.js';
import { ChartUtil } from '../chart/chart-util.js';
import { DensityDetect as Detect } from './bot-densities-detect.js';

const MINI_MS = 6000;
const MAIN_MS = 4000;
const DEPTH_TIMEOUT_MS = 9000;
const GROUP_PX = 15;

const BOOK = {
  mini: { binance: 100, bybit: 50, distancePct: 3 },
  main: { binance: 500, bybit: 200, distancePct: 8 },
};
const LINE = { ask: 'rgba(239, 68, 68, 0.8)', bid: 'rgba(34, 197, 94, 0.8)' };
const MAIN_LINE = { ask: 'rgba(239, 68, 68, 0.9)', bid: 'rgba(34, 197, 94, 0.9)' };
const TEXT = { ask: '#ef4444', bid: '#22c55e' };
const LABEL_BOX = 'rgba(15, 23, 42, 0.85)';
const MINI_FONT = 'bold 10px Inter, sans-serif';
const MAIN_FONT = 'bold 12px Inter, sans-serif';

const readKey = LocalStore.get;

function round(v, digits) {
  return Number.isFinite(v) ? v.toFixed(digits) : String(v);
}

// Order books are read only for what the user can see: the window shown
// and, for the grid, the screener not covered by another screen.
function windowShown() {
  const d = globalThis.document;
  return !d || !d.hidden;
}

function screenerShown() {
  const d = globalThis.document;
  if (!windowShown()) return false;
  const section = d && typeof d.getElementById === 'function' ? d.getElementById('bot-section') : null;
  return !section || !section.classList.contains('section-hidden');
}

// The one way to ask a chart for a frame after its layer's data changed.
function paint(chart) {
  if (!chart || chart.isDestroyed) return;
  chart.requestPaint();
}

// `now` is the clock of the memory and of the walls' age (epoch ms);
// `getJson(url, { weight, priority })` an exchange's JSON through the
// request manager; `screen` the screener's grid as the polls see it:
// pageCoins() (the page's coins), chart(symbol) (its mini chart or null),
// expanded() (the enlarged card's symbol or null).
export function createDensities({
  now = () => Date.now(),
  getJson = (url, via) => Market.getJson(url, via),
  screen,
}) {
  const doc = globalThis.document;
  const memory = Detect.createMemory();
  const S = {
    miniInterval: null,
    isUpdating: false,
    mainInterval: null,
    mainSymbol: null,
    mainChart: null,
    // Raised by every stop and start of the mini loop and by every reset:
    // a cycle or a reply of an older one changes nothing any more.
    miniGen: 0,
    resetGen: 0,
  };

  const enabled = () => readKey('screener_show_densities') === 'true';
  // The symbol whose walls each chart's frame hook paints (a chart handed
  // to the next page's coin gets a hook of its own).
  const attached = new WeakMap();
  const exchangeSetting = () => (readKey('screener_exchange') === 'bybit' ? 'bybit' : 'binance');

  // ---- reading one book

  function depthUrl(exchange, symbol, isMain) {
    const book = isMain ? BOOK.main : BOOK.mini;
    return Market.depthUrl(exchange, symbol, exchange === 'bybit' ? book.bybit : book.binance);
  }

  // The reply of one GET, or a rejection after 9 s; the request itself
  // stays with the manager and its late answer is dropped.
  function getDepth(url) {
    let timer = null;
    const timeout = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error('depth timeout')), DEPTH_TIMEOUT_MS);
    });
    const read = getJson(url, { weight: 1, priority: 'high' });
    return Promise.race([read, timeout]).finally(() => clearTimeout(timer));
  }

  // Reads one order book into the symbol's memory and shown list. Any
  // failure leaves both as they were; true when the read counted.
  async function fetchDepth(symbol, isMain) {
    try {
      const exchange = exchangeSetting();
      const url = depthUrl(exchange, symbol, isMain);
      if (!url) return false;
      const gen = S.resetGen;
      const reply = await getDepth(url);
      if (gen !== S.resetGen) return false; // read before a reset of the settings
      const book = Detect.bookLists(reply, exchange);
      if (!book) return false;
      const candidates = Detect.findCandidates(book, {
        distancePct: (isMain ? BOOK.main : BOOK.mini).distancePct,
        minVol: Detect.minVolume(readKey('screener_density_vol')),
        exchange,
      });
      if (!candidates) return false;
      memory.remember(symbol, candidates, now());
      return true;
    } catch (e) {
      return false;
    }
  }

  // ---- the screener page

  function startMiniLoop() {
    if (!enabled()) return;
    clearInterval(S.miniInterval);
    S.miniGen++;
    S.isUpdating = false;
    S.miniInterval = setInterval(updateMiniCharts, MINI_MS);
    updateMiniCharts();
  }

  function stopMiniLoop() {
    clearInterval(S.miniInterval);
    S.miniInterval = null;
    S.miniGen++;
    S.isUpdating = false;
    clearMiniCanvases();
  }

  async function updateMiniCharts() {
    if (!enabled() || !screenerShown()) return;
    if (S.isUpdating) return;
    S.isUpdating = true;
    const gen = S.miniGen;
    try {
      const coins = screen.pageCoins().filter((s) => !doc || doc.getElementById('bot-card-' + s));
      await Promise.allSettled(coins.map(async (symbol) => {
        await fetchDepth(symbol, false);
        if (gen !== S.miniGen) return;
        const chart = screen.chart(symbol);
        if (!chart || chart.isDestroyed) return;
        attachMini(symbol, chart);
        paint(chart);
      }));
    } finally {
      if (gen === S.miniGen) S.isUpdating = false;
    }
  }

  // While densities are off no hook is set: a frame hook opens the chart's
  // upper canvas, which most mini charts never need. The loop attaches
  // every chart of the page once it runs.
  function attachMini(symbol, chart) {
    if (!chart || chart.isDestroyed || !enabled()) return;
    if (attached.get(chart) === symbol && typeof chart.onRenderFrame === 'function') return;
    attached.set(chart, symbol);
    chart.onRenderFrame = (c) => {
      if (!doc) return;
      const canvas = doc.getElementById('mini-density-' + symbol);
      if (!canvas || !c.width || !c.height) return;
      try { paintMini(symbol, c, canvas, c.width, c.height); } catch (e) { /* a frame's fault stays in it */ }
    };
  }

  // A canvas the walls were painted on, blank again.
  function clearCanvas(canvas) {
    if (!canvas._densityKey) return;
    const ctx = canvas.getContext && canvas.getContext('2d');
    if (ctx) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
    }
    canvas._densityKey = null;
  }

  function clearMiniCanvases() {
    if (!doc || typeof doc.querySelectorAll !== 'function') return;
    for (const canvas of doc.querySelectorAll('canvas[id^="mini-density-"]')) clearCanvas(canvas);
  }

  // The picture of one mini chart; painted only when its key changed.
  function paintMini(symbol, chart, canvas, cssW, cssH) {
    if (!enabled()) {
      clearCanvas(canvas);
      return;
    }
    const v = chart.viewport || {};
    const list = memory.live(symbol, now());
    const key = [cssW, cssH, round(v.offset, 3), round(v.barSpacing, 3), round(v.priceMin, 8), round(v.priceMax, 8),
      memory.version(symbol), list ? list.length : 0].join('|');
    const dpr = globalThis.devicePixelRatio || 1;
    const bw = Math.floor(cssW * dpr), bh = Math.floor(cssH * dpr);
    if (key === canvas._densityKey && canvas.width === bw && canvas.height === bh) return;

    if (canvas.width !== bw) canvas.width = bw;
    if (canvas.height !== bh) canvas.height = bh;
    const ctx = canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, cssW, cssH);
    canvas._densityKey = key;

    if (!list || !list.length) return;
    const n = chart.candles ? chart.candles.length : 0;
    const lastX = n ? chart.timeToX(chart.candles[n - 1].time) : cssW;
    const right = cssW - (chart.RIGHT_AXIS_WIDTH || 50);
    const startX = Math.min(Math.max(0, lastX), right);
    const groups = groupDensities(list, (p) => chart.priceToY(p));
    const expanded = screen.expanded() === symbol;

    const lines = [];
    for (const g of groups) {
      if (expanded) {
        for (const m of g.members) lines.push({ y: m.y, side: g.side, volume: m.density.volumeUsd, count: 1 });
      } else {
        const k = g.members.length;
        lines.push({
          y: g.members.reduce((s, m) => s + m.y, 0) / k, side: g.side, count: k,
          volume: g.members.reduce((s, m) => s + m.density.volumeUsd, 0) / k,
        });
      }
    }

    ctx.font = MINI_FONT;
    ctx.textBaseline = 'middle';
    const boxes = [];
    for (const line of lines) {
      const y = line.y;
      if (y < 0 || y > cssH) continue;
      const py = Math.round(y) + 0.5;
      ctx.setLineDash([3, 3]);
      ctx.lineWidth = 1;
      ctx.strokeStyle = LINE[line.side];
      ctx.beginPath();
      ctx.moveTo(startX, py);
      ctx.lineTo(right, py);
      ctx.stroke();
      ctx.setLineDash([]);

      const text = (line.count > 1 ? '×' + line.count + ' ' : '') + Detect.formatShortVol(line.volume);
      const tw = ChartUtil.textWidth(ctx, text);
      const x = Math.max(right - tw - 5, startX);
      const box = { x: x - 1, y: y - 7, w: tw + 6, h: 14 };
      if (boxes.some((b) => box.x < b.x + b.w && b.x < box.x + box.w && box.y < b.y + b.h && b.y < box.y + box.h)) continue;
      boxes.push(box);
      ctx.fillStyle = LABEL_BOX;
      ctx.fillRect(box.x, box.y, box.w, box.h);
      ctx.fillStyle = TEXT[line.side];
      ctx.textAlign = 'right';
      ctx.fillText(text, x + tw + 1, y);
    }
  }

  // Groups of nearby walls of one side, bottom of the chart first; walls
  // without a position on the chart are left out.
  function groupDensities(densities, getY) {
    const placed = [];
    for (const density of densities || []) {
      const y = getY(density.price);
      if (typeof y === 'number' && Number.isFinite(y)) placed.push({ density, y });
    }
    placed.sort((a, b) => b.y - a.y);
    const groups = [];
    let current = null;
    for (const m of placed) {
      const last = current && current.members[current.members.length - 1];
      if (last && current.side === m.density.side && Math.abs(m.y - last.y) <= GROUP_PX) current.members.push(m);
      else groups.push(current = { side: m.density.side, members: [m] });
    }
    return groups;
  }

  // ---- the large chart

  function mainAlive(symbol, chart) {
    return S.mainChart === chart && S.mainSymbol === symbol && !chart.isDestroyed;
  }

  function startMainLoop(symbol, chart) {
    stopMainLoop();
    if (!enabled() || !symbol || !chart) return;
    S.mainSymbol = symbol;
    S.mainChart = chart;
    attached.set(chart, symbol);
    chart.onRenderFrame = (c) => {
      if (c.isDestroyed || !c.topCtx || !c.candles || !c.candles.length || !enabled()) return;
      let x = c.timeToX(c.candles[c.candles.length - 1].time);
      if (!Number.isFinite(x)) x = c.width;
      drawMainDensities(c.topCtx, { width: c.width, height: c.height }, symbol, c, x);
    };
    const poll = async () => {
      if (!mainAlive(symbol, chart) || !enabled() || !windowShown()) return;
      await fetchDepth(symbol, true);
      if (mainAlive(symbol, chart)) paint(chart);
    };
    S.mainInterval = setInterval(poll, MAIN_MS);
    poll();
  }

  function stopMainLoop() {
    clearInterval(S.mainInterval);
    S.mainInterval = null;
    const chart = S.mainChart;
    if (chart && !chart.isDestroyed) {
      chart.onRenderFrame = null;
      attached.delete(chart);
    }
    S.mainChart = null;
    S.mainSymbol = null;
  }

  function drawMainDensities(ctx, rect, symbol, chart, maxX) {
    const list = memory.live(symbol, now());
    if (!list || !list.length) return;
    const right = rect.width - (chart.RIGHT_AXIS_WIDTH || 60);
    // As on the mini charts: lines start at the last candle but stay inside
    // the plot, whose price area ends above the time axis.
    const startX = Math.min(Math.max(0, maxX), right);
    const bottom = rect.height - (chart.BOTTOM_AXIS_HEIGHT || 0);
    const inPlot = (y) => y >= 0 && y <= bottom;
    const groups = groupDensities(list, (p) => chart.priceToY(p))
      .map((g) => Object.assign(g, { members: g.members.filter((m) => inPlot(m.y)) }))
      .filter((g) => g.members.length);
    ctx.save();
    try {
      ctx.font = MAIN_FONT;
      ctx.textBaseline = 'middle';
      ctx.textAlign = 'right';
      ctx.lineWidth = 1;
      for (const g of groups) {
        ctx.strokeStyle = MAIN_LINE[g.side];
        ctx.setLineDash([4, 4]);
        for (const m of g.members) {
          const py = Math.round(m.y) + 0.5;
          ctx.beginPath();
          ctx.moveTo(startX, py);
          ctx.lineTo(right, py);
          ctx.stroke();
        }
        ctx.setLineDash([]);

        const mean = g.members.reduce((s, m) => s + m.y, 0) / g.members.length;
        let at = g.members[0];
        for (const m of g.members) if (Math.abs(m.y - mean) < Math.abs(at.y - mean)) at = m;
        const d = at.density;
        const text = g.members.length === 1
          ? d.exchange + ' ' + d.volStr
          : d.exchange + ' Каскад ' + Detect.formatShortVol(g.members.reduce((s, m) => s + m.density.volumeUsd, 0));
        const tw = ChartUtil.textWidth(ctx, text);
        const x = Math.max(rect.width - 70 - tw - 5 - 2, startX);
        ctx.fillStyle = LABEL_BOX;
        ctx.fillRect(x - 1, at.y - 9, tw + 12, 18);
        ctx.fillStyle = TEXT[g.side];
        ctx.fillText(text, x + tw + 5, at.y);
      }
    } finally {
      ctx.restore();
    }
  }

  // The screener settings' save: a changed minimum or switch applies at once.
  function reset() {
    memory.clear();
    S.resetGen++;
    clearMiniCanvases();
    if (enabled()) startMiniLoop();
    else stopMiniLoop();
  }

  const densities = {
    init() { if (enabled()) startMiniLoop(); },
    startMiniLoop,
    stopMiniLoop,
    attachMini,
    attachedSymbol: (chart) => attached.get(chart) || null,
    startMainLoop,
    stopMainLoop,
    drawMainDensities,
    reset,
    fetchDepth,
    groupDensities,
    paintMini,
    clearMiniCanvases,
    updateMiniCharts,
    // The grid blanks a canvas it gives to another coin.
    clearCanvas,
  };
  // Read only, as the other areas and the tests see the state; the maps are copies.
  const views = {
    densitiesMap: () => memory.shownCopy(),
    densityMemory: () => memory.memoryCopy(),
    densityVersion: () => memory.versionCopy(),
    isUpdating: () => S.isUpdating,
    mainSymbol: () => S.mainSymbol,
    mainChart: () => S.mainChart,
    // Read by the screener's resume.
    miniLoopRunning: () => S.miniInterval !== null,
  };
  for (const [name, get] of Object.entries(views)) Object.defineProperty(densities, name, { enumerable: true, get });
  return Object.freeze(densities);
}
