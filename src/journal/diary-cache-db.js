// Where the journal cache lives between starts: the page's IndexedDB. A
// journal of years (tens of megabytes with its fills) does not fit the page's
// localStorage, and a start without it would read the whole journal from the
// back-end again. One record holds the whole list, written in one step, so a
// start reads either the old or the new list.
const DB_NAME = 'pellomar_journal';
const STORE = 'cache';
const KEY = 'diary_trades';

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

function request(mode, run) {
  return open().then((db) => new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, mode);
    const req = run(tx.objectStore(STORE));
    let value;
    req.onsuccess = () => { value = req.result; };
    tx.oncomplete = () => resolve(value);
    tx.onerror = () => reject(tx.error || req.error);
    tx.onabort = () => reject(tx.error || new Error('IndexedDB transaction aborted'));
  }));
}

export const DiaryCacheDb = Object.freeze({
  available,
  // The stored list, or undefined when none is stored (or nothing can be read).
  read() {
    if (!available()) return Promise.resolve(undefined);
    return request('readonly', (s) => s.get(KEY)).catch((e) => {
      console.warn('[DiaryStorage] Кэш журнала не прочитан:', e);
      return undefined;
    });
  },
  // Settles true once the list is stored; false when it could not be.
  write(trades) {
    if (!available()) return Promise.resolve(false);
    return request('readwrite', (s) => s.put(trades, KEY)).then(() => true, (e) => {
      console.warn('[DiaryStorage] Кэш журнала не записан:', e);
      return false;
    });
  },
});
