'use strict';
/*
 * A tiny stand-in for the Binance USD-M futures and Bybit v5 private REST
 * interfaces on 127.0.0.1, enough for the connection test and an empty
 * account synchronisation. Signatures are not checked.
 *
 *   const { startFakeExchange } = require('../fakes/node/fake-exchange');
 *   const fake = await startFakeExchange();
 *   fake.url                 // 'http://127.0.0.1:PORT', for binance_futures_rest and bybit_rest
 *   fake.requests            // [{ method, path, query, apiKey }] in arrival order
 *   fake.rejectKeys.add(k)   // answer that API key with the exchange's error object
 *   fake.history             // account history the signed routes answer from:
 *     .income                //   Binance income rows ({ symbol, incomeType, income, time, tranId })
 *     .fills                 //   Binance userTrades ({ symbol, id, orderId, side, price, qty, commission, time })
 *     .closed                //   Bybit closed-pnl records ({ symbol, closedPnl, createdTime, ... })
 *     .execs                 //   Bybit executions ({ symbol, execId, side, execPrice, execQty, execTime, ... })
 *   await fake.close();
 *
 * History is answered by window and limit the way the exchanges page it:
 * Binance oldest first, Bybit newest first with a cursor for the next page.
 *
 * Binance requests carry the key in X-MBX-APIKEY, Bybit requests in
 * X-BAPI-API-KEY; a request without either is answered like a missing key.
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
  '/fapi/v1/income': (url, h) => binancePage(h.income.filter((r) => r.incomeType === url.searchParams.get('incomeType')),
    url, 'time', 100),
  '/fapi/v1/userTrades': (url, h) => binancePage(h.fills.filter((r) => r.symbol === url.searchParams.get('symbol')),
    url, 'time', 500),
  '/v5/user/query-api': () => bybitOk({ id: '1', readOnly: 1, permissions: { ContractTrade: ['Position'] } }),
  '/v5/position/closed-pnl': (url, h) => bybitPage(h.closed, url, 'createdTime'),
  '/v5/execution/list': (url, h) => bybitPage(h.execs.filter((r) => r.symbol === url.searchParams.get('symbol')),
    url, 'execTime'),
};

function startFakeExchange() {
  const fake = { requests: [], rejectKeys: new Set(), history: { income: [], fills: [], closed: [], execs: [] } };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const bybit = url.pathname.startsWith('/v5/');
    const apiKey = (bybit ? req.headers['x-bapi-api-key'] : req.headers['x-mbx-apikey']) || '';
    fake.requests.push({ method: req.method, path: url.pathname, query: url.search.slice(1), apiKey });

    const send = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    const route = ROUTES[url.pathname];
    if (req.method !== 'GET' || !route) return send(404, { code: -5000, msg: 'Path not found' });
    if (!apiKey || fake.rejectKeys.has(apiKey)) return bybit ? send(200, BYBIT_REJECT) : send(401, BINANCE_REJECT);
    return send(200, route(url, fake.history));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      fake.url = `http://127.0.0.1:${server.address().port}`;
      fake.close = () => new Promise((r) => server.close(() => r()));
      resolve(fake);
    });
  });
}

module.exports = { startFakeExchange, BINANCE_REJECT, BYBIT_REJECT };
