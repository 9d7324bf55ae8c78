'use strict';
// The trade view through the real back-end (the loopback test host) with the
// exchanges' public REST and the terminal pointed at loopback fakes: a
// journal trade with its fills at the right candles, a live symbol following
// its candle stream, paging back, fast reopening, the terminal button and the
// multi-chart grid's shared crosshair.
const http = require('http');
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, TESTHOST_MISSING } = require('./lib/testhost');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const H = 3600e3;

// Puts trades into the page's journal cache (as a synchronisation would)
// and records the comments saved to it, in their order.
function installJournal(trades) {
  state.set('diary_trades', trades);
  window.__notes = [];
  const seen = {};
  state.subscribe('diary_notes', (all) => {
    for (const [id, rec] of Object.entries(all || {})) {
      if (seen[id] !== rec.notes) window.__notes.push([id, rec.notes]);
      seen[id] = rec.notes;
    }
  });
}

// The terminal's local server; `first` resolves with the first request it sees.
function startFakeTerminal() {
  let seen;
  const first = new Promise((resolve) => { seen = resolve; });
  const server = http.createServer((req, res) => {
    seen({ method: req.method, path: req.url });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{}');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}`, first, close: () => new Promise((r) => server.close(r)),
  })));
}

// A hang guard, not a speed check: on a loaded machine the run takes well over a minute.
test('trade view', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const market = await startFakeExchange({ listSymbols: false });
  t.after(() => market.close());
  const terminal = await startFakeTerminal();
  t.after(() => terminal.close());
  const host = await startTestHost({ settings: { binance_futures_rest: market.url, bybit_rest: market.url, terminal_base: terminal.url } });
  t.after(() => host.stop());
  const { page, errors, blocked } = await openUnlockedPage(host.url, { browser, t, deviceScaleFactor: 1 });

  // A closed trade three days ago on whole hours of the fake, and a second one.
  const day = Math.floor(Date.now() / 86400e3) * 86400e3 - 3 * 86400e3;
  const entry = day + 10 * H + 37 * 60e3 + 12e3; // 10:37:12 UTC
  const exit = day + 15 * H + 12 * 60e3 + 40e3; // 15:12:40 UTC
  const tradeA = {
    id: 'A1', exchange: 'binance', pair: 'BTCUSDT', side: 'LONG', entryTime: entry, exitTime: exit,
    entryPrice: market.price('BTCUSDT', entry), exitPrice: market.price('BTCUSDT', exit), volume: 1000, pnl: 12.5,
    commission: 0.8, funding: -0.25, notes: 'note of A', fundingEvents: [{ time: day + 16 * H, amount: -0.25 }],
    fills: [
      { time: entry, side: 'BUY', price: market.price('BTCUSDT', entry), qty: 0.025, usdValue: 1000, commission: 0.4, isEntry: true },
      { time: exit, side: 'SELL', price: market.price('BTCUSDT', exit), qty: 0.025, usdValue: 1000, commission: 0.4, isEntry: false },
    ],
  };
  const tradeB = Object.assign({}, tradeA, { id: 'B2', pair: 'ETHUSDT', notes: '', fills: [], fundingEvents: [],
    entryPrice: market.price('ETHUSDT', entry), exitPrice: market.price('ETHUSDT', exit) });
  await page.evaluate(installJournal, [tradeA, tradeB]);

  const chartReady = () => page.waitForFunction(() => {
    const td = window.TradeDetail;
    return td.chart && !td.chart.isDestroyed && td.candlesData.length > 0 && !document.getElementById('td-loading-overlay');
  });
  // Where the upper canvas shows a colour close to `rgb` around (x, y).
  const colourNear = (x, y, rgb) => page.evaluate(([px, py, want]) => {
    const c = document.getElementById('chart-top-canvas');
    const d = c.getContext('2d').getImageData(Math.round(px) - 3, Math.round(py) - 3, 7, 7).data;
    for (let i = 0; i < d.length; i += 4) {
      if (Math.abs(d[i] - want[0]) < 12 && Math.abs(d[i + 1] - want[1]) < 12 && Math.abs(d[i + 2] - want[2]) < 12) return true;
    }
    return false;
  }, [x, y, rgb]);

  await t.test('a journal trade opens with its fills at the right candles', async () => {
    await page.evaluate(() => TradeDetail.open('A1'));
    await chartReady();
    const seen = await page.evaluate(() => {
      const td = TradeDetail;
      const times = new Set(td.candlesData.map((c) => c.time));
      return {
        section: currentSection,
        pair: document.getElementById('td-header-pair').textContent,
        side: document.getElementById('td-header-side').textContent,
        status: document.getElementById('td-header-status').textContent,
        pnl: document.getElementById('td-header-pnl').textContent,
        comment: document.getElementById('td-comment').value,
        rows: [...document.querySelectorAll('#td-fills-body tr')].map((r) => [...r.querySelectorAll('td > div')].map((c) => c.textContent)),
        marks: td.currentFills.map((m) => ({ time: m.time, side: m.side, onCandle: times.has(m.time) })),
        funding: td.currentFunding.map((m) => m.time),
        tarvelHidden: document.getElementById('tarvel-card').classList.contains('section-hidden'),
      };
    });
    assert.equal(seen.section, 'tradeDetail');
    // A Binance record's pnl is the price difference: 12.50 − 0.80 fees − 0.25 funding.
    assert.deepEqual([seen.pair, seen.side, seen.status, seen.pnl], ['BTCUSDT', 'LONG', 'Закрыта', '+$11.45']);
    assert.equal(seen.comment, 'note of A');
    assert.equal(seen.rows.length, 2);
    // The fill's price in the chart's format: two decimals from 1,000 up (BTC is near 50,000).
    // Two lines a column: day and clock, side and type, price and quantity, value and fee.
    assert.deepEqual(seen.rows[0].slice(2), ['BUY (вход)', 'Лимитка', tradeA.fills[0].price.toFixed(2), '0.0250', '$1,000.00', '$0.40']);
    assert.deepEqual(seen.marks, [
      { time: (day + 10 * H) / 1000, side: 'BUY', onCandle: true },
      { time: (day + 15 * H) / 1000, side: 'SELL', onCandle: true },
    ]);
    assert.deepEqual(seen.funding, [(day + 16 * H) / 1000]);
    assert.ok(seen.tarvelHidden);

    // The marks are painted where their candles stand: green up at the entry, red down at the exit.
    const at = await page.evaluate(() => {
      const td = TradeDetail;
      td.chart.render();
      return td.currentFills.map((m) => ({ x: td.chart.timeToX(m.time), y: td.chart.priceToY(m.price) }));
    });
    assert.ok(await colourNear(at[0].x, at[0].y + 2, [0x17, 0xbf, 0x71]), 'entry triangle');
    assert.ok(await colourNear(at[1].x, at[1].y - 2, [0xff, 0x33, 0x66]), 'exit triangle');

    // 15 minutes: the entry moves to the 10:30 candle.
    await page.click('#td-tf-toolbar button[data-tf="15m"]');
    await page.waitForFunction(() => TradeDetail.candlesData.length > 1 && TradeDetail.candlesData[1].time - TradeDetail.candlesData[0].time === 900);
    const m15 = await page.evaluate(() => TradeDetail.currentFills.map((m) => m.time));
    assert.deepEqual(m15, [(day + 10.5 * H) / 1000, (day + 15 * H) / 1000]);
    const klines = market.requests.filter((r) => r.path === '/fapi/v1/klines' && r.params.symbol === 'BTCUSDT');
    assert.ok(klines.every((r) => Number(r.params.limit) === 1000));

    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => [currentSection, TradeDetail.chart, PL_Memory.diaryTradeId].join('|')), 'dayTrades||');
  });

  await t.test('a closed trade\'s chart takes no live candle; a failed or empty load says so on the chart', async () => {
    await page.evaluate(() => TradeDetail.open('A1'));
    await chartReady();
    const shown = () => page.evaluate(() => ({
      n: TradeDetail.candlesData.length, first: TradeDetail.candlesData[0].time, last: TradeDetail.candlesData.at(-1).time,
      engine: TradeDetail.chart.candles.length,
    }));
    const before = await shown();
    assert.ok(before.n > 3500, 'a 1h chart of 182 days holds more than the live cap');
    // A candle of the screener's stream for this symbol, in the current hour.
    const screenerTf = await page.evaluate(() => BotFeed.currentTf);
    await page.evaluate(async (t0) => {
      BotFeed.setTf('1h');
      TradeDetail.updateRealtime({ symbol: 'BTCUSDT', time: t0, open: 1, high: 1, low: 1, close: 1, volume: 1 });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    }, Math.floor(Date.now() / H) * H / 1000);
    assert.deepEqual(await shown(), before, 'the trade\'s candles stay as loaded');
    await page.evaluate((tf) => { BotFeed.setTf(tf); TradeDetail.close(); }, screenerTf);

    const note = () => page.evaluate(() => {
      const n = document.querySelector('#trade-tv-chart .td-chart-note');
      return n && getComputedStyle(n).display !== 'none' ? n.querySelector('.td-chart-note-text').textContent : null;
    });
    const retry = () => page.evaluate(() => {
      const b = document.querySelector('#trade-tv-chart .td-chart-note button');
      return b ? b.textContent : null;
    });
    // The exchange has no candles for the window (a trade older than its history).
    market.fail('/fapi/v1/klines', 200, []);
    await page.evaluate(() => TradeDetail.open('A1'));
    await page.waitForFunction(() => TradeDetail.chart && !document.getElementById('td-loading-overlay'));
    assert.equal(await note(), 'нет данных');
    assert.equal(await retry(), null, 'no candles to be had: nothing to retry');
    // A failed first load shows the failure with a retry, which loads the candles.
    market.fail('/fapi/v1/klines', 500, { code: -1000, msg: 'An unknown error occurred while processing the request.' });
    await page.evaluate(() => TradeDetail.open('B2'));
    await page.waitForFunction(() => TradeDetail.currentTrade.id === 'B2' && TradeDetail.chart && !document.getElementById('td-loading-overlay'));
    assert.equal(await note(), 'Ошибка загрузки свечей: An unknown error occurred while processing the request.');
    assert.equal(await retry(), 'Повторить');
    market.faults.delete('/fapi/v1/klines');
    await page.click('#trade-tv-chart .td-chart-note button');
    await chartReady();
    assert.equal(await note(), null, 'the retried load says nothing');
    await page.evaluate(() => TradeDetail.open('A1'));
    await chartReady();
    assert.equal(await note(), null, 'a chart with candles says nothing');
    await page.evaluate(() => TradeDetail.close());
  });

  await t.test('chart tools: the indicator menu carries over, the chart picture downloads under a plain name', async () => {
    await page.evaluate(() => TradeDetail.open('A1'));
    await chartReady();
    await page.click('#td-indicators-btn');
    await page.waitForSelector('#klc-ind-menu .klc-ind-item[data-id="RSI"]', { state: 'visible' });
    await page.evaluate(() => document.querySelector('#klc-ind-menu .klc-ind-item[data-id="RSI"]').click());
    assert.deepEqual(await page.evaluate(() => [Object.keys(TradeDetail.chart.activeIndicators),
      document.getElementById('check_RSI').classList.contains('checked')]), [['RSI'], true]);
    await page.evaluate(() => TradeDetail.open('B2'));
    await chartReady();
    assert.deepEqual(await page.evaluate(() => Object.keys(TradeDetail.chart.activeIndicators)), ['RSI']);
    // Removed through the chart's own control, the cross on its label: the
    // menu's tick goes, and the next chart starts without it.
    await page.click('#td-indicators-btn'); // the menu closes: nothing lies over the chart
    await page.waitForSelector('#klc-ind-menu', { state: 'hidden' });
    const cross = await page.evaluate(() => {
      const c = TradeDetail.chart;
      c.render();
      const r = c.activeIndicators.RSI.labelRect;
      const box = c.mainCanvas.getBoundingClientRect();
      const at = { x: box.left + r.crossX + 2, y: box.top + r.y + r.h / 2 };
      return Object.assign(at, { onChart: document.elementFromPoint(at.x, at.y) === c.mainCanvas });
    });
    assert.equal(cross.onChart, true, 'the click lands on the chart');
    await page.mouse.click(cross.x, cross.y);
    assert.deepEqual(await page.evaluate(() => [Object.keys(TradeDetail.chart.activeIndicators), Object.keys(TradeDetail.activeIndicators),
      document.getElementById('check_RSI').classList.contains('checked')]), [[], [], false]);
    await page.evaluate(() => TradeDetail.open('A1'));
    await chartReady();
    assert.deepEqual(await page.evaluate(() => Object.keys(TradeDetail.chart.activeIndicators)), []);
    await page.evaluate(() => TradeDetail.toggleIndicator('RSI'));
    assert.deepEqual(await page.evaluate(() => Object.keys(TradeDetail.chart.activeIndicators)), ['RSI']);
    await page.evaluate(() => TradeDetail.toggleIndicator('RSI'));
    assert.deepEqual(await page.evaluate(() => Object.keys(TradeDetail.chart.activeIndicators)), []);

    await page.evaluate(() => { TradeDetail.currentTrade.pair = '../ETH/USDT'; });
    await page.click('#td-screenshot-btn');
    await page.waitForSelector('#klc-screenshot-overlay:not(.section-hidden)');
    assert.match(await page.getAttribute('#klc-screenshot-img', 'src'), /^data:image\/png;base64,/);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#klc-shot-save')]);
    assert.match(download.suggestedFilename(), /^pellomar_ETHUSDT_\d+\.png$/);
    await page.evaluate(() => { TradeDetail.currentTrade.pair = 'ETHUSDT'; TradeDetail.close(); });
  });

  await t.test('fast open, open, close: no chart of the first, each comment on its own trade', async () => {
    const chartEnd = String(exit + 2 * 86400e3); // chart windows end 2 days after the exit
    const chartLoads = (symbol) => market.requests.filter((r) => r.path === '/fapi/v1/klines' && r.params.endTime === chartEnd
      && r.params.symbol === symbol).length;
    const type = (text) => {
      const area = document.getElementById('td-comment');
      area.value = text;
      area.dispatchEvent(new Event('input'));
    };
    // Both opens and both comments inside the 60 ms build delay and the 800 ms comment delay.
    market.requests.length = 0;
    await page.evaluate((typeFn) => {
      const typeIt = new Function('return ' + typeFn)();
      TradeDetail.open('A1');
      typeIt('typed for A');
      TradeDetail.open('B2');
      typeIt('typed for B');
    }, type.toString());
    await chartReady();
    assert.equal(chartLoads('BTCUSDT'), 0, 'the first trade\'s delayed build never ran');
    assert.ok(chartLoads('ETHUSDT') > 0);
    await page.evaluate(() => TradeDetail.close());
    assert.deepEqual(await page.evaluate(() => window.__notes), [['A1', 'typed for A'], ['B2', 'typed for B']]);
    assert.deepEqual(await page.evaluate(() => [DiaryStorage.getById('A1').notes, DiaryStorage.getById('B2').notes]),
      ['typed for A', 'typed for B']);

    // The first build already waits for its candles when the second trade opens.
    market.delay['/fapi/v1/klines'] = 400;
    await page.evaluate(() => TradeDetail.open('A1'));
    await page.waitForFunction(() => TradeDetail.chart !== null);
    const stale = page.waitForEvent('console', (m) => m.text().includes('Загрузка устарела'));
    await page.evaluate(() => TradeDetail.open('B2'));
    await chartReady();
    await stale; // the first trade's candles came and were dropped
    const shown = await page.evaluate(() => ({ pair: TradeDetail.currentTrade.pair, close: TradeDetail.chart.candles.at(-1).close }));
    assert.equal(shown.pair, 'ETHUSDT');
    assert.ok(shown.close < 10000, 'the chart holds ETH candles, not BTC ones');

    // Open and close inside the build delay: nothing is built afterwards.
    market.requests.length = 0;
    // A timer set after the build delay's fires after it: by then a build would have made its chart.
    await page.evaluate(async () => {
      TradeDetail.open('A1'); TradeDetail.open('B2'); TradeDetail.close();
      await new Promise((r) => setTimeout(r, 200));
    });
    assert.equal(await page.evaluate(() => TradeDetail.chart), null);
    assert.equal(chartLoads('BTCUSDT') + chartLoads('ETHUSDT'), 0);
    delete market.delay['/fapi/v1/klines'];
  });

  await t.test('a live symbol follows its candle stream and pages back', async () => {
    market.requests.length = 0;
    // The loading cover fades out for half a second over a chart that is
    // already live: what lies under the drag point the moment it starts to fade.
    await page.evaluate(() => {
      window.__underCover = null;
      const seen = new MutationObserver(() => {
        const fading = document.querySelector('#trade-tv-chart .td-loading-fade');
        if (!fading || !TradeDetail.chart) return;
        seen.disconnect();
        const r = TradeDetail.chart.mainCanvas.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + 300, r.top + 200);
        window.__underCover = hit ? hit.id || hit.className : '';
      });
      seen.observe(document.getElementById('trade-tv-chart'), { subtree: true, attributes: true, attributeFilter: ['class'] });
      TradeDetail.openLiveSymbol('ETHUSDT');
    });
    await chartReady();
    await page.waitForFunction(() => window.__underCover !== null);
    assert.equal(await page.evaluate(() => window.__underCover), 'chart-main-canvas', 'a press while the cover fades reaches the chart');
    const first = await page.evaluate(() => ({
      n: TradeDetail.candlesData.length, last: TradeDetail.candlesData.at(-1), badge: document.getElementById('td-header-side').textContent,
      comment: document.getElementById('td-comment').value, fills: document.getElementById('td-card-fills').classList.contains('section-hidden'),
    }));
    assert.equal(first.badge, 'REAL-TIME');
    assert.equal(first.comment, '', 'no earlier trade\'s note');
    assert.ok(first.fills);
    const entry = await page.evaluate(() => TradeDetail.currentTrade.entryTime);
    const starts = market.requests.filter((r) => r.path === '/fapi/v1/klines' && r.params.interval === '1h' && r.params.symbol === 'ETHUSDT')
      .map((r) => Number(r.params.startTime));
    const firstOpen = Math.ceil((entry - 1000 * H) / H) * H;
    assert.ok(starts.includes(entry - 1000 * H), 'the window opens 1000 hours back');
    assert.ok(starts.includes(firstOpen + 999 * H + 1), 'after a full chunk the next starts 1 ms after its last open');

    // The stream: an update of the running hour, then the next hour.
    const lastTime = first.last.time;
    const screenerTf = await page.evaluate(() => BotFeed.currentTf);
    await page.evaluate(([t0]) => {
      BotFeed.setTf('1h'); // the stream's candles are the screener's timeframe
      TradeDetail.updateRealtime({ symbol: 'ETHUSDT', time: t0, open: 1, high: 99999, low: 1, close: 2100, volume: 5 });
      TradeDetail.updateRealtime({ symbol: 'ETHUSDT', time: t0 + 1800, open: 1, high: 1, low: 1, close: 1 }); // not an hour
    }, [lastTime]);
    await page.waitForFunction((t0) => TradeDetail.chart.candles.at(-1).time === t0 && TradeDetail.chart.candles.at(-1).close === 2100, lastTime);
    await page.evaluate(([t0]) => TradeDetail.updateRealtime({ symbol: 'ETHUSDT', time: t0 + 3600, open: 2100, high: 2110, low: 2090, close: 2105, volume: 7 }), [lastTime]);
    await page.waitForFunction((t0) => TradeDetail.chart.candles.at(-1).time === t0 + 3600, lastTime);
    assert.equal(await page.evaluate(() => TradeDetail.candlesData.length), first.n + 1);

    // A timeframe change shows the loading cover and takes no live candle until its series is in.
    market.delay['/fapi/v1/klines'] = 600;
    const oldLast = await page.evaluate(() => TradeDetail.chart.candles.at(-1).time);
    await page.click('#td-tf-toolbar button[data-tf="15m"]');
    assert.ok(await page.isVisible('#td-loading-overlay'), 'loading shown while the 15m candles load');
    await page.evaluate((t0) => {
      BotFeed.setTf('15m');
      TradeDetail.updateRealtime({ symbol: 'ETHUSDT', time: t0 + 3600 + 900, open: 1, high: 1, low: 1, close: 1, volume: 1 });
    }, lastTime);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await page.evaluate(() => TradeDetail.chart.candles.at(-1).time), oldLast, 'no 15m candle on the 1h series');
    await page.waitForFunction(() => TradeDetail.candlesData[1].time - TradeDetail.candlesData[0].time === 900
      && !document.getElementById('td-loading-overlay'));
    delete market.delay['/fapi/v1/klines'];
    await page.click('#td-tf-toolbar button[data-tf="1h"]');
    await page.waitForFunction(() => TradeDetail.candlesData[1].time - TradeDetail.candlesData[0].time === 3600
      && !document.getElementById('td-loading-overlay'));
    await page.evaluate(() => { BotFeed.setTf('1h'); });

    // Drag the chart right at its left edge: the engine asks for older history.
    market.requests.length = 0;
    const box = await page.evaluate(() => {
      const c = TradeDetail.chart;
      c.viewport.offset = c.model.leftEdgeOffset() - 2;
      const r = c.mainCanvas.getBoundingClientRect();
      return { x: r.left + 300, y: r.top + 200 };
    });
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    await page.mouse.move(box.x + 60, box.y, { steps: 6 });
    await page.mouse.up();
    // The drag panned to the edge and the edge check asked for older candles.
    await page.waitForFunction((n) => TradeDetail.candlesData.length > n + 500, first.n + 1);
    const paged = await page.evaluate(() => {
      const c = TradeDetail.candlesData;
      let ok = true;
      for (let i = 1; i < c.length; i++) if (c[i].time - c[i - 1].time !== 3600) ok = false;
      return { ok, same: TradeDetail.chart.candles === c };
    });
    assert.ok(paged.ok, 'one candle per hour, no gap and no duplicate at the seam');
    assert.ok(paged.same);
    const oldest = (lastTime - (first.n - 1) * 3600) * 1000;
    const req = market.requests.filter((r) => r.path === '/fapi/v1/klines' && r.params.symbol === 'ETHUSDT' && Number(r.params.endTime) === oldest);
    // 1000 candles before the oldest and the oldest itself: a full chunk and the rest.
    assert.deepEqual(req.map((r) => Number(r.params.startTime)), [oldest - 1000 * H, oldest - H + 1]);
    await page.evaluate((tf) => { BotFeed.setTf(tf); }, screenerTf);
  });

  await t.test('a timeframe picked from the menu is named on the menu\'s button, the one marked', async () => {
    const marks = () => page.evaluate(() => ({
      active: [...document.querySelectorAll('#td-tf-toolbar .td-tf-btn.active')].map((b) => b.textContent),
      item: [...document.querySelectorAll('#td-tf-toolbar .td-tf-menu-item.active')].map((i) => i.dataset.tf),
    }));
    await page.click('#td-tf-toolbar .td-tf-more');
    await page.click('#td-tf-toolbar .td-tf-menu-item[data-tf="3d"] .td-tf-menu-label');
    await page.waitForFunction(() => TradeDetail.currentTf === '3d' && !document.getElementById('td-loading-overlay'));
    assert.deepEqual(await marks(), { active: ['3d ⋯'], item: ['3d'] });
    await page.click('#td-tf-toolbar button[data-tf="1h"]');
    await page.waitForFunction(() => TradeDetail.currentTf === '1h' && !document.getElementById('td-loading-overlay'));
    assert.deepEqual(await marks(), { active: ['1h'], item: ['1h'] });
  });

  await t.test('the terminal button opens the symbol of the screener\'s exchange', async () => {
    await page.evaluate(() => { localStorage.setItem('screener_exchange', 'bybit'); TradeDetail.openLiveSymbol('SOLUSDT'); });
    await chartReady();
    assert.equal(await page.isVisible('#tarvel-open-btn'), true);
    // The newest 1000 hours in one request, not walked in chunks from a start (the
    // BTC correlation of the side panel asks the same way, maybe already).
    const bybitKlines = market.requests.filter((r) => r.path === '/v5/market/kline' && r.params.symbol === 'SOLUSDT' && r.params.interval === '60');
    assert.ok(bybitKlines.length >= 1);
    assert.deepEqual(bybitKlines.map((r) => [r.params.limit, r.params.start, r.params.end]), bybitKlines.map(() => ['1000', undefined, undefined]));
    await page.click('#tarvel-open-btn');
    assert.deepEqual(await terminal.first, { method: 'POST', path: '/api/open/Pellomar/bybit/F/SOLUSDT' });
    await page.evaluate(() => localStorage.removeItem('screener_exchange'));
  });

  await t.test('multi-chart: four timeframes share the crosshair; the timeframe bar is inert', async () => {
    await page.evaluate(() => TradeDetail.openLiveSymbol('BTCUSDT'));
    await chartReady();
    await page.click('#td-multichart-btn');
    await page.click('#td-multichart-menu .td-mc-apply');
    await page.waitForFunction(() => Object.keys(TradeDetail.multiCharts).length === 4
      && Object.values(TradeDetail.multiCharts).every((c) => c.candles.length > 0));
    const layout = await page.evaluate(() => ({
      tfs: [...document.querySelectorAll('#td-multigrid .td-mc-cell')].map((c) => c.dataset.tf),
      active: TradeDetail.activeMultiTf,
      outlined: [...document.querySelectorAll('#td-multigrid .td-mc-cell.active')].map((c) => c.dataset.tf),
      panel: getComputedStyle(document.getElementById('td-info-col')).display,
    }));
    assert.deepEqual(layout.tfs, ['1m', '5m', '15m', '1h']);
    assert.equal(layout.active, '1m');
    assert.deepEqual(layout.outlined, ['1m']);
    assert.equal(layout.panel, 'none');

    const r = await page.evaluate(() => {
      const rect = TradeDetail.multiCharts['15m'].mainCanvas.getBoundingClientRect();
      return { x: rect.left + rect.width / 3, y: rect.top + rect.height / 3 };
    });
    await page.mouse.move(r.x, r.y);
    const cross = await page.evaluate(() => {
      const src = TradeDetail.multiCharts['15m'];
      const t = src.xToTime(src.mouseX), p = src.yToPrice(src.mouseY);
      return Object.entries(TradeDetail.multiCharts).map(([tf, c]) => ({
        tf, visible: c.crosshairVisible, dt: Math.abs(c.xToTime(c.mouseX) - t), dp: Math.abs(c.yToPrice(c.mouseY) - p) / p,
      }));
    });
    for (const c of cross) {
      assert.ok(c.visible, c.tf);
      assert.ok(c.dt <= 60, `${c.tf} time`);
      assert.ok(c.dp < 1e-6, `${c.tf} price`);
    }
    await page.mouse.move(5, 5);
    assert.ok(await page.evaluate(() => Object.values(TradeDetail.multiCharts).every((c) => !c.crosshairVisible)));

    // Every cell's drag handle can be pressed: none lies under the drawing toolbar.
    const handles = await page.evaluate(() => [...document.querySelectorAll('#td-multigrid .td-mc-label')].map((l) => {
      const b = l.getBoundingClientRect();
      const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      return [l.textContent, hit === l];
    }));
    assert.ok(await page.isVisible('#td-vtoolbar'), 'the drawing toolbar is on the grid');
    assert.deepEqual(handles, [['1m', true], ['5m', true], ['15m', true], ['1h', true]]);

    // The bar above the grid changes nothing while the grid is shown.
    market.requests.length = 0;
    await page.click('#td-tf-toolbar button[data-tf="4h"]');
    assert.equal(await page.evaluate(() => TradeDetail.isMultiChart), true);
    assert.equal(market.requests.filter((r) => r.params.interval === '4h').length, 0);

    // Drags the label of one timeframe's cell onto another timeframe's cell with the real mouse.
    const dragLabel = async (from, onto) => {
      const pos = await page.evaluate(([a, b]) => {
        const at = (sel) => { const r = document.querySelector(sel).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
        return { from: at(`#td-multigrid .td-mc-cell[data-tf="${a}"] .td-mc-label`), to: at(`#td-multigrid .td-mc-cell[data-tf="${b}"]`) };
      }, [from, onto]);
      await page.mouse.move(pos.from.x, pos.from.y);
      await page.mouse.down();
      await page.mouse.move(pos.to.x, pos.to.y, { steps: 5 });
      await page.mouse.up();
    };
    // Dragging the 5m label onto the 1h cell exchanges the two charts.
    const engine5 = await page.evaluateHandle(() => TradeDetail.multiCharts['5m']);
    await dragLabel('5m', '1h');
    const after = await page.evaluate((e5) => ({
      tfs: [...document.querySelectorAll('#td-multigrid .td-mc-cell')].map((c) => c.dataset.tf),
      moved: document.querySelectorAll('#td-multigrid .td-mc-cell')[3].contains(e5.mainCanvas),
      step: e5.candles[1].time - e5.candles[0].time,
    }), engine5);
    assert.deepEqual(after.tfs, ['1m', '1h', '15m', '5m']);
    assert.ok(after.moved);
    assert.equal(after.step, 300);

    // A second exchange moves the two charts dragged: 5m (now last) onto 1m (first).
    await dragLabel('5m', '1m');
    const again = await page.evaluate((e5) => ({
      tfs: [...document.querySelectorAll('#td-multigrid .td-mc-cell')].map((c) => c.dataset.tf),
      moved: document.querySelectorAll('#td-multigrid .td-mc-cell')[0].contains(e5.mainCanvas),
    }), engine5);
    assert.deepEqual(again.tfs, ['5m', '1h', '15m', '1m']);
    assert.ok(again.moved);

    // The multi-chart button brings the single chart back at 1h with the panel.
    await page.click('#td-multichart-btn');
    await chartReady();
    assert.deepEqual(await page.evaluate(() => [TradeDetail.isMultiChart, TradeDetail.currentTf, getComputedStyle(document.getElementById('td-info-col')).display]),
      [false, '1h', 'flex']);
  });

  await t.test('a colour chosen from the trade view shows on its marker at once', async () => {
    await page.evaluate(() => TradeDetail.openLiveSymbol('BTCUSDT'));
    await chartReady();
    await page.click('#td-color-marker');
    const option = page.locator('#asset-color-picker .asset-color-opt[data-color]').nth(2);
    const want = await option.evaluate((b) => getComputedStyle(b).backgroundColor);
    await option.click();
    const marker = await page.evaluate(() => {
      const m = document.getElementById('td-color-marker');
      return { colour: getComputedStyle(m).backgroundColor, has: m.classList.contains('has-color') };
    });
    assert.deepEqual(marker, { colour: want, has: true });
    await page.evaluate(() => TradeDetail.close());
  });

  // Last: the request manager then waits out the limit for two minutes.
  await t.test('a closed trade view leaves no destroyed chart with the drawing tools or the pointer router', async () => {
    await page.evaluate(() => TradeDetail.open('B2'));
    await chartReady();
    const held = await page.evaluate(async () => {
      // The page's own router module: the same module the page imported.
      const { ChartPointerRouter } = await import(new URL('chart/pointer-router.js', document.baseURI).href);
      const engine = TradeDetail.chart;
      const before = DiaryDraw.chart === engine;
      TradeDetail.close();
      // Counted before the closed chart's router is asked for (asking makes one).
      const destroyedRouters = ChartPointerRouter.routers().filter((r) => r.chart.isDestroyed).length;
      const router = ChartPointerRouter.of(engine);
      return {
        before, destroyed: engine.isDestroyed, drawChart: DiaryDraw.chart, drawTd: DiaryDraw.td,
        bound: DiaryDraw.boundCharts.size,
        drawOnRouter: router.owners.some((o) => o.name === 'draw'),
        destroyedRouters,
      };
    });
    assert.deepEqual(held, { before: true, destroyed: true, drawChart: null, drawTd: null, bound: 0, drawOnRouter: false, destroyedRouters: 0 });
  });

  await t.test('while the exchange limits requests the loading chart says so', async () => {
    market.fail('/fapi/v1/klines', 429, { code: -1003, msg: 'Too many requests.' }, { times: 1 });
    await page.evaluate(() => TradeDetail.open('A1'));
    await page.waitForFunction(() => {
      const text = document.querySelector('#td-loading-overlay .td-loading-text');
      return !!text && text.textContent === 'Биржа ограничила запросы, ждём...';
    });
    assert.equal(await page.evaluate(() => ApiManager.isLimited()), true);
  });

  await t.test('closing back to the screener puts the stored drawings on its mini charts', async () => {
    await page.evaluate(() => {
      window.__mini = [];
      DiaryDraw.setMiniDrawingsFor('ZZZUSDT', [{ tool: 'level', start: { time: 1, price: 123 } }]);
      BotFeed.charts.ZZZUSDT = { chart: { resize() {}, setMiniDrawings: (list) => window.__mini.push(list) } };
      TradeDetail.close('bot');
    });
    try {
      await page.waitForFunction(() => window.__mini.length > 0); // the refresh runs 50 ms after the close
    } finally {
      await page.evaluate(() => { delete BotFeed.charts.ZZZUSDT; });
    }
    assert.deepEqual(await page.evaluate(() => window.__mini), [[{ tool: 'level', start: { time: 1, price: 123 }, type: 'horizontal' }]]);
  });

  assert.deepEqual(errors, []);
  assert.deepEqual(blocked, []);
});
