// The screener made from its factories under node, over an in-memory
// localStorage (`store` is its Map of items), with the exchange, the
// back-end's answers, the toasts and the other areas stood in.
import kit from '../kit/storage.js';
import { Market } from '../../src/services/market.js';
import { createScreener } from '../../src/screener/bot-feed.js';

const { items: store } = kit.installStorage();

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
  };
  return api;
}

// Bybit's tickers (turnover falling in list order) and hourly klines.
const bybitTickers = (symbols) => reply({ retCode: 0, result: { list: symbols.map((symbol, i) => (
  { symbol, turnover24h: String(9e9 - i * 1e9), lastPrice: '10', fundingRate: '0.0001', nextFundingTime: '0' })) } });
const bybitKlines = (u) => {
  const n = Number(u.searchParams.get('limit'));
  return reply({ retCode: 0, result: { list: Array.from({ length: n }, (_, i) => [String((1_700_000_000 + (n - 1 - i) * 3600) * 1000),
    '1', '2', '0.5', '1.5', '10']) } });
};

function klines(u, { start = 1_700_000_000, step = 3600 } = {}) {
  const n = Number(u.searchParams.get('limit'));
  return reply(Array.from({ length: n }, (_, i) => [(start + i * step) * 1000, '1', '2', '0.5', String(1 + i), '10']));
}

// The exchange the screener asks: a test's scripted one (`fetch(url, weight,
// priority)` answering responses), put in by freshFeed or useExchange.
let exchange = scriptedExchange([]);
function useExchange(api) { exchange = api; }
const getJson = (url, via) => exchange.fetch(url, via.weight, via.priority).then((res) => res.json());
// The market service's tickers and funding over the same exchange, read by its own parsers.
const market = Object.freeze({
  bybitTickers: async (symbol, via) =>
    Market.parseBybitTickers(await getJson(Market.url('bybit', '/v5/market/tickers', { category: 'linear' }), via)),
  ticker24h: async (ex, symbol, via) => Market.parseTicker24h(await getJson(Market.url('binance', '/fapi/v1/ticker/24hr'), via)),
  premiumIndex: async (symbol, via) => Market.parsePremiumIndex(await getJson(Market.url('binance', '/fapi/v1/premiumIndex'), via)),
});

// What the screener told the other areas and the user.
const told = { toasts: [], opened: [], paused: 0, resumed: 0 };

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

// The page's ready call as the screener waits for it: answered at once
// unless a case holds it (`shell.ready` replaced by a pending promise).
const shell = { ready: Promise.resolve() };

const screener = createScreener({
  getJson,
  market,
  ready: () => shell.ready,
  toast: (m, type) => told.toasts.push([m, type]),
  api: {
    pauseLow() { told.paused++; },
    resumeLow() { told.resumed++; },
    isLimited: () => false,
    onLimitChange() {},
  },
  tradeView: {
    openLiveSymbol: (symbol) => told.opened.push(symbol),
    refreshAssetColor() {},
    resume() {},
  },
  drawings: {
    attachMiniDrawings() {},
    miniDrawings: () => ({ cache: {}, loaded: {}, loading: {} }),
    forgetMiniDrawings() {},
    showMiniDrawings: () => true,
  },
});
const { BotFeed, parts } = screener;
const { data, list, grid, signals, feed } = parts;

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
  const toasts = told.toasts = [];
  if (api) useExchange(api);
  answers = commands;
  return { events, toasts };
}

const settle = async () => { for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r)); };

export { BotFeed, parts, store, told, silenced, reply, scriptedExchange, useExchange, klines, bybitTickers, bybitKlines, freshFeed, settle, events, shell };
