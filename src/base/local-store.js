// The page's one safe way to localStorage: a web view without storage access
// throws on the property itself, a full store throws on writes. Nothing here
// throws; reads answer null (or the fallback), writes answer whether they stuck.
// Defines: LocalStore.
// Uses: nothing.
(function (root) {
  'use strict';

  function area() {
    try {
      return root.localStorage || null;
    } catch (e) {
      return null;
    }
  }

  const LocalStore = {
    area,

    get(key) {
      const s = area();
      if (!s) return null;
      try {
        const v = s.getItem(key);
        return v === undefined ? null : v;
      } catch (e) {
        return null;
      }
    },

    set(key, value) {
      const s = area();
      if (!s) return false;
      try {
        s.setItem(key, String(value));
        return true;
      } catch (e) {
        return false;
      }
    },

    remove(key) {
      const s = area();
      if (!s) return false;
      try {
        s.removeItem(key);
        return true;
      } catch (e) {
        return false;
      }
    },

    // The stored JSON value, or `fallback` when absent or unreadable.
    getJSON(key, fallback = null) {
      const text = LocalStore.get(key);
      if (text === null) return fallback;
      try {
        return JSON.parse(text);
      } catch (e) {
        return fallback;
      }
    },

    setJSON(key, value) {
      let text;
      try {
        text = JSON.stringify(value);
      } catch (e) {
        return false;
      }
      return text === undefined ? false : LocalStore.set(key, text);
    },
  };

  root.LocalStore = LocalStore;
  if (typeof module !== 'undefined' && module.exports) module.exports = LocalStore;
})(typeof window !== 'undefined' ? window : globalThis);
