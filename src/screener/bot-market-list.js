// Screener market list: the ticker snapshot, search, sorting, the change
// since the day's open, NATR statistics, funding marks and list; the
// personal colour marks and their filter are bot-colors.js's.

const LIST_LIMIT = 50;
const FUNDING_REFRESH_MS = 300000;
// The whole exchange's tickers weigh 40 with Binance.
const TICKERS_VIA = Object.freeze({ weight: 40, priority: 'low' });

// `data`, `grid`, `colors` and `peers` (signals: read when called) from bot-feed.js.
export function createMarketList({ data, grid, colors, peers }) {
  const { el } = data;
  const doc = globalThis.document;
  const S = {
    volumeMap: {},
    lastPriceMap: {},
    allBinanceSymbols: [],
    fundingMap: {},
    upcomingFunding: [],
    dailyOpenMap: {},
    // The UTC day (epoch days) whose opens `dailyOpenMap` holds, and the load running.
    opensDay: null,
    opensLoading: null,
    changeMap: {},
    natr5mMap: {},
    range5mMap: {},
    activeSort: 'change',
    searchQuery: '',
    statsLoading: false,
    fundingInterval: null,
    // The ticker snapshot of this start is in the maps.
    snapshotLoaded: false,
    // Raised by a restart: daily opens and statistics of older settings write nothing.
    gen: 0,
    listControlsBound: false,
  };

  const list = {
    get snapshotLoaded() { return S.snapshotLoaded; },
    get volumes() { return S.volumeMap; },
    get changes() { return S.changeMap; },
    get fundingRunning() { return S.fundingInterval !== null; },

    // A restart under new settings: every figure of the old ones is dropped.
    reset() {
      this.stopFundingRefresh();
      S.allBinanceSymbols = [];
      S.volumeMap = {};
      S.lastPriceMap = {};
      S.changeMap = {};
      S.fundingMap = {};
      S.upcomingFunding = [];
      S.natr5mMap = {};
      S.range5mMap = {};
      S.snapshotLoaded = false;
      S.statsLoading = false;
      S.opensDay = null;
      S.gen++;
    },

    // ---- ticker snapshot and funding

    async loadTickerSnapshot(coins) {
      const threshold = data.fundingThreshold();
      if (data.getExchange() === 'bybit') {
        // A failure here ends the start: the caller shows the error toast.
        const list = await data.market.bybitTickers(undefined, TICKERS_VIA);
        const now = Date.now();
        S.upcomingFunding = [];
        const symbols = [];
        for (const t of list) {
          if (!t.symbol.endsWith('USDT')) continue;
          symbols.push(t.symbol);
          this.storeTicker(t.symbol, t.quoteVolume, t.lastPrice);
          if (Number.isFinite(t.fundingRate)) S.fundingMap[t.symbol] = t.fundingRate;
          const entry = data.upcomingFundingEntry(t.symbol, 'Bybit', t.fundingRate, t.nextFundingTime, now, threshold);
          if (entry) S.upcomingFunding.push(entry);
        }
        S.allBinanceSymbols = symbols;
        S.snapshotLoaded = true;
        this.updateFundingIcons();
        this.updateFundingButton();
        return;
      }

      let list = null;
      try {
        // A ban or block answers an error object: a failure, not an empty list.
        list = await data.market.ticker24h('binance', undefined, TICKERS_VIA);
      } catch (e) {
        console.warn('[BOT FEED] Binance API недоступен (возможно, бан IP).', e);
        data.toast('⚠️ Binance API временно недоступен. Идем по запасному пути.', 'error');
        S.allBinanceSymbols = coins.slice();
      }
      if (list && list.length) {
        const symbols = [];
        for (const t of list) {
          this.storeTicker(t.symbol, t.quoteVolume, t.lastPrice);
          if (t.symbol.endsWith('USDT') && !t.symbol.includes('_')) symbols.push(t.symbol);
        }
        S.allBinanceSymbols = symbols;
        S.snapshotLoaded = true;
      }
      await this.loadBinanceFunding();
      this.startFundingRefresh(true);
    },

    // A ticker's figures (read by the market service: NaN when unknown).
    storeTicker(symbol, volume, price) {
      if (Number.isFinite(volume)) S.volumeMap[symbol] = volume;
      if (Number.isFinite(price)) S.lastPriceMap[symbol] = price;
    },

    async loadBinanceFunding() {
      try {
        const records = await data.market.premiumIndex(undefined, { weight: 1, priority: 'low' });
        const threshold = data.fundingThreshold();
        const now = Date.now();
        S.upcomingFunding = [];
        for (const p of records) {
          if (Number.isFinite(p.fundingRate)) S.fundingMap[p.symbol] = p.fundingRate;
          const entry = data.upcomingFundingEntry(p.symbol, 'Binance', p.fundingRate, p.nextFundingTime, now, threshold);
          if (entry) S.upcomingFunding.push(entry);
        }
        this.updateFundingIcons();
        this.updateFundingButton();
      } catch (e) {
        console.warn('[BOT FEED] Ошибка фандингов', e);
      }
    },

    // `loaded`: the funding was just loaded; otherwise load it at once.
    startFundingRefresh(loaded) {
      this.stopFundingRefresh();
      if (!loaded) this.loadBinanceFunding();
      S.fundingInterval = setInterval(() => this.loadBinanceFunding(), FUNDING_REFRESH_MS);
    },

    stopFundingRefresh() {
      clearInterval(S.fundingInterval);
      S.fundingInterval = null;
    },

    // ---- daily opens and change

    loadDailyOpens() {
      const loading = this.loadOpens();
      S.opensLoading = loading;
      const done = () => { if (S.opensLoading === loading) S.opensLoading = null; };
      loading.then(done, done);
      return loading;
    },

    async loadOpens() {
      S.dailyOpenMap = {};
      // The clock's day, or the day a live candle reached (never back: a
      // clock behind the exchange must not reload at every candle).
      S.opensDay = Math.max(S.opensDay || 0, Math.floor(Date.now() / 86400000));
      const gen = S.gen;
      const exchange = data.getExchange();
      const coins = data.fullList.slice();
      await Promise.allSettled(coins.map(async (symbol) => {
        const url = exchange === 'bybit'
          ? data.restUrl('bybit', '/v5/market/kline', { category: 'linear', symbol, interval: 'D', limit: '1' })
          : data.restUrl('binance', '/fapi/v1/klines', { symbol, interval: '1d', limit: '1' });
        const candles = data.parseKlines(await data.getJson(url, 1, 'low'), exchange, symbol);
        const first = candles[0];
        if (first && first.open > 0 && gen === S.gen) {
          S.dailyOpenMap[symbol] = first.open;
          S.opensDay = Math.max(S.opensDay, Math.floor(first.time / 86400));
        }
      }));
      if (gen !== S.gen) return;
      console.log('[BOT FEED] Загрузка цен открытия дневных свечей (00:00 UTC) завершена.');
      for (const symbol of coins) {
        const cache = data.cached(symbol);
        const current = cache && cache.length ? cache[cache.length - 1].close : S.lastPriceMap[symbol];
        const open = S.dailyOpenMap[symbol];
        if (open > 0 && current > 0) S.changeMap[symbol] = (current - open) / open * 100;
      }
      this.sortBy(S.activeSort, { keepPage: true });
    },

    // Each live payload: the change follows the feed, also behind another
    // screen (the trade view reads it). A candle of the next UTC day
    // (`time`, epoch s) makes the opens yesterday's: they are loaded again.
    foldChange(symbol, close, time) {
      const day = Math.floor(time / 86400);
      if (S.opensDay !== null && !S.opensLoading && day > S.opensDay) {
        console.log('[BOT FEED] Новые сутки (UTC): цены открытия загружаются заново.');
        S.opensDay = day;
        this.loadDailyOpens();
        return;
      }
      const open = S.dailyOpenMap[symbol];
      if (open > 0 && close > 0) S.changeMap[symbol] = (close - open) / open * 100;
    },

    // The text pass: the row's change cell shows it.
    showChange(symbol) {
      const pct = S.changeMap[symbol];
      const cell = pct !== undefined && doc && doc.getElementById('bot-change-' + symbol);
      if (cell) this.paintChangeCell(cell, pct);
    },

    paintChangeCell(cell, pct) {
      if (!Number.isFinite(pct)) {
        cell.textContent = '...';
        cell.style.color = 'var(--text-muted)';
        return;
      }
      const muted = data.changeIsMuted(pct);
      const text = data.formatChange(pct);
      const look = (muted ? 'var(--text-muted)' : pct >= 0 ? 'var(--positive-text)' : 'var(--negative-text)') + '|' +
        (S.activeSort === 'change' ? '800' : muted ? '500' : '600');
      grid.writeText(cell, text);
      if (cell.dataset.look !== look) {
        cell.dataset.look = look;
        const [color, weight] = look.split('|');
        cell.style.color = color;
        cell.style.fontWeight = weight;
      }
    },

    // ---- sorting

    // `keepPage`: a re-sort the user did not ask for keeps the page shown and
    // the coins on it; the other coins take the new order around them.
    sortBy(metric, options) {
      const keepPage = !!(options && options.keepPage);
      // A signal's pending swap is taken back first, so that the sort places
      // both coins; a re-sort that keeps the page makes it again.
      peers.signals.aroundReorder(() => this.sortCoins(metric, keepPage), keepPage);
      grid.renderAll();
    },

    sortCoins(metric, keepPage) {
      S.activeSort = metric;
      if (doc) {
        doc.querySelectorAll('.sort-btn').forEach((b) => b.classList.toggle('active', b.dataset.sort === metric));
      }
      const value = (s) => {
        if (metric === 'change') return Math.abs(S.changeMap[s] || 0);
        if (metric === 'volume') return S.volumeMap[s] || 0;
        if (metric === 'volatility') return Number.isFinite(S.natr5mMap[s]) ? S.natr5mMap[s] : -1;
        return 0;
      };
      const o = data.assetFilterOptions();
      // With no turnover known at all (the Binance tickers failed) every coin
      // stays, as the start's coin filter keeps them; otherwise the grid would empty.
      const anyVolume = Object.keys(S.volumeMap).length > 0;
      const kept = data.coins.filter((s) => data.passesAssetTest(s, o.showStocks, o.showCommodities) &&
        (!anyVolume || (S.volumeMap[s] || 0) >= o.minVolume));
      const sorted = data.sortedByValue(kept, value);
      const page = keepPage ? grid.page : 1;
      if (page > 1) {
        const start = (page - 1) * grid.pageSize;
        const shown = new Set(data.coins.slice(start, start + grid.pageSize).filter((s) => sorted.includes(s)));
        const rest = sorted.filter((s) => !shown.has(s));
        rest.splice(Math.min(start, rest.length), 0, ...shown);
        data.setCoins(rest);
      } else {
        data.setCoins(sorted);
      }
      grid.setPage(page);
      grid.clampPage();
    },

    // ---- NATR statistics

    async loadStatsInBackground() {
      if (S.statsLoading) return;
      S.statsLoading = true;
      const gen = S.gen;
      const timer = setInterval(() => this.renderMarketList(), 500);
      try {
        // The whole list: coins a filter hides now are shown again later.
        const coins = [...new Set(data.fullList.concat(data.coins))];
        await Promise.allSettled(coins.map((s) => this.loadCoinStats(s, gen)));
      } finally {
        clearInterval(timer);
        if (gen === S.gen) {
          S.statsLoading = false;
          this.renderMarketList();
        }
      }
    },

    // A read that failed ("—") is tried again with the next load.
    async loadCoinStats(symbol, gen = S.gen) {
      if (Number.isFinite(S.natr5mMap[symbol])) return;
      const tf = data.readKey('screener_natr_tf') || '5m';
      const count = Math.max(1, Math.trunc(data.readNumber('screener_natr_limit', 14)) || 14);
      let result;
      try {
        const cache = data.cached(symbol);
        if (tf === data.tf && cache && cache.length) {
          result = data.calculateNatrFromData(symbol, cache.slice(-(count + 1)), count);
        } else {
          const exchange = data.getExchange();
          const url = exchange === 'bybit'
            ? data.restUrl('bybit', '/v5/market/kline',
              { category: 'linear', symbol, interval: data.bybitInterval(tf), limit: String(count + 1) })
            : data.restUrl('binance', '/fapi/v1/klines', { symbol, interval: tf, limit: String(count + 1) });
          const reply = await data.getJson(url, 1, 'low');
          if (exchange === 'bybit' && !(reply && reply.result && Array.isArray(reply.result.list))) return;
          const klines = data.parseKlines(reply, exchange, symbol);
          result = klines.length ? data.calculateNatrFromData(symbol, klines, count) : { natr: 0, range: 0 };
        }
      } catch (e) {
        // A failed read is unknown, not a NATR of 0 %.
        result = { natr: NaN, range: NaN };
      }
      if (gen !== S.gen) return;
      S.natr5mMap[symbol] = result.natr;
      S.range5mMap[symbol] = result.range;
    },

    // ---- market list

    // "..." while not computed, "—" when the read failed.
    statText(v) {
      if (v === undefined) return '...';
      return Number.isFinite(v) ? v.toFixed(2) + '%' : '—';
    },

    listRows() {
      const q = S.searchQuery;
      if (!q) return data.coins;
      const lower = q.toLowerCase();
      const out = [];
      for (const s of S.allBinanceSymbols) {
        if (s.toLowerCase().startsWith(lower)) out.push(s);
        if (out.length >= LIST_LIMIT) break;
      }
      return out;
    },

    renderMarketList() {
      const box = doc && doc.getElementById('bot-market-list');
      if (!box) return;
      box.textContent = '';
      box.appendChild(el('div', { className: 'bot-list-header' }, ['Тикер', 'Изм.24', 'Объём', 'NATR', 'Ренж']
        .map((t) => el('span', { text: t })))); 
      const rows = this.listRows();
      if (!rows.length) {
        box.appendChild(el('div', { className: 'bot-list-empty', text: 'Монеты не найдены' }));
        return;
      }
      const onPage = new Set(S.searchQuery ? [] : data.pageCoins(data.coins, grid.page, grid.pageSize, null));
      let firstOnPage = null;
      const frag = doc.createDocumentFragment();
      for (const symbol of rows) {
        const row = this.buildListRow(symbol);
        if (!S.searchQuery) {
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
      if (S.searchQuery) box.scrollTop = 0;
      else if (firstOnPage && typeof box.scrollTo === 'function') {
        const y = firstOnPage.offsetTop - box.clientHeight / 2 + firstOnPage.offsetHeight / 2;
        box.scrollTo({ top: Math.max(0, y), behavior: 'smooth' });
      }
    },

    buildListRow(symbol) {
      const row = el('div', { className: 'bot-list-row', id: 'bot-list-' + symbol });
      row.dataset.symbol = symbol;
      const marker = el('span', { className: 'asset-color-marker', title: 'Цвет фильтра' });
      colors.paintColorMarker(marker, symbol);
      marker.addEventListener('click', (e) => { e.stopPropagation(); colors.openAssetColorPicker(e, symbol); });
      const name = el('span', { className: 'bot-list-name' }, [marker, el('span', { text: data.baseAsset(symbol) })]);
      const change = el('span', { className: 'bot-list-change', id: 'bot-change-' + symbol });
      this.paintChangeCell(change, S.changeMap[symbol]);
      const volume = el('span', { className: 'bot-list-volume', text: data.formatVolume(S.volumeMap[symbol] || 0) });
      if (S.activeSort === 'volume') volume.classList.add('bot-list-sorted');
      const natr = S.natr5mMap[symbol];
      const natrCell = el('span', { className: 'bot-list-natr', text: this.statText(natr) });
      if (S.activeSort === 'volatility') natrCell.classList.add('bot-list-sorted');
      const range = S.range5mMap[symbol];
      const rangeCell = el('span', { className: 'bot-list-range', text: this.statText(range) });
      row.append(name, change, volume, natrCell, rangeCell);
      if (symbol === grid.selected) row.classList.add('bot-list-selected');
      row.addEventListener('click', () => grid.openLarge(symbol));
      return row;
    },

    // ---- search

    initSearch() {
      const input = doc && doc.getElementById('bot-search-input');
      if (!input || input.dataset.bound) return;
      input.dataset.bound = '1';
      input.addEventListener('input', () => {
        const text = data.translitSearch(input.value);
        if (text !== input.value) input.value = text;
        S.searchQuery = text;
        this.renderMarketList();
      });
      input.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' || !S.searchQuery) return;
        const found = this.findSymbol(S.searchQuery);
        if (!found) { data.toast('Монета не найдена', 'error'); return; }
        if (!data.coins.includes(found)) data.setCoins([found].concat(data.coins));
        grid.openLarge(found);
        input.value = '';
        S.searchQuery = '';
        this.renderMarketList();
      });
    },

    findSymbol(query) {
      const q = String(query).toUpperCase();
      return S.allBinanceSymbols.find((s) => {
        const u = s.toUpperCase();
        return u === q + 'USDT' || u === q;
      }) || null;
    },

    // Sort buttons, funding and colour-filter buttons of the section's markup.
    initListControls() {
      if (S.listControlsBound || !doc) return;
      S.listControlsBound = true;
      doc.querySelectorAll('#bot-section .sort-btn').forEach((btn) => {
        btn.addEventListener('click', () => this.sortBy(btn.dataset.sort));
      });
      const fundingBtn = doc.getElementById('bot-funding-btn');
      const fundingPopup = doc.getElementById('bot-funding-popup');
      if (fundingBtn && fundingPopup) {
        fundingBtn.addEventListener('click', (e) => {
          e.stopPropagation();
          this.renderFundingPopup();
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
          if (!colors.activeFilter) colorBtn.classList.toggle('active', open);
        });
        colorPopup.querySelectorAll('.color-filter-opt').forEach((opt) => {
          opt.addEventListener('click', (e) => {
            e.stopPropagation();
            colorPopup.classList.add('section-hidden');
            if (wrap) wrap.classList.remove('hint-suppressed');
            colors.filterByColor(opt.dataset.color);
          });
        });
        doc.addEventListener('click', () => {
          colorPopup.classList.add('section-hidden');
          if (wrap) wrap.classList.remove('hint-suppressed');
          if (!colors.activeFilter) colorBtn.classList.remove('active');
        });
      }
    },

    // ---- funding marks, button and list

    fundingMarkFor(symbol) {
      const rate = S.fundingMap[symbol];
      if (!Number.isFinite(rate) || Math.abs(rate) < data.fundingThreshold()) return null;
      return { text: '⚠️', color: rate > 0 ? '#ef4444' : '#22c55e', title: 'Фандинг: ' + (rate * 100).toFixed(4) + '%' };
    },

    updateFundingIcons() {
      if (!doc) return;
      for (const symbol of data.coins) {
        const mark = doc.getElementById('bot-funding-' + symbol);
        if (!mark) continue;
        const m = this.fundingMarkFor(symbol);
        if (!m) { mark.style.display = 'none'; continue; }
        mark.textContent = m.text;
        mark.style.color = m.color;
        mark.title = m.title;
        mark.style.display = '';
      }
    },

    activeFunding() {
      const t = data.fundingThreshold();
      return S.upcomingFunding.filter((f) => Math.abs(f.rate) >= t);
    },

    updateFundingButton() {
      const btn = doc && doc.getElementById('bot-funding-btn');
      const badge = doc && doc.getElementById('bot-funding-count');
      const count = this.activeFunding().length;
      if (badge) badge.textContent = String(count);
      if (btn) btn.style.color = count > 0 ? 'var(--warning-text)' : 'var(--text-muted)';
    },

    renderFundingPopup() {
      const box = doc && doc.getElementById('bot-funding-popup');
      if (!box) return;
      box.textContent = '';
      const list = this.activeFunding().sort((a, b) => a.diffMs - b.diffMs);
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
            el('span', { text: data.baseAsset(f.symbol) }),
            el('span', { text: (f.rate * 100).toFixed(2) + '%', style: 'color:' + (f.rate > 0 ? '#ef4444' : '#22c55e') }),
            el('span', { text: 'через ' + h + 'ч ' + m + 'м' }),
          ]));
        }
      }
    },

  };


  // Read-only views for the page object.
  Object.defineProperties(list, Object.getOwnPropertyDescriptors({
    get allSymbols() { return S.allBinanceSymbols; },
    get funding() { return S.fundingMap; },
    get dailyOpens() { return S.dailyOpenMap; },
    get natr() { return S.natr5mMap; },
    get statsLoading() { return S.statsLoading; },
  }));
  return Object.freeze(list);
}
