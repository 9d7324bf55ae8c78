// Trade view multi-chart: up to four timeframes of the same subject side by
// side, one shared crosshair, one active cell for the drawing tools, cells
// exchanged by dragging their labels. One part of the trade view owning the
// grid's engines, candles and cells.
import { Dom } from '../base/dom.js';
import { LocalStore } from '../base/local-store.js';
import { UI } from '../services/toasts.js';
import * as candleRules from './candle-rules.js';
import { createFollower } from './live-follow.js';
import { createCatchUpStall, renderCatchUpStall } from './catch-up-stall.js';
import { createProvisional } from './provisional-candle.js';

const { el } = Dom;
const GRID_TFS = ['1m', '5m', '15m', '30m', '1h', '4h', '1d'];
const DEFAULT_TFS = ['1h', '15m', '5m', '1m'];

// The stored `td_multichart_tfs` text as the grid's choice, in the menu's order, at most four.
function readMultiTfs(raw) {
  let list = DEFAULT_TFS;
  try {
    if (raw !== null && raw !== undefined) {
      const v = JSON.parse(raw);
      if (Array.isArray(v)) list = v;
    }
  } catch (e) { list = DEFAULT_TFS; }
  return GRID_TFS.filter((tf) => list.includes(tf)).slice(0, 4);
}

// Columns and rows of the grid for n cells.
function gridShape(n) {
  if (n <= 1) return { cols: 1, rows: 1 };
  if (n === 2) return { cols: 2, rows: 1 };
  return { cols: 2, rows: 2 };
}

export const rules = Object.freeze({ readMultiTfs, gridShape, GRID_TFS, DEFAULT_TFS });

const doc = () => globalThis.document;
const byId = (id) => doc().getElementById(id);

