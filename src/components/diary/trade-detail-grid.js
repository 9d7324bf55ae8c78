// Trade view multi-chart: up to four timeframes of the same subject side by
// side, one shared crosshair, one active cell for the drawing tools, cells
// exchanged by dragging their labels. Attaches to `TradeDetail`.
(function (root) {
  'use strict';

  const TD = root.TradeDetail || (root.TradeDetail = {});
  const GRID_TFS = ['1m', '5m', '15m', '30m', '1h', '4h', '1d'];
  const DEFAULT_TFS = ['1h', '15m', '5m', '1m'];

  // The stored choice, in the menu's order, at most four.
  function readMultiTfs(storage) {
    let list = DEFAULT_TFS;
    try {
      const raw = storage && storage.getItem('td_multichart_tfs');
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

  TD.grid = { readMultiTfs, gridShape, GRID_TFS, DEFAULT_TFS };

  const doc = () => root.document;
  const el = (id) => doc().getElementById(id);

  // ----------------------------------------------------------- the menu

  TD._renderMultiMenu = function () {
    const d = doc();
    const bar = d.querySelector('#trade-detail-section .td-chart-actions');
    if (!bar) return;
    let menu = el('td-multichart-menu');
    if (!menu) {
      menu = d.createElement('div');
      menu.id = 'td-multichart-menu';
      menu.className = 'td-multichart-menu section-hidden';
      menu.addEventListener('click', (e) => e.stopPropagation());
      bar.appendChild(menu);
      d.addEventListener('click', () => menu.classList.add('section-hidden'));
    }
    menu.textContent = '';
    const title = d.createElement('div');
    title.className = 'td-mc-title';
    title.textContent = 'Выберите ТФ (макс 4)';
    menu.appendChild(title);
    const chosen = readMultiTfs(root.localStorage);
    const boxes = [];
    const limit = () => {
      const n = boxes.filter((b) => b.checked).length;
      for (const b of boxes) b.disabled = n >= 4 && !b.checked;
    };
    for (const tf of GRID_TFS) {
      const label = d.createElement('label');
      label.className = 'td-mc-item';
      const box = d.createElement('input');
      box.type = 'checkbox';
      box.value = tf;
      box.checked = chosen.includes(tf);
      box.addEventListener('change', limit);
      boxes.push(box);
      const span = d.createElement('span');
      span.textContent = tf;
      label.appendChild(box);
      label.appendChild(span);
      menu.appendChild(label);
    }
    limit();
    const apply = d.createElement('button');
    apply.type = 'button';
    apply.className = 'td-mc-apply';
    apply.textContent = 'Применить';
    apply.addEventListener('click', () => {
      const tfs = boxes.filter((b) => b.checked).map((b) => b.value);
      if (!tfs.length) {
        if (root.UI) root.UI.toast('Выберите хотя бы 1 таймфрейм', 'error');
        return;
      }
      root.localStorage.setItem('td_multichart_tfs', JSON.stringify(tfs));
      menu.classList.add('section-hidden');
      this._initMultiChart(tfs.slice(0, 4));
    });
    menu.appendChild(apply);
  };

  TD._onMultiChartButton = function () {
    if (this.isMultiChart) {
      this.cleanupChart();
      const gen = ++this._gen;
      this._buildChart(gen);
      return;
    }
    if (!el('td-multichart-menu')) this._renderMultiMenu();
    const menu = el('td-multichart-menu');
    if (menu) menu.classList.toggle('section-hidden');
  };

  // ----------------------------------------------------------- the grid

  TD._initMultiChart = async function (tfs) {
    const trade = this.currentTrade;
    if (!trade || !Array.isArray(tfs) || !tfs.length) return;
    this.cleanupChart();
    const gen = ++this._gen;
    this.isMultiChart = true;
    this.multiTfs = tfs.slice(0, 4);
    this.multiCharts = {};
    this.multiCandleCache = {};
    this.multiChartDivs = {};
    this.multiChartCanvases = {};
    this.activeMultiTf = null;
    this._showPanel(false);

    const d = doc();
    const box = el('trade-tv-chart');
    if (!box) return;
    box.textContent = '';
    const grid = d.createElement('div');
    grid.id = 'td-multigrid';
    const shape = gridShape(this.multiTfs.length);
    grid.style.gridTemplateColumns = 'repeat(' + shape.cols + ', 1fr)';
    grid.style.gridTemplateRows = 'repeat(' + shape.rows + ', 1fr)';
    box.appendChild(grid);

    const cells = {};
    for (const tf of this.multiTfs) {
      const cell = d.createElement('div');
      cell.className = 'td-mc-cell';
      cell.dataset.tf = tf;
      const label = d.createElement('div');
      label.className = 'td-mc-label';
      label.textContent = tf;
      const area = d.createElement('div');
      area.className = 'td-mc-area';
      cell.appendChild(label);
      cell.appendChild(area);
      grid.appendChild(cell);
      cells[tf] = cell;
      this.multiChartDivs[tf] = area;
      cell.addEventListener('mousedown', (e) => {
        if (e.target.closest('.td-mc-label')) return;
        const t = cell.dataset.tf;
        this._setActiveMultiTf(t);
      });
      label.addEventListener('mousedown', (e) => { e.preventDefault(); this._startCellDrag(cell); });
    }

    const lists = await Promise.all(this.multiTfs.map((tf) => this._fetchCandles(trade.pair, tf, trade.entryTime, trade.exitTime)));
    if (gen !== this._gen || !this.isMultiChart) return;
    this.multiTfs.forEach((tf, i) => { this.multiCandleCache[tf] = lists[i]; });

    await new Promise((r) => setTimeout(r, 100));
    if (gen !== this._gen || !this.isMultiChart) return;
    for (const tf of this.multiTfs) {
      try {
        const area = this.multiChartDivs[tf];
        const main = d.createElement('canvas');
        main.id = 'multi-main-' + tf;
        main.className = 'td-chart-canvas';
        const top = d.createElement('canvas');
        top.id = 'multi-top-' + tf;
        top.className = 'td-chart-canvas td-mc-top';
        top.style.pointerEvents = 'none';
        area.appendChild(main);
        area.appendChild(top);
        const chart = new root.ChartEngine(main, top);
        chart.resize();
        chart.setData(this.multiCandleCache[tf]);
        if (!this.isBotSignal) this._focusOnTrade(chart, trade);
        this.multiCharts[tf] = chart;
        this.multiChartCanvases[tf] = top;
        chart.onCrosshairMove = (time, price) => {
          for (const other of Object.values(this.multiCharts)) if (other !== chart && !other.isDestroyed) other.setCrosshair(time, price);
        };
        chart.onCrosshairHide = () => {
          for (const other of Object.values(this.multiCharts)) if (other !== chart && !other.isDestroyed) other.hideCrosshair();
        };
        chart.onDrawOverlay = (ctx, rect) => {
          const draw = root.DiaryDraw;
          if (!draw || typeof draw.redraw !== 'function') return;
          // The tools paint the one list on every cell: point them at this
          // cell's engine and candles for the pass, then put both back.
          const keepChart = draw.chart, keepCandles = this._candlesData;
          draw.chart = chart;
          this._candlesData = this.multiCandleCache[tf] || [];
          try { draw.redraw(ctx, rect); } catch (e) { console.error('[MULTI] overlay', e); }
          draw.chart = keepChart;
          this._candlesData = keepCandles;
        };
      } catch (e) {
        console.error('[MULTI] Ошибка создания графика', tf, e);
      }
    }
    this._setActiveMultiTf(this.multiTfs[0]);

    const draw = root.DiaryDraw;
    if (draw && typeof draw.init === 'function') {
      try { draw.init(this); } catch (e) { console.warn('[MULTI] drawing tools:', e); }
      if (typeof draw.loadChartDrawings === 'function') draw.loadChartDrawings();
    }
  };

  TD._setActiveMultiTf = function (tf) {
    const chart = this.multiCharts && this.multiCharts[tf];
    if (!chart || (this.chart === chart && this.activeMultiTf === tf)) return;
    this.activeMultiTf = tf;
    this.chart = chart;
    this._candlesData = this.multiCandleCache[tf] || [];
    this.drawingLayer = this.multiChartCanvases[tf] || null;
    for (const cell of doc().querySelectorAll('#td-multigrid .td-mc-cell')) {
      cell.classList.toggle('active', cell.dataset.tf === tf);
    }
    this._syncGridPointer();
    const draw = root.DiaryDraw;
    if (draw && typeof draw.setActiveChart === 'function') {
      try { draw.setActiveChart(chart, this.drawingLayer, this._candlesData); } catch (e) { /* tools follow on their next move */ }
    } else if (draw && draw.td === this) {
      draw.chart = chart;
      draw.drawingLayer = this.drawingLayer;
      if (this.drawingLayer && typeof this.drawingLayer.getContext === 'function') draw.topCtx = this.drawingLayer.getContext('2d');
      if (typeof draw._bindChart === 'function') draw._bindChart(chart);
    }
  };

  // Only the active cell's drawing layer takes the mouse, and only while a
  // drawing tool other than the cursor is chosen.
  TD._syncGridPointer = function () {
    const draw = root.DiaryDraw;
    const drawing = !!(draw && draw.activeTool && draw.activeTool !== 'cursor');
    for (const tf of Object.keys(this.multiChartCanvases || {})) {
      const top = this.multiChartCanvases[tf];
      if (top) top.style.pointerEvents = drawing && tf === this.activeMultiTf ? 'auto' : 'none';
    }
  };

  TD._startCellDrag = function (cell) {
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
      if (target && target !== cell) this._swapMultiCharts(cell.dataset.tf, target.dataset.tf);
    };
    d.addEventListener('mouseup', up, true);
  };

  // Exchanges the places of two cells: each timeframe moves with its label,
  // chart area and engine.
  TD._swapMultiCharts = function (tf1, tf2) {
    const grid = el('td-multigrid');
    if (!grid || tf1 === tf2) return;
    const a = grid.querySelector('.td-mc-cell[data-tf="' + tf1 + '"]');
    const b = grid.querySelector('.td-mc-cell[data-tf="' + tf2 + '"]');
    if (!a || !b) return;
    const swap = (x, y) => {
      const kids = (n) => Array.from(n.childNodes);
      const ka = kids(x), kb = kids(y);
      for (const k of ka) y.appendChild(k);
      for (const k of kb) x.appendChild(k);
      const t = x.dataset.tf; x.dataset.tf = y.dataset.tf; y.dataset.tf = t;
    };
    swap(a, b);
    const i1 = this.multiTfs.indexOf(tf1), i2 = this.multiTfs.indexOf(tf2);
    if (i1 >= 0 && i2 >= 0) { this.multiTfs[i1] = tf2; this.multiTfs[i2] = tf1; }
    for (const tf of [tf1, tf2]) {
      const c = this.multiCharts[tf];
      if (c && !c.isDestroyed) c.resize();
    }
    for (const cell of grid.querySelectorAll('.td-mc-cell')) cell.classList.toggle('active', cell.dataset.tf === this.activeMultiTf);
  };

  // Live candles go to every cell of the streamed timeframe.
  TD._gridRealtime = function (data) {
    const bot = root.BotFeed;
    const source = bot && typeof bot.currentTf === 'string' ? bot.currentTf : null;
    for (const tf of this.multiTfs || []) {
      const chart = this.multiCharts[tf];
      const series = this.multiCandleCache[tf];
      if (!chart || chart.isDestroyed || !Array.isArray(series)) continue;
      const action = this.data.mergeRealtime(series, data, tf, source);
      if (!action) continue;
      if (chart.candles !== series) chart.setData(series); else chart.updateLastCandle(series[series.length - 1]);
    }
  };

  TD._destroyMultiChart = function () {
    const draw = root.DiaryDraw;
    if (draw && typeof draw._saveDrawings === 'function') { try { draw._saveDrawings(); } catch (e) { console.warn('[MULTI] save drawings', e); } }
    for (const chart of Object.values(this.multiCharts || {})) {
      try { if (this.chart === chart) this.chart = null; chart.destroy(); } catch (e) { /* gone anyway */ }
    }
    this.multiCharts = {};
    this.multiCandleCache = {};
    this.multiChartDivs = {};
    this.multiChartCanvases = {};
    this.multiTfs = [];
    this.activeMultiTf = null;
    this.isMultiChart = false;
    const grid = el('td-multigrid');
    if (grid) grid.remove();
    this._showPanel(true);
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = TD;
})(typeof window !== 'undefined' ? window : globalThis);
