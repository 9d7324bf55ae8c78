// Journal page cache: the whole journal as get_trades last returned it, kept in
// the page store, plus favourites, drawings, comments and the journal settings.
// Every journal figure of the page is computed from here, in memory, by the
// rules of the journal's figures (diary-figures.js).
import { Bridge } from '../base/bridge.js';
import { NumberText } from '../base/number-text.js';
import { LocalStore } from '../base/local-store.js';
import { TypedNumber } from '../base/typed-number.js';
import { Calculator } from '../services/calculator.js';
import { state } from '../services/state.js';
import { UI } from '../services/toasts.js';
import { DiaryCacheDb } from './diary-cache-db.js';
import { createPeriodIndex, tradeFacts } from './diary-period-index.js';
import {
  TRADES, dayBounds, fundingIncome, isLong, localDate, markNet, netPnl, num, outcome, rounded, shown, shownShort, timeOf, tradeDay,
} from './diary-figures.js';

const DEFAULT_SETTINGS = Object.freeze({ deposit: 1000, defaultExchange: 'binance' });
// A sync that rewrote more records than this is read back whole.
const MERGE_LIMIT = 2000;

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// What names a round trip across syncs: a sync renumbers its trades' ids.
function noteKey(t) {
  return String(t.exchange) + '|' + String(t.pair) + '|' + String(num(t.entryTime));
}

// Fields whose change makes a synchronised trade count as changed.
const COMPARED = ['exitTime', 'entryPrice', 'exitPrice', 'volume', 'pnl', 'commission', 'funding'];

function sameValue(a, b) {
  const x = num(a);
  const y = num(b);
  return x === y || (Number.isNaN(x) && Number.isNaN(y) && a === b);
}

// Set in the blob while a write of the stored cache is under way.
const UNSETTLED = 'diary_cache_unsettled';

