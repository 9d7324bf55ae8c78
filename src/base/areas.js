// The page's one way to reach another area's object or page-wide function. An
// area may be missing (a test page loads only some scripts) or fail; neither
// may take the caller down.
// Defines: Areas.
// Uses: nothing.
(function (root) {
  'use strict';

  // Helpers an area's scripts share that need not be page-wide (a chart's
  // model and painter, the drawing tools' helpers): kept here by name, and
  // reached like any other area's object.
  const parts = Object.create(null);
  const lookup = (name) => (name in parts ? parts[name] : root[name]);

  // 'BotFeed' → the object; 'BotFeed.init' → its method bound to it; 'initDiary' → the function.
  function fn(path) {
    const dot = path.indexOf('.');
    if (dot < 0) return typeof lookup(path) === 'function' ? lookup(path) : null;
    const obj = lookup(path.slice(0, dot));
    const method = obj ? obj[path.slice(dot + 1)] : undefined;
    return typeof method === 'function' ? method.bind(obj) : null;
  }

  const Areas = {
    get(name) {
      const obj = lookup(name);
      return obj === undefined ? null : obj;
    },

    // Keeps a helper under `name` off the page-wide names; answers it.
    define(name, value) {
      parts[name] = value;
      return value;
    },

    fn,

    has(path) {
      return fn(path) !== null;
    },

    // Calls `path` when it exists; a throw is logged under `[path]` and answers undefined.
    call(path, ...args) {
      const f = fn(path);
      if (!f) return undefined;
      try {
        return f(...args);
      } catch (e) {
        console.error('[' + path + ']', e);
        return undefined;
      }
    },
  };

  root.Areas = Areas;
  if (typeof module !== 'undefined' && module.exports) module.exports = Areas;
})(typeof window !== 'undefined' ? window : globalThis);
