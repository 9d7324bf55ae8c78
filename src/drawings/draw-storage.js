// Drawing tools, storage: the delayed save of the chart on screen (per symbol
// through the back-end, per journal trade in the page store), loading a
// chart's list, and the copy of a live chart's drawings on the screener's
// mini charts. The delayed write, the load states and the mini charts' lists
// and request marks are this part's own; it is handed the tools' storage port (`storagePort`
// in draw-tools.js): the chart on screen, its list, and the one way to put a
// loaded list in place.

import { LocalStore } from '../base/local-store.js';
import * as G from './draw-geometry.js';

const SAVE_DELAY_MS = 300;
// Where a symbol's stored text that cannot be read is kept, out of the way of new saves.
const UNREADABLE_SUFFIX = '.unreadable';

function chartKey(td) {
  const t = td && td.currentTrade;
  if (!t) return null;
  return td.isBotSignal ? 'symbol:' + t.pair : 'trade:' + t.id;
}

// The storage of one set of tools, over what it is handed:
//   invoke(cmd, args): the back-end's per-symbol store (a promise);
//   journal: { get(tradeId), save(tradeId, list) }, the journal's store;
//   miniChart(symbol): the screener's mini chart of a symbol, or null.
export function createDrawStorage({ invoke, journal, miniChart }) {
  // One write waiting out its delay: { key, live, symbol, tradeId, list }.
  let pendingWrite = null;
  let saveTimer = null;
  // Chart key → 'pending' (a list put in place by the trade view, not loaded
  // here), 'loading', 'ok' or 'failed'.
  const loadState = {};
  // Ids of the lists put in place while the chart's state is 'pending'.
  let seenIds = null;
  let retrying = null;

  // A symbol's stored text that is not a JSON array would block every save
  // of that symbol: it is kept under another key (once, with a warning) and
  // the symbol starts with an empty list.
  function readStored(symbol, text) {
    try {
      return G.parseStored(text);
    } catch (err) {
      const aside = symbol + UNREADABLE_SUFFIX;
      return invoke('save_symbol_drawings', { symbol: aside, drawingsJson: String(text) }).then(() => {
        console.warn('Сохранённые рисунки ' + symbol + ' не читаются (' + err.message + '): текст сохранён под ключом ' + aside);
        return [];
      });
    }
  }

  function fetchStored(td) {
    const t = td.currentTrade;
    if (td.isBotSignal) return invoke('get_symbol_drawings', { symbol: t.pair }).then((text) => readStored(t.pair, text));
    return Promise.resolve().then(() => {
      const list = journal.get(t.id);
      return Array.isArray(list) ? list : [];
    });
  }

  function flushWrite() {
    clearTimeout(saveTimer);
    saveTimer = null;
    const w = pendingWrite;
    pendingWrite = null;
    if (!w) return;
    if (w.live) {
      invoke('save_symbol_drawings', { symbol: w.symbol, drawingsJson: JSON.stringify(w.list) })
        .catch((err) => console.error('Ошибка сохранения рисунков:', err));
    } else {
      try { journal.save(w.tradeId, w.list); } catch (err) { console.error('Ошибка сохранения рисунков:', err); }
    }
  }

  // Save request: the mini charts follow at once; the write waits 300 ms and
  // belongs to the chart it was asked for. Nothing is written for a chart
  // whose stored list was not loaded: an empty list after a failed load would
  // overwrite every stored drawing, signal lines included.
  function requestSave(draw) {
    const td = draw.td;
    if (!td || !td.currentTrade) return;
    syncMini(draw);
    const key = chartKey(td);
    const st = loadState[key];
    if (st === 'failed' || st === 'pending') { retryLoad(draw, key, st === 'pending'); return; }
    if (st === 'loading') return;
    const live = !!td.isBotSignal;
    const write = { key, live, symbol: td.currentTrade.pair, tradeId: td.currentTrade.id, list: G.storedForm(draw.drawings, live) };
    if (pendingWrite && pendingWrite.key !== key) flushWrite();
    pendingWrite = write;
    clearTimeout(saveTimer);
    saveTimer = setTimeout(flushWrite, SAVE_DELAY_MS);
  }

  // Loads the stored list of the chart on screen; a reply for a chart no
  // longer shown is dropped. What was drawn while it loaded joins the loaded
  // list and is saved. Resolves to true when the list was applied.
  function loadChart(draw) {
    const td = draw.td;
    if (!td || !td.currentTrade) return Promise.resolve(false);
    const key = chartKey(td);
    const live = !!td.isBotSignal;
    loadState[key] = 'loading';
    const shown = new Set(draw.drawings);
    const drawnMeanwhile = () => draw.drawings.filter((d) => d && !shown.has(d));
    return fetchStored(td).then((list) => {
      loadState[key] = 'ok';
      if (chartKey(draw.td) !== key) return false;
      const ids = new Set(list.map((d) => d && d.id));
      const drawn = drawnMeanwhile().filter((d) => !ids.has(d.id));
      draw.showLoaded((td.isMultiChart && live ? list.filter((d) => d && d.isBot !== true) : list).concat(drawn));
      if (drawn.length) requestSave(draw);
      return true;
    }, (err) => {
      loadState[key] = 'failed';
      console.error(live ? 'Ошибка загрузки рисунков' : 'Load diary drawings error', err);
      if (chartKey(draw.td) !== key) return false;
      // Kept on screen; the next save asks for the stored list again and merges.
      draw.showLoaded(drawnMeanwhile());
      return false;
    });
  }

  // After a failed load, a later save request asks again; once the stored
  // list arrives, the drawings made meanwhile join it and the save goes on.
  // A list put in place by the trade view ("pending") is trusted when it held
  // every stored drawing; otherwise that load failed and the stored ones are kept.
  function retryLoad(draw, key, pending) {
    if (retrying === key) return;
    retrying = key;
    const seen = seenIds || new Set();
    loadState[key] = 'loading';
    fetchStored(draw.td).then((stored) => {
      retrying = null;
      loadState[key] = 'ok';
      if (chartKey(draw.td) !== key) return;
      const ids = new Set(stored.map((d) => d && d.id));
      if (pending && stored.every((d) => !d || seen.has(d.id))) { requestSave(draw); return; }
      if (pending) console.warn('Рисунки не были загружены: сохранённые сохранены вместе с новыми');
      draw.showLoaded(stored.concat(draw.drawings.filter((d) => !ids.has(d.id))));
      requestSave(draw);
    }, (err) => {
      retrying = null;
      loadState[key] = pending ? 'pending' : 'failed';
      console.error('Ошибка загрузки рисунков', err);
    });
  }

  // A journal trade's drawings rebuilt with every key (multi-chart layout).
  function loadJournal(draw, tradeId) {
    let list = [];
    try { list = journal.get(tradeId) || []; } catch (err) { console.error('Load diary drawings error', err); }
    const key = chartKey(draw.td);
    if (key) loadState[key] = 'ok';
    return (Array.isArray(list) ? list : []).filter((d) => d && d.start).map(G.normalize);
  }

  // ---- the screener's mini charts

  // Symbol → the mini list last applied; symbol → true once a list was
  // applied; symbol → true while its request runs.
  let miniCache = {};
  let miniLoaded = {};
  let miniLoading = {};

  function miniChartOf(symbol) {
    const chart = miniChart(symbol);
    return chart && !chart.isDestroyed ? chart : null;
  }

  function showMini() {
    const v = LocalStore.get('screener_show_drawings_v2');
    if (v === null) {
      LocalStore.set('screener_show_drawings_v2', 'on'); // a failing write reads as on all the same
      return true;
    }
    return v !== 'off';
  }

  function normalizeMini(raw) {
    let v = raw;
    if (typeof raw === 'string') { try { v = JSON.parse(raw); } catch (e) { v = null; } }
    return Array.isArray(v) ? G.miniForm(v) : [];
  }

  function applyMini(symbol, list) {
    miniLoaded[symbol] = true;
    const shown = showMini() ? list : [];
    miniCache[symbol] = shown;
    const chart = miniChartOf(symbol);
    if (chart) chart.setMiniDrawings(shown);
  }

  function setMiniFor(symbol, drawings) {
    applyMini(symbol, normalizeMini(drawings));
  }

  // A mini chart gets its symbol's drawings: from the cache, or from one
  // request shared by every chart of that symbol.
  function attachMini(symbol, chart) {
    if (!chart || chart.isDestroyed) return;
    if (!showMini()) { chart.setMiniDrawings([]); return; }
    if (miniLoaded[symbol]) { chart.setMiniDrawings(miniCache[symbol] || []); return; }
    if (miniLoading[symbol]) return;
    miniLoading[symbol] = true;
    invoke('get_symbol_drawings', { symbol }).then((text) => {
      miniLoading[symbol] = false;
      applyMini(symbol, normalizeMini(text));
    }, (err) => {
      miniLoading[symbol] = false;
      console.error('Mini draw load error', err);
    });
  }

  // The screener's settings save: the rebuilt grid asks for every list again.
  function forgetMini() {
    miniCache = {};
    miniLoaded = {};
    miniLoading = {};
  }

  // Copies, read only: the screener shows them as its own members.
  function miniDrawings() {
    return Object.freeze({
      cache: Object.freeze(Object.assign({}, miniCache)),
      loaded: Object.freeze(Object.assign({}, miniLoaded)),
      loading: Object.freeze(Object.assign({}, miniLoading)),
    });
  }

  // A live chart's drawings on its symbol's mini chart (none while hidden).
  function syncMini(draw) {
    const td = draw.td;
    if (!td || !td.isBotSignal || !td.currentTrade) return;
    const symbol = td.currentTrade.pair;
    const list = draw.drawingsVisible === false ? [] : G.miniForm(draw.drawings);
    setMiniFor(symbol, list);
  }

  // A write still waiting out its delay would be lost with the page.
  if (typeof document !== 'undefined') {
    document.addEventListener('visibilitychange', () => { if (document.hidden) flushWrite(); });
    window.addEventListener('pagehide', flushWrite);
  }

  return Object.freeze({
    // The tools were attached to a chart: until a load here, the list the
    // trade view puts in place is checked against the store before the first write.
    attached(td) {
      const key = chartKey(td);
      if (key) { loadState[key] = 'pending'; seenIds = new Set(); }
    },
    // A list was put in place on the tools.
    shown(td, list) {
      const key = chartKey(td);
      if (key && loadState[key] === 'pending' && seenIds) for (const d of list) if (d) seenIds.add(d.id);
    },
    requestSave,
    flushWrite,
    loadChart,
    loadJournal,
    syncMini,
    showMini,
    setMiniFor,
    attachMini,
    forgetMini,
    miniDrawings,
  });
}
