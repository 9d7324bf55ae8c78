'use strict';
// The trade view's loads through the real back-end with the exchanges
// pointed at a loopback fake that holds or fails chosen answers: a timeframe
// picked while the chart loads, a journal trade's load that fails part-way,
// and a catch-up after a hidden window that fails once or keeps failing
// (single chart and grid).
const test = require('node:test');
const assert = require('node:assert/strict');
const { tradeViewSetup, controlVisibility, TESTHOST_MISSING } = require('./lib/trade-view-setup');
const { fileBrowser } = require('./lib/file-browser');
const { until, WAIT_MS } = require('../kit/until');

const browser = fileBrowser();
const H = 3600e3, D = 86400e3, MIN = 60e3;
const KLINES = '/fapi/v1/klines';

const env = tradeViewSetup(browser);
const openCase = env.openCase;

// A closed ETHUSDT trade `daysAgo` days back, 10:37 to 15:12 UTC, with its
// entry and exit fills, put into the page's journal cache.
async function putTrade(page, daysAgo) {
  const day = Math.floor(Date.now() / D) * D - daysAgo * D;
  const entry = day + 10 * H + 37 * MIN, exit = day + 15 * H + 12 * MIN;
  const trade = {
    id: 'T1', exchange: 'binance', pair: 'ETHUSDT', side: 'LONG', entryTime: entry, exitTime: exit,
    entryPrice: env.market.price('ETHUSDT', entry), exitPrice: env.market.price('ETHUSDT', exit), volume: 1000, pnl: 12.5, commission: 0.8,
    fills: [
      { time: entry, side: 'BUY', price: env.market.price('ETHUSDT', entry), qty: 0.02, usdValue: 1000, commission: 0.4, isEntry: true },
      { time: exit, side: 'SELL', price: env.market.price('ETHUSDT', exit), qty: 0.02, usdValue: 1000, commission: 0.4, isEntry: false },
    ],
  };
  await page.evaluate((tr) => state.set('diary_trades', [tr]), trade);
  return trade;
}

// The chart's own kline requests for `trade` (its window ends 2 days after
// the exit; the correlation's loads end 2 days after now).
const chartWindow = (trade) => (params) => params.symbol === 'ETHUSDT' && Number(params.endTime) === trade.exitTime + 2 * D;
const chartAsks = (trade, interval) => env.market.requests.filter((r) => r.path === KLINES && chartWindow(trade)(r.params) && r.params.interval === interval);

// The chart's build has gone all the way (its return button is there) and no load is shown.
const built = (page) => page.waitForFunction(() => {
  const td = window.TradeDetail;
  return td.chart && !td.chart.isDestroyed && document.getElementById('td-zoom-controls') && !document.getElementById('td-loading-overlay');
});

test('a timeframe picked while a journal trade\'s chart loads is the one shown, its fills on its candles', { skip: TESTHOST_MISSING, timeout: 120000 }, async (t) => {
  const { page, errors } = await openCase(t);
  const trade = await putTrade(page, 3);
  env.market.requests.length = 0;
  env.market.delay[KLINES] = 3000; // the build's first 1h chunk is held
  await page.evaluate(() => TradeDetail.open('T1'));
  await until('the chart\'s 1h load', () => chartAsks(trade, '1h').length > 0);
  env.market.delay[KLINES] = 0; // the pick's load answers at once
  await page.click('#td-tf-toolbar button[data-tf="1d"]');
  await built(page); // the build goes on once the held 1h load has come in
  const seen = await page.evaluate(() => {
    const c = TradeDetail.candlesData;
    const times = new Set(c.map((k) => k.time));
    return {
      picked: TradeDetail.currentTf,
      shownStep: c[1].time - c[0].time,
      engineStep: TradeDetail.chart.candles[1].time - TradeDetail.chart.candles[0].time,
      active: document.querySelector('#td-tf-toolbar .td-tf-btn.active').dataset.tf,
      marksOnCandles: TradeDetail.currentFills.map((m) => times.has(m.time)),
    };
  });
  assert.deepEqual(seen, { picked: '1d', shownStep: 86400, engineStep: 86400, active: '1d', marksOnCandles: [true, true] });
  assert.deepEqual(errors, []);
});

