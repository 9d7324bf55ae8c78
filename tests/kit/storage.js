'use strict';
// The one localStorage stand-in of the page tests. Options:
// - quota: counts UTF-16 code units of keys and values, as browsers do; a write
//   past it throws a QuotaExceededError;
// - failWrites (also settable later): every write throws that error;
// - writes counts the writes that stuck.
function quotaError() {
  const err = new Error('The quota has been exceeded.');
  err.name = 'QuotaExceededError';
  return err;
}

function makeStorage(initial = {}, { quota = Infinity, failWrites = false } = {}) {
  const items = new Map(Object.entries(initial).map(([k, v]) => [k, String(v)]));
  const size = () => {
    let n = 0;
    for (const [k, v] of items) n += k.length + v.length;
    return n;
  };
  return {
    items,
    quota,
    failWrites,
    writes: 0,
    get length() { return items.size; },
    key(i) { return [...items.keys()][i] ?? null; },
    getItem(k) { return items.has(k) ? items.get(k) : null; },
    setItem(k, v) {
      const value = String(v);
      if (this.failWrites) throw quotaError();
      const before = items.has(k) ? k.length + items.get(k).length : 0;
      if (size() - before + k.length + value.length > this.quota) throw quotaError();
      items.set(k, value);
      this.writes++;
    },
    removeItem(k) { items.delete(k); },
    clear() { items.clear(); },
  };
}

// Puts a storage on globalThis.localStorage (a fresh empty one by default) and answers it.
function installStorage(storage = makeStorage()) {
  globalThis.localStorage = storage;
  return storage;
}

module.exports = { makeStorage, installStorage };