// The cache's operations; what this session has read, copied and renumbered
// lives in the closure and nowhere else.
export function createStorage() {
  let overflowWarned = false;
  // Whether the store holds the list in memory (an update may then write only a change).
  let cacheStored = false;
  // Writes of the stored cache begun and not yet settled.
  let writing = 0;
  let pendingReload = null;
  // The cache array whose comments were laid over it, and getAll's copies of it.
  let overlaid = null;
  let view = null;
  // Per cache: each trade's day and profit, its day sums and the period order.
  let walked = null;
  // The key of every id the page has held this session, so a save under an id
  // that a sync has just renumbered still finds its trade.
  const keyOfId = new Map();

  // The stored list, with the stored comments laid over it once per list.
  function cached() {
    const stored = state.get('diary_trades');
    if (Array.isArray(stored) && stored !== overlaid) {
      overlaid = stored;
      overlayNotes(stored);
    }
    return stored;
  }

  // Comments are stored apart from the cache (a comment must not rewrite the
  // whole journal): lay them over the cached trades once per loaded cache.
  function overlayNotes(stored) {
    const notes = savedNotes();
    if (!Object.keys(notes).length) return;
    for (const t of stored) {
      const n = isObject(t) ? notes[t.id] : undefined;
      if (!isObject(n) || num(t.updatedAt) >= num(n.updatedAt)) continue;
      t.notes = n.notes;
      t.updatedAt = n.updatedAt;
    }
  }

  // The cached trade of an id, or of the round trip that id named before a
  // sync renumbered it.
  function find(stored, id) {
    for (const t of stored) if (isObject(t) && t.id === id) return t;
    const key = keyOfId.get(id) || markKeys()[id];
    if (!key) return null;
    for (const t of stored) if (isObject(t) && noteKey(t) === key) return t;
    return null;
  }

  function currentId(id) {
    const stored = cached();
    const t = Array.isArray(stored) ? find(stored, id) : null;
    return t ? t.id : id;
  }

  // The back-end keeps no comments: carry them over to the fresh records,
  // by id, else by exchange, pair and entry time (a later run may renumber a
  // trade, and a closed position gets a new id).
  function keepNotes(fresh) {
    const byId = new Map();
    const byKey = new Map();
    const remember = (id, entry) => {
      const prev = byId.get(id);
      if (prev && num(prev.updatedAt) >= num(entry.updatedAt)) return;
      byId.set(id, entry);
      byKey.set(noteKey(entry), entry);
    };
    const old = cached();
    if (Array.isArray(old)) {
      for (const t of old) {
        if (isObject(t) && t.updatedAt !== undefined && t.updatedAt !== null) {
          remember(t.id, { id: t.id, notes: t.notes, updatedAt: t.updatedAt, exchange: t.exchange, pair: t.pair, entryTime: t.entryTime });
        }
      }
    }
    const saved = savedNotes();
    for (const id of Object.keys(saved)) {
      if (isObject(saved[id])) remember(id, Object.assign({}, saved[id], { id }));
    }
    if (!byId.size) return;
    const notes = {};
    const found = new Set();
    for (const t of fresh) {
      if (!isObject(t)) continue;
      const hit = byId.get(t.id) || byKey.get(noteKey(t));
      if (!hit) continue;
      found.add(hit);
      t.notes = hit.notes;
      t.updatedAt = hit.updatedAt;
      notes[t.id] = { notes: hit.notes, updatedAt: hit.updatedAt, exchange: t.exchange, pair: t.pair, entryTime: t.entryTime };
    }
    // A comment whose trade is not in this answer stays under its id, with
    // its key, until a later reload finds the trade (as stars do).
    for (const hit of byId.values()) {
      if (found.has(hit) || hit.id in notes) continue;
      notes[hit.id] = { notes: hit.notes, updatedAt: hit.updatedAt, exchange: hit.exchange, pair: hit.pair, entryTime: hit.entryTime };
    }
    state.set('diary_notes', notes);
  }

  function savedNotes() {
    const v = state.get('diary_notes');
    return isObject(v) ? v : {};
  }

  function markKeys() {
    const v = state.get('diary_mark_keys');
    return isObject(v) ? v : {};
  }

  // Stars and drawings are kept by trade id: move them to the id the fresh
  // records give the same round trip. A mark whose trade is not in this
  // answer stays under its id, with its key, until a later reload finds it.
  function carryMarks(fresh) {
    const stored = markKeys();
    const keyOf = (id) => keyOfId.get(id) || stored[id];
    const favourites = storage.getFavorites();
    const drawings = state.get('diary_drawings');
    const marked = favourites.concat(isObject(drawings) ? Object.keys(drawings) : []);
    // Only the records a mark can land on are keyed: the marks are few, the
    // journal may be large. A key ends with its record's entry time.
    const ids = new Set(marked);
    const entries = new Set();
    for (const id of marked) {
      const k = keyOf(id);
      if (typeof k === 'string') entries.add(Number(k.slice(k.lastIndexOf('|') + 1)));
    }
    const byId = new Map();
    const byKey = new Map();
    for (const t of fresh) {
      if (!isObject(t)) continue;
      if (ids.has(t.id)) byId.set(t.id, t);
      if (!entries.has(num(t.entryTime))) continue;
      const k = noteKey(t);
      if (!byKey.has(k)) byKey.set(k, t);
    }
    const keys = {};
    const move = (id) => {
      const k = keyOf(id);
      const same = byId.get(id);
      const t = same && (!k || noteKey(same) === k) ? same : (k ? byKey.get(k) : undefined);
      const to = t ? t.id : id;
      const key = t ? noteKey(t) : k;
      if (key) keys[to] = key;
      return to;
    };
    const moved = [];
    for (const id of favourites) {
      const to = move(id);
      if (!moved.includes(to)) moved.push(to);
    }
    const carried = {};
    if (isObject(drawings)) {
      for (const id of Object.keys(drawings)) {
        const to = move(id);
        carried[to] = carried[to] ? carried[to].concat(drawings[id]) : drawings[id];
      }
    }
    const values = { diary_mark_keys: keys };
    if (JSON.stringify(moved) !== JSON.stringify(favourites)) values.diary_favorites = moved;
    if (isObject(drawings) && JSON.stringify(Object.keys(carried)) !== JSON.stringify(Object.keys(drawings))) values.diary_drawings = carried;
    state.setMultiple(values);
  }

  // The cache lives in the page's IndexedDB, where a journal of years fits;
  // without one (or when even that refuses it) it is kept in memory, every
  // other key is still stored, and the next start loads it from the back-end.
  // `change`: what differs from the list stored before ({ records: added or
  // rewritten, gone: old records that went }), when only that needs writing.
  function storeTrades(trades, change) {
    if (!DiaryCacheDb.available()) {
      if (state.setLarge('diary_trades', trades)) stored(true);
      else stored(false, trades.length);
      return;
    }
    state.hold('diary_trades', trades);
    // A copy an earlier start kept in localStorage would be read instead.
    state.unstore('diary_trades');
    // Marked before the write begins and cleared once the last one is in: a
    // page gone (or a write refused) before then leaves the mark, and the
    // next start reads the journal from the back-end, not a stored list that
    // may lack what this one holds.
    writing++;
    if (!state.get(UNSETTLED)) state.set(UNSETTLED, true);
    const write = change && cacheStored ? DiaryCacheDb.update(trades, change.records, change.gone) : DiaryCacheDb.replace(trades);
    cacheStored = false;
    write.then((ok) => {
      writing--;
      // Another write since this one started answers for the store (the
      // page's database commits them in the order begun).
      cacheStored = ok;
      if (ok && writing === 0) state.set(UNSETTLED, false);
      stored(ok, trades.length);
    });
  }

  function stored(ok, count) {
    if (ok) {
      if (state.get('diary_trades_unstored')) state.set('diary_trades_unstored', false);
      return;
    }
    if (!overflowWarned) {
      overflowWarned = true;
      console.warn('[DiaryStorage] Журнал не помещается в хранилище страницы (' + NumberText.count(count, TRADES) +
        '): он хранится в памяти и загружается из базы при каждом запуске');
      if (!state.get('diary_trades_unstored')) {
        UI.toast('Журнал слишком большой для кэша страницы: он будет загружаться из базы при запуске', 'info');
      }
    }
    if (!state.get('diary_trades_unstored')) state.set('diary_trades_unstored', true);
  }

  function track(run) {
    pendingReload = run;
    const clear = () => { if (pendingReload === run) pendingReload = null; };
    run.then(clear, clear);
    return run;
  }

  // The cache becomes `fresh`; comments and marks move over from `left`,
  // the old records that `fresh` may have renumbered.
  function replaceWith(fresh, left, change) {
    if (Array.isArray(left)) for (const t of left) if (isObject(t)) keyOfId.set(t.id, noteKey(t));
    keepNotes(fresh);
    carryMarks(fresh);
    storeTrades(fresh, change);
  }

  // A sync deletes and rewrites only trades of its exchange that exit at or
  // after its start or are still open; its answer holds every record it
  // stored. So the cache takes the answer, and each old record of that kind
  // the answer lacks is read back by its id (kept, or gone). The journal's
  // count from the back-end checks the result: false when it does not
  // hold, or the answer cannot be used, and the whole journal is read instead.
  async function mergeSync(exchange, from, answer) {
    const old = cached();
    if (!Array.isArray(old) || !Array.isArray(answer) || typeof from !== 'number' || !Number.isFinite(from)) return false;
    const answered = new Set();
    for (const t of answer) {
      if (!isObject(t) || typeof t.id !== 'string') return false;
      answered.add(t.id);
    }
    const touched = [];
    const rest = [];
    for (const t of old) {
      if (!isObject(t)) return false;
      const exit = num(t.exitTime);
      if (answered.has(t.id) || (t.exchange === exchange && (!(exit > 0) || exit >= from))) touched.push(t);
      else rest.push(t);
    }
    if (touched.length > MERGE_LIMIT) return false;
    const asked = touched.filter((t) => !answered.has(t.id));
    const back = await Promise.all(asked.map((t) => Bridge.invoke('get_trade_by_id', { id: t.id })));
    const kept = back.filter(isObject);
    const fresh = rest.concat(kept, answer);
    const stats = await Bridge.invoke('get_stats', {});
    if (!isObject(stats) || stats.total !== fresh.length) return false;
    // get_trades' order: newest entry first.
    fresh.sort((a, b) => num(b.entryTime) - num(a.entryTime));
    replaceWith(fresh, touched, { records: kept.concat(answer), gone: touched });
    return true;
  }

  // The stored cache, read once per start: a copy that an earlier version
  // kept in localStorage moves to IndexedDB; otherwise IndexedDB's is read.
  let starting = null;
  function loadStored() {
    if (starting) return starting;
    if (!DiaryCacheDb.available()) {
      starting = Promise.resolve();
      return starting;
    }
    const legacy = state.get('diary_trades');
    if (Array.isArray(legacy)) {
      starting = DiaryCacheDb.replace(legacy).then((ok) => {
        cacheStored = ok;
        if (ok) state.unstore('diary_trades');
      });
    } else if (state.get(UNSETTLED)) {
      // The last write may not have landed.
      starting = Promise.resolve();
    } else {
      starting = DiaryCacheDb.read().then((list) => {
        // A reload that ended meanwhile holds the fresher list.
        if (Array.isArray(list) && !Array.isArray(state.get('diary_trades'))) {
          state.hold('diary_trades', list);
          cacheStored = true;
        }
      });
    }
    return starting;
  }

  // getAll's item of a stored record: the record, or a copy with its net
  // profit as pnl. Kept per record, so a list merged after a sync, which
  // holds mostly the records of the list before, reuses their items.
  const netOf = new WeakMap();
  function itemOf(t) {
    let item = netOf.get(t);
    if (item === undefined) {
      const net = netPnl(t);
      if (net === t.pnl) item = t;
      else {
        item = Object.assign({}, t, { pnl: net });
        markNet(item);
      }
      netOf.set(t, item);
    } else if (item !== t && (item.notes !== t.notes || item.updatedAt !== t.updatedAt)) {
      // A comment laid over the record since its copy was made.
      item.notes = t.notes;
      item.updatedAt = t.updatedAt;
    }
    return item;
  }

  // Each item's facts, kept per item for the same reason.
  const factsOf = new WeakMap();
  function walk() {
    const all = storage.getAll();
    if (!walked || walked.view !== view) walked = { view, facts: tradeFacts(all, factsOf), days: null, index: null, stats: null };
    return walked;
  }

  // Dollars above 0, and no more than any account holds.
  const isDeposit = (d) => d > 0 && d <= Calculator.MAX_DEPOSIT;

  const storage = {
    netPnl,
    fundingIncome,
    rounded,
    shown,
    shownShort,
    outcome,
    localDate,
    dayBounds,
    tradeDay,
    isLong,
    num,

    // Built once per cache: every screen reads it several times per render.
    getAll() {
      const stored = cached();
      // A damaged cache must not break every journal screen: no trades.
      if (!Array.isArray(stored)) return [];
      if (view && view.source === stored && view.length === stored.length) return view.list.slice();
      const out = new Array(stored.length);
      let n = 0;
      for (const t of stored) {
        if (!isObject(t)) continue;
        out[n++] = itemOf(t);
      }
      out.length = n;
      view = { source: stored, length: stored.length, list: out };
      return out.slice();
    },

    // The current id of what `id` named (itself when nothing was renumbered):
    // every mark (star, comment, drawing, opening) goes through it.
    resolveId(id) {
      return currentId(id);
    },

    // How many of a sync's trades the cache does not already hold as they are.
    countChanged(trades) {
      if (!Array.isArray(trades)) return 0;
      const stored = cached();
      const byKey = new Map();
      // Only the records that can match are keyed: a sync's answer is small,
      // the journal may be large.
      const entries = new Set();
      for (const t of trades) if (isObject(t)) entries.add(num(t.entryTime));
      if (Array.isArray(stored)) {
        for (const t of stored) if (isObject(t) && entries.has(num(t.entryTime))) byKey.set(noteKey(t), t);
      }
      let n = 0;
      for (const t of trades) {
        if (!isObject(t)) continue;
        const old = byKey.get(noteKey(t));
        if (!old || String(old.side) !== String(t.side) || COMPARED.some((f) => !sameValue(old[f], t[f]))) n++;
      }
      return n;
    },

    // Reads the cache stored by an earlier start (once; later calls answer
    // the same promise). Settles when it is in memory, or known absent.
    loadCache() {
      return loadStored();
    },

    // Settles once the start's read of the cache and the reload under way
    // (if any) have ended; a caller before the journal's own start begins the read.
    whenLoaded() {
      return loadStored().then(() => (pendingReload ? pendingReload.then(() => {}, () => {}) : undefined));
    },

    reloadFromBackend() {
      if (!Bridge.available()) return Promise.resolve();
      return track((async () => {
        // The stored cache first: the fresh list replaces it, never the reverse.
        await loadStored();
        const fresh = await Bridge.invoke('get_trades', {});
        if (!Array.isArray(fresh)) throw new Error('get_trades: ответ не является списком сделок');
        replaceWith(fresh, cached());
      })());
    },

    // The reload after a sync of `exchange` that began at `from` and stored
    // `answer`: only what the sync rewrote is read again, or, when that
    // cannot be told for sure, the whole journal.
    reloadAfterSync(exchange, from, answer) {
      if (!Bridge.available()) return Promise.resolve();
      return track((async () => {
        await loadStored();
        const merged = await mergeSync(exchange, from, answer).catch((e) => {
          console.warn('[DiaryStorage] Журнал дочитан целиком:', e);
          return false;
        });
        if (!merged) {
          const fresh = await Bridge.invoke('get_trades', {});
          if (!Array.isArray(fresh)) throw new Error('get_trades: ответ не является списком сделок');
          replaceWith(fresh, cached());
        }
      })());
    },

    // True when this start holds no cached list (none stored, one that did
    // not fit or gave way, one that could not be read): the journal is then
    // read from the back-end.
    needsBackendLoad() {
      return !Array.isArray(cached());
    },

    // An id from a list drawn before a sync renumbered it still opens its trade.
    getById(id) {
      const all = storage.getAll();
      const current = currentId(id);
      for (const t of all) if (t.id === current) return t;
      return null;
    },

    // A time's local date is `date` exactly when it lies in [start, end).
    getTradesForDate(date) {
      const { start, end } = dayBounds(date);
      return storage.getAll().filter((t) => {
        const entry = timeOf(t.entryTime);
        if (!entry) return t.date === date;
        if (entry >= start && entry < end) return true;
        const exit = timeOf(t.exitTime);
        if (exit && exit >= start && exit < end) return true;
        return entry < start && (!exit || exit >= end);
      });
    },

    // The trades whose day (as the day sums count it) lies in [from, to], by
    // entry time, each as { trade, pnl, outcome }: read from an order built
    // once per cache, so a period's list costs its own trades.
    getPeriodTrades(from, to) {
      const w = walk();
      if (!w.index) w.index = createPeriodIndex(w.facts);
      return w.index.between(from, to);
    },

    getFills(tradeId) {
      const v = LocalStore.getJSON('diary_fills_' + tradeId, []);
      return Array.isArray(v) ? v : [];
    },

    getStats(trades) {
      if (Array.isArray(trades)) return statsOf(tradeFacts(trades));
      const w = walk();
      if (!w.stats) w.stats = statsOf(w.facts);
      return Object.assign({}, w.stats);
    },

    // The journal's own day sums are kept per cache: the calendar asks on
    // every click, and a journal of years holds tens of thousands of trades.
    getDailyStats(trades) {
      if (!Array.isArray(trades)) {
        const w = walk();
        if (!w.days) w.days = daySums(w.facts);
        return w.days.map((d) => Object.assign({}, d));
      }
      return daySums(tradeFacts(trades));
    },

    getDrawings(tradeId) {
      const all = state.get('diary_drawings');
      const list = isObject(all) ? all[currentId(tradeId)] : undefined;
      return Array.isArray(list) ? list : [];
    },

    // An open chart saves under the id it was opened with, which a sync may
    // have renumbered meanwhile.
    saveDrawings(tradeId, drawings) {
      const current = state.get('diary_drawings');
      const all = isObject(current) ? current : {};
      all[currentId(tradeId)] = Array.isArray(drawings) ? drawings : [];
      state.set('diary_drawings', all);
    },

    getSettings() {
      const v = state.get('diary_settings');
      return isObject(v) ? v : Object.assign({}, DEFAULT_SETTINGS);
    },

    // The base of every deposit percentage: 1000 when missing or 0, and
    // when no account holds it (an earlier build stored 1e+23).
    getDeposit() {
      const d = num(storage.getSettings().deposit);
      return isDeposit(d) ? d : 1000;
    },

    // A deposit as the trader types it ("5000", "7500,5", "10 000"): a
    // number of dollars above 0; null for anything else.
    parseDeposit(text) {
      const d = typeof text === 'string' ? TypedNumber.read(text) : NaN;
      return isDeposit(d) ? d : null;
    },

    // The deposit the journal's percentages are taken of; `deposit` must be above 0.
    setDeposit(deposit) {
      const d = typeof deposit === 'number' ? deposit : storage.parseDeposit(deposit);
      if (!isDeposit(d)) return false;
      state.set('diary_settings', Object.assign({}, DEFAULT_SETTINGS, storage.getSettings(), { deposit: d }));
      return true;
    },

    getFavorites() {
      const v = state.get('diary_favorites');
      return Array.isArray(v) ? v : [];
    },

    // The star goes to the trade the id names now, not to an id a sync retired.
    toggleFavorite(id) {
      id = currentId(id);
      const list = storage.getFavorites().slice();
      const at = list.indexOf(id);
      if (at >= 0) list.splice(at, 1); else list.push(id);
      state.set('diary_favorites', list);
    },

    // A comment typed while a sync renumbered its trade is saved under the trade.
    // It is stored with the other comments, apart from the cache, and laid
    // over the cache when the page loads it.
    // The trade's comment: the back-end's own note on an open position
    // ("Открыта") is its state, not a comment the user wrote.
    commentOf(t) {
      if (!isObject(t) || typeof t.notes !== 'string') return '';
      const edited = t.updatedAt !== undefined && t.updatedAt !== null;
      return !edited && t.notes === 'Открыта' ? '' : t.notes;
    },

    // `trade`, the record the comment was typed on, keeps a comment whose
    // trade the last sync left out: it is stored under the trade's id and
    // key like any other, and laid over the trade when a reload brings it back.
    saveTradeNote(id, notes, trade) {
      const stored = cached();
      const t = Array.isArray(stored) ? find(stored, id) : null;
      if (!t) {
        if (!isObject(trade)) return;
        const all = Object.assign({}, savedNotes());
        all[id] = { notes, updatedAt: Date.now(), exchange: trade.exchange, pair: trade.pair, entryTime: trade.entryTime };
        state.set('diary_notes', all);
        return;
      }
      t.notes = notes;
      t.updatedAt = Date.now();
      const copy = netOf.get(t);
      if (copy && copy !== t) Object.assign(copy, { notes, updatedAt: t.updatedAt });
      const all = Object.assign({}, savedNotes());
      all[t.id] = { notes, updatedAt: t.updatedAt, exchange: t.exchange, pair: t.pair, entryTime: t.entryTime };
      state.set('diary_notes', all);
    },
  };
  return Object.freeze(storage);
}

