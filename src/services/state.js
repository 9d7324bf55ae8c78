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

// A store over the page's localStorage; the page has one (`state`), tests
// make their own. What it holds changes only through its operations: the
// object handed out is frozen, its data and listeners live in here.
function createState() {
  let data = Object.assign({}, DEFAULTS);
  const listeners = {};
  // Keys whose stored text could not be read nor copied aside, with that
  // text: never written until a copy is made.
  let locked = {};
  // Keys kept apart that still live in the blob, because moving them out failed.
  let pendingApart = {};
  let notices = [];
  // Keys held in memory only because the blob with them did not fit (setLarge).
  let memoryOnly = {};
  // What can give up its room when a write does not fit (the journal's
  // cache, a copy of the database): each answers whether it freed any.
  const roomMakers = [];
  let toldFull = false;
  // While the stored data is read at start: what must be told waits for the shell.
  let starting = false;

  function init() {
    starting = true;
    try {
      load();
    } finally {
      starting = false;
    }
  }

  function load() {
    data = Object.assign({}, DEFAULTS);
    memoryOnly = {};
    locked = {};
    pendingApart = {};
    notices = [];
    toldFull = false;
    const store = storage();
    if (!store) return;
    const blob = readBlob(store);
    if (blob === undefined) return;
    if (blob && blob.value === null) setAside(store, STORAGE_KEY, blob.text);
    else if (blob) Object.assign(data, blob.value);
    const own = blob && blob.value;
    for (const key of APART) {
      if (own && Object.prototype.hasOwnProperty.call(own, key)) moveApart(store, key, blob.text);
      else readApart(store, key);
    }
    retryLocked();
  }

  // `fn` frees room in the store when a write of what the user set does not
  // fit, and answers whether it freed any. A stored text kept back for want
  // of room for its copy gets its copy now, if that makes room.
  function onFull(fn) {
    if (typeof fn !== 'function') return;
    roomMakers.push(fn);
    retryLocked();
  }

  function makeRoom() {
    let freed = false;
    for (const fn of roomMakers) {
      try {
        if (fn()) freed = true;
      } catch (e) {
        console.warn('[state] Не удалось освободить место в хранилище:', e);
      }
    }
    return freed;
  }

  function retryLocked() {
    const keys = Object.keys(locked);
    if (!keys.length || !roomMakers.length) return;
    const store = storage();
    if (!store || !makeRoom()) return;
    for (const key of keys) {
      const text = locked[key];
      delete locked[key];
      const told = lockNotice(key);
      notices = notices.filter((n) => n !== told);
      setAside(store, key, text);
    }
  }

  // Drops the stored copy of a key kept apart; the value stays in memory.
  // Answers whether a stored text went.
  function unstore(key) {
    if (!APART.includes(key)) return false;
    const store = storage();
    if (!store) return false;
    // Still inside the blob: the next write of the blob leaves it out.
    if (pendingApart[key]) {
      delete pendingApart[key];
      return true;
    }
    try {
      if (store.getItem(key) === null) return false;
      store.removeItem(key);
    } catch (e) {
      return false;
    }
    delete locked[key];
    return true;
  }

  // The stored blob as {text, value}; value null when the text is there but
  // unusable; null when nothing is stored, undefined when the store cannot
  // be read at all.
  function readBlob(store) {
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
  }

  function readApart(store, key) {
    let text = null;
    try {
      text = store.getItem(key);
      if (text !== null && text !== undefined) data[key] = JSON.parse(text);
    } catch (e) {
      console.warn('[state] Не удалось прочитать ' + key + ':', e);
      if (typeof text === 'string') setAside(store, key, text);
    }
  }

  // A stored text that could not be read may hold what the user cannot get
  // back (stars, drawings, comments): it is copied under a key of its own
  // before anything overwrites it. A copy made on an earlier start is not
  // made again. When no copy can be made, the key is never written.
  function setAside(store, key, text) {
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
      notices.push('Сохранённые данные (' + key + ') не прочитаны: их текст отложен под ключом «' + name +
        '» в хранилище страницы, взяты значения по умолчанию');
      return true;
    }
    locked[key] = text;
    console.warn('[state] Непрочитанный текст ' + key + ' не удалось отложить: он не будет перезаписан');
    notices.push(lockNotice(key));
    return false;
  }

  function lockNotice(key) {
    return 'Сохранённые данные (' + key + ') не прочитаны, и места для их копии нет: они не ' +
      'перезаписываются, изменения действуют до перезапуска';
  }

  // What the user must be told about the stored data read at start, once.
  function takeNotices() {
    const out = notices;
    notices = [];
    return out;
  }

  // A blob of the earlier layout holds the key: move it out, once. The blob
  // is rewritten without it first, so the store never needs two copies; if
  // the key's own write still fails, the old blob is put back as it was.
  // Until the move has succeeded the key stays in the blob on every write,
  // so nothing that lived only there is lost.
  function moveApart(store, key, blobText) {
    if (!write(true)) {
      pendingApart[key] = true;
      return;
    }
    try {
      store.setItem(key, JSON.stringify(data[key]));
    } catch (e) {
      console.warn('[state] Не удалось перенести ' + key + ' в отдельный ключ:', e);
      pendingApart[key] = true;
      try {
        store.setItem(STORAGE_KEY, blobText);
      } catch (e2) {
        // The blob fitted before; the values stay in memory, and the next
        // write puts the key back into the blob.
      }
    }
  }

  function get(key) {
    return data[key];
  }

  function set(key, value) {
    data[key] = value;
    if (APART.includes(key)) writeApart(key);
    else save();
    notify(key, value);
  }

  function setMultiple(values) {
    const keys = Object.keys(values || {});
    for (const key of keys) data[key] = values[key];
    for (const key of keys) if (APART.includes(key)) writeApart(key);
    if (keys.some((key) => !APART.includes(key))) save();
    for (const key of keys) notify(key, values[key]);
  }

  // For a value that may outgrow the store (the journal cache): when the blob
  // with it does not fit, the key stays in memory only and the rest of the
  // blob is saved without it, so one large value cannot keep every other
  // key from being stored. Answers true when the value was stored.
  function setLarge(key, value) {
    data[key] = value;
    if (APART.includes(key)) {
      const stored = writeApart(key);
      notify(key, value);
      return stored;
    }
    delete memoryOnly[key];
    const stored = write(false);
    if (!stored) {
      memoryOnly[key] = true;
      save();
    }
    notify(key, value);
    return stored;
  }

  // A value another store keeps between starts (the journal cache, in the
  // page's IndexedDB): held in memory and told to listeners, never written here.
  function hold(key, value) {
    data[key] = value;
    notify(key, value);
  }

  function subscribe(key, callback) {
    if (typeof callback !== 'function') return;
    (listeners[key] || (listeners[key] = [])).push(callback);
  }

  function reset() {
    for (const key of CALCULATOR_KEYS) data[key] = DEFAULTS[key];
    save();
    if (globalThis.location) globalThis.location.reload();
  }

  function save() {
    return write(true);
  }

  // A key kept apart that does not fit is removed, so that the next start
  // does not read an older copy as if it were the current one. A key not
  // yet moved out of the blob is written with the blob.
  function writeApart(key) {
    if (pendingApart[key]) return write(true);
    if (key in locked) return false;
    const store = storage();
    if (!store) return false;
    try {
      store.setItem(key, JSON.stringify(data[key]));
      return true;
    } catch (e) {
      try {
        store.removeItem(key);
      } catch (e2) {
        // Nothing more to do: the value stays in memory.
      }
      return false;
    }
  }

  // `warn`: a failure is the caller's to handle when false. Otherwise what
  // the user set comes before a copy of the database: a write that does
  // not fit makes room and is tried again, and one that still fails is
  // said once per start.
  function write(warn) {
    if (STORAGE_KEY in locked) return false;
    const store = storage();
    if (!store) return false;
    const put = () => {
      const blob = Object.assign({}, data);
      for (const key of APART) if (!pendingApart[key]) delete blob[key];
      for (const key of Object.keys(memoryOnly)) if (!pendingApart[key]) delete blob[key];
      try {
        store.setItem(STORAGE_KEY, JSON.stringify(blob));
        return null;
      } catch (e) {
        return e;
      }
    };
    let err = put();
    if (err && warn && makeRoom()) err = put();
    if (!err) return true;
    if (!warn) return false;
    // A full storage loses the save, not the value in memory.
    console.warn('[state] Не удалось сохранить настройки (переполнено хранилище?):', err);
    tellFull();
    return false;
  }

  function tellFull() {
    if (toldFull) return;
    toldFull = true;
    const text = 'Хранилище страницы переполнено: изменения не сохранены и действуют только до перезапуска';
    // What the start finds, the shell tells with the other notices once the page is up.
    if (starting) notices.push(text);
    else UI.toast(text, 'error');
  }

  function notify(key, value) {
    // Copy: a listener that subscribes to its own key must not run in this round.
    const list = (listeners[key] || []).slice();
    for (const cb of list) cb(value);
  }

  return Object.freeze({
    DEFAULTS, STORAGE_KEY,
    init, onFull, unstore, takeNotices, get, set, setMultiple, setLarge, hold, subscribe, reset,
  });
}

// The page's one store, read at load.
const state = createState();
state.init();

export { state, createState };
