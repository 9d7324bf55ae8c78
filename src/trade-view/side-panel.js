// Trade view right panel: its width (dragged on the splitter, kept in
// `td_info_width`), its two tabs (the metrics and comment, or a copy of the
// screener's market list whose rows open their symbol) and the chart's colour
// marker. One part of the trade view owning the panel's mode.
import { Dom } from '../base/dom.js';
import { LocalStore } from '../base/local-store.js';
import { TypedNumber } from '../base/typed-number.js';
import { cleanSymbol } from './candle-rules.js';

const PANEL_MIN = 250, PANEL_MAX = 600, PANEL_DEFAULT = 320;

const { el } = Dom;
const byId = (id) => (globalThis.document ? globalThis.document.getElementById(id) : null);

function panelWidth() {
  const n = TypedNumber.read(LocalStore.get('td_info_width'));
  return Number.isFinite(n) && n > 0 ? Math.min(PANEL_MAX, Math.max(PANEL_MIN, n)) : PANEL_DEFAULT;
}

function show(id, on) {
  const e = byId(id);
  if (e) e.classList.toggle('section-hidden', !on);
}

// `view`: { td (subject and chart read only), parts: { grid }, core: { openLiveSymbol(symbol) } }.
export function createSidePanel(view) {
  const td = view.td;
  const parts = view.parts;
  let panelMode = 'info';

  function showPanel(on) {
    const col = byId('td-info-col');
    const split = byId('td-vsplitter');
    if (col) {
      col.style.display = on ? '' : 'none';
      col.style.width = panelWidth() + 'px';
    }
    if (split) split.style.display = on ? '' : 'none';
  }

  function initPanelTabs() {
    const col = byId('td-info-col');
    if (!col || byId('td-panel-tabs')) return;
    const tabs = el('div', { id: 'td-panel-tabs', className: 'td-panel-tabs' },
      [['info', '📊 Инфо'], ['list', '📋 Список активов']].map(([mode, label]) => el('button', {
        type: 'button', className: 'td-panel-tab', dataset: { mode }, text: label, on: { click: () => toggleRightPanel(mode) },
      })));
    col.insertBefore(tabs, col.firstChild);
    markTab(panelMode);
  }

  function markTab(mode) {
    for (const b of globalThis.document.querySelectorAll('#td-panel-tabs .td-panel-tab')) b.classList.toggle('active', b.dataset.mode === mode);
  }

  function toggleRightPanel(mode) {
    const m = mode === 'list' ? 'list' : 'info';
    panelMode = m;
    showPanel(!parts.grid.isOn());
    const list = byId('td-asset-list');
    const card = byId('tarvel-card');
    show('td-card-metrics', m === 'info');
    show('td-card-comment', m === 'info');
    show('td-asset-list', m === 'list');
    if (card && list) {
      const anchor = m === 'list' ? list : byId('td-card-comment');
      if (anchor && anchor.nextSibling !== card) anchor.after(card);
    }
    if (m === 'list') renderTdAssetList();
    markTab(m);
  }

  // A copy of the screener's market list whose rows open their symbol. The
  // copy carries no ids (the screener's rows keep theirs): the symbol rides
  // in a data attribute.
  function renderTdAssetList() {
    const box = byId('td-asset-list');
    if (!box) return;
    box.textContent = '';
    // Behind this screen the screener holds its live texts back: bring them in first.
    view.peers.bot.applyLiveTexts();
    const src = byId('bot-market-list');
    if (!src) return;
    const copy = src.cloneNode(true);
    copy.removeAttribute('id');
    copy.className = (copy.className ? copy.className + ' ' : '') + 'td-asset-list-copy';
    for (const node of [copy, ...copy.querySelectorAll('[id]')]) {
      const id = node.getAttribute('id');
      if (!id) continue;
      if (id.startsWith('bot-list-')) node.dataset.symbol = id.slice('bot-list-'.length);
      node.removeAttribute('id');
    }
    // The symbol on the chart is the selected row.
    const shown = td.currentTrade && td.currentTrade.pair;
    for (const row of copy.querySelectorAll('[data-symbol]')) row.classList.toggle('bot-list-selected', row.dataset.symbol === shown);
    copy.addEventListener('click', (e) => {
      const target = e.target;
      if (!target || typeof target.closest !== 'function') return;
      const marker = target.closest('.asset-color-marker');
      const row = target.closest('[data-symbol]');
      if (!row) return;
      const sym = row.dataset.symbol;
      if (marker) {
        e.stopPropagation();
        view.peers.bot.openAssetColorPicker(sym, marker);
        return;
      }
      view.core.openLiveSymbol(sym);
    });
    box.appendChild(copy);
  }

  function bindSplitter() {
    const split = byId('td-vsplitter');
    if (!split || split.dataset.bound) return;
    split.dataset.bound = '1';
    split.addEventListener('mousedown', (e) => {
      e.preventDefault();
      const startX = e.clientX;
      const startW = panelWidth();
      const col = byId('td-info-col');
      const doc = globalThis.document;
      split.classList.add('dragging');
      let w = startW;
      const move = (ev) => {
        w = Math.min(PANEL_MAX, Math.max(PANEL_MIN, startW + (startX - ev.clientX)));
        if (col) col.style.width = w + 'px';
      };
      const up = () => {
        doc.removeEventListener('mousemove', move);
        doc.removeEventListener('mouseup', up);
        split.classList.remove('dragging');
        LocalStore.set('td_info_width', Math.round(w));
        if (td.chart) td.chart.resize();
        view.peers.draw.redraw();
      };
      doc.addEventListener('mousemove', move);
      doc.addEventListener('mouseup', up);
    });
  }

  function initColorMarker() {
    const box = byId('trade-tv-chart');
    const currentTrade = td.currentTrade;
    if (!box || !currentTrade) return;
    const old = byId('td-color-marker');
    if (old) old.remove();
    const m = el('div', { id: 'td-color-marker', title: 'Назначить цвет' });
    const symbol = currentTrade.pair;
    const colors = LocalStore.getJSON('bot_asset_colors', {});
    const color = colors && typeof colors[symbol] === 'string' ? colors[symbol] : null;
    if (color) {
      m.style.background = color;
      m.style.boxShadow = '0 0 8px ' + color;
      m.classList.add('has-color');
    }
    m.addEventListener('click', (e) => {
      e.stopPropagation();
      view.peers.bot.openAssetColorPicker(symbol, m);
    });
    box.appendChild(m);
  }

  // A colour chosen in the screener: the marker of the symbol shown and the list copy follow.
  function refreshAssetColor(symbol) {
    const currentTrade = td.currentTrade;
    if (currentTrade && symbol && cleanSymbol(currentTrade.pair) === cleanSymbol(symbol) && byId('td-color-marker')) {
      initColorMarker();
    }
    if (panelMode === 'list') renderTdAssetList();
  }

  return Object.freeze({
    mode: () => panelMode,
    show: showPanel,
    initTabs: initPanelTabs,
    toggle: toggleRightPanel,
    renderAssetList: renderTdAssetList,
    bindSplitter,
    initColorMarker,
    refreshAssetColor,
  });
}