test('a journal trade\'s load that fails part-way says so over the candles it got, and its retry loads them all', { skip: TESTHOST_MISSING, timeout: 120000 }, async (t) => {
  const { page, errors } = await openCase(t);
  const trade = await putTrade(page, 3);
  // 182 days of 1h candles come in five chunks: the third is answered 500.
  env.market.fail(KLINES, 500, { code: -1000, msg: 'An unknown error occurred while processing the request.' }, { times: 1, after: 2, when: chartWindow(trade) });
  await page.evaluate(() => TradeDetail.open('T1'));
  await built(page);
  const banner = () => page.evaluate(() => {
    const b = document.querySelector('#trade-tv-chart .td-chart-banner');
    const btn = b && b.querySelector('button');
    return b && getComputedStyle(b).display !== 'none'
      ? { text: b.querySelector('.td-chart-banner-text').textContent, button: btn ? btn.textContent : null } : null;
  });
  const shown = () => page.evaluate(() => ({ n: TradeDetail.candlesData.length, last: TradeDetail.candlesData.at(-1).time * 1000, engine: TradeDetail.chart.candles.length }));
  const part = await shown();
  assert.equal(part.n, 2000, 'the two chunks that came are shown');
  assert.equal(part.engine, 2000);
  assert.ok(part.last < trade.entryTime - 60 * D, 'they end months before the trade');
  assert.deepEqual(await banner(), { text: 'Загружены не все свечи: An unknown error occurred while processing the request.', button: 'Повторить' });
  assert.equal(await page.evaluate(() => document.querySelector('#trade-tv-chart .td-chart-note')), null, 'no note in the middle of the candles');

  await page.click('#trade-tv-chart .td-chart-banner button');
  await page.waitForFunction((exit) => TradeDetail.candlesData.at(-1).time * 1000 > exit && !document.getElementById('td-loading-overlay'), trade.exitTime);
  assert.equal(await banner(), null, 'a whole load says nothing');
  const times = await page.evaluate(() => TradeDetail.currentFills.map((m) => TradeDetail.candlesData.some((c) => c.time === m.time)));
  assert.deepEqual(times, [true, true], 'the fills stand on candles');
  assert.deepEqual(errors, []);
});

// NATR 14 of candles as the metrics card states it: the true ranges of the
// last 14 candles (each against the close before) over 14, over the last close.
function natr14(c) {
  let sum = 0;
  for (let i = c.length - 14; i < c.length; i++) {
    const p = c[i - 1].close;
    sum += Math.max(c[i].high - c[i].low, Math.abs(c[i].high - p), Math.abs(c[i].low - p));
  }
  return (sum / 14 / c[c.length - 1].close * 100).toFixed(2) + '%';
}

test('a journal trade whose first chunk failed: "Повторить" loads its candles and its NATR card reads them', { skip: TESTHOST_MISSING, timeout: 120000 }, async (t) => {
  const { page, errors } = await openCase(t);
  const trade = await putTrade(page, 3);
  env.market.fail(KLINES, 500, { code: -1000, msg: 'An unknown error occurred while processing the request.' }, { times: 1, after: 0, when: chartWindow(trade) });
  await page.evaluate(() => TradeDetail.open('T1'));
  await built(page);
  const natr = () => page.evaluate(() => document.getElementById('td-info-natr').textContent);
  assert.equal(await page.evaluate(() => TradeDetail.candlesData.length), 0);
  assert.equal(await natr(), '—', 'no candles, no NATR');
  await page.click('#trade-tv-chart .td-chart-note button');
  await page.waitForFunction((exit) => TradeDetail.candlesData.length && TradeDetail.candlesData.at(-1).time * 1000 > exit
    && !document.getElementById('td-loading-overlay'), trade.exitTime);
  const candles = await page.evaluate(() => TradeDetail.candlesData);
  assert.equal(await natr(), natr14(candles));
  assert.deepEqual(errors, []);
});

// A live ETHUSDT chart on 1m, the single chart or the grid's 1m cell, with the
// window's visibility in the test's hands and the stream ten minutes ahead.
async function openOneMinuteChart(t, grid) {
  const { page, errors } = await openCase(t);
  const setHidden = await controlVisibility(page);
  env.lag = 10 * MIN;
  await page.evaluate(() => { BotFeed.setTf('1m'); TradeDetail.openLiveSymbol('ETHUSDT'); });
  await built(page);
  if (grid) {
    await page.click('#td-multichart-btn');
    await page.click('#td-multichart-menu .td-mc-apply');
    await page.waitForFunction(() => Object.keys(TradeDetail.multiCharts).length === 4
      && Object.values(TradeDetail.multiCharts).every((c) => c.candles.length > 0));
  } else {
    await page.evaluate(() => TradeDetail.setTf('1m'));
  }
  const series = grid ? () => TradeDetail.multiCandleCache['1m'] : () => TradeDetail.candlesData;
  const engine = grid ? () => TradeDetail.multiCharts['1m'] : () => TradeDetail.chart;
  return { page, errors, setHidden, series, engine };
}

