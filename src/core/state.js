// Persistent page store: one JSON object under the localStorage key "orbanex".
// Memory is the truth for the running page; the stored blob is for the next start.
(function (root) {
  'use strict';

  const STORAGE_KEY = 'orbanex';

  const DEFAULTS = Object.freeze({
    deposit: 1000,
    riskPercent: 0.8,
    riskMode: 'leverage',
    riskMultiplier: 1,
    entryPercent: 50,
    entryAmount: 500,
    stopPercent: 1.6,
    theme: 'dark',
  });

  // The calculator inputs that the header's reset restores; `theme` is not one of them.
  const CALCULATOR_KEYS = ['deposit', 'riskPercent', 'riskMode', 'riskMultiplier',
    'entryPercent', 'entryAmount', 'stopPercent'];

  function isPlainObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // The store itself, not LocalStore's get/set: a failed read or write is reported here.
  const storage = root.LocalStore.area;

  const state = {
    _data: Object.assign({}, DEFAULTS),
    _listeners: {},
    // Keys held in memory only because the blob with them did not fit (setLarge).
    _memoryOnly: {},

    init() {
      this._data = Object.assign({}, DEFAULTS);
      this._memoryOnly = {};
      const store = storage();
      let text = null;
      try {
        text = store ? store.getItem(STORAGE_KEY) : null;
      } catch (e) {
        console.warn('[state] Не удалось прочитать сохранённые настройки:', e);
        return;
      }
      if (text === null || text === undefined) return;

      let parsed;
      try {
        parsed = JSON.parse(text);
      } catch (e) {
        // The damaged text stays stored until the next save replaces it.
        console.warn('[state] Не удалось прочитать сохранённые настройки:', e);
        return;
      }
      if (!isPlainObject(parsed)) {
        console.warn('[state] Сохранённые настройки повреждены — взяты значения по умолчанию');
        return;
      }
      Object.assign(this._data, parsed);
    },

    get(key) {
      return this._data[key];
    },

    set(key, value) {
      this._data[key] = value;
      this._save();
      this._notify(key, value);
    },

    setMultiple(values) {
      const keys = Object.keys(values || {});
      for (const key of keys) this._data[key] = values[key];
      this._save();
      for (const key of keys) this._notify(key, values[key]);
    },

    // For a value that may outgrow the store (the journal cache): when the blob
    // with it does not fit, the key stays in memory only and the rest of the
    // blob is saved without it, so one large value cannot keep every other
    // key from being stored. Answers true when the value was stored.
    setLarge(key, value) {
      this._data[key] = value;
      delete this._memoryOnly[key];
      const stored = this._write(false);
      if (!stored) {
        this._memoryOnly[key] = true;
        this._save();
      }
      this._notify(key, value);
      return stored;
    },

    isMemoryOnly(key) {
      return this._memoryOnly[key] === true;
    },

    subscribe(key, callback) {
      if (typeof callback !== 'function') return;
      (this._listeners[key] || (this._listeners[key] = [])).push(callback);
    },

    reset() {
      for (const key of CALCULATOR_KEYS) this._data[key] = DEFAULTS[key];
      this._save();
      if (root.location && typeof root.location.reload === 'function') root.location.reload();
    },

    _save() {
      return this._write(true);
    },

    _write(warn) {
      const store = storage();
      if (!store) return false;
      let data = this._data;
      const skipped = Object.keys(this._memoryOnly);
      if (skipped.length) {
        data = Object.assign({}, data);
        for (const key of skipped) delete data[key];
      }
      try {
        store.setItem(STORAGE_KEY, JSON.stringify(data));
        return true;
      } catch (e) {
        // A full storage loses the save, not the value in memory.
        if (warn) console.warn('[state] Не удалось сохранить настройки (переполнено хранилище?):', e);
        return false;
      }
    },

    _notify(key, value) {
      // Copy: a listener that subscribes to its own key must not run in this round.
      const list = (this._listeners[key] || []).slice();
      for (const cb of list) cb(value);
    },
  };

  state.DEFAULTS = DEFAULTS;
  state.STORAGE_KEY = STORAGE_KEY;
  state.init();

  root.state = state;
  if (typeof module !== 'undefined' && module.exports) module.exports = state;
})(typeof window !== 'undefined' ? window : globalThis);
