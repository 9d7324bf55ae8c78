'use strict';
// A live symbol's chart on the minutes, each from its own poll:
// after live candles across a close every drawn candle, and the screener's
// series of the symbol, equals a fresh load (lib/live-candles.js).
const test = require('node:test');
const { TESTHOST_MISSING } = require('./lib/testhost');
const { fileBrowser } = require('./lib/file-browser');
const { liveCandlesAgree } = require('./lib/live-candles');

const browser = fileBrowser();

test('after live candles on 1m, 3m, 5m, 15m each drawn candle equals a fresh load', { skip: TESTHOST_MISSING, timeout: 300000 },
  (t) => liveCandlesAgree(t, browser, ['1m', '3m', '5m', '15m']));
