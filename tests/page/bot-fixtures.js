'use strict';
// The screener's scripts in the page's order under node, over an in-memory
// localStorage (`store` is its Map of items).
const path = require('path');

require('./page-base.js');
const { items: store } = require('../kit/storage').installStorage();
const BOT = path.resolve(__dirname, '..', '..', 'src', 'screener');
for (const f of ['bot-feed-data.js', 'bot-feed-grid.js', 'bot-feed-live.js', 'bot-colors.js', 'bot-market-list.js', 'bot-sounds.js', 'bot-signals.js', 'bot-settings-tab.js', 'bot-feed.js']) {
  require(path.join(BOT, f));
}

const BotFeed = globalThis.BotFeed;
const { data, list, grid, signals, feed } = BotFeed._parts;

function silenced(fn) {
  const saved = [console.log, console.warn, console.error];
  console.log = console.warn = console.error = () => {};
  return Promise.resolve().then(fn).finally(() => { [console.log, console.warn, console.error] = saved; });
}


function reply(body, status = 200) {
  return { status, json: async () => (typeof body === 'function' ? body() : body) };
}

// Routes a URL to an answer; `hold(pathPart)` keeps matching requests open until released.
function scriptedExchange(routes) {
  const sent = [];
  const held = [];
  const api = {
    sent, held,
    fetch(url, weight, priority) {
      sent.push({ url, weight, priority });
      const u = new URL(url);
      for (const [match, answer] of routes) {
        if (u.pathname === match || (match instanceof RegExp && match.test(url))) {
          if (answer === 'hold') return new Promise((resolve) => held.push({ url, resolve }));
          if (answer instanceof Error) return Promise.reject(answer);
          return Promise.resolve(typeof answer === 'function' ? answer(u) : answer);
        }
      }
      return Promise.resolve(reply({ code: -5000, msg: 'not found' }, 404));
    },
    pauseLow() {}, resumeLow() {},
  };
  return api;
}

function klines(u, { start = 1_700_000_000, step = 3600 } = {}) {
  const n = Number(u.searchParams.get('limit'));
  return reply(Array.from({ length: n }, (_, i) => [(start + i * step) * 1000, '1', '2', '0.5', String(1 + i), '10']));
}

// The fake bridge: one for the whole run, as in the page, where the screener
// subscribes to its events once; each freshFeed gives it the next answers.
const events = {};
let answers = {};
globalThis.PellomarShell = {
  settings: { binance_futures_rest: 'http://127.0.0.1:1/', bybit_rest: 'http://127.0.0.1:2' },
  invoke: async (cmd, args) => {
    if (!answers[cmd]) throw `command ${cmd} not found`;
    return answers[cmd](args);
  },
  listen: async (name, cb) => { events[name] = cb; return () => {}; },
};

// Back to a first start's state through the screener's own operations, as the
// user and a restart would leave it: no filter, no list, the first page.
function freshFeed(commands, api) {
  const saved = [console.log, console.warn];
  console.log = console.warn = () => {};
  try {
    if (BotFeed.isSignalFilterActive) BotFeed.toggleSignalsList();
    BotFeed.filterByColor('all');
    signals.cancelExpandTimer();
    signals.undoSignalSwap();
    data.setCoins([]);
    list.reset();
    list.sortBy('change');
    grid.setExpanded(null, null);
    grid.setPage(1);
    data.resetHistory('1h');
  } finally {
    [console.log, console.warn] = saved;
  }
  clearTimeout(feed.state.emptyListTimer);
  const toasts = [];
  globalThis.ApiManager = api;
  globalThis.UI = { toast: (m, type) => toasts.push([m, type]) };
  answers = commands;
  return { events, toasts };
}

const settle = async () => { for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r)); };

module.exports = { BotFeed, store, silenced, reply, scriptedExchange, klines, freshFeed, settle, events };

