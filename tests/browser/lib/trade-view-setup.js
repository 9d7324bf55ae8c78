'use strict';
// The trade view's browser test files' shared set-up: the real back-end with
// the exchanges pointed at one loopback fake a file, a host of its own (a
// fresh data folder) and a fresh context a case, and the window's visibility
// under the test's control.
const test = require('node:test');
const { startTestHost, openUnlockedPage, TESTHOST_MISSING } = require('./testhost');
const { startFakeExchange } = require('../../fakes/node/fake-exchange');

// Registers the file's fake and answers { market, lag, openCase(t) }. The
// fake's clock runs `lag` ms behind the real one: a chart loaded then ends
// that long ago, as if its window had been hidden since.
function tradeViewSetup(browser) {
  const env = { market: null, lag: 0 };
  test.before(async () => {
    if (TESTHOST_MISSING) return;
    env.market = await startFakeExchange({ listSymbols: false, now: () => Date.now() - env.lag });
  });
  test.after(async () => {
    if (env.market) await env.market.close();
  });
  // Each case starts on time; afterwards the fake answers at once and without faults again.
  env.openCase = async (t) => {
    env.lag = 0;
    t.after(() => { env.market.delay = {}; env.market.faults.clear(); env.lag = 0; });
    const host = await startTestHost({ settings: { binance_futures_rest: env.market.url, bybit_rest: env.market.url } });
    t.after(() => host.stop());
    return openUnlockedPage(host.url, { browser, t, deviceScaleFactor: 1 });
  };
  return env;
}

// The window's visibility as the page reads it: answers setHidden(hidden).
async function controlVisibility(page) {
  await page.evaluate(() => {
    window.__hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.__hidden });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (window.__hidden ? 'hidden' : 'visible') });
  });
  return (hidden) => page.evaluate((h) => { window.__hidden = h; document.dispatchEvent(new Event('visibilitychange')); }, hidden);
}

module.exports = { tradeViewSetup, controlVisibility, TESTHOST_MISSING };
