// The exchanges' public market data, as every area asks for it: the REST
// hosts (from the shell's settings, with one copy of the defaults), the one
// fetch of their JSON, the kline and order-book requests of Binance USD-M
// futures and Bybit v5, the kline rows as candles, the tickers and funding,
// and the one number reader of the page's market data.
//
// readNumber(v): a market figure is a finite number, given as a number or as
// a decimal text ("12", "-0.5", "1e3", ".5", surrounding spaces allowed);
// anything else reads NaN: "" and null (never 0), "12abc" (never 12),
// "0x10" and other non-decimal forms (never 16), Infinity and texts beyond
// the range of a number, booleans, objects. Callers that need a default say
// so where they read (`Number.isFinite(v) ? v : 0`).
//
// getJson(url, via): GET as JSON; through the request manager when `via`
// ({ weight, priority }) is given, else plain. An error status's body is
// parsed too: callers check its shape (the readers below do).
//
// Tickers and funding, each a promise of a list of records whose figures are
// read by readNumber (NaN when missing or unreadable). Without `symbol` the
// list holds every symbol of the exchange (also other quote assets: filter
// what you show), with it the one record of that symbol. An error reply (a
// ban, a block, an unknown symbol) or a reply of any other shape rejects, so
// that it is never taken for "no symbols". `via` as for getJson.
//   ticker24h(exchange, symbol, via)   Binance /fapi/v1/ticker/24hr, Bybit
//                                      the tickers below; records
//     { symbol, lastPrice, highPrice, lowPrice, quoteVolume (24 h turnover, USDT) }
//   premiumIndex(symbol, via)          Binance /fapi/v1/premiumIndex; records
//     { symbol, markPrice, fundingRate (the coming one, a fraction: 0.0001 = 0.01 %),
//       nextFundingTime (epoch ms) }
//   bybitTickers(symbol, via)          Bybit /v5/market/tickers?category=linear;
//     records with both sets of fields: { symbol, lastPrice, highPrice,
//     lowPrice, quoteVolume, markPrice, fundingRate, nextFundingTime }
// The parsers alone (a reply in, the records out, the same rejections as
// throws): parseTicker24h(body), parsePremiumIndex(body), parseBybitTickers(body).

import { Bridge } from '../base/bridge.js';
import { ApiManager } from './request-manager.js';

const DEFAULT_HOSTS = Object.freeze({ binance: 'https://fapi.binance.com', bybit: 'https://api.bybit.com' });
const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

function readNumber(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : NaN;
  if (typeof v !== 'string') return NaN;
  const text = v.trim();
  if (!DECIMAL.test(text)) return NaN;
  const n = Number(text);
  return Number.isFinite(n) ? n : NaN;
}

// "binance_futures" and "binance_spot" (older stored choices) are Binance.
function exchangeOf(ex) {
  const e = String(ex || 'binance').toLowerCase();
  return e === 'binance_futures' || e === 'binance_spot' ? 'binance' : e;
}

// The REST host of `exchange` ("bybit", else Binance) without a trailing slash.
function host(exchange) {
  const settings = Bridge.settings();
  const bybit = exchangeOf(exchange) === 'bybit';
  const set = bybit ? settings.bybit_rest : settings.binance_futures_rest;
  return String(set || (bybit ? DEFAULT_HOSTS.bybit : DEFAULT_HOSTS.binance)).replace(/\/+$/, '');
}

// `params` in their order; undefined ones are left out.
function url(exchange, path, params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params || {})) if (v !== undefined) q.append(k, String(v));
  const text = q.toString();
  return host(exchange) + path + (text ? '?' + text : '');
}

// A kline request. `interval` is the exchange's own interval text (Binance
// takes the timeframe, Bybit its code); `start` and `end` are epoch ms.
function klinesUrl(exchange, { symbol, interval, start, end, limit }) {
  if (exchangeOf(exchange) === 'bybit') {
    return url('bybit', '/v5/market/kline', { category: 'linear', symbol, interval, start, end, limit });
  }
  return url('binance', '/fapi/v1/klines', { symbol, interval, startTime: start, endTime: end, limit });
}

function depthUrl(exchange, symbol, limit) {
  if (exchangeOf(exchange) === 'bybit') return url('bybit', '/v5/market/orderbook', { category: 'linear', symbol, limit });
  return url('binance', '/fapi/v1/depth', { symbol, limit });
}

async function getJson(address, via) {
  const res = via ? await ApiManager.fetch(address, via.weight, via.priority) : await globalThis.fetch(address);
  return res.json();
}

// Prices a candle may carry: an empty or unreadable number that became 0
// would paint a wick to zero and squash the chart's scale.
function hasPrices(open, high, low, close) {
  return [open, high, low, close].every((v) => Number.isFinite(v) && v > 0);
}

// Symbols whose dropped candle was already logged: a source that keeps
// sending them must not fill the console.
const droppedLogged = new Set();

function logDropped(symbol, what) {
  const key = String(symbol);
  if (droppedLogged.has(key)) return;
  droppedLogged.add(key);
  console.warn('[MARKET] Свеча ' + key + ' без цены отброшена:', what);
}

// Where a kline row of each exchange carries its quote volume (the
// turnover in USDT): Binance [open ms, open, high, low, close, base volume,
// close ms, quote volume, ...], Bybit [start, open, high, low, close,
// volume, turnover]. Every candle of the page carries quote volume, as the
// back-end's live candles do, so a series never mixes coins and USDT.
const QUOTE_VOLUME_AT = { binance: 7, bybit: 6 };

