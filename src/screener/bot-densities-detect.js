// Order-book densities, the reading side: an order-book reply into its two
// lists, the walls among its levels, and the short per-symbol memory that
// shows a wall only from its second sighting. No DOM: node tests import it.

import { TypedNumber } from '../base/typed-number.js';
import { Market } from '../services/market.js';

const MEMORY_MS = 18000; // three mini-chart cycles
const SAME_LEVEL = 0.0001; // relative price distance of one level between reads
const DEFAULT_MIN_VOL = 100000;

const num = (v) => Market.readNumber(v);

// "BI-F" for Binance, "BY-F" for Bybit: from the exchange actually read,
// never from a setting that may be absent.
function exchangeLabel(exchange) {
  return (exchange === 'bybit' ? 'bybit' : 'binance').slice(0, 2).toUpperCase() + '-F';
}

function formatVol(v) {
  if (v >= 1e9) return (v / 1e9).toFixed(2) + 'B';
  if (v >= 1e6) return (v / 1e6).toFixed(2) + 'M';
  if (v >= 1e3) return Math.round(v / 1e3) + 'k';
  return String(Math.round(v));
}

// The short form of the chart labels: millions or thousands.
function formatShortVol(v) {
  return v >= 1e6 ? (v / 1e6).toFixed(2) + 'M' : Math.round(v / 1e3) + 'k';
}

// The stored minimum (the settings dialog's field), or the default.
function minVolume(text) {
  const v = TypedNumber.read(text);
  return Number.isFinite(v) && v >= 0 ? v : DEFAULT_MIN_VOL;
}

// { bids, asks } of a reply, or null when either list is missing.
function bookLists(reply, exchange) {
  const src = exchange === 'bybit' ? reply && reply.result : reply;
  if (!src || typeof src !== 'object') return null;
  const bids = exchange === 'bybit' ? src.b : src.bids;
  const asks = exchange === 'bybit' ? src.a : src.asks;
  if (!Array.isArray(bids) || !Array.isArray(asks)) return null;
  return { bids, asks };
}

// The walls of one book: levels within `distancePct` of the mid price
// whose USD volume stands out (at least the 95th percentile and five
// times the median) and reaches `minVol`. Null when the book cannot be
// read or no level lies near the price: the shown walls then stay.
function findCandidates(book, { distancePct, minVol, exchange }) {
  const first = (list) => (list.length && Array.isArray(list[0]) ? num(list[0][0]) : NaN);
  const bestBid = first(book.bids), bestAsk = first(book.asks);
  if (!(bestBid > 0) || !(bestAsk > 0)) return null;
  const mid = (bestBid + bestAsk) / 2;
  const label = exchangeLabel(exchange);
  const levels = [];
  const take = (list, side) => {
    for (const entry of list) {
      if (!Array.isArray(entry)) continue;
      const price = num(entry[0]), qty = num(entry[1]);
      if (!(price > 0) || !Number.isFinite(qty)) continue;
      if ((Math.abs(price - mid) / mid) * 100 > distancePct) continue;
      levels.push({ price, side, volumeUsd: price * qty });
    }
  };
  take(book.asks, 'ask');
  take(book.bids, 'bid');
  if (!levels.length) return null;

  const vols = levels.map((l) => l.volumeUsd).sort((a, b) => a - b);
  const n = vols.length;
  const median = vols[Math.floor(n / 2)];
  const p95 = vols[Math.ceil(0.95 * (n - 1))];
  const threshold = Math.max(p95, 5 * median);
  return levels.filter((l) => l.volumeUsd >= threshold && l.volumeUsd >= minVol).map((l) => Object.freeze({
    price: l.price, side: l.side, volumeUsd: l.volumeUsd, exchange: label, volStr: formatVol(l.volumeUsd),
  }));
}

// The memory of every symbol and the walls it shows, in this closure;
// the densities' page object shows copies of it.
function createMemory() {
  // symbol -> Map(price -> { lastSeen, age, data })
  let memory = {};
  // symbol -> the confirmed walls shown
  let shown = {};
  // symbol -> reads that counted, a part of the mini charts' picture key
  let version = {};
  // symbol -> time of the last read that counted
  let readAt = {};

  // One read's candidates into the symbol's memory, then its shown list.
  // A remembered level is raised at most once per read: two candidates
  // near one level would otherwise confirm it from a single sighting.
  function remember(symbol, candidates, now) {
    const levels = memory[symbol] || (memory[symbol] = new Map());
    // Stale levels go first: a wall of long ago is no first sighting of today's.
    for (const [key, entry] of levels) {
      if (now - entry.lastSeen > MEMORY_MS) levels.delete(key);
    }
    const raised = new Set();
    for (const c of candidates) {
      let hit = null;
      for (const key of levels.keys()) {
        if (!raised.has(key) && Math.abs(key - c.price) / c.price < SAME_LEVEL) { hit = key; break; }
      }
      if (hit !== null) {
        const entry = levels.get(hit);
        entry.lastSeen = now;
        entry.age += 1;
        entry.data = c;
        raised.add(hit);
        continue;
      }
      const key = c.price;
      if (levels.has(key)) continue; // this very price was counted in this read
      levels.set(key, { lastSeen: now, age: 1, data: c });
      raised.add(key);
    }
    const list = [];
    for (const entry of levels.values()) if (entry.age >= 2) list.push(entry.data);
    shown[symbol] = Object.freeze(list);
    version[symbol] = (version[symbol] || 0) + 1;
    readAt[symbol] = now;
  }

  // The shown walls at `now`: none once the last read is older than the
  // memory's time, so a page shown again draws none of its old walls
  // before the loop's next read.
  function live(symbol, now) {
    const read = readAt[symbol];
    return read !== undefined && now - read > MEMORY_MS ? [] : shown[symbol];
  }

  return {
    remember,
    live,
    version: (symbol) => version[symbol] || 0,
    clear() { memory = {}; shown = {}; version = {}; readAt = {}; },
    shownCopy: () => Object.freeze(Object.assign({}, shown)),
    versionCopy: () => Object.freeze(Object.assign({}, version)),
    memoryCopy() {
      const out = {};
      for (const [symbol, levels] of Object.entries(memory)) {
        out[symbol] = new Map([...levels].map(([key, e]) => [key, Object.freeze(Object.assign({}, e))]));
      }
      return Object.freeze(out);
    },
  };
}

export const DensityDetect = Object.freeze({
  exchangeLabel, formatVol, formatShortVol, minVolume, bookLists, findCandidates, createMemory,
});
