// Persistent page store: one JSON object under the localStorage key "orbanex".
// Memory is the truth for the running page; the stored blob is for the next start.

import { LocalStore } from '../base/local-store.js';
import { UI } from './toasts.js';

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

// Keys kept under a localStorage key of their own, outside the blob: the
// journal cache is thousands of times larger than the rest, and every small
// write would serialise it again.
const APART = ['diary_trades'];

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The store itself, not LocalStore's get/set: a failed read or write is reported here.
const storage = LocalStore.area;

const state = {
  _data: Object.assign({}, DEFAULTS),
  _listeners: {},
  // Keys whose stored text could not be read nor copied aside, with that
  // text: never written until a copy is made.
  _locked: {},
  // Keys kept apart that still live in the blob, because moving them out failed.
  _pendingApart: {},
  _notices: [],
  // Keys held in memory only because the blob with them did not fit (setLarge).
  _memoryOnly: {},
  // What can give up its room when a write does not fit (the journal's
  // cache, a copy of the database): each answers whether it freed any.
  _roomMakers: [],
  _toldFull: false,
  // While the stored data is read at start: what must be told waits for the shell.
  _starting: false,

  init() {
    this._starting = true;
    try {
      this._load();
    } finally {
      this._starting = false;
    }
  },

  _load() {
    this._data = Object.assign({}, DEFAULTS);
    this._memoryOnly = {};
    this._locked = {};
    this._pendingApart = {};
    this._notices = [];
    this._toldFull = false;
    const store = storage();
    if (!store) return;
    const blob = this._readBlob(store);
    if (blob === undefined) return;
    if (blob && blob.value === null) this._setAside(store, STORAGE_KEY, blob.text);
    else if (blob) Object.assign(this._data, blob.value);
    const own = blob && blob.value;
    for (const key of APART) {
      if (own && Object.prototype.hasOwnProperty.call(own, key)) this._moveApart(store, key, blob.text);
      else this._readApart(store, key);
    }
    this._retryLocked();
  },

  // `fn` frees room in the store when a write of what the user set does not
  // fit, and answers whether it freed any. A stored text kept back for want
  // of room for its copy gets its copy now, if that makes room.
  onFull(fn) {
    if (typeof fn !== 'function') return;
    this._roomMakers.push(fn);
    this._retryLocked();
  },

  _makeRoom() {
    let freed = false;
    for (const fn of this._roomMakers) {
      try {
        if (fn()) freed = true;
      } catch (e) {
        console.warn('[state] Не удалось освободить место в хранилище:', e);
      }
    }
    return freed;
  },

  _retryLocked() {
    const keys = Object.keys(this._locked);
    if (!keys.length || !this._roomMakers.length) return;
    const store = storage();
    if (!store || !this._makeRoom()) return;
    for (const key of keys) {
      const text = this._locked[key];
      delete this._locked[key];
      const told = this._lockNotice(key);
      this._notices = this._notices.filter((n) => n !== told);
      this._setAside(store, key, text);
    }
  },

  // Drops the stored copy of a key kept apart; the value stays in memory.
  // Answers whether a stored text went.
  unstore(key) {
    if (!APART.includes(key)) return false;
    const store = storage();
    if (!store) return false;
    // Still inside the blob: the next write of the blob leaves it out.
    if (this._pendingApart[key]) {
      delete this._pendingApart[key];
      return true;
    }
    try {
      if (store.getItem(key) === null) return false;
      store.removeItem(key);
    } catch (e) {
      return false;
    }
    delete this._locked[key];
    return true;
  },

  // The stored blob as {text, value}; value null when the text is there but
  // unusable; null when nothing is stored, undefined when the store cannot
  // be read at all.
  _readBlob(store) {
    let text = null;
    try {
      text = store.getItem(STORAGE_KEY);
    } catch (e) {
      console.warn('[state] Не удалось прочитать сохранённые настройки:', e);
      return undefined;
    }
    if (text === null || text === undefined) return null;
    let value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      console.warn('[state] Не удалось прочитать сохранённые настройки:', e);
      return { text, value: null };
    }
    if (!isPlainObject(value)) {
      console.warn('[state] Сохранённые настройки повреждены — взяты значения по умолчанию');
      return { text, value: null };
    }
    return { text, value };
  },

  _readApart(store, key) {
    let text = null;
    try {
      text = store.getItem(key);
      if (text !== null && text !== undefined) this._data[key] = JSON.parse(text);
    } catch (e) {
      console.warn('[state] Не удалось прочитать ' + key + ':', e);
      if (typeof text === 'string') this._setAside(store, key, text);
    }
  },

  // A stored text that could not be read may hold what the user cannot get
  // back (stars, drawings, comments): it is copied under a key of its own
  // before anything overwrites it. A copy made on an earlier start is not
  // made again. When no copy can be made, the key is never written.
  _setAside(store, key, text) {
    const base = key + '_unreadable';
    for (let n = 1; n <= 20; n++) {
      const name = n === 1 ? base : base + '_' + n;
      let held;
      try {
        held = store.getItem(name);
      } catch (e) {
        break;
      }
      if (held !== text && held !== null && held !== undefined) continue;
      try {
        if (held !== text) store.setItem(name, text);
      } catch (e) {
        break;
      }
      console.warn('[state] Непрочитанный текст ' + key + ' сохранён под ключом ' + name);
      this._notices.push('Сохранённые данные (' + key + ') не прочитаны: их текст отложен под ключом «' + name +
        '» в хранилище страницы, взяты значения по умолчанию');
      return true;
    }
    this._locked[key] = text;
    console.warn('[state] Непрочитанный текст ' + key + ' не удалось отложить: он не будет перезаписан');
    this._notices.push(this._lockNotice(key));
    return false;
  },

  _lockNotice(key) {
    return 'Сохранённые данные (' + key + ') не прочитаны, и места для их копии нет: они не ' +
      'перезаписываются, изменения действуют до перезапуска';
  },

  // What the user must be told about the stored data read at start, once.
  takeNotices() {
    const out = this._notices || [];
    this._notices = [];
    return out;
  },

  // A blob of the earlier layout holds the key: move it out, once. The blob
  // is rewritten without it first, so the store never needs two copies; if
  // the key's own write still fails, the old blob is put back as it was.
  // Until the move has succeeded the key stays in the blob on every write,
  // so nothing that lived only there is lost.
  _moveApart(store, key, blobText) {
    if (!this._write(true)) {
      this._pendingApart[key] = true;
      return;
    }
    try {
      store.setItem(key, JSON.stringify(this._data[key]));
    } catch (e) {
      console.warn('[state] Не удалось перенести ' + key + ' в отдельный ключ:', e);
      this._pendingApart[key] = true;
      try {
        store.setItem(STORAGE_KEY, blobText);
      } catch (e2) {
        // The blob fitted before; the values stay in memory, and the next
        // write puts the key back into the blob.
      }
    }
  },

  get(key) {
    return this._data[key];
  },

  set(key, value) {
    this._data[key] = value;
    if (APART.includes(key)) this._writeApart(key);
    else this._save();
    this._notify(key, value);
  },

  setMultiple(values) {
    const keys = Object.keys(values || {});
    for (const key of keys) this._data[key] = values[key];
    for (const key of keys) if (APART.includes(key)) this._writeApart(key);
    if (keys.some((key) => !APART.includes(key))) this._save();
    for (const key of keys) this._notify(key, values[key]);
  },

  // For a value that may outgrow the store (the journal cache): when the blob
  // with it does not fit, the key stays in memory only and the rest of the
  // blob is saved without it, so one large value cannot keep every other
  // key from being stored. Answers true when the value was stored.
  setLarge(key, value) {
    this._data[key] = value;
    if (APART.includes(key)) {
      const stored = this._writeApart(key);
      this._notify(key, value);
      return stored;
    }
    delete this._memoryOnly[key];
    const stored = this._write(false);
    if (!stored) {
      this._memoryOnly[key] = true;
      this._save();
    }
    this._notify(key, value);
    return stored;
  },

  // A value another store keeps between starts (the journal cache, in the
  // page's IndexedDB): held in memory and told to listeners, never written here.
  hold(key, value) {
    this._data[key] = value;
    this._notify(key, value);
  },

  subscribe(key, callback) {
    if (typeof callback !== 'function') return;
    (this._listeners[key] || (this._listeners[key] = [])).push(callback);
  },

  reset() {
    for (const key of CALCULATOR_KEYS) this._data[key] = DEFAULTS[key];
    this._save();
    if (globalThis.location) globalThis.location.reload();
  },

  _save() {
    return this._write(true);
  },

  // A key kept apart that does not fit is removed, so that the next start
  // does not read an older copy as if it were the current one. A key not
  // yet moved out of the blob is written with the blob.
  _writeApart(key) {
    if (this._pendingApart[key]) return this._write(true);
    if (key in this._locked) return false;
    const store = storage();
    if (!store) return false;
    try {
      store.setItem(key, JSON.stringify(this._data[key]));
      return true;
    } catch (e) {
      try {
        store.removeItem(key);
      } catch (e2) {
        // Nothing more to do: the value stays in memory.
      }
      return false;
    }
  },

  // `warn`: a failure is the caller's to handle when false. Otherwise what
  // the user set comes before a copy of the database: a write that does
  // not fit makes room and is tried again, and one that still fails is
  // said once per start.
  _write(warn) {
    if (STORAGE_KEY in this._locked) return false;
    const store = storage();
    if (!store) return false;
    const put = () => {
      const data = Object.assign({}, this._data);
      for (const key of APART) if (!this._pendingApart[key]) delete data[key];
      for (const key of Object.keys(this._memoryOnly)) if (!this._pendingApart[key]) delete data[key];
      try {
        store.setItem(STORAGE_KEY, JSON.stringify(data));
        return null;
      } catch (e) {
        return e;
      }
    };
    let err = put();
    if (err && warn && this._makeRoom()) err = put();
    if (!err) return true;
    if (!warn) return false;
    // A full storage loses the save, not the value in memory.
    console.warn('[state] Не удалось сохранить настройки (переполнено хранилище?):', err);
    this._tellFull();
    return false;
  },

  _tellFull() {
    if (this._toldFull) return;
    this._toldFull = true;
    const text = 'Хранилище страницы переполнено: изменения не сохранены и действуют только до перезапуска';
    // What the start finds, the shell tells with the other notices once the page is up.
    if (this._starting) this._notices.push(text);
    else UI.toast(text, 'error');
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

export { state };
