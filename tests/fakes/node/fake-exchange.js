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
 *   await fake.close();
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

// Path → answer for an accepted key.
const ROUTES = {
  '/fapi/v2/account': () => ({ feeTier: 0, canTrade: false, totalWalletBalance: '1000.00000000', assets: [], positions: [] }),
  '/fapi/v1/income': () => [],
  '/fapi/v1/userTrades': () => [],
  '/v5/user/query-api': () => bybitOk({ id: '1', readOnly: 1, permissions: { ContractTrade: ['Position'] } }),
  '/v5/position/closed-pnl': () => bybitOk({ category: 'linear', list: [], nextPageCursor: '' }),
  '/v5/execution/list': () => bybitOk({ category: 'linear', list: [], nextPageCursor: '' }),
};

function startFakeExchange() {
  const fake = { requests: [], rejectKeys: new Set() };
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
    return send(200, route(url));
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
