// Screener market list: the ticker snapshot, search, sorting, the change
// since the day's open, NATR statistics, funding marks and list, and the
// personal colour marks with their filter. Attaches to BotFeed.
(function (root) {
  'use strict';

  const BotFeed = root.BotFeed || (root.BotFeed = {});
  const doc = root.document;
  const PALETTE = ['#ef4444', '#f97316', '#eab308', '#22c55e', '#3b82f6', '#a855f7'];
  const LIST_LIMIT = 50;

  function el(tag, props, children) { return BotFeed._el(tag, props, children); }

  Object.assign(BotFeed, {
    PALETTE,
    fundingMap: {},
    upcomingFunding: [],
    dailyOpenMap: {},
    changeMap: {},
    natr5mMap: {},
    range5mMap: {},
    activeSort: 'change',
    activeColorFilter: null,
    searchQuery: '',
    _statsLoading: false,

    // ---- ticker snapshot and funding

    async _loadTickerSnapshot(coins) {
      const threshold = this._fundingThreshold();
      if (this._getExchange() === 'bybit') {
        // A failure here ends the start: the caller shows the error toast.
        const data = await this._getJson(this._restUrl('bybit', '/v5/market/tickers', { category: 'linear' }), 40, 'low');
        const list = data && data.result && Array.isArray(data.result.list) ? data.result.list : null;
        if (!list) throw new Error('Bybit: неожиданный ответ тикеров');
        const now = Date.now();
        this.upcomingFunding = [];
        const symbols = [];
        for (const t of list) {
          if (!t || typeof t.symbol !== 'string' || !t.symbol.endsWith('USDT')) continue;
          symbols.push(t.symbol);
          this._storeTicker(t.symbol, t.turnover24h, t.lastPrice);
          const rate = this._num(t.fundingRate);
          if (Number.isFinite(rate)) this.fundingMap[t.symbol] = rate;
          const entry = this._upcomingFundingEntry(t.symbol, 'Bybit', t.fundingRate, t.nextFundingTime, now, threshold);
          if (entry) this.upcomingFunding.push(entry);
        }
        this.allBinanceSymbols = symbols;
        this._snapshotLoaded = true;
        this._updateFundingIcons();
        this._updateFundingButton();
        return;
      }

      let list = null;
      try {
        const data = await this._getJson(this._restUrl('binance', '/fapi/v1/ticker/24hr'), 40, 'low');
        // A ban or block answers an error object with its own status: not a list, so a failure.
        if (!Array.isArray(data)) throw new Error('ответ не список' + (data && data.msg ? ': ' + data.msg : ''));
        list = data;
      } catch (e) {
        console.warn('[BOT FEED] Binance API недоступен (возможно, бан IP).', e);
        this._toast('⚠️ Binance API временно недоступен. Идем по запасному пути.', 'error');
        this.allBinanceSymbols = coins.slice();
      }
      if (list && list.length) {
        const symbols = [];
        for (const t of list) {
          if (!t || typeof t.symbol !== 'string') continue;
          this._storeTicker(t.symbol, t.quoteVolume, t.lastPrice);
          if (t.symbol.endsWith('USDT') && !t.symbol.includes('_')) symbols.push(t.symbol);
        }
        this.allBinanceSymbols = symbols;
        this._snapshotLoaded = true;
      }
      await this._loadBinanceFunding();
      this._startFundingRefresh(true);
    },

    _storeTicker(symbol, volume, price) {
      const v = this._num(volume), p = this._num(price);
      if (Number.isFinite(v)) this.volumeMap[symbol] = v;
      if (Number.isFinite(p)) this.lastPriceMap[symbol] = p;
    },

    async _loadBinanceFunding() {
      try {
        const data = await this._getJson(this._restUrl('binance', '/fapi/v1/premiumIndex'), 1, 'low');
        if (!Array.isArray(data)) throw new Error('ответ не список');
        const threshold = this._fundingThreshold();
        const now = Date.now();
        this.upcomingFunding = [];
        for (const p of data) {
          if (!p || typeof p.symbol !== 'string') continue;
          const rate = this._num(p.lastFundingRate);
          if (Number.isFinite(rate)) this.fundingMap[p.symbol] = rate;
          const entry = this._upcomingFundingEntry(p.symbol, 'Binance', p.lastFundingRate, p.nextFundingTime, now, threshold);
          if (entry) this.upcomingFunding.push(entry);
        }
        this._updateFundingIcons();
        this._updateFundingButton();
      } catch (e) {
        console.warn('[BOT FEED] Ошибка фандингов', e);
      }
    },

    // `loaded`: the funding was just loaded; otherwise load it at once.
    _startFundingRefresh(loaded) {
      this._stopFundingRefresh();
      if (!loaded) this._loadBinanceFunding();
      this._fundingInterval = setInterval(() => this._loadBinanceFunding(), this._FUNDING_REFRESH_MS);
    },

    _stopFundingRefresh() {
      clearInterval(this._fundingInterval);
      this._fundingInterval = null;
    },

    // ---- daily opens and change

    async _loadDailyOpens() {
      this.dailyOpenMap = {};
      const exchange = this._getExchange();
      const coins = this.allCoins.slice();
      await Promise.allSettled(coins.map(async (symbol) => {
        const url = exchange === 'bybit'
          ? this._restUrl('bybit', '/v5/market/kline', { category: 'linear', symbol, interval: 'D', limit: '1' })
          : this._restUrl('binance', '/fapi/v1/klines', { symbol, interval: '1d', limit: '1' });
        const candles = this._parseKlines(await this._getJson(url, 1, 'low'), exchange);
        const first = candles[0];
        if (first && first.open > 0) this.dailyOpenMap[symbol] = first.open;
      }));
      console.log('[BOT FEED] Загрузка цен открытия дневных свечей (00:00 UTC) завершена.');
      for (const symbol of coins) {
        const cache = this.candleCache[symbol];
        const current = cache && cache.length ? cache[cache.length - 1].close : this.lastPriceMap[symbol];
        const open = this.dailyOpenMap[symbol];
        if (open > 0 && current > 0) this.changeMap[symbol] = (current - open) / open * 100;
      }
      this.sortBy(this.activeSort);
    },

    _liveChange(symbol, close) {
      const open = this.dailyOpenMap[symbol];
      if (!(open > 0) || !(close > 0)) return;
      this.changeMap[symbol] = (close - open) / open * 100;
      const cell = doc && doc.getElementById('bot-change-' + symbol);
      if (cell) this._paintChangeCell(cell, this.changeMap[symbol]);
    },

    _paintChangeCell(cell, pct) {
      if (!Number.isFinite(pct)) {
        cell.textContent = '...';
        cell.style.color = 'var(--text-muted)';
        return;
      }
      const muted = this._changeIsMuted(pct);
      const text = this._formatChange(pct);
      const look = (muted ? 'var(--text-muted)' : pct >= 0 ? 'var(--positive)' : 'var(--negative)') + '|' +
        (this.activeSort === 'change' ? '800' : muted ? '500' : '600');
      if (cell.textContent !== text) cell.textContent = text;
      if (cell.dataset.look !== look) {
        cell.dataset.look = look;
        const [color, weight] = look.split('|');
        cell.style.color = color;
        cell.style.fontWeight = weight;
      }
    },

    // ---- sorting

    sortBy(metric) {
      this.activeSort = metric;
      if (doc) {
        doc.querySelectorAll('.sort-btn').forEach((b) => b.classList.toggle('active', b.dataset.sort === metric));
      }
      const value = (s) => {
        if (metric === 'change') return Math.abs(this.changeMap[s] || 0);
        if (metric === 'volume') return this.volumeMap[s] || 0;
        if (metric === 'volatility') return this.natr5mMap[s] !== undefined ? this.natr5mMap[s] : -1;
        return 0;
      };
      const o = this._assetFilterOptions();
      // With no turnover known at all (the Binance tickers failed) every coin
      // stays, as the start's coin filter keeps them; otherwise the grid would empty.
      const anyVolume = Object.keys(this.volumeMap).length > 0;
      const kept = this.allCoins.filter((s) => this._passesAssetTest(s, o.showStocks, o.showCommodities) &&
        (!anyVolume || (this.volumeMap[s] || 0) >= o.minVolume));
      this.allCoins = this._sortedByValue(kept, value);
      this.currentPage = 1;
      this._renderGrid();
      this._renderMarketList();
      this._renderPagination();
    },

    // ---- NATR statistics

    async _loadStatsInBackground() {
      if (this._statsLoading) return;
      this._statsLoading = true;
      const timer = setInterval(() => this._renderMarketList(), 500);
      try {
        await Promise.allSettled(this.allCoins.map((s) => this._loadCoinStats(s)));
      } finally {
        clearInterval(timer);
        this._statsLoading = false;
        this._renderMarketList();
      }
    },

    async _loadCoinStats(symbol) {
      if (this.natr5mMap[symbol] !== undefined) return;
      const tf = this._readKey('screener_natr_tf') || '5m';
      const count = Math.max(1, Math.trunc(this._readNumber('screener_natr_limit', 14)) || 14);
      let result;
      try {
        const cache = this.candleCache[symbol];
        if (tf === this.currentTf && cache && cache.length) {
          result = this._calculateNatrFromData(symbol, cache.slice(-(count + 1)), count);
        } else {
          const exchange = this._getExchange();
          const url = exchange === 'bybit'
            ? this._restUrl('bybit', '/v5/market/kline',
              { category: 'linear', symbol, interval: this._bybitInterval(tf), limit: String(count + 1) })
            : this._restUrl('binance', '/fapi/v1/klines', { symbol, interval: tf, limit: String(count + 1) });
          const data = await this._getJson(url, 1, 'low');
          if (exchange === 'bybit' && !(data && data.result && Array.isArray(data.result.list))) return;
          const klines = this._parseKlines(data, exchange);
          result = klines.length ? this._calculateNatrFromData(symbol, klines, count) : { natr: 0, range: 0 };
        }
      } catch (e) {
        result = { natr: 0, range: 0 };
      }
      this.natr5mMap[symbol] = result.natr;
      this.range5mMap[symbol] = result.range;
    },

    // ---- market list

    _listRows() {
      const q = this.searchQuery;
      if (!q) return this.allCoins;
      const lower = q.toLowerCase();
      const out = [];
      for (const s of this.allBinanceSymbols) {
        if (s.toLowerCase().startsWith(lower)) out.push(s);
        if (out.length >= LIST_LIMIT) break;
      }
      return out;
    },

    _renderMarketList() {
      const box = doc && doc.getElementById('bot-market-list');
      if (!box) return;
      box.textContent = '';
      box.appendChild(el('div', { className: 'bot-list-header' }, ['Тикер', 'Изм.24', 'Объем', 'NATR', 'Ренж']
        .map((t) => el('span', { text: t })))); 
      const rows = this._listRows();
      if (!rows.length) {
        box.appendChild(el('div', { className: 'bot-list-empty', text: 'Монеты не найдены' }));
        return;
      }
      const onPage = new Set(this.searchQuery ? [] : this._pageCoins(this.allCoins, this.currentPage, this.pageSize, null));
      let firstOnPage = null;
      const frag = doc.createDocumentFragment();
      for (const symbol of rows) {
        const row = this._buildListRow(symbol);
        if (!this.searchQuery) {
          if (onPage.has(symbol)) {
            row.classList.add('bot-list-current');
            if (!firstOnPage) firstOnPage = row;
          } else {
            row.classList.add('bot-list-dim');
          }
        }
        frag.appendChild(row);
      }
      box.appendChild(frag);
      if (this.searchQuery) box.scrollTop = 0;
      else if (firstOnPage && typeof box.scrollTo === 'function') {
        const top = firstOnPage.offsetTop - box.clientHeight / 2 + firstOnPage.offsetHeight / 2;
        box.scrollTo({ top: Math.max(0, top), behavior: 'smooth' });
      }
    },

    _buildListRow(symbol) {
      const row = el('div', { className: 'bot-list-row', id: 'bot-list-' + symbol });
      row.dataset.symbol = symbol;
      const marker = el('span', { className: 'asset-color-marker', title: 'Цвет фильтра' });
      this._paintColorMarker(marker, symbol);
      marker.addEventListener('click', (e) => { e.stopPropagation(); this.openAssetColorPicker(e, symbol); });
      const name = el('span', { className: 'bot-list-name' }, [marker, el('span', { text: this._baseAsset(symbol) })]);
      const change = el('span', { className: 'bot-list-change', id: 'bot-change-' + symbol });
      this._paintChangeCell(change, this.changeMap[symbol]);
      const volume = el('span', { className: 'bot-list-volume', text: this._formatVolume(this.volumeMap[symbol] || 0) });
      if (this.activeSort === 'volume') volume.classList.add('bot-list-sorted');
      const natr = this.natr5mMap[symbol];
      const natrCell = el('span', { className: 'bot-list-natr', text: natr === undefined ? '...' : natr.toFixed(2) + '%' });
      if (this.activeSort === 'volatility') natrCell.classList.add('bot-list-sorted');
      const range = this.range5mMap[symbol];
      const rangeCell = el('span', { className: 'bot-list-range', text: range === undefined ? '...' : range.toFixed(2) + '%' });
      row.append(name, change, volume, natrCell, rangeCell);
      row.addEventListener('click', () => this._openLarge(symbol));
      return row;
    },

    // ---- search

    _initSearch() {
      const input = doc && doc.getElementById('bot-search-input');
      if (!input || input.dataset.bound) return;
      input.dataset.bound = '1';
      input.addEventListener('input', () => {
        const text = this._translitSearch(input.value);
        if (text !== input.value) input.value = text;
        this.searchQuery = text;
        this._renderMarketList();
      });
      input.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' || !this.searchQuery) return;
        const found = this._findSymbol(this.searchQuery);
        if (!found) { this._toast('Монета не найдена', 'error'); return; }
        if (!this.allCoins.includes(found)) this.allCoins.unshift(found);
        this._openLarge(found);
        input.value = '';
        this.searchQuery = '';
        this._renderMarketList();
      });
    },

    _findSymbol(query) {
      const q = String(query).toUpperCase();
      return this.allBinanceSymbols.find((s) => {
        const u = s.toUpperCase();
        return u === q + 'USDT' || u === q;
      }) || null;
    },

    // Sort buttons, funding and colour-filter buttons of the section's markup.
    _initListControls() {
      if (this._listControlsBound || !doc) return;
      this._listControlsBound = true;
      doc.querySelectorAll('#bot-section .sort-btn').forEach((btn) => {
        btn.addEventListener('click', () => this.sortBy(btn.dataset.sort));
      });
      const fundingBtn = doc.getElementById('bot-funding-btn');
      const fundingPopup = doc.getElementById('bot-funding-popup');
      if (fundingBtn && fundingPopup) {
        fundingBtn.addEventListener('click', (e) => {
          e.stopPropagation();
          this._renderFundingPopup();
          const open = fundingPopup.classList.toggle('section-hidden') === false;
          fundingBtn.classList.toggle('active', open);
        });
        fundingPopup.addEventListener('click', (e) => e.stopPropagation());
        doc.addEventListener('click', () => {
          fundingPopup.classList.add('section-hidden');
          fundingBtn.classList.remove('active');
        });
      }
      const colorBtn = doc.getElementById('bot-color-filter-btn');
      const colorPopup = doc.getElementById('bot-color-filter-popup');
      if (colorBtn && colorPopup) {
        const wrap = colorBtn.closest('.crypto-btn-wrap');
        colorBtn.addEventListener('click', (e) => {
          e.stopPropagation();
          const open = colorPopup.classList.toggle('section-hidden') === false;
          if (wrap) wrap.classList.toggle('hint-suppressed', open);
          if (!this.activeColorFilter) colorBtn.classList.toggle('active', open);
        });
        colorPopup.querySelectorAll('.color-filter-opt').forEach((opt) => {
          opt.addEventListener('click', (e) => {
            e.stopPropagation();
            colorPopup.classList.add('section-hidden');
            if (wrap) wrap.classList.remove('hint-suppressed');
            this.filterByColor(opt.dataset.color);
          });
        });
        doc.addEventListener('click', () => {
          colorPopup.classList.add('section-hidden');
          if (wrap) wrap.classList.remove('hint-suppressed');
          if (!this.activeColorFilter) colorBtn.classList.remove('active');
        });
      }
    },

    // ---- funding marks, button and list

    _fundingMarkFor(symbol) {
      const rate = this.fundingMap[symbol];
      if (!Number.isFinite(rate) || Math.abs(rate) < this._fundingThreshold()) return null;
      return { text: '⚠️', color: rate > 0 ? '#ef4444' : '#22c55e', title: 'Фандинг: ' + (rate * 100).toFixed(4) + '%' };
    },

    _updateFundingIcons() {
      if (!doc) return;
      for (const symbol of this.allCoins) {
        const mark = doc.getElementById('bot-funding-' + symbol);
        if (!mark) continue;
        const m = this._fundingMarkFor(symbol);
        if (!m) { mark.style.display = 'none'; continue; }
        mark.textContent = m.text;
        mark.style.color = m.color;
        mark.title = m.title;
        mark.style.display = '';
      }
    },

    _activeFunding() {
      const t = this._fundingThreshold();
      return this.upcomingFunding.filter((f) => Math.abs(f.rate) >= t);
    },

    _updateFundingButton() {
      const btn = doc && doc.getElementById('bot-funding-btn');
      const badge = doc && doc.getElementById('bot-funding-count');
      const count = this._activeFunding().length;
      if (badge) badge.textContent = String(count);
      if (btn) btn.style.color = count > 0 ? '#f59e0b' : 'var(--text-muted)';
    },

    _renderFundingPopup() {
      const box = doc && doc.getElementById('bot-funding-popup');
      if (!box) return;
      box.textContent = '';
      const list = this._activeFunding().sort((a, b) => a.diffMs - b.diffMs);
      if (!list.length) {
        box.appendChild(el('div', { className: 'bot-funding-empty', text: 'Нет предстоящих фандингов' }));
        return;
      }
      box.appendChild(el('div', { className: 'bot-funding-title', text: '⚠️ Предстоящие фандинги (' + list.length + ')' }));
      const groups = new Map();
      for (const f of list) {
        if (!groups.has(f.exchange)) groups.set(f.exchange, []);
        groups.get(f.exchange).push(f);
      }
      for (const [exchange, rows] of groups) {
        box.appendChild(el('div', { className: 'bot-funding-exchange', text: exchange }));
        for (const f of rows) {
          const h = Math.floor(f.diffMs / 3600000), m = Math.floor((f.diffMs % 3600000) / 60000);
          box.appendChild(el('div', { className: 'bot-funding-row' }, [
            el('span', { text: this._baseAsset(f.symbol) }),
            el('span', { text: (f.rate * 100).toFixed(2) + '%', style: 'color:' + (f.rate > 0 ? '#ef4444' : '#22c55e') }),
            el('span', { text: 'через ' + h + 'ч ' + m + 'м' }),
          ]));
        }
      }
    },

    // ---- colour marks

    // Only palette colours count: the stored text ends up in style attributes.
    _assetColors() {
      let stored = {};
      try { stored = JSON.parse(this._readKey('bot_asset_colors') || '{}'); } catch (e) { stored = {}; }
      const out = {};
      if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
        for (const [symbol, color] of Object.entries(stored)) {
          if (typeof color === 'string' && PALETTE.includes(color.toLowerCase())) out[symbol] = color.toLowerCase();
        }
      }
      return out;
    },

    getAssetColor(symbol) {
      return this._assetColors()[symbol] || null;
    },

    setAssetColor(symbol, color) {
      const colors = this._assetColors();
      const c = typeof color === 'string' ? color.toLowerCase() : null;
      if (c && PALETTE.includes(c)) colors[symbol] = c;
      else if (color === null || color === undefined) delete colors[symbol];
      else return;
      root.localStorage.setItem('bot_asset_colors', JSON.stringify(colors));
    },

    _paintColorMarker(marker, symbol) {
      const color = this.getAssetColor(symbol);
      marker.classList.toggle('marked', !!color);
      marker.style.background = color || '';
      marker.style.boxShadow = color ? '0 0 6px ' + color : '';
    },

    // (pointer event, symbol); the trade view passes (symbol, its marker element).
    openAssetColorPicker(event, symbol) {
      if (typeof event === 'string') [event, symbol] = [symbol, event];
      const old = doc.getElementById('asset-color-picker');
      if (old) old.remove();
      const rect = event && typeof event.getBoundingClientRect === 'function' ? event.getBoundingClientRect() : null;
      const x = rect ? rect.left : event && Number.isFinite(event.clientX) ? event.clientX : 0;
      const y = rect ? rect.bottom : event && Number.isFinite(event.clientY) ? event.clientY : 0;
      const left = x > root.innerWidth - 120 ? x - 120 : x;
      const top = y > root.innerHeight - 120 ? y - 120 : y;
      const picker = el('div', { id: 'asset-color-picker', className: 'asset-color-picker', style: 'left:' + left + 'px;top:' + top + 'px' });
      const close = () => {
        picker.remove();
        doc.removeEventListener('mousedown', outside, true);
      };
      const outside = (e) => { if (!picker.contains(e.target)) close(); };
      const choose = (color) => {
        this.setAssetColor(symbol, color);
        close();
        this._renderGrid();
        this._renderMarketList();
        const td = root.TradeDetail;
        if (td && typeof td.refreshAssetColor === 'function') this._guard(() => td.refreshAssetColor(symbol));
      };
      const clear = el('button', { type: 'button', className: 'asset-color-opt asset-color-clear', title: 'Убрать цвет', text: '✕' });
      clear.addEventListener('click', (e) => { e.stopPropagation(); choose(null); });
      picker.appendChild(clear);
      for (const color of PALETTE) {
        const opt = el('button', { type: 'button', className: 'asset-color-opt', style: 'background:' + color });
        opt.dataset.color = color;
        opt.addEventListener('click', (e) => { e.stopPropagation(); choose(color); });
        picker.appendChild(opt);
      }
      doc.body.appendChild(picker);
      doc.addEventListener('mousedown', outside, true);
    },

    filterByColor(color) {
      const btn = doc && doc.getElementById('bot-color-filter-btn');
      if (color === 'all' || !color) {
        this.activeColorFilter = null;
        if (btn) { btn.style.removeProperty('--btn-accent'); btn.classList.remove('active'); }
        if (this._originalAllCoins.length) {
          this.allCoins = this._originalAllCoins.slice();
          this._originalAllCoins = [];
        }
      } else {
        if (!PALETTE.includes(String(color).toLowerCase())) return;
        this.activeColorFilter = color;
        if (btn) { btn.style.setProperty('--btn-accent', color); btn.classList.add('active'); }
        if (!this._originalAllCoins.length) this._originalAllCoins = this.allCoins.slice();
        const colors = this._assetColors();
        this.allCoins = this._originalAllCoins.filter((s) => colors[s] === color);
      }
      this.currentPage = 1;
      this._renderGrid();
      this._renderMarketList();
      this._renderPagination();
    },
  });

  if (typeof module !== 'undefined' && module.exports) module.exports = BotFeed;
})(typeof window !== 'undefined' ? window : globalThis);