// A live ETHUSDT chart on 1m (the single chart, or the grid's 1m cell) is
// hidden for ten minutes; the one catch-up request is answered 502 while
// the stream's candles of the current minute keep coming.
async function failedCatchUp(t, grid) {
  const { page, errors, setHidden, series, engine } = await openOneMinuteChart(t, grid);
  await page.waitForFunction(([s]) => {
    const c = eval(s)(); // eslint-disable-line no-eval
    return c && c.length > 1 && c[1].time - c[0].time === 60 && !document.getElementById('td-loading-overlay');
  }, [String(series)]);
  const before = await page.evaluate(([s]) => eval(s)().at(-1).time, [String(series)]); // eslint-disable-line no-eval

  // A catch-up asks for a whole chunk from the last candle on. The charts' own
  // loads of their newest candles (a poll; a coarser grid cell building from
  // the 1m candles) may ask from the same candle, for the few since: they are
  // neither failed nor counted here.
  const catchUpAsk = (p) => p.symbol === 'ETHUSDT' && p.interval === '1m' && Number(p.limit) === 1000;
  env.market.fail(KLINES, 502, { code: -1, msg: 'Bad Gateway' }, { times: 1, when: catchUpAsk });
  env.market.requests.length = 0;
  await setHidden(true);
  env.lag = 0;
  await setHidden(false);
  await until('the failed catch-up', () => env.market.faults.get(KLINES).times === 0);
  const now = Math.floor(Date.now() / MIN) * 60;
  const end = Date.now() + WAIT_MS;
  let last = before;
  while (last < now && Date.now() < end) {
    last = await page.evaluate(async ([s, t0]) => {
      TradeDetail.updateRealtime({ symbol: 'ETHUSDT', time: t0, open: 2000, high: 2001, low: 1999, close: 2000, volume: 1 });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return eval(s)().at(-1).time; // eslint-disable-line no-eval
    }, [String(series), now]);
    await new Promise((r) => setTimeout(r, 100));
  }
  const seen = await page.evaluate(([s, e]) => {
    const c = eval(s)(); // eslint-disable-line no-eval
    const holes = [];
    for (let i = 1; i < c.length; i++) if (c[i].time - c[i - 1].time !== 60) holes.push((c[i].time - c[i - 1].time) / 60);
    return { holes, engine: eval(e)().candles === c }; // eslint-disable-line no-eval
  }, [String(series), String(engine)]);
  assert.ok(last >= now, 'the chart reached the current minute');
  assert.deepEqual(seen, { holes: [], engine: true }, 'one candle a minute, none missing');
  const tries = env.market.requests.filter((r) => r.path === KLINES && catchUpAsk(r.params) && Number(r.params.startTime) === before * 1000);
  assert.equal(tries.length, 2, 'the failed catch-up and its retry, from the same last candle');
  assert.deepEqual(errors, []);
}

test('a catch-up after a hidden window that fails is tried again, and live candles wait for it', { skip: TESTHOST_MISSING, timeout: 120000 }, (t) => failedCatchUp(t, false));

test('a grid cell\'s failed catch-up is tried again, and its live candles wait for it', { skip: TESTHOST_MISSING, timeout: 120000 }, (t) => failedCatchUp(t, true));

