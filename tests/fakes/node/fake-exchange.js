'use strict';
/*
 * A tiny stand-in for the Binance USD-M futures and Bybit v5 private REST
 * interfaces on 127.0.0.1, enough for the connection test and an empty
 * account synchronisation. Signatures are not checked.
 *
 *   const { startFakeExchange } = require('../fakes/node/fake-exchange');
 *   const fake = await startFakeExchange();
 *   fake.url                 // 'http://127.0.0.1:PORT', for binance_futures_rest and bybit_rest
 *   fake.requests            // [{ method, path, query, params, apiKey }] in arrival order
 *                            // (query: the raw query string; params: it as an object)
 *   fake.delay[path] = ms    // hold the answers of a path that long
 *   fake.rejectKeys.add(k)   // answer that API key with the exchange's error object
 *   fake.history             // account history the signed routes answer from:
 *     .income                //   Binance income rows ({ symbol, incomeType, income, time, tranId })
 *     .fills                 //   Binance userTrades ({ symbol, id, orderId, side, price, qty, commission, time })
 *     .closed                //   Bybit closed-pnl records ({ symbol, closedPnl, createdTime, ... })
 *     .execs                 //   Bybit executions ({ symbol, execId, side, execPrice, execQty, execTime, ... })
 *     .positions             //   Bybit open positions ({ symbol, side, size, positionIdx })
 *     .binancePositions      //   Binance positionRisk elements ({ symbol, positionSide, positionAmt }, signed)
 *   await fake.close();
 *
 * History is answered by window and limit the way the exchanges page it:
 * Binance oldest first, Bybit newest first with a cursor for the next page.
 *
 * Binance requests carry the key in X-MBX-APIKEY, Bybit requests in
 * X-BAPI-API-KEY; a request without either is answered like a missing key.
 *
 * The public market data that the page and the scanner read needs no key:
 * 24-hour tickers (futures and spot), klines, premium index, order books and
 * open interest of both exchanges, made up from `fake.market`:
 *   fake.market.coins        // [{ symbol, price, quoteVolume, fundingRate, nextFundingTime }]
 *   fake.market.spot         // symbols listed on the spot market (default none:
 *                            // the scanner then polls every coin's futures klines)
 *   fake.setClose(sym, p)    // the open candle of every interval closes at p from now on
 *   fake.fail(path, status, body) // answer that public path with an error (once: {times: 1};
 *                            // after the next n requests of the path: {after: n}; only requests
 *                            // whose query params pass a check count: {when: (params) => bool})
 *   fake.setWall(sym, side, i, qty) // order-book level i ('ask' or 'bid', 0 = best) holds qty
 *                            // from now on (0 removes it); returns the level's price
 *   fake.price(sym, tMs)     // the close of the one-minute candle that opens at tMs
 * Tickers and premium index asked with a symbol answer that symbol's object,
 * without one the whole list; `listSymbols: false` makes the lists empty, so
 * the back-end's scanner follows nothing while the page still reads its own
 * symbols. Klines are deterministic, aligned to their interval and end with
 * the candle open now; Binance answers ascending from startTime, Bybit the
 * newest `limit` of [start, end], newest first, as the real interfaces do.
 * Replies carry CORS headers for loopback origins (or `corsOrigin`).
 *
 * `consistent: { since }` makes every interval's klines what the exchange's
 * are: the one-minute candles (from `since`, epoch ms, a whole day, on) and
 * every longer candle their aggregate (open of the first minute, high max,
 * low min, close of the last, base and quote volume summed) up to the minute
 * running now, so a candle built from shorter ones can be checked against a
 * load. Each minute's quote volume is its base volume times its close.
 */
const http = require('http');

const BINANCE_REJECT = { code: -2015, msg: 'Invalid API-key, IP, or permissions for action.' };
const BYBIT_REJECT = { retCode: 10003, retMsg: 'API key is invalid.', result: {}, retExtInfo: {}, time: 0 };