// One kline row of `exchange` (Binance when not given) as a candle, or
// null: an unreadable or negative open time, or prices that are not all
// positive (said once per `symbol` when given). An unreadable volume reads 0.
function parseKlineRow(row, symbol, exchange) {
  if (!Array.isArray(row) || row.length < 5) return null;
  const ms = readNumber(row[0]);
  if (!Number.isFinite(ms) || ms < 0) return null;
  const open = readNumber(row[1]), high = readNumber(row[2]), low = readNumber(row[3]), close = readNumber(row[4]);
  if (!hasPrices(open, high, low, close)) {
    if (symbol !== undefined) logDropped(symbol, JSON.stringify(row.slice(0, 5)));
    return null;
  }
  const volume = readNumber(row[QUOTE_VOLUME_AT[exchangeOf(exchange)] || QUOTE_VOLUME_AT.binance]);
  return { time: Math.floor(ms / 1000), open, high, low, close, volume: Number.isFinite(volume) ? volume : 0 };
}

// Bybit's `result.list` of a successful reply, or null.
function bybitList(body) {
  if (!body || body.retCode !== 0 || !body.result || !Array.isArray(body.result.list)) return null;
  return body.result.list;
}

// Ascending by time, one candle per time (the later row wins).
function normalise(candles) {
  candles.sort((a, b) => a.time - b.time);
  const out = [];
  for (const c of candles) {
    if (out.length && out[out.length - 1].time === c.time) out[out.length - 1] = c;
    else out.push(c);
  }
  return out;
}

// A kline reply, oldest first. Bybit without `result.list` is an empty
// list; anything else that is not a list of klines (an error object of a
// ban or a block) throws, so that callers do not take it for "no history".
function parseKlines(data, exchange, symbol) {
  let rows;
  if (exchangeOf(exchange) === 'bybit') {
    if (!data || typeof data !== 'object' || Array.isArray(data)) throw new Error('Bybit: неожиданный ответ');
    rows = data.result && Array.isArray(data.result.list) ? data.result.list : [];
  } else {
    if (!Array.isArray(data)) throw new Error('Binance: неожиданный ответ' + (data && data.msg ? ': ' + data.msg : ''));
    rows = data;
  }
  const out = [];
  for (const row of rows) {
    const c = parseKlineRow(row, symbol, exchange);
    if (c) out.push(c);
  }
  return normalise(out);
}

// ---- tickers and funding

// A Binance reply of one symbol is an object, of all symbols a list; an error
// answers an object with `code` and `msg`.
function binanceRecords(body, what) {
  const list = Array.isArray(body) ? body : body && typeof body === 'object' && body.code === undefined ? [body] : null;
  if (!list) throw new Error('Binance: неожиданный ответ ' + what + (body && body.msg ? ': ' + body.msg : ''));
  return list.filter((r) => r && typeof r.symbol === 'string');
}

function parseTicker24h(body) {
  return binanceRecords(body, 'тикеров').map((t) => ({
    symbol: t.symbol, lastPrice: readNumber(t.lastPrice), highPrice: readNumber(t.highPrice),
    lowPrice: readNumber(t.lowPrice), quoteVolume: readNumber(t.quoteVolume),
  }));
}

function parsePremiumIndex(body) {
  return binanceRecords(body, 'фандинга').map((p) => ({
    symbol: p.symbol, markPrice: readNumber(p.markPrice), fundingRate: readNumber(p.lastFundingRate),
    nextFundingTime: readNumber(p.nextFundingTime),
  }));
}

function parseBybitTickers(body) {
  const list = bybitList(body);
  if (!list) throw new Error('Bybit: неожиданный ответ тикеров' + (body && body.retMsg ? ': ' + body.retMsg : ''));
  return list.filter((t) => t && typeof t.symbol === 'string').map((t) => ({
    symbol: t.symbol, lastPrice: readNumber(t.lastPrice), highPrice: readNumber(t.highPrice24h),
    lowPrice: readNumber(t.lowPrice24h), quoteVolume: readNumber(t.turnover24h), markPrice: readNumber(t.markPrice),
    fundingRate: readNumber(t.fundingRate), nextFundingTime: readNumber(t.nextFundingTime),
  }));
}

async function bybitTickers(symbol, via) {
  return parseBybitTickers(await getJson(url('bybit', '/v5/market/tickers', { category: 'linear', symbol: symbol || undefined }), via));
}

async function ticker24h(exchange, symbol, via) {
  if (exchangeOf(exchange) === 'bybit') return bybitTickers(symbol, via);
  return parseTicker24h(await getJson(url('binance', '/fapi/v1/ticker/24hr', { symbol: symbol || undefined }), via));
}

async function premiumIndex(symbol, via) {
  return parsePremiumIndex(await getJson(url('binance', '/fapi/v1/premiumIndex', { symbol: symbol || undefined }), via));
}

export const Market = Object.freeze({
  DEFAULT_HOSTS, readNumber, exchangeOf, host, url, klinesUrl, depthUrl, getJson,
  hasPrices, logDropped, parseKlineRow, bybitList, parseKlines,
  ticker24h, premiumIndex, bybitTickers, parseTicker24h, parsePremiumIndex, parseBybitTickers,
});