// `view`: { td (subject read only), gen(), parts: { data, metrics }, core: {
// cleanupChart(), buildChart(gen), newGeneration(), showPanel(on),
// makeChart(mainCanvas, topCanvas) }, peers: { draw } }.
export function createGrid(view) {
  const td = view.td;
  const parts = view.parts;
  const DiaryDraw = view.peers.draw;
  let on = false;
  let tfs = [];
  let charts = {};
  let candles = {};
  let divs = {};
  let canvases = {};
  let activeTf = null;
  // The cell whose drawings are being painted: the tools read its candles.
  let paintingTf = null;
  // Timeframes loading what they missed while the window was hidden.
  const catching = new Set();
  // Cells whose catch-up failed wait for its next try (and hold their live candles).
  let retryTimer = null;
  let retry = null;
  // Those cells, said in each until a try gets their missed candles.
  let stalled = [];
  const stall = createCatchUpStall((s) => {
    for (const tf of tfs) renderCatchUpStall(divs[tf], s && stalled.includes(tf) ? s : null);
  }, () => { if (retryTimer) retryNow(); });
  // Per cell, how it moves with the market (its own timeframe's stream, built, or polled).
  let followers = {};
  // Per cell, the held-back stream candle a stalled cell draws meanwhile.
  let provisionals = {};

  const part = {
    isOn: () => on,
    tfs: () => tfs,
    charts: () => charts,
    candleCache: () => candles,
    divs: () => divs,
    canvases: () => canvases,
    activeTf: () => activeTf,
    activeChart: () => (activeTf ? charts[activeTf] || null : null),
    activeCandles: () => candles[paintingTf || activeTf] || [],
    activeLayer: () => (activeTf ? canvases[activeTf] || null : null),

    // ------------------------------------------------ the menu

    renderMenu() {
      const d = doc();
      const bar = d.querySelector('#trade-detail-section .td-chart-actions');
      if (!bar) return;
      let menu = byId('td-multichart-menu');
      if (!menu) {
        menu = el('div', { id: 'td-multichart-menu', className: 'td-multichart-menu section-hidden', on: { click: (e) => e.stopPropagation() } });
        bar.appendChild(menu);
        d.addEventListener('click', () => menu.classList.add('section-hidden'));
      }
      menu.textContent = '';
      menu.appendChild(el('div', { className: 'td-mc-title', text: 'Выберите ТФ (макс 4)' }));
      const chosen = readMultiTfs(LocalStore.get('td_multichart_tfs'));
      const boxes = [];
      const limit = () => {
        const n = boxes.filter((b) => b.checked).length;
        for (const b of boxes) b.disabled = n >= 4 && !b.checked;
      };
      for (const tf of GRID_TFS) {
        const box = el('input', { type: 'checkbox', value: tf, on: { change: limit } });
        box.checked = chosen.includes(tf);
        boxes.push(box);
        menu.appendChild(el('label', { className: 'td-mc-item' }, [box, el('span', { text: tf })]));
      }
      limit();
      const apply = () => {
        const picked = boxes.filter((b) => b.checked).map((b) => b.value);
        if (!picked.length) {
          UI.toast('Выберите хотя бы 1 таймфрейм', 'error');
          return;
        }
        LocalStore.setJSON('td_multichart_tfs', picked);
        menu.classList.add('section-hidden');
        part.init(picked.slice(0, 4));
      };
      menu.appendChild(el('button', { type: 'button', className: 'td-mc-apply', text: 'Применить', on: { click: apply } }));
    },

    onButton() {
      if (on) {
        view.core.cleanupChart();
        view.core.buildChart(view.core.newGeneration());
        return;
      }
      if (!byId('td-multichart-menu')) part.renderMenu();
      const menu = byId('td-multichart-menu');
      if (menu) menu.classList.toggle('section-hidden');
    },

    // ------------------------------------------------ the grid

    async init(list) {
      const trade = td.currentTrade;
      if (!trade || !Array.isArray(list) || !list.length) return;
      view.core.cleanupChart();
      const gen = view.core.newGeneration();
      on = true;
      tfs = list.slice(0, 4);
      charts = {};
      candles = {};
      divs = {};
      canvases = {};
      for (const f of Object.values(followers)) f.stop();
      followers = {};
      provisionals = {};
      activeTf = null;
      view.core.showPanel(false);

      const box = byId('trade-tv-chart');
      if (!box) return;
      box.textContent = '';
      const shape = gridShape(tfs.length);
      const grid = el('div', { id: 'td-multigrid', style: {
        gridTemplateColumns: 'repeat(' + shape.cols + ', 1fr)', gridTemplateRows: 'repeat(' + shape.rows + ', 1fr)',
      } });
      box.appendChild(grid);

      for (const tf of tfs) {
        const label = el('div', { className: 'td-mc-label', text: tf });
        const area = el('div', { className: 'td-mc-area' });
        const cell = el('div', { className: 'td-mc-cell', dataset: { tf } }, [label, area]);
        grid.appendChild(cell);
        divs[tf] = area;
        cell.addEventListener('mousedown', (e) => {
          if (e.target.closest('.td-mc-label')) return;
          part.setActive(cell.dataset.tf);
        });
        // The label moves with its chart: the cell it stands in now is the one dragged.
        label.addEventListener('mousedown', (e) => { e.preventDefault(); startCellDrag(label.closest('.td-mc-cell')); });
      }

      const lists = await Promise.all(tfs.map((tf) => parts.data.fetchCandles(trade.pair, tf, trade.entryTime, trade.exitTime)));
      if (gen !== view.gen() || !on) return;
      tfs.forEach((tf, i) => { candles[tf] = lists[i]; });

      await new Promise((r) => setTimeout(r, 100));
      if (gen !== view.gen() || !on) return;
      for (const tf of tfs) {
        try { buildCell(tf, trade); } catch (e) { console.error('[MULTI] Ошибка создания графика', tf, e); }
      }
      part.setActive(tfs[0]);

      try { DiaryDraw.init(td); } catch (e) { console.warn('[MULTI] drawing tools:', e); }
      DiaryDraw.loadChartDrawings();
    },

    setActive(tf) {
      const chart = charts[tf];
      if (!chart || activeTf === tf) return;
      activeTf = tf;
      for (const cell of doc().querySelectorAll('#td-multigrid .td-mc-cell')) {
        cell.classList.toggle('active', cell.dataset.tf === tf);
      }
      part.syncPointer();
      // The drawing tools work on the active cell's engine and layer.
      const layer = part.activeLayer();
      if (DiaryDraw.td === td) {
        DiaryDraw.chart = chart;
        DiaryDraw.drawingLayer = layer;
        if (layer) DiaryDraw.topCtx = layer.getContext('2d');
        DiaryDraw.bindChart(chart);
      }
    },

    // Only the active cell's drawing layer takes the mouse, and only while a
    // drawing tool other than the cursor is chosen.
    syncPointer() {
      const tool = DiaryDraw.activeTool;
      const drawing = !!tool && tool !== 'cursor';
      for (const tf of Object.keys(canvases)) {
        const top = canvases[tf];
        if (top) top.style.pointerEvents = drawing && tf === activeTf ? 'auto' : 'none';
      }
    },

    // Exchanges the places of two cells: each timeframe moves with its label,
    // chart area and engine.
    swap(tf1, tf2) {
      const grid = byId('td-multigrid');
      if (!grid || tf1 === tf2) return;
      const a = grid.querySelector('.td-mc-cell[data-tf="' + tf1 + '"]');
      const b = grid.querySelector('.td-mc-cell[data-tf="' + tf2 + '"]');
      if (!a || !b) return;
      const ka = Array.from(a.childNodes), kb = Array.from(b.childNodes);
      for (const k of ka) b.appendChild(k);
      for (const k of kb) a.appendChild(k);
      a.dataset.tf = tf2;
      b.dataset.tf = tf1;
      const i1 = tfs.indexOf(tf1), i2 = tfs.indexOf(tf2);
      if (i1 >= 0 && i2 >= 0) { tfs[i1] = tf2; tfs[i2] = tf1; }
      for (const tf of [tf1, tf2]) {
        const c = charts[tf];
        if (c && !c.isDestroyed) c.resize();
      }
      for (const cell of grid.querySelectorAll('.td-mc-cell')) cell.classList.toggle('active', cell.dataset.tf === activeTf);
    },

    // After the window was hidden: each cell loads from its last candle on
    // and folds in what the stream sent meanwhile, before its next live candle.
    async catchUp() {
      const trade = td.currentTrade;
      if (!on || !trade || !parts.data.followsStream()) return;
      const rules = candleRules;
      const gen = view.gen();
      const failed = [];
      await Promise.all(tfs.map(async (tf) => {
        const chart = charts[tf], series = candles[tf];
        if (!chart || chart.isDestroyed || !Array.isArray(series) || !series.length || catching.has(tf)) return;
        const stale = () => view.gen() !== gen || charts[tf] !== chart || chart.isDestroyed || candles[tf] !== series;
        catching.add(tf);
        const stats = { requests: 0 };
        try {
          const fresh = await parts.data.fetchCandles(trade.pair, tf, series[series.length - 1].time * 1000, 0, { exactRange: true, stats });
          if (stale()) return;
          const got = rules.mergeMissed(series, fresh);
          if (got === 'gap') {
            const list = await parts.data.fetchCandles(trade.pair, tf, trade.entryTime, trade.exitTime, { stats });
            if (stale()) return;
            if (!list.length) { stats.error = stats.error || 'нет свечей'; return; }
            candles[tf] = list;
            if (followers[tf]) followers[tf].reset();
            chart.setData(list);
            return;
          }
          if (followers[tf]) followers[tf].reset();
          if (!got) return;
          rules.capFront(series, td.isBotSignal ? rules.LIVE_CAP : 0, rules.keepFrom(chart));
          if (chart.candles !== series) chart.setData(series); else chart.updateLastCandle(series[series.length - 1]);
        } catch (e) {
          console.error('[MULTI] catch-up error', tf, e);
          stats.error = String(e);
        } finally {
          if (stats.error && !stale()) failed.push(tf);
          else { catching.delete(tf); if (provisionals[tf]) provisionals[tf].drop(); }
        }
      }));
      if (!failed.length) {
        if (!retryTimer) { if (retry) retry.reset(); stalled = []; stall.end(); }
        return;
      }
      // The failed cells keep their live candles back until a try gets their missed ones.
      if (!retry) retry = rules.catchUpBackoff();
      const wait = retry.next();
      console.warn('[MULTI] Свечи за время паузы не загружены (' + failed.join(', ') + '), повтор через ' + wait / 1000 + ' с');
      clearTimeout(retryTimer);
      retryTimer = setTimeout(() => { retryTimer = null; retryNow(gen, failed); }, wait);
      stalled = failed;
      const series = candles[failed[0]];
      stall.failed(wait, series.length ? series[series.length - 1].close : null);
    },

    // Live candles go to every cell: the streamed timeframe's takes them,
    // a coarser one is built from them, the others poll their own.
    realtime(data) {
      // Held back in a stalled cell, the stream's price is still shown
      // there, on the cell's own axis too.
      stall.price(data.close);
      for (const tf of tfs) {
        if (followers[tf]) followers[tf].stream(data);
        if (stall.on() && stalled.includes(tf) && catching.has(tf) && provisionals[tf]) provisionals[tf].show(data);
      }
      if (stall.on() && stalled.length) parts.metrics.showLivePrice(data.close);
    },

    destroy() {
      for (const f of Object.values(followers)) f.stop();
      followers = {};
      provisionals = {};
      clearTimeout(retryTimer);
      retryTimer = null;
      if (retry) retry.reset();
      stall.end();
      stalled = [];
      catching.clear();
      DiaryDraw.saveDrawings();
      for (const chart of Object.values(charts)) {
        try { chart.destroy(); } catch (e) { /* gone anyway */ }
      }
      charts = {};
      candles = {};
      divs = {};
      canvases = {};
      tfs = [];
      activeTf = null;
      on = false;
      const grid = byId('td-multigrid');
      if (grid) grid.remove();
      view.core.showPanel(true);
    },
  };

  // The stalled cells' next try, now ("Повторить") or when its wait is over.
  function retryNow(gen = view.gen(), cells = stalled) {
    clearTimeout(retryTimer);
    retryTimer = null;
    for (const tf of cells) catching.delete(tf);
    if (view.gen() === gen && on) part.catchUp();
  }

  // A cell's follower; a gap (candles that never came) loads every cell from its last candle on.
  function followCell(tf) {
    const rules = candleRules;
    const f = createFollower({
      stream: parts.data.streamNow,
      tf: () => tf,
      series: () => candles[tf] || [],
      symbol: () => (td.currentTrade || {}).pair,
      exchange: () => (td.currentTrade || {}).exchange,
      busy: () => !on || !charts[tf] || charts[tf].isDestroyed || catching.has(tf) || !parts.data.followsStream(),
      load: (t, fromMs) => parts.data.loadRecent(t, fromMs),
      changed: () => {
        const chart = charts[tf], series = candles[tf];
        if (chart.candles !== series) chart.setData(series); else chart.updateLastCandle(series[series.length - 1]);
      },
      gap: () => part.catchUp(),
      cap: () => (td.isBotSignal ? rules.LIVE_CAP : 0),
      keepFrom: () => rules.keepFrom(charts[tf]),
    });
    followers[tf] = f;
    provisionals[tf] = createProvisional({ chart: () => charts[tf] || null, series: () => candles[tf], tf: () => tf, wants: (d) => f.wants(d) });
    if (parts.data.followsStream()) f.start();
  }

  function buildCell(tf, trade) {
    const area = divs[tf];
    const main = el('canvas', { id: 'multi-main-' + tf, className: 'td-chart-canvas' });
    const top = el('canvas', { id: 'multi-top-' + tf, className: 'td-chart-canvas td-mc-top', style: { pointerEvents: 'none' } });
    area.appendChild(main);
    area.appendChild(top);
    const chart = view.core.makeChart(main, top);
    chart.resize();
    chart.barStep = candleRules.timeframes().seconds(tf);
    chart.setData(candles[tf]);
    if (!td.isBotSignal) parts.data.focusOnTrade(chart, trade);
    charts[tf] = chart;
    canvases[tf] = top;
    followCell(tf);
    chart.onCrosshairMove = (time, price) => {
      for (const other of Object.values(charts)) if (other !== chart && !other.isDestroyed) other.setCrosshair(time, price);
    };
    chart.onCrosshairHide = () => {
      for (const other of Object.values(charts)) if (other !== chart && !other.isDestroyed) other.hideCrosshair();
    };
    chart.onDrawOverlay = (ctx, rect) => {
      // The tools paint the one list on every cell: point them at this
      // cell's engine and candles for the pass, then put both back.
      const draw = DiaryDraw;
      const keep = draw.chart;
      draw.chart = chart;
      paintingTf = tf;
      try { draw.redraw(ctx, rect); } catch (e) { console.error('[MULTI] overlay', e); }
      draw.chart = keep;
      paintingTf = null;
    };
  }

  function startCellDrag(cell) {
    const d = doc();
    cell.classList.add('dragging');
    const label = cell.querySelector('.td-mc-label');
    if (label) label.style.cursor = 'grabbing';
    const up = (e) => {
      d.removeEventListener('mouseup', up, true);
      for (const c of d.querySelectorAll('#td-multigrid .td-mc-cell')) c.classList.remove('dragging');
      if (label) label.style.cursor = '';
      const under = d.elementFromPoint(e.clientX, e.clientY);
      const target = under && under.closest ? under.closest('#td-multigrid .td-mc-cell') : null;
      if (target && target !== cell) part.swap(cell.dataset.tf, target.dataset.tf);
    };
    d.addEventListener('mouseup', up, true);
  }

  return part;
}