function bybitOk(result) {
  return { retCode: 0, retMsg: 'OK', result, retExtInfo: {}, time: Date.now() };
}

function numberParam(url, name, fallback) {
  const v = url.searchParams.get(name);
  const n = v === null || v === '' ? NaN : Number(v);
  return Number.isFinite(n) ? n : fallback;
}

// Rows of `rows` in the request's [startTime, endTime], oldest first.
function inWindow(rows, url, timeKey) {
  const from = numberParam(url, 'startTime', -Infinity);
  const to = numberParam(url, 'endTime', Infinity);
  return rows.filter((r) => Number(r[timeKey]) >= from && Number(r[timeKey]) <= to)
    .sort((a, b) => Number(a[timeKey]) - Number(b[timeKey]));
}

function binancePage(rows, url, timeKey, defaultLimit) {
  return inWindow(rows, url, timeKey).slice(0, numberParam(url, 'limit', defaultLimit));
}

function bybitPage(rows, url, timeKey) {
  const list = inWindow(rows, url, timeKey).reverse();
  const limit = numberParam(url, 'limit', 50);
  const cursor = url.searchParams.get('cursor') || '';
  const offset = cursor.startsWith('o:') ? Number(cursor.slice(2)) || 0 : 0;
  const next = offset + limit < list.length ? 'o:' + (offset + limit) : '';
  return bybitOk({ category: 'linear', list: list.slice(offset, offset + limit), nextPageCursor: next });
}

// Path → answer for an accepted key.
const ROUTES = {
  '/fapi/v2/account': () => ({ feeTier: 0, canTrade: false, totalWalletBalance: '1000.00000000', assets: [], positions: [] }),
  // Of one symbol when asked so, as Binance answers.
  '/fapi/v1/income': (url, h) => binancePage(h.income.filter((r) => r.incomeType === url.searchParams.get('incomeType')
    && (!url.searchParams.has('symbol') || r.symbol === url.searchParams.get('symbol'))), url, 'time', 100),
  '/fapi/v1/userTrades': (url, h) => binancePage(h.fills.filter((r) => r.symbol === url.searchParams.get('symbol')),
    url, 'time', 500),
  '/v5/user/query-api': () => bybitOk({ id: '1', readOnly: 1, permissions: { ContractTrade: ['Position'] } }),
  '/v5/position/closed-pnl': (url, h) => bybitPage(h.closed, url, 'createdTime'),
  '/v5/execution/list': (url, h) => bybitPage(h.execs.filter((r) => r.symbol === url.searchParams.get('symbol')),
    url, 'execTime'),
  '/v5/position/list': (url, h) => bybitOk({ category: 'linear', list: h.positions, nextPageCursor: '' }),
  '/fapi/v2/positionRisk': (url, h) => h.binancePositions,
};

const MINUTE = 60000;
const BINANCE_STEP = { '1m': 1, '3m': 3, '5m': 5, '15m': 15, '30m': 30, '1h': 60, '2h': 120, '4h': 240, '6h': 360,
  '12h': 720, '1d': 1440, '3d': 4320, '1w': 10080 };
const BYBIT_STEP = { 1: 1, 3: 3, 5: 5, 15: 15, 30: 30, 60: 60, 120: 120, 240: 240, 360: 360, 720: 720, D: 1440, W: 10080 };

function defaultMarket() {
  const coins = [
    ['BTCUSDT', 50000, 9e9], ['ETHUSDT', 3000, 5e9], ['SOLUSDT', 150, 2e9], ['XRPUSDT', 0.6, 1.5e9],
    ['DOGEUSDT', 0.12, 1.2e9], ['PEPEUSDT', 0.0000123, 8e8], ['TSLAUSDT', 250, 5e8], ['ADAUSDT', 0.45, 4e8],
    ['LINKUSDT', 14, 3e8], ['TONUSDT', 5.5, 2e8], ['AVAXUSDT', 30, 1e8], ['THINUSDT', 1.5, 1e6],
  ];
  return {
    coins: coins.map(([symbol, price, quoteVolume], i) => ({
      symbol, price, quoteVolume, fundingRate: i === 1 ? 0.0075 : i === 2 ? -0.006 : 0.0001,
      nextFundingTime: null,
    })),
    spot: [],
  };
}