function statsOf(facts) {
  let wins = 0;
  let losses = 0;
  let total = 0;
  let sumWin = 0;
  let sumLoss = 0;
  // The rate is of the closed trades: an open position has no outcome yet.
  let closed = 0;
  let closedWins = 0;
  for (const f of facts) {
    const p = f.pnl;
    total += p;
    const o = f.outcome;
    if (o > 0) { wins++; sumWin += p; } else if (o < 0) { losses++; sumLoss += p; }
    if (f.closed) {
      closed++;
      if (o > 0) closedWins++;
    }
  }
  const avgWin = wins ? sumWin / wins : 0;
  const avgLoss = losses ? sumLoss / losses : 0;
  return {
    total: facts.length,
    wins,
    losses,
    winrate: closed ? (closedWins / closed * 100).toFixed(1) : 0,
    totalPnl: total,
    avgWin,
    avgLoss,
    // Gross profit over gross loss, as every journal means it.
    profitFactor: sumLoss === 0 ? '—' : Math.abs(sumWin / sumLoss).toFixed(2),
  };
}

function daySums(facts) {
  const days = new Map();
  for (const f of facts) {
    const day = f.day;
    if (!day || day === '1970-01-01') {
      const t = f.trade;
      console.warn('[DiaryStorage] Пропущена сделка без корректной даты:', t && t.id, t && t.pair);
      continue;
    }
    let rec = days.get(day);
    if (!rec) {
      rec = { date: day, pnl: 0, trades: 0, wins: 0, losses: 0 };
      days.set(day, rec);
    }
    rec.pnl += f.pnl;
    rec.trades++;
    if (f.outcome > 0) rec.wins++; else if (f.outcome < 0) rec.losses++;
  }
  return Array.from(days.values()).sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
}

// The cache is a copy of the database: when what the trader writes or sets
// does not fit the store, the cache gives way, and the next start reads
// the journal from the back-end.
function dropCache() {
  if (!state.unstore('diary_trades')) return false;
  console.warn('[DiaryStorage] Хранилище страницы заполнено: кэш журнала убран из него, ' +
    'следующий запуск прочитает журнал из базы');
  return true;
}
state.onFull(dropCache);

