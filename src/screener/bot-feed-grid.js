// Screener grid: the page of cards and their mini charts, the enlarged card,
// the grid's notices, the timeframe bar and the pagination. The live kline
// events reach the cards through bot-feed-live.js.

import { ChartUtil } from '../chart/chart-util.js';

const DEFAULT_PINNED = ['1m', '5m', '15m', '1h'];
const AVAILABLE_TFS = ['2h', '4h', '1d', '1w'];

// The next frame; a timer where there is no DOM (node tests).
function frame(fn) {
  if (typeof globalThis.requestAnimationFrame === 'function') return globalThis.requestAnimationFrame(fn);
  return setTimeout(fn, 16);
}

// A live text replaces its text node's data: no node is removed or created.
function writeText(node, text) {
  const t = node.firstChild;
  if (t && t.nodeType === 3 && !t.nextSibling) {
    if (t.data !== text) t.data = text;
  } else if (node.textContent !== text) node.textContent = text;
}
const LOADING_TEXT = 'Загрузка…';
// The trade view's words for the same wait.
const LIMITED_TEXT = 'Биржа ограничила запросы, ждём...';

// `data` and `peers` (the screener's other parts: list, colors, signals,
// feed, read when called) from bot-feed.js; `api` the request manager
// (isLimited, onLimitChange), `densities` the order-book walls, `drawings`
// the mini charts' drawings (attachMiniDrawings, miniDrawings), `tradeView`
// (openLiveSymbol) and `ChartEngine` the mini charts' class.
export function createGrid({ data, peers, api, densities, drawings, tradeView, ChartEngine }) {
  const { el, guard } = data;
  const doc = globalThis.document;

  function waitingText() {
    return api.isLimited() ? LIMITED_TEXT : LOADING_TEXT;
  }

  // Drawings of the mini charts are kept by the drawing storage.
  function attachMiniDrawings(symbol, chart) {
    drawings.attachMiniDrawings(symbol, chart);
  }

  const S = {
    charts: {},
    currentPage: 1,
    pageSize: 20,
    maxCols: 5,
    maxRows: 4,
    expandedSymbol: null,
    // Symbol -> the signal kind its enlargement shows (none for a double click).
    expandedKinds: {},
    isLoadingGrid: false,
    gridGen: 0,
    // The previous build's charts ({ symbol, chart, gen }), taken by the next
    // build's cards: a coin still shown keeps its own.
    chartPool: [],
    // Canvases of destroyed charts and cards, taken by the next page's.
    canvasPool: [],
    densityPool: [],
    tfMenuCloser: null,
    densityRestartTimer: null,
    limitWatched: false,
    emptyNotice: null,
    layoutPending: false,
    // The symbol last opened on the large chart: its market-list row is marked.
    selected: null,
  };

  const grid = {
    get charts() { return S.charts; },
    get page() { return S.currentPage; },
    get pageSize() { return S.pageSize; },
    get expanded() { return S.expandedSymbol; },
    get selected() { return S.selected; },
    get expandedKind() { return (S.expandedSymbol && S.expandedKinds[S.expandedSymbol]) || null; },
    get loading() { return S.isLoadingGrid; },

    pinnedTfs() {
      try {
        const raw = data.readKey('bot_pinned_tfs');
        const list = raw === null ? DEFAULT_PINNED : JSON.parse(raw);
        if (Array.isArray(list) && list.every((t) => typeof t === 'string')) return list;
      } catch (e) { /* a damaged list falls back to the defaults */ }
      return DEFAULT_PINNED.slice();
    },

    setPage(page) { S.currentPage = page; },
    // The page shown is one the list still has.
    clampPage() {
      S.currentPage = Math.max(1, Math.min(S.currentPage, data.totalPages(data.coins.length, S.pageSize)));
    },
    setExpanded(symbol, kind) {
      S.expandedSymbol = symbol || null;
      S.expandedKinds = symbol ? { [symbol]: kind || null } : {};
    },

    eachChart(fn) {
      for (const symbol of Object.keys(S.charts)) {
        const entry = S.charts[symbol];
        if (entry && entry.chart) guard(() => fn(entry.chart, symbol));
      }
    },

    // The grid's size limits and the page size from the stored settings.
    applyGridSize() {
      const cols = Math.max(1, Math.trunc(data.readNumber('screener_cols', 5)) || 5);
      const rows = Math.max(1, Math.trunc(data.readNumber('screener_rows', 4)) || 4);
      S.maxCols = cols;
      S.maxRows = rows;
      S.pageSize = cols * rows;
      const box = doc && doc.getElementById('bot-chart-grid');
      if (box) this.setGridTracks(box, cols, rows);
    },

    // A restart takes the chosen size as its page size at once.
    setPageSize(size) { S.pageSize = size; },

    // Columns and rows for the page's cards; false while the grid has no
    // size, which leaves the layout to be done when it is shown.
    layOut(box, width, height, count, expanded) {
      const layout = data.gridLayout(width, height, count, S.maxCols, S.maxRows, expanded);
      S.layoutPending = !layout;
      if (layout) this.setGridTracks(box, layout.cols, layout.rows);
      return !!layout;
    },

    // The grid shown again: laid out now if it was built unseen.
    layOutPending() {
      const box = doc && doc.getElementById('bot-chart-grid');
      if (!S.layoutPending || !box) return;
      const coins = data.pageCoins(data.coins, S.currentPage, S.pageSize, S.expandedSymbol);
      if (!coins.length) { S.layoutPending = false; return; }
      const expanded = !!S.expandedSymbol && coins.includes(S.expandedSymbol);
      this.layOut(box, box.clientWidth, box.clientHeight, coins.length, expanded);
    },

    setGridTracks(box, cols, rows) {
      box.style.gridTemplateColumns = 'repeat(' + cols + ', minmax(0, 1fr))';
      box.style.gridTemplateRows = 'repeat(' + rows + ', minmax(0, 1fr))';
    },

    // The page's charts wait for the next build's cards: a coin still shown
    // takes its own chart, the other cards the rest in card order.
    poolCharts() {
      for (const symbol of Object.keys(S.charts)) {
        const entry = S.charts[symbol];
        // `gen`: the histories its series was taken from (a new timeframe raises it).
        if (entry && entry.chart) S.chartPool.push({ symbol, chart: entry.chart, gen: entry.gen });
      }
      S.charts = {};
    },

    // Charts no card took are destroyed; their canvases are kept for the next
    // new charts: a canvas of the same size keeps its drawing buffer, and
    // allocating 20 of them was most of a page change.
    destroyPool() {
      for (const { chart } of S.chartPool) {
        const main = chart.mainCanvas, top = chart.topCanvas;
        guard(() => chart.destroy());
        if (main && top && main.tagName === 'CANVAS' && top.tagName === 'CANVAS') {
          main.remove();
          top.remove();
          main.style.cursor = '';
          S.canvasPool.push([main, top]);
        }
      }
      S.chartPool = [];
    },

    destroyCharts() {
      this.poolCharts();
      this.destroyPool();
    },

    takeCanvases() {
      const pair = S.canvasPool.pop();
      return pair || [el('canvas', { className: 'bot-mini-main' }), el('canvas', { className: 'bot-mini-top' })];
    },

    // Canvases no chart took back free their buffers.
    releaseCanvasPool() {
      for (const pair of S.canvasPool) for (const cv of pair) cv.width = cv.height = 0;
      S.canvasPool = [];
    },

    // A start that failed with nothing to show: the failure and a way to try again.
    showFailure(text, retry) {
      this.showNotice({ className: 'bot-grid-failure', lines: [text], action: { text: 'Повторить', run: retry } });
    },

    // What an empty grid says, asked each time it is empty: { className,
    // lines, action: { text, run } } or null.
    setEmptyNotice(fn) { S.emptyNotice = fn; },

    // An empty grid shows the notice its owner gives now.
    refreshNotice() {
      if (data.coins.length || !S.emptyNotice) return;
      const notice = S.emptyNotice();
      if (notice) this.showNotice(notice);
    },

    showNotice({ className, lines, action }) {
      const box = doc && doc.getElementById('bot-chart-grid');
      if (!box) return;
      // Cards still shown go with their charts; an empty grid has none.
      if (box.querySelector('.bot-card')) {
        this.destroyCharts();
        this.releaseCanvasPool();
      }
      box.textContent = '';
      const children = lines.map((text) => el('span', { text }));
      if (action) children.push(el('button', { type: 'button', className: 'bot-page-btn', text: action.text, on: { click: action.run } }));
      box.appendChild(el('div', { className: 'bot-grid-notice ' + className }, children));
    },

    renderGrid() {
      S.isLoadingGrid = true;
      const box = doc && doc.getElementById('bot-chart-grid');
      if (!box) {
        console.warn('[BOT FEED] Контейнер bot-chart-grid не найден');
        S.isLoadingGrid = false;
        return;
      }
      const gen = ++S.gridGen;
      this.poolCharts();
      // Measured before the cards go: the grid's size does not follow its
      // content, and the page is still laid out from the last frame.
      const width = box.clientWidth, height = box.clientHeight;
      // The densities' canvases are kept for the new cards too.
      S.densityPool = [...box.querySelectorAll('canvas.bot-mini-density')];
      box.textContent = '';
      const coins = data.pageCoins(data.coins, S.currentPage, S.pageSize, S.expandedSymbol);
      const expanded = S.expandedSymbol && coins.includes(S.expandedSymbol) ? S.expandedSymbol : null;
      if (coins.length) {
        // A grid without a size (the section is hidden) gets new charts,
        // which take their size once it is shown, and is laid out then.
        if (!this.layOut(box, width, height, coins.length, !!expanded)) this.destroyPool();
      }
      for (const symbol of coins) box.appendChild(this.buildCard(symbol, symbol === expanded));
      for (const cv of S.densityPool) cv.width = cv.height = 0;
      S.densityPool = [];
      peers.list.updateFundingIcons();
      if (!coins.length) {
        this.destroyPool();
        this.releaseCanvasPool();
        S.isLoadingGrid = false;
        this.refreshNotice();
        return;
      }
      // The previous page's charts take the new coins at the end of this
      // task, after the caller has rebuilt the pagination and the list too
      // (which may change the grid's size), so that they are measured in one
      // layout of the finished page. New charts wait two frames, until the
      // cards have their sizes.
      queueMicrotask(() => {
        if (gen !== S.gridGen) return;
        const loads = this.placeCharts(coins, gen, true);
        if (coins.every((symbol) => S.charts[symbol])) { this.finishGrid(gen, loads); return; }
        frame(() => frame(() => {
          if (gen === S.gridGen) this.finishGrid(gen, loads.concat(this.placeCharts(coins, gen)));
        }));
      });
    },

    buildCard(symbol, expanded) {
      const colors = peers.colors;
      this.watchLimit();
      const card = el('div', { className: 'bot-card' + (expanded ? ' bot-card-expanded' : ''), id: 'bot-card-' + symbol });
      card.dataset.symbol = symbol;
      const header = el('div', { className: 'bot-card-header' }, [
        el('span', { className: 'bot-card-title', text: data.baseAsset(symbol) }),
        el('span', { className: 'bot-funding-mark', id: 'bot-funding-' + symbol, text: '⏳', style: 'display:none' }),
        this.paintPrice(el('span', { className: 'bot-card-price', id: 'bot-price-' + symbol, text: '—' }), data.lastCached(symbol)),
      ]);
      const holder = el('div', { className: 'bot-chart-holder', id: 'bot-chart-' + symbol });
      const area = el('div', { className: 'bot-card-chart' }, [
        holder,
        el('div', { className: 'bot-card-status', id: 'bot-status-' + symbol, text: waitingText() }),
        el('canvas', { className: 'bot-mini-draw', id: 'mini-draw-' + symbol }),
        this.takeDensityCanvas(symbol),
      ]);
      const marker = el('div', { className: 'asset-color-marker', title: 'Назначить цвет' });
      colors.paintColorMarker(marker, symbol);
      marker.addEventListener('click', (e) => { e.stopPropagation(); colors.openAssetColorPicker(e, symbol); });
      const open = el('button', { type: 'button', className: 'bot-open-chart-btn', title: 'Открыть график', text: '↗' });
      open.addEventListener('click', (e) => { e.stopPropagation(); this.openLarge(symbol); });
      card.append(header, area, marker, open);
      card.addEventListener('dblclick', () => this.toggleExpanded(symbol));
      peers.signals.decorateCard(card, symbol, expanded);
      return card;
    },

    // A kept canvas shows nothing of its previous coin until the densities paint it.
    takeDensityCanvas(symbol) {
      const canvas = S.densityPool.pop();
      if (!canvas) return el('canvas', { className: 'bot-mini-density', id: 'mini-density-' + symbol });
      canvas.id = 'mini-density-' + symbol;
      densities.clearCanvas(canvas);
      return canvas;
    },

    toggleExpanded(symbol) {
      peers.signals.cancelExpandTimer();
      this.setExpanded(S.expandedSymbol === symbol ? null : symbol, null);
      this.renderGrid();
    },

    openLarge(symbol) {
      S.selected = symbol;
      const list = doc && doc.getElementById('bot-market-list');
      if (list) {
        for (const row of list.querySelectorAll('.bot-list-selected')) row.classList.remove('bot-list-selected');
        const row = doc.getElementById('bot-list-' + symbol);
        if (row) row.classList.add('bot-list-selected');
      }
      tradeView.openLiveSymbol(symbol);
    },

    // A chart for each card of `coins` without one: its coin's own chart
    // of the previous build (series, view and canvases as they were: a
    // re-sort that leaves the card's size draws nothing anew), another kept
    // chart, or a new one; with `keptOnly` the cards no kept chart is left
    // for wait. Returns the history loads started.
    placeCharts(coins, gen, keptOnly) {
      const holders = coins.map((symbol) => !S.charts[symbol] && doc.getElementById('bot-chart-' + symbol));
      const kept = coins.map((symbol, i) => {
        const at = holders[i] ? S.chartPool.findIndex((e) => e.symbol === symbol) : -1;
        return at >= 0 ? S.chartPool.splice(at, 1)[0] : null;
      });
      holders.forEach((holder, i) => { if (holder && !kept[i] && S.chartPool.length) kept[i] = S.chartPool.shift(); });
      // Kept canvases go into their new cards before any is measured, so
      // that measuring lays the page out once.
      kept.forEach((entry, i) => { if (entry) guard(() => holders[i].append(entry.chart.mainCanvas, entry.chart.topCanvas)); });
      const loads = [];
      coins.forEach((symbol, i) => {
        if (!holders[i] || (keptOnly && !kept[i])) return;
        const own = !!kept[i] && kept[i].symbol === symbol && kept[i].gen === data.gen && kept[i].chart.candles.length > 0;
        let chart;
        try {
          chart = this.createMiniChart(symbol, holders[i], kept[i] && kept[i].chart, own);
        } catch (e) {
          console.error('[MINI] Ошибка создания графика', symbol, e);
          return;
        }
        if (own) this.showStatus(symbol, '');
        else loads.push(this.loadHistory(symbol, chart, gen));
      });
      return loads;
    },

    async finishGrid(gen, loads) {
      this.destroyPool();
      this.releaseCanvasPool();
      if (!loads.length) console.warn('[BOT FEED] не создано ни одного графика.');
      await Promise.allSettled(loads);
      if (gen === S.gridGen) S.isLoadingGrid = false;
    },

    // A later grid build may have given the chart to another coin: the
    // answer then goes to the cache only.
    loadHistory(symbol, chart, gen) {
      return data.fetchHistory(symbol, null, data.tf).then((candles) => {
        if (gen !== S.gridGen || chart.isDestroyed) return;
        this.showStatus(symbol, candles.length ? '' : 'Нет данных');
        if (!candles.length) return;
        const price = doc.getElementById('bot-price-' + symbol);
        if (price) this.paintPrice(price, data.lastCached(symbol));
        chart.setData(candles.map((c) => Object.assign({}, c)));
        chart.fitContent();
        attachMiniDrawings(symbol, chart);
      }).catch((e) => console.error('[MINI] Ошибка загрузки', symbol, e));
    },

    // Waiting cards say while the exchange limits requests; one subscription.
    watchLimit() {
      if (!doc || S.limitWatched) return;
      S.limitWatched = true;
      api.onLimitChange((limited) => {
        const [from, to] = limited ? [LOADING_TEXT, LIMITED_TEXT] : [LIMITED_TEXT, LOADING_TEXT];
        for (const node of doc.querySelectorAll('.bot-card-status')) {
          if (node.textContent === from) node.textContent = to;
        }
      });
    },

    // The card's word over its chart: loading, no data, or nothing.
    showStatus(symbol, text) {
      const node = doc.getElementById('bot-status-' + symbol);
      if (node && node.textContent !== text) node.textContent = text;
    },

    // A kept chart (already in the holder) starts afresh as a new one, or,
    // `own` (its coin's), keeps what it shows.
    createMiniChart(symbol, holder, kept, own) {
      let chart = kept;
      if (chart && own) {
        chart.rehome();
      } else if (chart) {
        try {
          chart.reset();
        } catch (e) {
          guard(() => chart.destroy());
          throw e;
        }
      } else {
        const [main, upper] = this.takeCanvases();
        holder.append(main, upper);
        chart = new ChartEngine(main, upper);
      }
      chart.RIGHT_AXIS_WIDTH = 45;
      chart.BOTTOM_AXIS_HEIGHT = 18;
      chart.rightOffsetRatio = 0.18;
      chart.clampViewport = true;
      // Plain fields the chart cannot watch.
      chart.requestPaint();
      chart.resize();
      chart.onScrollLeftEdge = () => data.fetchOlderHistory(symbol, chart);
      S.charts[symbol] = { chart, gen: data.gen };
      densities.attachMini(symbol, chart);
      attachMiniDrawings(symbol, chart);
      return chart;
    },

    attachMiniDrawings,
    writeText,
    frame,

    // A card's price: the close of `bar`, green when it is not below its
    // open (the theme's profit and loss colours); a card without a candle keeps its "—".
    paintPrice(node, bar) {
      if (!bar) return node;
      // Unchanged values are not written: each write costs a style and layout pass.
      writeText(node, ChartUtil.formatPrice(bar.close));
      const color = bar.close >= bar.open ? 'var(--positive-text)' : 'var(--negative-text)';
      if (node.dataset.color !== color) { node.dataset.color = color; node.style.color = color; }
      return node;
    },

    // A line over the full grid (the scanner's outage), which leaves the
    // charts visible: { lines, action: { text, run } }, or null to remove it.
    showBanner(notice) {
      const section = doc && doc.getElementById('bot-section');
      const body = section && section.querySelector('.bot-body');
      let banner = doc && doc.getElementById('bot-status-banner');
      if (!notice) { if (banner) banner.remove(); return; }
      if (!body) return;
      if (!banner) {
        banner = el('div', { id: 'bot-status-banner', className: 'bot-grid-banner', role: 'status' });
        section.insertBefore(banner, body);
      }
      // A warning (prices still come, by another way) is not drawn as an outage.
      const className = 'bot-grid-banner' + (/\bbot-grid-warning\b/.test(notice.className || '') ? ' bot-grid-warning' : '');
      if (banner.className !== className) banner.className = className;
      const children = notice.lines.map((text) => el('span', { text }));
      if (notice.action) {
        children.push(el('button', { type: 'button', className: 'bot-page-btn', text: notice.action.text, on: { click: notice.action.run } }));
      }
      banner.replaceChildren(...children);
    },

    // ---- timeframe bar

    renderToolbar() {
      const bar = doc && doc.getElementById('bot-tf-toolbar');
      if (!bar) return;
      bar.textContent = '';
      const pinned = this.pinnedTfs();
      for (const tf of pinned) {
        const btn = el('button', { type: 'button', className: 'bot-tf-btn' + (tf === data.tf ? ' active' : ''), text: tf });
        btn.dataset.tf = tf;
        btn.addEventListener('click', () => peers.feed.setTf(tf));
        bar.appendChild(btn);
      }
      const wrap = el('div', { className: 'bot-tf-add-wrap' });
      const add = el('button', { type: 'button', className: 'bot-tf-btn bot-tf-add', text: '+' });
      const menu = el('div', { className: 'bot-tf-menu section-hidden' });
      const rest = AVAILABLE_TFS.filter((tf) => !pinned.includes(tf));
      if (!rest.length) menu.appendChild(el('div', { className: 'bot-tf-menu-empty', text: 'Все добавлены' }));
      for (const tf of rest) {
        const item = el('button', { type: 'button', className: 'bot-tf-menu-item', text: 'Добавить ' + tf });
        item.addEventListener('click', (e) => {
          e.stopPropagation();
          data.writeKey('bot_pinned_tfs', JSON.stringify(this.pinnedTfs().concat([tf])));
          peers.feed.setTf(tf);
        });
        menu.appendChild(item);
      }
      add.addEventListener('click', (e) => { e.stopPropagation(); menu.classList.toggle('section-hidden'); });
      wrap.append(add, menu);
      bar.appendChild(wrap);
      if (!S.tfMenuCloser) {
        S.tfMenuCloser = () => doc.querySelectorAll('.bot-tf-menu').forEach((m) => m.classList.add('section-hidden'));
        doc.addEventListener('click', S.tfMenuCloser);
      }
    },

    // ---- pagination

    renderPagination() {
      const box = doc && doc.getElementById('bot-pagination');
      if (!box) return;
      box.textContent = '';
      const total = data.totalPages(data.coins.length, S.pageSize);
      const go = (page) => this.goToPage(page);
      if (S.currentPage > 1) {
        const first = el('button', { type: 'button', className: 'bot-page-btn', title: 'В начало', text: '«' });
        first.addEventListener('click', () => go(1));
        box.appendChild(first);
      }
      const prev = el('button', { type: 'button', className: 'bot-page-btn', title: 'Назад', text: '‹' });
      prev.disabled = S.currentPage <= 1;
      prev.addEventListener('click', () => go(S.currentPage - 1));
      const info = el('span', { className: 'bot-page-info', text: S.currentPage + ' / ' + total });
      const next = el('button', { type: 'button', className: 'bot-page-btn', title: 'Вперед', text: '›' });
      next.disabled = S.currentPage >= total;
      next.addEventListener('click', () => go(S.currentPage + 1));
      box.append(prev, info, next);
    },

    goToPage(page) {
      const total = data.totalPages(data.coins.length, S.pageSize);
      if (page < 1 || page > Math.max(1, total) || page === S.currentPage) return;
      S.currentPage = page;
      densities.stopMiniLoop();
      this.renderGrid();
      this.renderPagination();
      peers.list.renderMarketList();
      clearTimeout(S.densityRestartTimer);
      S.densityRestartTimer = setTimeout(() => {
        if (!peers.feed.isStopped) densities.startMiniLoop();
      }, 1000);
    },

    // The grid, the pagination and the market list after the list or the page changed.
    renderAll() {
      this.renderGrid();
      this.renderPagination();
      peers.list.renderMarketList();
    },

    // The mini charts' drawings as the drawing storage keeps them (copies).
    miniDrawings() { return drawings.miniDrawings(); },
  };

  return Object.freeze(grid);
}