// A live ETHUSDT chart on 1m (the single chart, or the grid's 1m cell) whose
// catch-up after a hidden window is answered 502 until the fault is lifted.
async function stalledCatchUp(t, grid) {
  const { page, errors, setHidden, series, engine } = await openOneMinuteChart(t, grid);
  await page.waitForFunction(([s, e]) => {
    const c = eval(s)(), chart = eval(e)(); // eslint-disable-line no-eval
    return c && c.length > 1 && c[1].time - c[0].time === 60 && chart && chart.candles === c && !document.getElementById('td-loading-overlay');
  }, [String(series), String(engine)]);
  const oneMinute = (p) => p.symbol === 'ETHUSDT' && p.interval === '1m';
  env.market.fail(KLINES, 502, { code: -1, msg: 'Bad Gateway' }, { when: oneMinute });
  await setHidden(true);
  env.lag = 0;
  await setHidden(false);
  // The line stands over the stalled chart: the single chart's box, or the 1m cell (and only it).
  const where = grid ? '#td-multigrid .td-mc-cell[data-tf="1m"]' : '#trade-tv-chart';
  const banner = () => page.evaluate((sel) => {
    const b = document.querySelector(sel + ' .td-chart-stall');
    if (!b) return null;
    const box = (e) => { const r = e.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom }; };
    const cell = document.querySelector(sel);
    const label = cell.querySelector('.td-mc-label');
    return { text: b.querySelector('.td-chart-banner-text').textContent, price: b.querySelector('.td-chart-stall-price').textContent,
      button: b.querySelector('button').textContent, all: document.querySelectorAll('.td-chart-stall').length,
      rect: box(b), cell: box(cell), label: label && box(label) };
  }, where);
  const stalled = await until('the stalled catch-up said', banner);
  assert.match(stalled.text, /^Догружаю свечи за паузу… повтор через \d+ с$/);
  assert.equal(stalled.button, 'Повторить');
  assert.equal(stalled.all, 1, 'said once, over the chart that waits');
  const { rect, cell, label } = stalled;
  assert.ok(rect.l >= cell.l && rect.r <= cell.r && rect.t >= cell.t && rect.b <= cell.b, 'the line fits its chart: ' + JSON.stringify(stalled));
  if (label) assert.ok(rect.t >= label.b || rect.l >= label.r || rect.r <= label.l, 'the line leaves the cell\'s label clear: ' + JSON.stringify(stalled));
  // The stream's candles are held back, their price is not.
  const now = Math.floor(Date.now() / MIN) * 60;
  // What the chart paints from here on: the texts drawn on its canvases.
  await page.evaluate(([e]) => {
    const chart = eval(e)(); // eslint-disable-line no-eval
    window.__drawn = [];
    const orig = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
      if (this.canvas === chart.mainCanvas || this.canvas === chart.topCanvas) window.__drawn.push(String(text));
      return orig.call(this, text, ...rest);
    };
  }, [String(engine)]);
  await page.evaluate((t0) => TradeDetail.updateRealtime({ symbol: 'ETHUSDT', time: t0, open: 2000, high: 2002, low: 1999, close: 2001.37, volume: 1 }), now);
  assert.equal((await banner()).price, 'Цена: 2001.37');
  // The chart's own axis shows the held-back candle's price and counts down
  // to its close, while the loaded series still ends where it was; the
  // metrics card says the same price.
  const drawn = await until('the held-back price on the axis', () => page.evaluate(() => (window.__drawn.includes('2001.37') ? window.__drawn.slice() : null)));
  const axis = await page.evaluate(([s, t0]) => ({ left: (t0 + 60) * 1000 - Date.now(), loaded: eval(s)().at(-1).time < t0, // eslint-disable-line no-eval
    countdowns: window.__drawn.filter((x) => /^\d\d:\d\d$/.test(x)), card: document.getElementById('td-info-price').textContent }), [String(series), now]);
  assert.ok(axis.loaded, 'the series waits for the catch-up');
  if (axis.left > 3000) assert.ok(axis.countdowns.length && !axis.countdowns.includes('00:00'), 'the countdown runs: ' + JSON.stringify(drawn));
  assert.equal(axis.card, '2001.37', 'the metrics card reads the held-back price');
  env.market.faults.delete(KLINES);
  await page.click(where + ' .td-chart-stall button');
  await page.waitForFunction(([s, t0]) => !document.querySelector('.td-chart-stall') && eval(s)().at(-1).time >= t0, [String(series), now]); // eslint-disable-line no-eval
  assert.deepEqual(errors, []);
}

test('a catch-up that keeps failing says so on the chart with the live price, and "Повторить" tries at once', { skip: TESTHOST_MISSING, timeout: 180000 }, (t) => stalledCatchUp(t, false));

test('a grid cell\'s catch-up that keeps failing says so in the cell with the live price, and "Повторить" tries at once', { skip: TESTHOST_MISSING, timeout: 180000 }, (t) => stalledCatchUp(t, true));
