// The page's one safe way to localStorage: a web view without storage access
// throws on the property itself, a full store throws on writes. Nothing here
// throws; reads answer null (or the fallback), writes answer whether they stuck.
// A write that does not read back (a full disk: the browser takes it, then
// loses it) is kept in memory, so the page goes on as if it had stuck, and
// the user is told once that this session's changes are not being saved.

import { Bridge } from './bridge.js';

const NOT_SAVED = 'Изменения не сохраняются: на диске нет места или папка данных недоступна. '
  + 'Программа работает дальше, но после перезапуска изменений этой сессии не будет. '
  + 'Освободите место на диске.';
// Writes are read back again a moment later, in one go.
const RECHECK_MS = 1000;

const memory = new Map(); // key -> text (null: removed) of writes that did not stick
const written = new Map(); // key -> text, written since the last read-back
let recheck = null;
let told = false;

// Who says it to the user (the toast service, a layer above this one);
// what came before it registered waits for it.
let sayUnsaved = null;
let waiting = false;

function say() {
  if (!sayUnsaved) {
    waiting = true;
    return;
  }
  const doc = globalThis.document;
  if (doc && doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', () => sayUnsaved(NOT_SAVED), { once: true });
  else sayUnsaved(NOT_SAVED);
}

function tell() {
  if (told) return;
  told = true;
  say();
}

function lost(key, text) {
  memory.set(key, text);
  tell();
}

function readBack(s, key) {
  try {
    return s.getItem(key);
  } catch (e) {
    return undefined;
  }
}

// The browser keeps a write in the page's memory even when it cannot save
// it (a full disk): the back-end looks whether the store can take writes.
function recheckWrites() {
  recheck = null;
  const s = area();
  const pending = [...written];
  written.clear();
  for (const [key, text] of pending) {
    if (!s || readBack(s, key) !== text) lost(key, text);
  }
  const bridge = Bridge;
  if (told || !bridge || !pending.length) return;
  bridge.invoke('check_page_store').then((state) => {
    if (state && state.ok === false) pending.forEach(([key, text]) => lost(key, text));
  }, () => {});
}

function wrote(s, key, text) {
  if (readBack(s, key) !== text) {
    lost(key, text);
    return false;
  }
  memory.delete(key);
  written.set(key, text);
  if (!recheck && globalThis.setTimeout) recheck = globalThis.setTimeout(recheckWrites, RECHECK_MS);
  return true;
}

function area() {
  try {
    return globalThis.localStorage || null;
  } catch (e) {
    return null;
  }
}

const LocalStore = {
  area,

  // `say(text)` tells the user, once, that writes are not being saved.
  onUnsaved(fn) {
    sayUnsaved = fn;
    if (waiting) {
      waiting = false;
      say();
    }
  },

  get(key) {
    if (memory.has(key)) return memory.get(key);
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
    const text = String(value);
    const s = area();
    if (!s) return false;
    try {
      s.setItem(key, text);
    } catch (e) {
      lost(key, text);
      return false;
    }
    return wrote(s, key, text);
  },

  remove(key) {
    const s = area();
    if (!s) return false;
    try {
      s.removeItem(key);
    } catch (e) {
      lost(key, null);
      return false;
    }
    return wrote(s, key, null);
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

export { LocalStore };
