'use strict';
/*
 * The exchanges' public market data on 127.0.0.1, for the page's own
 * requests (it fetches them from the app's origin, so every answer carries
 * CORS headers): Binance USD-M klines, open interest, tickers and premium
 * index; Bybit v5 klines and tickers. Candles are made up from the time, the
 * same for every run, and exist from `listedAt` (epoch ms) to now.
 *
 *   const { startFakeMarket } = require('../fakes/node/fake-market');
 *   const fake = await startFakeMarket({ now: () => Date.now(), listedAt: { NEWUSDT: t } });
 *   fake.url                   // for binance_futures_rest and bybit_rest
 *   fake.requests              // [{ path, query: {..} }] in arrival order
 *   fake.delay[path] = ms      // hold answers of a path that long
 *   fake.price(symbol, tMs)    // the close of the candle that opens at tMs
 *   await fake.close();
 *
 * Binance answers klines ascending from startTime; Bybit answers the newest
 * `limit` candles of the range, newest first, as the real interfaces do.
 */
const http = require('http');

const TF_MS = {
  '1m': 60e3, '3m': 180e3, '5m': 300e3, '15m': 900e3, '30m': 1800e3, '1h': 3600e3, '2h': 7200e3, '4h': 14400e3,
  '6h': 21600e3, '12h': 43200e3, '1d': 86400e3, '1w': 604800e3,
};
const BYBIT_TF = { 1: '1m', 3: '3m', 5: '5m', 15: '15m', 30: '30m', 60: '1h', 120: '2h', 240: '4h', 360: '6h', 720: '12h', D: '1d', W: '1w' };

function startFakeMarket(options = {}) {
  const now = options.now || (() => Date.now());
  const listedAt = options.listedAt || {};
  const fake = { requests: [], delay: {} };

  const base = (symbol) => (symbol.startsWith('BTC') ? 40000 : symbol.startsWith('ETH') ? 2000 : 1.5);
  fake.price = (symbol, t) => {
    const b = base(symbol);
    return +(b * (1 + 0.05 * Math.sin(t / 3.6e6 / 7) + 0.01 * Math.sin(t / 6e5))).toPrecision(8);
  };
  const row = (symbol, t, len) => {
    const open = fake.price(symbol, t - len), close = fake.price(symbol, t);
    const hi = Math.max(open, close) * 1.002, lo = Math.min(open, close) * 0.998;
    return [t, String(open), String(+hi.toPrecision(8)), String(+lo.toPrecision(8)), String(close), '1000.5', t + len - 1, '12345'];
  };
  const rows = (symbol, tf, start, end, limit, newest) => {
    const len = TF_MS[tf];
    if (!len) return null;
    const first = Math.max(start, listedAt[symbol] || 0);
    const last = Math.min(end, now());
    const out = [];
    if (newest) {
      for (let t = Math.floor(last / len) * len; t >= first && out.length < limit; t -= len) out.push(row(symbol, t, len));
      return out;
    }
    for (let t = Math.ceil(first / len) * len; t <= last && out.length < limit; t += len) out.push(row(symbol, t, len));
    return out;
  };
  const bybit = (result) => ({ retCode: 0, retMsg: 'OK', result, retExtInfo: {}, time: now() });

  const routes = {
    '/fapi/v1/klines': (q) => {
      const limit = Math.min(1500, Number(q.limit) || 500);
      const len = TF_MS[q.interval];
      if (!len) return [400, { code: -1120, msg: 'Invalid interval.' }];
      const end = q.endTime ? Number(q.endTime) : now();
      if (q.startTime) return [200, rows(q.symbol, q.interval, Number(q.startTime), end, limit, false)];
      return [200, rows(q.symbol, q.interval, 0, end, limit, true).reverse()];
    },
    '/futures/data/openInterestHist': () => [200, []],
    // Without a symbol these list every symbol: the fake lists none, so the
    // back-end's scanner follows nothing.
    '/fapi/v1/ticker/price': (q) => !q.symbol ? [200, []] : [200, { symbol: q.symbol, price: String(fake.price(q.symbol, now())), time: now() }],
    '/fapi/v1/ticker/24hr': (q) => {
      if (!q.symbol) return [200, []];
      const p = fake.price(q.symbol, now());
      return [200, { symbol: q.symbol, lastPrice: String(p), highPrice: String(p * 1.03), lowPrice: String(p * 0.97), quoteVolume: '123456789' }];
    },
    '/fapi/v1/premiumIndex': (q) => {
      if (!q.symbol) return [200, []];
      const p = fake.price(q.symbol, now());
      return [200, { symbol: q.symbol, markPrice: String(p), lastFundingRate: '0.0001', nextFundingTime: Math.ceil(now() / 288e5) * 288e5 }];
    },
    '/v5/market/kline': (q) => {
      const tf = BYBIT_TF[q.interval];
      if (!tf) return [200, { retCode: 10001, retMsg: 'Invalid period!', result: {} }];
      const limit = Math.min(1000, Number(q.limit) || 200);
      const list = rows(q.symbol, tf, q.start ? Number(q.start) : 0, q.end ? Number(q.end) : now(), limit, true);
      return [200, bybit({ category: 'linear', symbol: q.symbol, list })];
    },
    '/v5/market/tickers': (q) => {
      if (!q.symbol) return [200, bybit({ category: 'linear', list: [] })];
      const p = fake.price(q.symbol, now());
      return [200, bybit({ category: 'linear', list: [{ symbol: q.symbol, lastPrice: String(p), highPrice24h: String(p * 1.03),
        lowPrice24h: String(p * 0.97), fundingRate: '0.0001', nextFundingTime: String(Math.ceil(now() / 288e5) * 288e5), markPrice: String(p) }] })];
    },
  };

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const query = Object.fromEntries(url.searchParams);
    const send = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
      res.end(JSON.stringify(body));
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Methods': 'GET' });
      return res.end();
    }
    fake.requests.push({ path: url.pathname, query });
    const route = routes[url.pathname];
    const answer = () => {
      if (req.method !== 'GET' || !route) return send(404, { code: -5000, msg: 'Path not found' });
      if (!query.symbol && url.pathname.includes('kline')) return send(400, { code: -1102, msg: 'Mandatory parameter symbol' });
      const [status, body] = route(query);
      return send(status, body);
    };
    const wait = fake.delay[url.pathname];
    if (wait) setTimeout(answer, wait); else answer();
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      fake.url = `http://127.0.0.1:${server.address().port}`;
      fake.close = () => new Promise((r) => { server.closeAllConnections(); server.close(() => r()); });
      resolve(fake);
    });
  });
}

module.exports = { startFakeMarket, TF_MS };