function hashOf(text) {
  let h = 2166136261;
  for (const ch of text) h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
  return h;
}

// Candle `index` (open time in ms) of a symbol: a wave around its price.
function candleAt(coin, stepMs, openMs, closeOverride) {
  const k = openMs / stepMs + (hashOf(coin.symbol) % 97);
  const wave = (x) => coin.price * (1 + 0.02 * Math.sin(x / 9) + 0.01 * Math.sin(x / 2.3));
  const open = wave(k - 1);
  const close = closeOverride !== undefined ? closeOverride : wave(k);
  const high = Math.max(open, close) * 1.004, low = Math.min(open, close) * 0.996;
  const volume = 100 + (hashOf(coin.symbol + k) % 900);
  return { openMs, open, high, low, close, volume };
}

// A candle's turnover: summed over its minutes in the consistent mode.
const quoteOf = (k) => (k.quote !== undefined ? k.quote : k.volume * k.close);

class ErrorAnswer { constructor(status, body) { this.status = status; this.body = body; } }
const errorAnswer = (status, body) => new ErrorAnswer(status, body);
const dec = (x) => String(Number(x.toPrecision(10)));

function startFakeExchange(options = {}) {
  const fake = { requests: [], rejectKeys: new Set(), history: { income: [], fills: [], closed: [], execs: [], positions: [],
    binancePositions: [] },
    market: defaultMarket(), closes: {}, faults: new Map(), walls: [], delay: {},
    now: options.now || (() => Date.now()) };
  const listSymbols = options.listSymbols !== false;
  const consistent = options.consistent || null;
  // Closed aggregates of the consistent mode, by symbol, length and open.
  const closedCandles = new Map();
  fake.setClose = (symbol, price) => { fake.closes[symbol] = price; };
  fake.fail = (path, status, body, { times = Infinity, after = 0, when = null } = {}) => fake.faults.set(path, { status, body, times, after, when });
  const coinOf = (symbol) => fake.market.coins.find((c) => c.symbol === symbol);
  const nextFunding = (c) => c.nextFundingTime || (Math.floor(fake.now() / (8 * 3600000)) + 1) * 8 * 3600000;

  // Candles of `stepMin` minutes ending at `endMs` (or now), oldest first;
  // with `startMs` the first `limit` from there on, as Binance answers it.
  // The consistent mode's candle of `stepMin` minutes opening at `openMs`:
  // the minutes from its open (or the listing) up to the one running now.
  function aggregate(coin, stepMin, openMs, nowMinute) {
    const key = coin.symbol + '|' + stepMin + '|' + openMs;
    const closed = openMs + stepMin * MINUTE <= nowMinute;
    if (closed && closedCandles.has(key)) return closedCandles.get(key);
    // Hours build longer candles, minutes the rest.
    const part = stepMin > 60 && stepMin % 60 === 0 ? 60 : 1;
    let out = null;
    for (let t = Math.max(openMs, consistent.since); t < openMs + stepMin * MINUTE && t <= nowMinute; t += part * MINUTE) {
      const k = part === 1 ? candleAt(coin, MINUTE, t) : aggregate(coin, part, t, nowMinute);
      const quote = part === 1 ? k.volume * k.close : k.quote;
      if (!out) out = { openMs, open: k.open, high: k.high, low: k.low, close: k.close, volume: k.volume, quote };
      else {
        out.high = Math.max(out.high, k.high); out.low = Math.min(out.low, k.low); out.close = k.close;
        out.volume += k.volume; out.quote += quote;
      }
    }
    if (closed && out) closedCandles.set(key, out);
    return out;
  }

  function series(coin, stepMin, limit, endMs, startMs) {
    const stepMs = stepMin * MINUTE;
    const now = fake.now();
    if (consistent) {
      const nowMinute = Math.floor(now / MINUTE) * MINUTE;
      const last = Math.floor(Math.min(endMs === undefined ? now : endMs, now) / stepMs) * stepMs;
      const first = Math.max(startMs === undefined ? last - (limit - 1) * stepMs : Math.ceil(startMs / stepMs) * stepMs,
        Math.floor(consistent.since / stepMs) * stepMs);
      const out = [];
      for (let t = first; t <= last && out.length < limit; t += stepMs) {
        const k = aggregate(coin, stepMin, t, nowMinute);
        if (k) out.push(k);
      }
      // Binance keeps the first `limit` of a range with a start, else the newest.
      return startMs === undefined ? out.slice(-limit) : out;
    }
    let lastOpen = Math.floor(Math.min(endMs === undefined ? now : endMs, now) / stepMs) * stepMs;
    const current = Math.floor(now / stepMs) * stepMs;
    if (startMs !== undefined) {
      const firstOpen = Math.ceil(startMs / stepMs) * stepMs;
      lastOpen = Math.min(lastOpen, firstOpen + (limit - 1) * stepMs);
      limit = Math.max(0, Math.floor((lastOpen - firstOpen) / stepMs) + 1);
    }
    const out = [];
    for (let i = limit - 1; i >= 0; i--) {
      const openMs = lastOpen - i * stepMs;
      out.push(candleAt(coin, stepMs, openMs, openMs === current ? fake.closes[coin.symbol] : undefined));
    }
    return out;
  }
  // Order-book levels 0.05 % apart from the price outwards, best first, with
  // small quantities; a wall of `fake.setWall` replaces one level's quantity.
  const levelPrice = (coin, side, i) => dec(coin.price * (1 + (side === 'ask' ? 1 : -1) * 0.0005 * (i + 1)));
  const bookSide = (coin, side, n) => Array.from({ length: n }, (_, i) => {
    const wall = fake.walls.find((w) => w.symbol === coin.symbol && w.side === side && w.level === i);
    return [levelPrice(coin, side, i), dec(wall ? wall.qty : 10 + (i % 7) * 5)];
  });
  fake.setWall = (symbol, side, level, qty) => {
    fake.walls = fake.walls.filter((w) => !(w.symbol === symbol && w.side === side && w.level === level));
    if (qty) fake.walls.push({ symbol, side, level, qty });
    return Number(levelPrice(coinOf(symbol), side, level));
  };
  fake.price = (symbol, tMs) => Number(dec(candleAt(coinOf(symbol), MINUTE, tMs).close));
  // One symbol's object when the request names it (null: not listed), else the list.
  const bySymbol = (q, list) => {
    const symbol = q.get('symbol');
    if (symbol) return list(fake.market.coins.filter((c) => c.symbol === symbol))[0] || null;
    return listSymbols ? list(fake.market.coins) : [];
  };
  const unknownSymbol = () => errorAnswer(400, { code: -1121, msg: 'Invalid symbol.' });
  const limitOf = (q, dflt, max) => Math.max(1, Math.min(max, Number(q.get('limit')) || dflt));
  const endOf = (v) => (v === null || v === '' ? undefined : Number(v));

  const PUBLIC = {
    '/fapi/v1/ticker/24hr': (q) => bySymbol(q, (coins) => coins.map((c) => ({
      symbol: c.symbol, lastPrice: dec(c.price), highPrice: dec(c.price * 1.03), lowPrice: dec(c.price * 0.97),
      quoteVolume: dec(c.quoteVolume), volume: dec(c.quoteVolume / c.price), priceChangePercent: '1.00' }))) || unknownSymbol(),
    '/fapi/v1/ticker/price': (q) => bySymbol(q, (coins) => coins.map((c) => ({
      symbol: c.symbol, price: dec(c.price), time: fake.now() }))) || unknownSymbol(),
    '/api/v3/ticker/24hr': () => (listSymbols ? fake.market.coins : []).filter((c) => fake.market.spot.includes(c.symbol)).map((c) => ({
      symbol: c.symbol, lastPrice: dec(c.price), quoteVolume: dec(c.quoteVolume) })),
    '/fapi/v1/premiumIndex': (q) => bySymbol(q, (coins) => coins.map((c) => ({
      symbol: c.symbol, markPrice: dec(c.price), lastFundingRate: String(c.fundingRate), nextFundingTime: nextFunding(c),
      time: fake.now() }))) || unknownSymbol(),
    '/fapi/v1/klines': (q) => {
      const coin = coinOf(q.get('symbol')), step = BINANCE_STEP[q.get('interval')];
      if (!coin || !step) return errorAnswer(400, { code: -1121, msg: 'Invalid symbol.' });
      return series(coin, step, limitOf(q, 500, 1500), endOf(q.get('endTime')), endOf(q.get('startTime'))).map((k) => [
        k.openMs, dec(k.open), dec(k.high), dec(k.low), dec(k.close), dec(k.volume), k.openMs + step * MINUTE - 1,
        dec(quoteOf(k)), 100, '0', '0', '0']);
    },
    '/fapi/v1/depth': (q) => {
      const coin = coinOf(q.get('symbol'));
      if (!coin) return errorAnswer(400, { code: -1121, msg: 'Invalid symbol.' });
      const n = limitOf(q, 500, 1000);
      return { lastUpdateId: 1, E: fake.now(), T: fake.now(), bids: bookSide(coin, 'bid', n), asks: bookSide(coin, 'ask', n) };
    },
    '/futures/data/openInterestHist': (q) => {
      const coin = coinOf(q.get('symbol')), step = BINANCE_STEP[q.get('period')];
      if (!coin || !step) return errorAnswer(400, { code: -1121, msg: 'Invalid symbol.' });
      return series(coin, step, limitOf(q, 30, 500), endOf(q.get('endTime'))).map((k) => ({
        symbol: coin.symbol, sumOpenInterest: dec(k.volume * 100), sumOpenInterestValue: dec(k.volume * 100 * k.close), timestamp: k.openMs }));
    },
    '/v5/market/tickers': (q) => {
      const symbol = q.get('symbol');
      const coins = symbol ? fake.market.coins.filter((c) => c.symbol === symbol) : listSymbols ? fake.market.coins : [];
      return bybitOk({ category: 'linear', list: coins.map((c) => ({
        symbol: c.symbol, lastPrice: dec(c.price), highPrice24h: dec(c.price * 1.03), lowPrice24h: dec(c.price * 0.97),
        markPrice: dec(c.price), turnover24h: dec(c.quoteVolume), fundingRate: String(c.fundingRate),
        nextFundingTime: String(nextFunding(c)) })) });
    },
    '/v5/market/kline': (q) => {
      const coin = coinOf(q.get('symbol')), step = BYBIT_STEP[q.get('interval')];
      if (!coin || !step) return errorAnswer(200, { retCode: 10001, retMsg: 'Not supported symbols', result: {}, retExtInfo: {}, time: fake.now() });
      const start = endOf(q.get('start'));
      const list = series(coin, step, limitOf(q, 200, 1000), endOf(q.get('end'))).reverse()
        .filter((k) => start === undefined || k.openMs >= start).map((k) => [
        String(k.openMs), dec(k.open), dec(k.high), dec(k.low), dec(k.close), dec(k.volume), dec(quoteOf(k))]);
      return bybitOk({ category: 'linear', symbol: coin.symbol, list });
    },
    '/v5/market/orderbook': (q) => {
      const coin = coinOf(q.get('symbol'));
      if (!coin) return errorAnswer(200, { retCode: 10001, retMsg: 'Not supported symbols', result: {}, retExtInfo: {}, time: fake.now() });
      const n = limitOf(q, 25, 500);
      return bybitOk({ s: coin.symbol, b: bookSide(coin, 'bid', n), a: bookSide(coin, 'ask', n), ts: fake.now(), u: 1 });
    },
    '/v5/market/open-interest': (q) => {
      const coin = coinOf(q.get('symbol'));
      const steps = { '5min': 5, '15min': 15, '30min': 30, '1h': 60, '4h': 240, '1d': 1440 };
      const step = steps[q.get('intervalTime')];
      if (!coin || !step) return errorAnswer(200, { retCode: 10001, retMsg: 'params error', result: {}, retExtInfo: {}, time: fake.now() });
      const list = series(coin, step, limitOf(q, 50, 200), endOf(q.get('endTime'))).reverse()
        .map((k) => ({ openInterest: dec(k.volume * 100), timestamp: String(k.openMs) }));
      return bybitOk({ symbol: coin.symbol, category: 'linear', list, nextPageCursor: '' });
    },
  };

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const bybit = url.pathname.startsWith('/v5/');
    const apiKey = (bybit ? req.headers['x-bapi-api-key'] : req.headers['x-mbx-apikey']) || '';
    fake.requests.push({ method: req.method, path: url.pathname, query: url.search.slice(1),
      params: Object.fromEntries(url.searchParams), apiKey });

    // The page fetches from its own origin: answer with CORS headers for it.
    const origin = req.headers.origin;
    const cors = {};
    if (options.corsOrigin) cors['Access-Control-Allow-Origin'] = options.corsOrigin;
    else if (origin && /^http:\/\/127\.0\.0\.1(:\d+)?$/.test(origin)) cors['Access-Control-Allow-Origin'] = origin;
    if (cors['Access-Control-Allow-Origin']) cors.Vary = 'Origin';
    const send = (status, body) => {
      res.writeHead(status, Object.assign({ 'Content-Type': 'application/json' }, cors));
      res.end(JSON.stringify(body));
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, Object.assign({ 'Access-Control-Allow-Methods': 'GET' }, cors));
      return res.end();
    }
    const answer = () => {
      const pub = PUBLIC[url.pathname];
      if (req.method === 'GET' && pub) {
        const found = fake.faults.get(url.pathname);
        const fault = found && (!found.when || found.when(Object.fromEntries(url.searchParams))) ? found : null;
        if (fault && fault.times > 0 && fault.after > 0) fault.after--;
        else if (fault && fault.times > 0) {
          fault.times--;
          return send(fault.status, fault.body);
        }
        const out = pub(url.searchParams);
        return out instanceof ErrorAnswer ? send(out.status, out.body) : send(200, out);
      }
      const route = ROUTES[url.pathname];
      if (req.method !== 'GET' || !route) return send(404, { code: -5000, msg: 'Path not found' });
      if (!apiKey || fake.rejectKeys.has(apiKey)) return bybit ? send(200, BYBIT_REJECT) : send(401, BINANCE_REJECT);
      return send(200, route(url, fake.history));
    };
    const wait = fake.delay[url.pathname];
    if (wait) setTimeout(answer, wait); else answer();
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    // `port`: a given one, for a program configured before the fake is up.
    server.listen(options.port || 0, '127.0.0.1', () => {
      fake.url = `http://127.0.0.1:${server.address().port}`;
      // A browser keeps its connections open: end them, or the close waits for it.
      fake.close = () => new Promise((r) => { server.closeAllConnections(); server.close(() => r()); });
      resolve(fake);
    });
  });
}

module.exports = { startFakeExchange, BINANCE_REJECT, BYBIT_REJECT };
