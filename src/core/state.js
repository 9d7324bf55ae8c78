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

  function storage() {
    try {
      return root.localStorage || null;
    } catch (e) {
      // A web view without storage access throws on the property itself.
      return null;
    }
  }

  const state = {
    _data: Object.assign({}, DEFAULTS),
    _listeners: {},

    init() {
      this._data = Object.assign({}, DEFAULTS);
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
      const store = storage();
      if (!store) return;
      try {
        store.setItem(STORAGE_KEY, JSON.stringify(this._data));
      } catch (e) {
        // A full storage loses the save, not the value in memory.
        console.warn('[state] Не удалось сохранить настройки (переполнено хранилище?):', e);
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
