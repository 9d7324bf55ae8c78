'use strict';
// Shared by the journal's node tests: a local time zone with daylight saving,
// a localStorage stand-in with a quota, and the page scripts loaded on it.
// Must be required before anything reads the clock's zone.
process.env.TZ = 'Europe/Berlin';

const { makeStorage } = require('../kit/storage');

globalThis.localStorage = makeStorage();
require('./page-base.js');
const state = require('../../src/services/state.js');
const DiaryStorage = require('../../src/journal/diary-storage.js');

// Local wall-clock time in the test zone, epoch ms.
function local(y, m, d, h = 0, min = 0) {
  return new Date(y, m - 1, d, h, min).getTime();
}

// A fresh page start on `storage`: the store reads its blob again.
function restart(storage) {
  globalThis.localStorage = storage;
  state._listeners = {};
  state.init();
}

function withStoredTrades(trades, extra = {}) {
  restart(makeStorage({ orbanex: JSON.stringify(Object.assign({ diary_trades: trades }, extra)) }));
}

// The bridge as the page sees it, with scripted answers.
function fakeBridge(commands) {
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
function trade(over = {}) {
  return Object.assign({
    id: 'bb_BTCUSDT_1_2_0', exchange: 'bybit', pair: 'BTCUSDT', side: 'LONG', date: '2026-03-10',
    entryTime: local(2026, 3, 10, 10), exitTime: local(2026, 3, 10, 12),
    entryPrice: 100, exitPrice: 110, volume: 1000, pnl: 10, funding: 0, commission: 0.5,
    fundingEvents: [], notes: null, fills: [],
  }, over);
}

function captureWarnings(fn) {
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

module.exports = { makeStorage, state, DiaryStorage, local, restart, withStoredTrades, fakeBridge, trade, captureWarnings };
