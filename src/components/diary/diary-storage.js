// Journal page cache: the whole journal as get_trades last returned it, kept in
// the page store, plus favourites, drawings, comments and the journal settings.
// Every journal figure of the page is computed from here, in memory.
(function (root) {
  'use strict';

  const LOCAL_DATE = /^\d{4}-\d{2}-\d{2}$/;
  // Above this an epoch value is a millisecond time (not seconds, not 0).
  const MS_TIME = 1000000000000;
  const DEFAULT_SETTINGS = Object.freeze({ deposit: 1000, defaultExchange: 'binance' });

  function bridge() {
    const b = root.PellomarShell;
    return b && typeof b.invoke === 'function' ? b : null;
  }

  function store() {
    return root.state;
  }

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  // A number, or a decimal text of one; anything else is NaN.
  function num(v) {
    if (typeof v === 'number') return Number.isFinite(v) ? v : NaN;
    if (typeof v === 'string' && v.trim() !== '') {
      const n = Number(v);
      return Number.isFinite(n) ? n : NaN;
    }
    return NaN;
  }

  function orZero(v) {
    const n = num(v);
    return Number.isNaN(n) ? 0 : n;
  }

  function isLong(side) {
    return /long|buy/i.test(String(side === undefined || side === null ? '' : side));
  }

  // The journal's one rule for a trade's profit: the stored pnl unless it is 0,
  // else what the prices give for a closed trade, net of fees and funding.
  function netPnl(t) {
    if (!t || typeof t !== 'object') return 0;
    const pnl = num(t.pnl);
    if (!Number.isNaN(pnl) && pnl !== 0) return pnl;
    const entry = num(t.entryPrice);
    const exit = num(t.exitPrice);
    const volume = num(t.volume);
    if (entry > 0 && exit > 0 && volume > 0) {
      const qty = volume / entry;
      const gross = isLong(t.side) ? (exit - entry) * qty : (entry - exit) * qty;
      return gross - orZero(t.commission) + orZero(t.funding);
    }
    return Number.isNaN(pnl) ? 0 : pnl;
  }

  function pad2(n) {
    return n < 10 ? '0' + n : String(n);
  }

  // The local day last asked for: journal times come in time order, so most
  // questions fall in the same day and need no date arithmetic.
  let dayStart = 0;
  let dayEnd = -1;
  let dayText = '';

  // Calendar date of an epoch-ms time in the computer's time zone.
  function localDate(ms) {
    const n = num(ms);
    if (Number.isNaN(n)) return '';
    if (n >= dayStart && n < dayEnd) return dayText;
    const d = new Date(n);
    if (Number.isNaN(d.getTime())) return '';
    const y = d.getFullYear();
    const m = d.getMonth();
    const day = d.getDate();
    dayText = y + '-' + pad2(m + 1) + '-' + pad2(day);
    dayStart = new Date(y, m, day).getTime();
    dayEnd = new Date(y, m, day + 1).getTime();
    // A zone whose midnight is skipped starts the day later: keep the cache honest.
    if (!(n >= dayStart && n < dayEnd)) dayEnd = -1;
    return dayText;
  }

  // Local midnight of a date and the next local midnight. A day is not always
  // 24 hours long: on a daylight-saving change it has 23 or 25.
  function dayBounds(date) {
    if (typeof date !== 'string' || !LOCAL_DATE.test(date)) return { start: NaN, end: NaN };
    const [y, m, d] = date.split('-').map(Number);
    return { start: new Date(y, m - 1, d).getTime(), end: new Date(y, m - 1, d + 1).getTime() };
  }

  function timeOf(v) {
    const n = num(v);
    return Number.isNaN(n) || n <= 0 ? 0 : n;
  }

  // The day a trade counts on in the day sums: its exit, or its entry while open.
  function tradeDay(t) {
    const exit = num(t.exitTime);
    if (exit > MS_TIME) return localDate(exit);
    const entry = num(t.entryTime);
    if (entry > MS_TIME) return localDate(entry);
    if (typeof t.date === 'string' && LOCAL_DATE.test(t.date)) return t.date;
    return '';
  }

  function noteKey(t) {
    return String(t.exchange) + '|' + String(t.pair) + '|' + String(num(t.entryTime));
  }

  let overflowWarned = false;
  let pendingReload = null;

  const DiaryStorage = {
    netPnl,
    localDate,
    dayBounds,
    tradeDay,
    isLong,
    num,

    _stored() {
      const s = store();
      return s ? s.get('diary_trades') : undefined;
    },

    getAll() {
      const stored = this._stored();
      // A damaged cache must not break every journal screen: no trades.
      if (!Array.isArray(stored)) return [];
      const out = new Array(stored.length);
      let n = 0;
      for (const t of stored) {
        if (!isObject(t)) continue;
        const pnl = num(t.pnl);
        if (!Number.isNaN(pnl) && pnl !== 0) {
          out[n++] = t;
          continue;
        }
        const net = netPnl(t);
        out[n++] = net === t.pnl ? t : Object.assign({}, t, { pnl: net });
      }
      out.length = n;
      return out;
    },

    // Settles once the reload that is under way (if any) has ended.
    whenLoaded() {
      return pendingReload ? pendingReload.then(() => {}, () => {}) : Promise.resolve();
    },

    reloadFromBackend() {
      const b = bridge();
      if (!b) return Promise.resolve();
      const run = (async () => {
        const fresh = await b.invoke('get_trades', {});
        if (!Array.isArray(fresh)) throw new Error('get_trades: ответ не является списком сделок');
        this._keepNotes(fresh);
        this._storeTrades(fresh);
      })();
      pendingReload = run;
      const clear = () => { if (pendingReload === run) pendingReload = null; };
      run.then(clear, clear);
      return run;
    },

    // The back-end keeps no comments: carry them over to the fresh records,
    // by id, else by exchange, pair and entry time (a later run may renumber a
    // trade, and a closed position gets a new id).
    _keepNotes(fresh) {
      const byId = new Map();
      const byKey = new Map();
      const remember = (id, entry) => {
        const prev = byId.get(id);
        if (prev && num(prev.updatedAt) >= num(entry.updatedAt)) return;
        byId.set(id, entry);
        byKey.set(noteKey(entry), entry);
      };
      const old = this._stored();
      if (Array.isArray(old)) {
        for (const t of old) {
          if (isObject(t) && t.updatedAt !== undefined && t.updatedAt !== null) {
            remember(t.id, { id: t.id, notes: t.notes, updatedAt: t.updatedAt, exchange: t.exchange, pair: t.pair, entryTime: t.entryTime });
          }
        }
      }
      const saved = this._notes();
      for (const id of Object.keys(saved)) {
        if (isObject(saved[id])) remember(id, Object.assign({}, saved[id], { id }));
      }
      if (!byId.size) return;
      const notes = {};
      for (const t of fresh) {
        if (!isObject(t)) continue;
        const hit = byId.get(t.id) || byKey.get(noteKey(t));
        if (!hit) continue;
        t.notes = hit.notes;
        t.updatedAt = hit.updatedAt;
        notes[t.id] = { notes: hit.notes, updatedAt: hit.updatedAt, exchange: t.exchange, pair: t.pair, entryTime: t.entryTime };
      }
      // Comments of trades that are gone from the journal are dropped with them.
      const s = store();
      if (s) s.set('diary_notes', notes);
    },

    _notes() {
      const s = store();
      const v = s ? s.get('diary_notes') : undefined;
      return isObject(v) ? v : {};
    },

    // The cache may outgrow the page store (a few MB per origin): then it is
    // kept in memory, every other key is still stored, and the next start
    // loads it from the back-end again.
    _storeTrades(trades) {
      const s = store();
      if (!s) return;
      const stored = typeof s.setLarge === 'function' ? s.setLarge('diary_trades', trades)
        : (s.set('diary_trades', trades), true);
      if (stored) {
        if (s.get('diary_trades_unstored')) s.set('diary_trades_unstored', false);
        return;
      }
      if (!overflowWarned) {
        overflowWarned = true;
        console.warn('[DiaryStorage] Журнал не помещается в хранилище страницы (' + trades.length +
          ' сделок): он хранится в памяти и загружается из базы при каждом запуске');
        if (!s.get('diary_trades_unstored') && root.UI && typeof root.UI.toast === 'function') {
          root.UI.toast('Журнал слишком большой для кэша страницы: он будет загружаться из базы при запуске', 'info');
        }
      }
      if (!s.get('diary_trades_unstored')) s.set('diary_trades_unstored', true);
    },

    // True when the last cache did not fit the store, so this start has to
    // read the journal from the back-end.
    needsBackendLoad() {
      const s = store();
      return !!(s && s.get('diary_trades_unstored') === true && !Array.isArray(this._stored()));
    },

    getById(id) {
      const all = this.getAll();
      for (const t of all) if (t.id === id) return t;
      return null;
    },

    // A time's local date is `date` exactly when it lies in [start, end).
    getTradesForDate(date) {
      const { start, end } = dayBounds(date);
      return this.getAll().filter((t) => {
        const entry = timeOf(t.entryTime);
        if (!entry) return t.date === date;
        if (entry >= start && entry < end) return true;
        const exit = timeOf(t.exitTime);
        if (exit && exit >= start && exit < end) return true;
        return entry < start && (!exit || exit >= end);
      });
    },

    getFills(tradeId) {
      try {
        const text = root.localStorage.getItem('diary_fills_' + tradeId);
        if (text === null || text === undefined) return [];
        const v = JSON.parse(text);
        return Array.isArray(v) ? v : [];
      } catch (e) {
        return [];
      }
    },

    getStats(trades) {
      const list = Array.isArray(trades) ? trades : this.getAll();
      let wins = 0;
      let losses = 0;
      let total = 0;
      let sumWin = 0;
      let sumLoss = 0;
      for (const t of list) {
        const p = netPnl(t);
        total += p;
        if (p > 0) { wins++; sumWin += p; } else if (p < 0) { losses++; sumLoss += p; }
      }
      const avgWin = wins ? sumWin / wins : 0;
      const avgLoss = losses ? sumLoss / losses : 0;
      return {
        total: list.length,
        wins,
        losses,
        winrate: list.length ? (wins / list.length * 100).toFixed(1) : 0,
        totalPnl: total,
        avgWin,
        avgLoss,
        profitFactor: avgLoss === 0 ? '—' : Math.abs(avgWin / avgLoss).toFixed(2),
      };
    },

    getDailyStats(trades) {
      const list = Array.isArray(trades) ? trades : this.getAll();
      const days = new Map();
      for (const t of list) {
        const day = tradeDay(t);
        if (!day || day === '1970-01-01') {
          console.warn('[DiaryStorage] Пропущена сделка без корректной даты:', t && t.id, t && t.pair);
          continue;
        }
        let rec = days.get(day);
        if (!rec) {
          rec = { date: day, pnl: 0, trades: 0, wins: 0, losses: 0 };
          days.set(day, rec);
        }
        const p = netPnl(t);
        rec.pnl += p;
        rec.trades++;
        if (p > 0) rec.wins++; else if (p < 0) rec.losses++;
      }
      return Array.from(days.values()).sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
    },

    getDrawings(tradeId) {
      const s = store();
      const all = s ? s.get('diary_drawings') : undefined;
      const list = isObject(all) ? all[tradeId] : undefined;
      return Array.isArray(list) ? list : [];
    },

    saveDrawings(tradeId, drawings) {
      const s = store();
      if (!s) return;
      const current = s.get('diary_drawings');
      const all = isObject(current) ? current : {};
      all[tradeId] = Array.isArray(drawings) ? drawings : [];
      s.set('diary_drawings', all);
    },

    getSettings() {
      const s = store();
      const v = s ? s.get('diary_settings') : undefined;
      return isObject(v) ? v : Object.assign({}, DEFAULT_SETTINGS);
    },

    // The base of every deposit percentage: 1000 when missing or 0.
    getDeposit() {
      const d = num(this.getSettings().deposit);
      return Number.isNaN(d) || d === 0 ? 1000 : d;
    },

    getFavorites() {
      const s = store();
      const v = s ? s.get('diary_favorites') : undefined;
      return Array.isArray(v) ? v : [];
    },

    toggleFavorite(id) {
      const s = store();
      if (!s) return;
      const list = this.getFavorites().slice();
      const at = list.indexOf(id);
      if (at >= 0) list.splice(at, 1); else list.push(id);
      s.set('diary_favorites', list);
    },

    saveTradeNote(id, notes) {
      const stored = this._stored();
      if (!Array.isArray(stored)) return;
      const t = stored.find((x) => isObject(x) && x.id === id);
      if (!t) return;
      t.notes = notes;
      t.updatedAt = Date.now();
      // Kept apart as well: a cache too large for the store is not saved, the comment is.
      const all = Object.assign({}, this._notes());
      all[id] = { notes, updatedAt: t.updatedAt, exchange: t.exchange, pair: t.pair, entryTime: t.entryTime };
      const s = store();
      s.set('diary_notes', all);
      this._storeTrades(stored);
    },
  };

  root.DiaryStorage = DiaryStorage;
  if (root.PL_Syncing === undefined) root.PL_Syncing = false;
  if (typeof module !== 'undefined' && module.exports) module.exports = DiaryStorage;
})(typeof window !== 'undefined' ? window : globalThis);
