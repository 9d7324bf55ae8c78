'use strict';
// A live symbol's chart on 30m to 4h (its own poll, the back-end's stream, built from it):
// after live candles across a close every drawn candle, and the screener's
// series of the symbol, equals a fresh load (lib/live-candles.js).
const test = require('node:test');
const { TESTHOST_MISSING } = require('./lib/testhost');
const { fileBrowser } = require('./lib/file-browser');
const { liveCandlesAgree } = require('./lib/live-candles');

const browser = fileBrowser();

test('after live candles on 30m, 1h, 2h, 4h each drawn candle equals a fresh load', { skip: TESTHOST_MISSING, timeout: 300000 },
  (t) => liveCandlesAgree(t, browser, ['30m', '1h', '2h', '4h']));
