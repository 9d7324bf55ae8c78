// Where the journal cache lives between starts: the page's IndexedDB. A
// journal of years (tens of megabytes with its fills) does not fit the page's
// localStorage, and a start without it would read the whole journal from the
// back-end again. The trades are kept in records of 30 days of entry times,
// so a sync rewrites only the records of the trades it changed, and a start
// reads the records one by one, each in its own task (one record of the
// whole list would hold the page for a second or more to read, and as long
// again for every write). Each write is one transaction: a start reads
// either the old or the new list.
const DB_NAME = 'pellomar_journal';
const STORE = 'trades';

let opening = null;

function available() {
  return typeof indexedDB !== 'undefined' && indexedDB !== null;
}

function open() {
  if (opening) return opening;
  opening = new Promise((resolve, reject) => {
    const req = indexedDB.open(DB_NAME, 1);
    req.onupgradeneeded = () => req.result.createObjectStore(STORE);
    req.onsuccess = () => {
      const db = req.result;
      // Another page of the origin upgrading: give way, open again next time.
      db.onversionchange = () => { db.close(); opening = null; };
      resolve(db);
    };
    req.onerror = () => reject(req.error);
    req.onblocked = () => reject(new Error('IndexedDB blocked'));
  });
  opening.catch(() => { opening = null; });
  return opening;
}

// `run(store)` inside one transaction; settles with what `read` gave, once
// the transaction has committed.
function transaction(mode, run) {
  return open().then((db) => new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, mode);
    let value;
    run(tx.objectStore(STORE), (v) => { value = v; });
    tx.oncomplete = () => resolve(value);
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error || new Error('IndexedDB transaction aborted'));
  }));
}

function stored(what) {
  return (e) => {
    console.warn('[DiaryStorage] Кэш журнала не ' + what + ':', e);
    return what === 'прочитан' ? undefined : false;
  };
}

const byEntryDesc = (a, b) => (Number(b.entryTime) || 0) - (Number(a.entryTime) || 0);
const BUCKET_MS = 30 * 86400000;

// The record a trade is kept in: by its entry time, in no time zone.
function bucketOf(t) {
  const entry = Number(t && t.entryTime);
  return Number.isFinite(entry) ? Math.floor(entry / BUCKET_MS) : -1e9;
}

function buckets(trades, only) {
  const out = new Map();
  for (const t of trades) {
    const b = bucketOf(t);
    if (only && !only.has(b)) continue;
    if (!out.has(b)) out.set(b, []);
    out.get(b).push(t);
  }
  return out;
}

// One request, its result handed over in its own task.
function get(db, key) {
  return new Promise((resolve, reject) => {
    const req = db.transaction(STORE, 'readonly').objectStore(STORE).get(key);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

export const DiaryCacheDb = Object.freeze({
  available,
  // The stored list, newest entry first as get_trades gives it, or undefined
  // when none is stored or nothing can be read (an empty journal reads as
  // none: reading it from the back-end costs nothing).
  async read() {
    if (!available()) return undefined;
    try {
      const db = await open();
      const keys = await transaction('readonly', (s, read) => {
        const req = s.getAllKeys();
        req.onsuccess = () => read(req.result);
      });
      const list = [];
      const seen = new Set();
      for (const key of keys || []) {
        const part = await get(db, key);
        if (!Array.isArray(part)) return undefined;
        for (const t of part) {
          if (t === null || typeof t !== 'object' || seen.has(t.id)) continue;
          seen.add(t.id);
          list.push(t);
        }
      }
      return list.length ? list.sort(byEntryDesc) : undefined;
    } catch (e) {
      return stored('прочитан')(e);
    }
  },
  // The whole list in place of what is stored; settles true once stored.
  replace(trades) {
    if (!available()) return Promise.resolve(false);
    const parts = buckets(trades);
    return transaction('readwrite', (s) => {
      s.clear();
      for (const [key, part] of parts) s.put(part, key);
    }).then(() => true, stored('записан'));
  },
  // The list is now `trades`; only `changed` and `gone` (the records added
  // or rewritten, and the old records that went) differ from what is stored.
  update(trades, changed, gone) {
    if (!available()) return Promise.resolve(false);
    const touched = new Set(changed.concat(gone).map(bucketOf));
    const parts = buckets(trades, touched);
    return transaction('readwrite', (s) => {
      for (const key of touched) {
        if (parts.has(key)) s.put(parts.get(key), key);
        else s.delete(key);
      }
    }).then(() => true, stored('записан'));
  },
});
