// Shared by the journal's node tests: a local time zone with daylight saving
// and a localStorage stand-in with a quota (diary-env.js, imported first),
// the page store and the journal on them, built as the shell builds it
// (with no trade view or settings dialog behind it).
import './diary-env.js';
import { makeStorage } from '../kit/storage.js';
import { state } from '../../src/services/state.js';
import { createJournal } from '../../src/journal/diary.js';

export { makeStorage, state };
export const { DiaryStorage, DiaryStats, DiaryCalendar, DiaryDayTrades } = createJournal({ tradeView: () => null, settings: () => null });

// Local wall-clock time in the test zone, epoch ms.
export function local(y, m, d, h = 0, min = 0) {
  return new Date(y, m - 1, d, h, min).getTime();
}

// A fresh page start on `storage`: the store reads its blob again.
export function restart(storage) {
  globalThis.localStorage = storage;
  state.init();
}

export function withStoredTrades(trades, extra = {}) {
  restart(makeStorage({ orbanex: JSON.stringify(Object.assign({ diary_trades: trades }, extra)) }));
}

// The bridge as the page sees it, with scripted answers.
export function fakeBridge(commands) {
  const calls = [];
  globalThis.PellomarShell = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const h = commands[cmd];
      if (!h) return Promise.reject(`command ${cmd} not found`);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
  };
  return calls;
}

// A Bybit record by default: its pnl is already net, so a test's figures are its pnl values.
export function trade(over = {}) {
  return Object.assign({
    id: 'bb_BTCUSDT_1_2_0', exchange: 'bybit', pair: 'BTCUSDT', side: 'LONG', date: '2026-03-10',
    entryTime: local(2026, 3, 10, 10), exitTime: local(2026, 3, 10, 12),
    entryPrice: 100, exitPrice: 110, volume: 1000, pnl: 10, funding: 0, commission: 0.5,
    fundingEvents: [], notes: null, fills: [],
  }, over);
}

export function captureWarnings(fn) {
  const warnings = [];
  const original = console.warn;
  console.warn = (...args) => warnings.push(args.map(String).join(' '));
  try {
    const r = fn();
    if (r && typeof r.then === 'function') {
      return r.then((v) => { console.warn = original; return { value: v, warnings }; },
        (e) => { console.warn = original; throw e; });
    }
    console.warn = original;
    return { value: r, warnings };
  } catch (e) {
    console.warn = original;
    throw e;
  }
}

// A document with just the page's toast container, for code that toasts
// under node: answers the toasts shown, as [kind, text].
export function toastDocument() {
  const toasts = [];
  const node = () => ({ style: {}, dataset: {}, className: '', textContent: '', remove() {}, addEventListener() {},
    setAttribute() {}, appendChild(c) { return c; } });
  const container = { appendChild(el) { toasts.push([el.className.replace('toast toast-', ''), el.textContent]); return el; } };
  const doc = {
    createElement: node,
    createTextNode: (text) => ({ text }),
    getElementById: (id) => (id === 'toast-container' ? container : null),
  };
  return { doc, toasts };
}
