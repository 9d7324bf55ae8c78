'use strict';
// Live charts against the exchange itself (the browser test files
// live-candles-*.test.js, a few timeframes each): through the real back-end (its
// futures poll of the screener's timeframe, 1h) and a loopback exchange whose
// every interval is the aggregate of its one-minute candles, the trade view's
// chart of a live symbol is taken across candle closes on each timeframe of
// the page; after each step every candle it draws must equal a fresh load of
// the same candles (open, high, low, close, volume), and so must the
// screener's cached series of the symbol.
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage } = require('./testhost');
const { startFakeExchange } = require('../../fakes/node/fake-exchange');
const { until } = require('../../kit/until');

const S = 1000, D = 86400 * S;

// A fresh load of `tf` as the exchange answers it, read here on its own: the
// kline's open time, prices and quote volume (the back-end's live candles
// carry quote volume).
async function freshLoad(fake, tf) {
  const res = await fetch(`${fake.url}/fapi/v1/klines?symbol=ETHUSDT&interval=${tf}&limit=1000`);
  return (await res.json()).map((r) => ({ time: r[0] / S, open: +r[1], high: +r[2], low: +r[3], close: +r[4], volume: +r[7] }));
}

// What differs between a chart's candles and a fresh load, or '' when every
// candle of the chart that the load covers equals it and none is missing.
function differences(shown, fresh) {
  if (!shown.length) return 'no candles';
  const byTime = new Map(fresh.map((c) => [c.time, c]));
  const out = [];
  for (const c of shown) {
    const f = byTime.get(c.time);
    if (!f) { if (c.time >= fresh[0].time) out.push(`${c.time}: not in the load`); continue; }
    for (const k of ['open', 'high', 'low', 'close', 'volume']) {
      if (Math.abs(c[k] - f[k]) > 1e-9 * Math.abs(f[k])) out.push(`${c.time} ${k}: shown ${c[k]}, loaded ${f[k]}`);
    }
  }
  const times = new Set(shown.map((c) => c.time));
  for (const f of fresh) if (f.time >= shown[0].time && !times.has(f.time)) out.push(`${f.time}: missing`);
  return out.slice(0, 6).join('; ');
}

// Takes the chart through `tfs` in turn (one test: `t`, the file's `browser`).
async function liveCandlesAgree(t, browser, tfs) {
  const now = Date.now();
  // Each timeframe is taken across the next of a row of midnights, a close of all of them at once.
  const first = Math.ceil(now / D) * D + D;
  let offset = first - 150 * S - now;
  const clock = () => Date.now() + offset;
  const fake = await startFakeExchange({ consistent: { since: first - 20 * D }, now: clock });
  t.after(() => fake.close());
  fake.market.coins = fake.market.coins.filter((c) => c.symbol === 'ETHUSDT' || c.symbol === 'BTCUSDT');
  const host = await startTestHost({ settings: { binance_futures_rest: fake.url, binance_spot_rest: fake.url } });
  t.after(() => host.stop());
  const { page, errors } = await openUnlockedPage(host.url, {
    browser, t, prepare: (p) => p.clock.install({ time: clock() }),
  });
  // The exchange's clock and the page's move together.
  const setClock = async (at) => {
    offset = at - Date.now();
    await page.clock.setSystemTime(clock());
  };
  await page.waitForFunction(() => window.BotFeed && BotFeed.allCoins.includes('ETHUSDT'));
  await page.evaluate(() => TradeDetail.openLiveSymbol('ETHUSDT'));
  await page.waitForFunction(() => TradeDetail.chart && TradeDetail.chart.candles.length > 0 && !document.getElementById('td-loading-overlay'));

  const shown = () => page.evaluate(() => TradeDetail.chart.candles.map((c) => ({ time: c.time, open: c.open, high: c.high, low: c.low, close: c.close, volume: c.volume })));
  const cached = () => page.evaluate(() => BotFeed.candleCache.ETHUSDT.map((c) => ({ time: c.time, open: c.open, high: c.high, low: c.low, close: c.close, volume: c.volume })));
  // Each step waits for the chart and for the screener's own series (the
  // back-end's poll of 1h, every few seconds of real time): a step the poll
  // never saw would leave a candle of the jumped-over hours unfinished, which
  // a trader's clock, moving one minute a minute, never does.
  const agrees = async (tf, what) => {
    let last = '';
    try {
      await until(what, async () => {
        last = differences(await shown(), await freshLoad(fake, tf));
        if (!last) last = differences(await cached(), await freshLoad(fake, '1h')).replace(/^(?=.)/, 'the screener, 1h: ');
        return !last;
      }, 60000, 250);
    } catch (e) {
      assert.fail(`${tf}, ${what}: ${last}`);
    }
  };

  let midnight = first;
  for (const tf of tfs) {
    await setClock(midnight - 150 * S);
    await page.evaluate((x) => TradeDetail.setTf(x), tf);
    await page.waitForFunction((x) => TradeDetail.currentTf === x && TradeDetail.chart.barStep > 0 &&
      !document.getElementById('td-loading-overlay') && TradeDetail.chart.candles.length > 1, tf);
    await agrees(tf, 'the load');
    // The last minute before the close: every candle closing at midnight is whole.
    await setClock(midnight - 50 * S);
    await agrees(tf, 'the last minute before a close');
    await setClock(midnight + 10 * S);
    await agrees(tf, 'a new candle');
    await setClock(midnight + 70 * S);
    await agrees(tf, 'the new candle\'s second minute');
    midnight += D;
  }

  // The screener's own series of the symbol (its timeframe, 1h) followed the same candles.
  assert.equal(differences(await cached(), await freshLoad(fake, '1h')), '');
  assert.deepEqual(errors, []);
}

module.exports = { liveCandlesAgree };
