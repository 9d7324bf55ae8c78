// Screener grid: cards and their mini charts, history and older history,
// live updates from the back-end's kline events, the timeframe bar and the
// pagination. Attaches to BotFeed.
(function (root) {
  'use strict';

  const BotFeed = root.BotFeed || (root.BotFeed = {});
  const doc = root.document;
  const CANVAS_PERIOD_MS = 150;
  const DEFAULT_PINNED = ['1m', '5m', '15m', '1h'];

  function el(tag, props, children) {
    const node = doc.createElement(tag);
    if (props) {
      for (const [k, v] of Object.entries(props)) {
        if (k === 'text') node.textContent = v;
        else if (k === 'className') node.className = v;
        else if (k === 'style') node.style.cssText = v;
        else if (k === 'dataset') Object.assign(node.dataset, v);
        else node.setAttribute(k, v);
      }
    }
    for (const c of children || []) if (c) node.appendChild(c);
    return node;
  }

  function frame(fn) {
    if (typeof root.requestAnimationFrame === 'function') return root.requestAnimationFrame(fn);
    return setTimeout(fn, 16);
  }

  function formatPrice(p) {
    const util = root.ChartEngine && root.ChartEngine.util;
    return util && typeof util.formatPrice === 'function' ? util.formatPrice(p) : Number(p).toFixed(2);
  }

  Object.assign(BotFeed, {
    _el: el,
    _historyInflight: {},
    _gridGen: 0,

    _pinnedTfs() {
      try {
        const raw = this._readKey('bot_pinned_tfs');
        const list = raw === null ? DEFAULT_PINNED : JSON.parse(raw);
        if (Array.isArray(list) && list.every((t) => typeof t === 'string')) return list;
      } catch (e) { /* a damaged list falls back to the defaults */ }
      return DEFAULT_PINNED.slice();
    },

    // ---- history

    // Candles of the chart timeframe; [] on any failure, which caches nothing.
    // A reply that arrives after a timeframe change is dropped.
    async _fetchHistory(symbol, series, tf) {
      const cached = this.candleCache[symbol];
      if (cached && cached.length) return cached;
      const timeframe = tf || this.currentTf;
      const gen = this._tfGen;
      const key = symbol + '|' + timeframe;
      let pending = this._historyInflight[key];
      if (!pending || pending.gen !== gen) {
        const exchange = this._getExchange();
        const url = this._klinesUrl(symbol, timeframe, { limit: String(this._historyLimit(timeframe)) });
        pending = this._getJson(url, 1, 'high').then((data) => this._parseKlines(data, exchange));
        pending.gen = gen;
        this._historyInflight[key] = pending;
        const forget = () => { if (this._historyInflight[key] === pending) delete this._historyInflight[key]; };
        pending.then(forget, forget);
      }
      try {
        const candles = await pending;
        if (gen !== this._tfGen) return [];
        if (!this.candleCache[symbol] || !this.candleCache[symbol].length) this.candleCache[symbol] = candles.slice();
        return this.candleCache[symbol];
      } catch (e) {
        return [];
      }
    },

    // Every coin's history, so that page changes need no requests. A timeframe
    // change starts a new pre-load in place of the running one.
    async _preloadCandles() {
      if (this._isPreloading && this._preloadGen === this._tfGen) return;
      const gen = this._tfGen;
      this._isPreloading = true;
      this._preloadGen = gen;
      try {
        const missing = this.allCoins.filter((s) => !(this.candleCache[s] && this.candleCache[s].length));
        await Promise.allSettled(missing.map(async (symbol) => {
          const candles = await this._fetchHistory(symbol, null, this.currentTf);
          if (gen === this._tfGen && !candles.length && !this.candleCache[symbol]) this.candleCache[symbol] = [];
        }));
      } finally {
        if (this._preloadGen === gen) this._isPreloading = false;
      }
    },

    async _fetchOlderHistory(symbol, chart) {
      if (this._loadingHistoryMap[symbol] || this._historyExhaustedMap[symbol]) return;
      if (!chart || chart.isDestroyed) return;
      this._loadingHistoryMap[symbol] = true;
      const gen = this._tfGen;
      try {
        const cache = this.candleCache[symbol];
        if (!cache || !cache.length) { this._historyExhaustedMap[symbol] = true; return; }
        const exchange = this._getExchange();
        const oldest = cache[0].time;
        const endMs = oldest * 1000 - 1;
        const url = this._klinesUrl(symbol, this.currentTf,
          exchange === 'bybit' ? { end: String(endMs), limit: '500' } : { endTime: String(endMs), limit: '500' });
        console.log('[HISTORY LOG] Запрос истории', symbol, url);
        const data = await this._getJson(url, 1, 'high');
        if (gen !== this._tfGen || chart.isDestroyed) return;
        if (exchange === 'bybit' && !(data && data.result && Array.isArray(data.result.list))) return;
        const got = this._parseKlines(data, exchange);
        console.log('[HISTORY LOG] Получено свечей:', symbol, got.length);
        if (!got.length) { this._historyExhaustedMap[symbol] = true; return; }
        const now = this.candleCache[symbol] || cache;
        const firstTime = now.length ? now[0].time : oldest;
        const older = got.filter((c) => c.time < firstTime);
        if (!older.length) { this._historyExhaustedMap[symbol] = true; return; }
        const byTime = new Map();
        for (const c of older) byTime.set(c.time, c);
        for (const c of now) byTime.set(c.time, c);
        this.candleCache[symbol] = [...byTime.values()].sort((a, b) => a.time - b.time);
        const hadRange = chart.candles && chart.candles.length > 0;
        chart.prependHistory(older.map((c) => Object.assign({}, c)));
        chart.clampOffset();
        chart.autoScaleY = true;
        chart.calculatePriceRange();
        if (!hadRange) chart.fitContent();
        console.log('[HISTORY LOG] История добавлена:', symbol, older.length);
      } catch (e) {
        console.warn('[HISTORY LOG] Ошибка загрузки истории', symbol, e);
      } finally {
        delete this._loadingHistoryMap[symbol];
      }
    },

    // ---- grid

    _setGridTracks(grid, cols, rows) {
      grid.style.gridTemplateColumns = 'repeat(' + cols + ', minmax(0, 1fr))';
      grid.style.gridTemplateRows = 'repeat(' + rows + ', minmax(0, 1fr))';
    },

    // The destroyed charts' canvases are kept for the next page's charts: a
    // canvas of the same size keeps its drawing buffer, and allocating 20 of
    // them was most of a page change.
    _destroyCharts() {
      const pool = this._canvasPool || (this._canvasPool = []);
      for (const symbol of Object.keys(this.charts)) {
        const chart = this.charts[symbol] && this.charts[symbol].chart;
        if (!chart) continue;
        const main = chart.mainCanvas, top = chart.topCanvas;
        this._guard(() => (typeof chart.destroy === 'function' ? chart.destroy() : chart.dispose()));
        if (main && top && main.tagName === 'CANVAS' && top.tagName === 'CANVAS') {
          main.remove();
          top.remove();
          main.style.cursor = '';
          pool.push([main, top]);
        }
      }
      this.charts = {};
    },

    _takeCanvases() {
      const pair = this._canvasPool && this._canvasPool.pop();
      return pair || [el('canvas', { className: 'bot-mini-main' }), el('canvas', { className: 'bot-mini-top' })];
    },

    // Canvases no chart took back free their buffers.
    _releaseCanvasPool() {
      for (const pair of this._canvasPool || []) for (const cv of pair) cv.width = cv.height = 0;
      this._canvasPool = [];
    },

    _renderGrid() {
      this._isLoadingGrid = true;
      const grid = doc && doc.getElementById('bot-chart-grid');
      if (!grid) {
        console.warn('[BOT FEED] Контейнер bot-chart-grid не найден');
        this._isLoadingGrid = false;
        return;
      }
      const gen = ++this._gridGen;
      this._destroyCharts();
      // The densities' canvases are kept for the new cards too.
      this._densityPool = [...grid.querySelectorAll('canvas.bot-mini-density')];
      grid.textContent = '';
      const coins = this._pageCoins(this.allCoins, this.currentPage, this.pageSize, this.expandedSymbol);
      const expanded = this.expandedSymbol && coins.includes(this.expandedSymbol) ? this.expandedSymbol : null;
      if (coins.length) {
        const layout = this._gridLayout(grid.clientWidth, grid.clientHeight, coins.length,
          this._maxCols || 5, this._maxRows || 4, !!expanded);
        if (layout) this._setGridTracks(grid, layout.cols, layout.rows);
      }
      for (const symbol of coins) grid.appendChild(this._buildCard(symbol, symbol === expanded));
      for (const cv of this._densityPool) cv.width = cv.height = 0;
      this._densityPool = [];
      this._updateFundingIcons();
      if (!coins.length) { this._releaseCanvasPool(); this._isLoadingGrid = false; return; }
      frame(() => frame(() => this._buildCharts(coins, gen)));
    },

    _buildCard(symbol, expanded) {
      const base = this._baseAsset(symbol);
      const card = el('div', { className: 'bot-card' + (expanded ? ' bot-card-expanded' : ''), id: 'bot-card-' + symbol });
      card.dataset.symbol = symbol;
      const header = el('div', { className: 'bot-card-header' }, [
        el('span', { className: 'bot-card-title', text: base }),
        el('span', { className: 'bot-funding-mark', id: 'bot-funding-' + symbol, text: '⏳', style: 'display:none' }),
        el('span', { className: 'bot-card-price', id: 'bot-price-' + symbol, text: '—' }),
      ]);
      const holder = el('div', { className: 'bot-chart-holder', id: 'bot-chart-' + symbol });
      const area = el('div', { className: 'bot-card-chart' }, [
        holder,
        el('canvas', { className: 'bot-mini-draw', id: 'mini-draw-' + symbol }),
        this._takeDensityCanvas(symbol),
      ]);
      const marker = el('div', { className: 'asset-color-marker', title: 'Назначить цвет' });
      this._paintColorMarker(marker, symbol);
      marker.addEventListener('click', (e) => { e.stopPropagation(); this.openAssetColorPicker(e, symbol); });
      const open = el('button', { type: 'button', className: 'bot-open-chart-btn', title: 'Открыть график', text: '↗' });
      open.addEventListener('click', (e) => { e.stopPropagation(); this._openLarge(symbol); });
      card.append(header, area, marker, open);
      card.addEventListener('dblclick', () => this._toggleExpanded(symbol));
      this._decorateCard(card, symbol, expanded);
      return card;
    },

    // A kept canvas shows nothing of its previous coin until the densities paint it.
    _takeDensityCanvas(symbol) {
      const canvas = this._densityPool && this._densityPool.pop();
      if (!canvas) return el('canvas', { className: 'bot-mini-density', id: 'mini-density-' + symbol });
      canvas.id = 'mini-density-' + symbol;
      const d = this._densities();
      if (canvas._densityKey && d && typeof d._clearCanvas === 'function') this._guard(() => d._clearCanvas(canvas));
      return canvas;
    },

    // The signal feed adds its badge and labels here.
    _decorateCard() {},
    _cancelExpandTimer() {},

    _toggleExpanded(symbol) {
      this._cancelExpandTimer();
      if (this.expandedSymbol === symbol) this.expandedSymbol = null;
      else this.expandedSymbol = symbol;
      this.expandedSignalKind = null;
      this._renderGrid();
    },

    _openLarge(symbol) {
      const td = root.TradeDetail;
      if (td && typeof td.openLiveSymbol === 'function') td.openLiveSymbol(symbol);
    },

    async _buildCharts(coins, gen) {
      if (gen !== this._gridGen) return;
      const loads = [];
      let built = 0;
      for (const symbol of coins) {
        const holder = doc.getElementById('bot-chart-' + symbol);
        if (!holder || this.charts[symbol]) continue;
        let chart;
        try {
          chart = this._createMiniChart(symbol, holder);
        } catch (e) {
          console.error('[MINI] Ошибка создания графика', symbol, e);
          continue;
        }
        built++;
        loads.push(this._fetchHistory(symbol, null, this.currentTf).then((candles) => {
          if (chart.isDestroyed || !candles.length) return;
          chart.setData(candles.map((c) => Object.assign({}, c)));
          chart.fitContent();
          this._attachMiniDrawings(symbol, chart);
        }).catch((e) => console.error('[MINI] Ошибка загрузки', symbol, e)));
      }
      this._releaseCanvasPool();
      if (!built) console.warn('[BOT FEED] не создано ни одного графика.');
      await Promise.allSettled(loads);
      if (gen === this._gridGen) this._isLoadingGrid = false;
    },

    _createMiniChart(symbol, holder) {
      const [main, top] = this._takeCanvases();
      holder.append(main, top);
      const chart = new root.ChartEngine(main, top);
      chart.RIGHT_AXIS_WIDTH = 45;
      chart.BOTTOM_AXIS_HEIGHT = 18;
      chart.rightOffsetRatio = 0.18;
      chart.clampViewport = true;
      // Plain fields the chart cannot watch.
      if (typeof chart.requestPaint === 'function') chart.requestPaint();
      chart.resize();
      chart.onScrollLeftEdge = () => this._fetchOlderHistory(symbol, chart);
      this.charts[symbol] = { chart };
      const d = this._densities();
      if (d && typeof d.attachMini === 'function') this._guard(() => d.attachMini(symbol, chart));
      this._attachMiniDrawings(symbol, chart);
      return chart;
    },

    // ---- live updates

    _updateChart(k) {
      if ((doc && doc.hidden) || this._isStopped) return;
      if (!k || typeof k.symbol !== 'string') return;
      const time = this._num(k.time);
      const bar = { time, open: this._num(k.open), high: this._num(k.high), low: this._num(k.low), close: this._num(k.close) };
      if (![bar.time, bar.open, bar.high, bar.low, bar.close].every(Number.isFinite)) return;
      if (time % this._tfSeconds(this.currentTf) !== 0) return;
      const symbol = k.symbol;
      const cache = this.candleCache[symbol];
      if (cache && this._mergeLive(cache, bar)) this._pendingCanvasData[symbol] = true;
      this._domQueue[symbol] = bar;
      if (!this._domRaf) this._domRaf = frame(() => this._flushDom());
      this._queueCanvas();
      const td = root.TradeDetail;
      if (td && typeof td.updateRealtime === 'function') this._guard(() => td.updateRealtime(k));
    },

    _flushDom() {
      this._domRaf = 0;
      const queue = this._domQueue;
      this._domQueue = {};
      for (const symbol of Object.keys(queue)) {
        const bar = queue[symbol];
        const price = doc.getElementById('bot-price-' + symbol);
        if (price) {
          // Unchanged values are not written: each write costs a style and layout pass.
          const text = formatPrice(bar.close);
          const color = bar.close >= bar.open ? '#22c55e' : '#ef4444';
          if (price.textContent !== text) price.textContent = text;
          if (price.dataset.color !== color) { price.dataset.color = color; price.style.color = color; }
        }
        this._liveChange(symbol, bar.close);
      }
    },

    _queueCanvas() {
      if (this._canvasThrottleTimer) return;
      const since = Date.now() - this._lastCanvasUpdate;
      if (since >= CANVAS_PERIOD_MS) {
        this._flushCanvas();
      } else {
        this._canvasThrottleTimer = setTimeout(() => {
          this._canvasThrottleTimer = null;
          this._flushCanvas();
        }, CANVAS_PERIOD_MS - since);
      }
    },

    // Charts get copies: the cache's last candle changes in place with every
    // payload, which a sleeping chart would never notice.
    _flushCanvas() {
      this._lastCanvasUpdate = Date.now();
      const pending = this._pendingCanvasData;
      this._pendingCanvasData = {};
      for (const symbol of Object.keys(pending)) {
        const entry = this.charts[symbol];
        const cache = this.candleCache[symbol];
        if (!entry || !entry.chart || !cache || !cache.length) continue;
        const last = cache[cache.length - 1];
        this._guard(() => entry.chart.updateLastCandle(Object.assign({}, last)));
      }
    },

    // ---- timeframe bar

    _renderToolbar() {
      const bar = doc && doc.getElementById('bot-tf-toolbar');
      if (!bar) return;
      bar.textContent = '';
      const pinned = this._pinnedTfs();
      for (const tf of pinned) {
        const btn = el('button', { type: 'button', className: 'bot-tf-btn' + (tf === this.currentTf ? ' active' : ''), text: tf });
        btn.dataset.tf = tf;
        btn.addEventListener('click', () => this.setTf(tf));
        bar.appendChild(btn);
      }
      const wrap = el('div', { className: 'bot-tf-add-wrap' });
      const add = el('button', { type: 'button', className: 'bot-tf-btn bot-tf-add', text: '+' });
      const menu = el('div', { className: 'bot-tf-menu section-hidden' });
      const rest = this.availableTfs.filter((tf) => !pinned.includes(tf));
      if (!rest.length) menu.appendChild(el('div', { className: 'bot-tf-menu-empty', text: 'Все добавлены' }));
      for (const tf of rest) {
        const item = el('button', { type: 'button', className: 'bot-tf-menu-item', text: 'Добавить ' + tf });
        item.addEventListener('click', (e) => {
          e.stopPropagation();
          root.localStorage.setItem('bot_pinned_tfs', JSON.stringify(this._pinnedTfs().concat([tf])));
          this.setTf(tf);
        });
        menu.appendChild(item);
      }
      add.addEventListener('click', (e) => { e.stopPropagation(); menu.classList.toggle('section-hidden'); });
      wrap.append(add, menu);
      bar.appendChild(wrap);
      if (!this._tfMenuCloser) {
        this._tfMenuCloser = () => doc.querySelectorAll('.bot-tf-menu').forEach((m) => m.classList.add('section-hidden'));
        doc.addEventListener('click', this._tfMenuCloser);
      }
    },

    // ---- pagination

    _renderPagination() {
      const box = doc && doc.getElementById('bot-pagination');
      if (!box) return;
      box.textContent = '';
      const total = this._totalPages(this.allCoins.length, this.pageSize);
      const go = (page) => this._goToPage(page);
      if (this.currentPage > 1) {
        const first = el('button', { type: 'button', className: 'bot-page-btn', title: 'В начало', text: '«' });
        first.addEventListener('click', () => go(1));
        box.appendChild(first);
      }
      const prev = el('button', { type: 'button', className: 'bot-page-btn', title: 'Назад', text: '‹' });
      prev.disabled = this.currentPage <= 1;
      prev.addEventListener('click', () => go(this.currentPage - 1));
      const info = el('span', { className: 'bot-page-info', text: this.currentPage + ' / ' + total });
      const next = el('button', { type: 'button', className: 'bot-page-btn', title: 'Вперед', text: '›' });
      next.disabled = this.currentPage >= total;
      next.addEventListener('click', () => go(this.currentPage + 1));
      box.append(prev, info, next);
    },

    _goToPage(page) {
      const total = this._totalPages(this.allCoins.length, this.pageSize);
      if (page < 1 || page > Math.max(1, total) || page === this.currentPage) return;
      this.currentPage = page;
      this._callDensities('stopMiniLoop');
      this._renderGrid();
      this._renderPagination();
      this._renderMarketList();
      clearTimeout(this._densityRestartTimer);
      this._densityRestartTimer = setTimeout(() => {
        if (!this._isStopped) this._callDensities('startMiniLoop');
      }, 1000);
    },
  });

  // Read from storage each time: the settings tab and the "+" menu write it.
  Object.defineProperty(BotFeed, 'pinnedTfs', { configurable: true, enumerable: true, get() { return this._pinnedTfs(); } });

  if (typeof module !== 'undefined' && module.exports) module.exports = BotFeed;
})(typeof window !== 'undefined' ? window : globalThis);
