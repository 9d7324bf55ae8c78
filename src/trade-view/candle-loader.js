// Trade view candle loader: a symbol's candles of one timeframe from its
// exchange, in chunks (Binance forwards from the window's start, Bybit
// backwards from its end), with Binance's open interest. Its requests go
// through `net` (the market service's fetch and the request manager's low
// queue, unless a test passes its own).
import { Market } from '../services/market.js';
import { ApiManager } from '../services/request-manager.js';
import { timeframes, normExchange, cleanSymbol, servedTf, candleWindow, parseRow, appendAscending, regroup, CHUNK } from './candle-rules.js';

// An exchange's error answer as a text.
function answerError(body) {
  if (body && typeof body === 'object') return String(body.msg || body.retMsg || body.code || body.retCode || 'ошибка биржи');
  return 'ошибка биржи';
}

// The page's own: the market service's fetch, through the request manager
// (its budget and priorities) when `via` gives weight and priority.
const PAGE_NET = Object.freeze({
  getJson: (url, via) => Market.getJson(url, via),
  lowPaused: () => !!ApiManager.lowPaused,
});

// `net`: { getJson(url, via | null) → promise of the body, lowPaused() (the
// request manager holds its low queue) }.
export function createCandleLoader(net = PAGE_NET) {
  // Through the request manager (its budget and priorities) or plain.
  function getJson(url, managed, weight, priority) {
    return net.getJson(url, managed ? { weight, priority } : null);
  }
  const bybitList = (body) => Market.bybitList(body);

  async function openInterestMap(symbol, tf) {
    const map = {};
    try {
      const rows = await getJson(Market.url('binance', '/futures/data/openInterestHist', { symbol, period: tf, limit: 500 }), true, 0, 'low');
      if (Array.isArray(rows)) {
        for (const r of rows) {
          const t = Market.readNumber(r && r.timestamp), v = Market.readNumber(r && r.sumOpenInterestValue);
          if (Number.isFinite(t) && Number.isFinite(v)) map[t] = v;
        }
      }
    } catch (e) {
      /* no open interest: candles carry 0 */
    }
    return map;
  }

  // `limit`: the most candles a request asks for (a live chart's newest
  // candles need few), and then no open interest is asked either.
  async function loadBinance(symbol, tf, win, out, stats, limit) {
    const chunk = limit || CHUNK;
    let oi = limit ? {} : null;
    let start = win.start;
    for (;;) {
      const url = Market.klinesUrl('binance', { symbol, interval: tf, start, end: win.end, limit: chunk });
      const wantOi = oi === null && symbol.endsWith('USDT') && !net.lowPaused();
      const [rows, map] = await Promise.all([getJson(url, true, 1, 'high'), wantOi ? openInterestMap(symbol, tf) : null]);
      stats.requests++;
      if (map) oi = map;
      if (!Array.isArray(rows)) { stats.error = answerError(rows); break; }
      if (!rows.length) break;
      const candles = [];
      for (const r of rows) { const c = parseRow(r, oi, 'binance'); if (c) candles.push(c); }
      appendAscending(out, candles);
      if (rows.length < chunk) break;
      const lastOpen = Market.readNumber(rows[rows.length - 1][0]);
      // A reply that does not move past the asked start would be asked for again without end.
      if (!Number.isFinite(lastOpen) || lastOpen < start) break;
      start = lastOpen + 1;
      if (start >= win.end) break;
    }
  }

  // Bybit answers the newest `limit` candles of a range, newest first, so a
  // long window is walked backwards from its end.
  async function loadBybit(symbol, tf, win, out, mode, stats, limit) {
    const interval = timeframes().bybitInterval(servedTf('bybit', tf));
    const request = (range) => Market.klinesUrl('bybit', Object.assign({ symbol, interval }, range));
    const listOf = (body) => {
      const list = bybitList(body);
      if (!list) stats.error = answerError(body);
      return list;
    };
    if (mode === 'live') {
      const list = listOf(await getJson(request({ limit: CHUNK }), false));
      stats.requests++;
      if (list) appendAscending(out, list.slice().reverse().map((r) => parseRow(r, null, 'bybit')));
      return;
    }
    if (mode === 'recent') {
      const list = listOf(await getJson(request({ start: win.start, end: win.end, limit: limit || CHUNK }), true, 1, 'high'));
      stats.requests++;
      if (list) appendAscending(out, list.slice().reverse().map((r) => parseRow(r, null, 'bybit')));
      return;
    }
    if (mode === 'paging') {
      const list = listOf(await getJson(request({ end: win.end, limit: CHUNK }), true, 1, 'high'));
      stats.requests++;
      if (list) appendAscending(out, list.slice().reverse().map((r) => parseRow(r, null, 'bybit')));
      return;
    }
    let end = win.end;
    const pages = [];
    for (;;) {
      const list = listOf(await getJson(request({ start: win.start, end, limit: CHUNK }), false));
      stats.requests++;
      if (!list || !list.length) break;
      const page = [];
      for (let i = list.length - 1; i >= 0; i--) { const c = parseRow(list[i], null, 'bybit'); if (c) page.push(c); }
      if (page.length) pages.unshift(page);
      if (list.length < CHUNK || !page.length) break;
      const oldestMs = page[0].time * 1000;
      // Done at the window's start, or when the reply did not move back past the asked end.
      if (oldestMs <= win.start || oldestMs > end) break;
      end = oldestMs - 1;
    }
    for (const p of pages) appendAscending(out, p);
  }

  // Candles of `symbol`, oldest first, for `o.exchange` and a live symbol's
  // window when `o.live`. `o.recent` (with `o.exactRange`): a live chart's
  // newest candles from `entryTime` on, at most `o.limit` a request, through
  // the request manager. Never rejects: a failure ends the loading with what
  // was loaded. A timeframe the exchange does not serve (Bybit's "3d") is
  // built from the candles it serves, on its own grid.
  async function fetchCandles(symbol, tf, entryTime, exitTime, opts) {
    const o = opts || {};
    const exchange = normExchange(o.exchange);
    const sym = cleanSymbol(symbol);
    const served = exchange === 'bybit' ? servedTf('bybit', tf) : tf;
    const win = candleWindow({ tf, entryTime, exitTime, live: !!o.live, exactRange: !!o.exactRange, now: o.now });
    const T = timeframes();
    // A built candle needs all of its shorter ones: the window starts on the built grid.
    if (served !== tf) win.start = T.openOf(tf, Math.floor(win.start / 1000)) * 1000;
    const ratio = served !== tf ? Math.ceil(T.seconds(tf) / T.seconds(served)) : 1;
    const out = [];
    const stats = o.stats || { requests: 0 };
    try {
      if (exchange === 'bybit') {
        const mode = o.recent ? 'recent' : o.exactRange ? 'paging' : o.live ? 'live' : 'chunks';
        await loadBybit(sym, tf, win, out, mode, stats, o.limit ? Math.min(CHUNK, o.limit * ratio) : undefined);
      } else {
        await loadBinance(sym, tf, win, out, stats, o.recent ? o.limit || CHUNK : undefined);
      }
    } catch (e) {
      console.error('[TradeDetail] fetch candles error', e);
      // The platform's own failure text is English and may name the address: said plainly instead.
      stats.error = e instanceof TypeError ? 'нет подключения к бирже' : e && e.message ? e.message : String(e);
    }
    return served !== tf ? regroup(out, tf) : out;
  }

  return Object.freeze({ fetchCandles });
}
