'use strict';
// An in-memory localStorage (a Map, cleared by the tests as they need) for
// page scripts loaded under node.
const store = new Map();
globalThis.localStorage = {
  getItem: (k) => (store.has(k) ? store.get(k) : null),
  setItem: (k, v) => store.set(k, String(v)),
  removeItem: (k) => store.delete(k),
  clear: () => store.clear(),
};

module.exports = { store };
