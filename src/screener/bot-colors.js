// Screener colour marks: the personal colour a coin is marked with (stored
// under `bot_asset_colors`, palette colours only), the picker of the cards,
// the list and the trade view, and the filter of the list by a colour.

const PALETTE = ['#ef4444', '#f97316', '#eab308', '#22c55e', '#3b82f6', '#a855f7'];

// `data`, `grid` and `peers` (list, signals: read when called) from
// bot-feed.js; `tradeView` (refreshAssetColor) is told of a new colour.
export function createColorMarks({ data, grid, peers, tradeView }) {
  const { el } = data;
  const doc = globalThis.document;
  // The colour the list is filtered by, or null.
  let activeFilter = null;

  const marks = {
    PALETTE,
    get activeFilter() { return activeFilter; },

    // Only palette colours count: the stored text ends up in style attributes.
    assetColors() {
      let stored = {};
      try { stored = JSON.parse(data.readKey('bot_asset_colors') || '{}'); } catch (e) { stored = {}; }
      const out = {};
      if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
        for (const [symbol, color] of Object.entries(stored)) {
          if (typeof color === 'string' && PALETTE.includes(color.toLowerCase())) out[symbol] = color.toLowerCase();
        }
      }
      return out;
    },

    getAssetColor(symbol) {
      return this.assetColors()[symbol] || null;
    },

    setAssetColor(symbol, color) {
      const colors = this.assetColors();
      const c = typeof color === 'string' ? color.toLowerCase() : null;
      if (c && PALETTE.includes(c)) colors[symbol] = c;
      else if (color === null || color === undefined) delete colors[symbol];
      else return;
      data.writeKey('bot_asset_colors', JSON.stringify(colors));
    },

    paintColorMarker(marker, symbol) {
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
      const left = x > globalThis.innerWidth - 120 ? x - 120 : x;
      const top = y > globalThis.innerHeight - 120 ? y - 120 : y;
      const picker = el('div', { id: 'asset-color-picker', className: 'asset-color-picker', style: 'left:' + left + 'px;top:' + top + 'px' });
      const close = () => {
        picker.remove();
        doc.removeEventListener('mousedown', outside, true);
      };
      const outside = (e) => { if (!picker.contains(e.target)) close(); };
      const choose = (color) => {
        this.setAssetColor(symbol, color);
        close();
        grid.renderGrid();
        peers.list.renderMarketList();
        tradeView.refreshAssetColor(symbol);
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

    // The full list changed under an active colour filter: filter it again.
    // False when none is on.
    refilter() {
      if (!activeFilter) return false;
      const colors = this.assetColors();
      data.setCoins(data.snapshot.filter((s) => colors[s] === activeFilter));
      return true;
    },

    filterByColor(color) {
      const btn = doc && doc.getElementById('bot-color-filter-btn');
      // A signal's pending swap is of the list shown now: taken back before
      // that list is kept or given back, or the two coins stay exchanged.
      peers.signals.undoSignalSwap();
      if (color === 'all' || !color) {
        activeFilter = null;
        if (btn) { btn.style.removeProperty('--btn-accent'); btn.classList.remove('active'); }
        data.releaseSnapshot();
      } else {
        if (!PALETTE.includes(String(color).toLowerCase())) return;
        activeFilter = color;
        if (btn) { btn.style.setProperty('--btn-accent', color); btn.classList.add('active'); }
        data.takeSnapshot();
        const colors = this.assetColors();
        data.setCoins(data.snapshot.filter((s) => colors[s] === color));
      }
      grid.setPage(1);
      grid.renderAll();
    },
  };

  return Object.freeze(marks);
}
