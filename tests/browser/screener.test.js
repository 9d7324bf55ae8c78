'use strict';
// The screener's grid in Chromium against the loopback fake exchange and a
// scripted back-end: live mini charts and candles, the cards' prices and the
// market list, funding marks, search and sorts, the timeframe and the hidden
// window. Real animation frames throughout (no fake clock).
const test = require('node:test');
const assert = require('node:assert/strict');
const { fileBrowser } = require('./lib/file-browser');
const { WAIT_MS } = require('../kit/until');
const { SHOWN, openScreener, largeChartSymbol, gridLoaded, canvasPrint, plotPrint, klineRequests } = require('./lib/screener-page');

const browser = fileBrowser();

test('screener grid and live charts', async (t) => {
  const { app, fake, page } = await openScreener(browser, t);
  await gridLoaded(page, SHOWN.length);

  await t.test('the grid shows the selected coins with their history', async () => {
    const cards = await page.$$eval('#bot-chart-grid .bot-card', (els) => els.map((e) => e.dataset.symbol));
    assert.deepEqual([...cards].sort(), [...SHOWN].sort());
    const sizes = await page.evaluate(() => Object.values(BotFeed.charts).map((e) => e.chart.candles.length));
    assert.ok(sizes.every((n) => n === 96), sizes.join());
    // One history request per coin, although the grid and the pre-load both asked.
    const hist = klineRequests(fake, '1h').map((r) => new URLSearchParams(r.query));
    assert.equal(hist.length, SHOWN.length);
    assert.ok(hist.every((q) => q.get('limit') === '96'));
    assert.equal(await page.textContent('#bot-pagination .bot-page-info'), '1 / 1');
    assert.equal(await page.textContent('#bot-card-BTCUSDT .bot-card-title'), 'BTC');
    assert.deepEqual(app.pageErrors, []);
  });

  await t.test('each card shows its close once its history is in, before any live kline, and right after a rebuild', async () => {
    const read = () => page.evaluate(() => BotFeed.allCoins.map((s) => {
      const c = BotFeed.candleCache[s].slice(-1)[0];
      const node = document.getElementById('bot-price-' + s);
      // The theme's profit and loss colours.
      return [node.textContent === ChartEngine.util.formatPrice(c.close), node.style.color === (c.close >= c.open ? 'var(--positive-text)' : 'var(--negative-text)')];
    }));
    const all = SHOWN.map(() => [true, true]);
    assert.deepEqual(await read(), all);
    // Read in the same task as the rebuild: no frame has run since.
    const rebuilt = await page.evaluate(() => {
      BotFeed.renderGrid();
      return BotFeed.allCoins.map((s) => document.getElementById('bot-price-' + s).textContent !== '—');
    });
    assert.deepEqual(rebuilt, SHOWN.map(() => true));
    assert.deepEqual(await read(), all);
  });

  await t.test('a live kline moves the last candle and the price, painted by real frames', async () => {
    const last = await page.evaluate(() => BotFeed.candleCache.PEPEUSDT.slice(-1)[0]);
    // What the page's live feed hands its subscribers, the trade view among
    // them (that it subscribes is the trade view's own test).
    await page.evaluate(() => import('./services/live-feed.js').then(({ LiveFeed }) => {
      window.__live = [];
      LiveFeed.subscribe((k) => window.__live.push(k.symbol));
    }));
    const before = await plotPrint(page, 'PEPEUSDT');
    await app.emit('bot_kline_update', { symbol: 'PEPEUSDT', time: last.time, open: last.open, high: last.high * 3, low: last.low, close: last.high * 3, volume: 5 });
    await page.waitForFunction((c) => BotFeed.charts.PEPEUSDT.chart.candles.slice(-1)[0].close === c, last.high * 3);
    // The frame loop wakes up and paints the new candle: the plot (not the
    // axis, whose countdown follows the clock) shows something else.
    assert.notDeepEqual(await plotPrint(page, 'PEPEUSDT'), before);
    // The price is written in its own frame: wait for it. A sub-cent price keeps its digits.
    await page.waitForFunction((c) => {
      const shown = Number(document.getElementById('bot-price-PEPEUSDT').textContent);
      return Math.abs(shown - c) <= c * 1e-3;
    }, last.high * 3);
    const price = await page.textContent('#bot-price-PEPEUSDT');
    assert.match(price, /^0\.0000\d+$/);
    assert.notEqual(Number(price), 0);
    assert.equal(await page.$eval('#bot-price-PEPEUSDT', (e) => e.style.color), 'var(--positive-text)');
    // The running candle takes the payload's volume (quote volume, the unit of
    // its history), and a newer candle is appended with its own; the live
    // feed handed on every payload.
    assert.equal(await page.evaluate(() => BotFeed.candleCache.PEPEUSDT.slice(-1)[0].volume), 5);
    await app.emit('bot_kline_update', { symbol: 'PEPEUSDT', time: last.time + 3600, open: 1, high: 1, low: 1, close: 1, volume: 7 });
    await page.waitForFunction((tm) => BotFeed.charts.PEPEUSDT.chart.candles.slice(-1)[0].time === tm, last.time + 3600);
    assert.deepEqual(await page.evaluate(() => BotFeed.candleCache.PEPEUSDT.slice(-1)[0]),
      { time: last.time + 3600, open: 1, high: 1, low: 1, close: 1, volume: 7 });
    // Off the hour grid: another timeframe's candle, which the grid leaves out;
    // the trade view gets it from the live feed all the same and judges it by
    // its own timeframe.
    await app.emit('bot_kline_update', { symbol: 'PEPEUSDT', time: last.time + 900, open: 1, high: 1, low: 1, close: 1, volume: 1 });
    // A coin without history is not cached but reaches the trade view.
    await app.emit('bot_kline_update', { symbol: 'NEWUSDT', time: last.time, open: 1, high: 1, low: 1, close: 1, volume: 1 });
    // No price: nobody gets it.
    await app.emit('bot_kline_update', { symbol: 'NEWUSDT', time: last.time, open: 0, high: 0, low: 0, close: 0, volume: 1 });
    assert.deepEqual(await page.evaluate(() => window.__live), ['PEPEUSDT', 'PEPEUSDT', 'PEPEUSDT', 'NEWUSDT']);
    assert.equal(await page.evaluate(() => BotFeed.candleCache.NEWUSDT), undefined);
    assert.deepEqual(await page.evaluate(() => BotFeed.candleCache.PEPEUSDT.slice(-1)[0].time), last.time + 3600);
  });

  await t.test('card prices follow a burst of events in one pass a second, never older than a pass and a frame', async () => {
    const result = await page.evaluate(async (waitMs) => {
      const last = Object.assign({}, BotFeed.candleCache.BTCUSDT.slice(-1)[0]);
      const price = document.getElementById('bot-price-BTCUSDT');
      const writes = [];
      const observer = new MutationObserver(() => writes.push(performance.now()));
      observer.observe(price, { childList: true, characterData: true, subtree: true });
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const sent = [];
      let close = last.close;
      let cacheBehind = 0;
      try {
        // Five prices in each frame for 1.3 s, as a busy market sends them.
        const end = performance.now() + 1300;
        for (let i = 0; performance.now() < end; i++) {
          for (let j = 0; j < 5; j++) {
            close = last.close * (1 + (i * 5 + j + 1) / 10000);
            window.__pellomarEmit('bot_kline_update', { symbol: 'BTCUSDT', time: last.time, open: last.open, high: Math.max(last.high, close), low: last.low, close, volume: 1 });
            // The cache takes each payload at once, whatever the pass.
            if (BotFeed.candleCache.BTCUSDT.slice(-1)[0].close !== close) cacheBehind++;
          }
          sent.push(performance.now());
          await frame();
        }
        const shown = () => price.textContent === ChartEngine.util.formatPrice(close);
        const until = performance.now() + waitMs;
        while (!shown() && performance.now() < until) await frame();
      } finally {
        observer.disconnect();
      }
      // For each frame's burst, how long until a write showed it or a later one.
      const waits = sent.map((t) => { const w = writes.find((x) => x >= t); return w === undefined ? Infinity : w - t; });
      const gaps = writes.slice(1).map((w, i) => w - writes[i]);
      // A loaded machine's frames are longer than 16 ms: the longest one seen.
      const frameGap = Math.max(...sent.slice(1).map((x, i) => x - sent[i]));
      return { writes: writes.length, minGap: Math.min(...gaps), maxWait: Math.max(...waits), frameGap, cacheBehind,
        last: price.textContent === ChartEngine.util.formatPrice(close) };
    }, WAIT_MS);
    // 1.3 s of payloads: the first at once, then a pass a second (a timer may
    // fire a few ms early against the frame clock), the last price shown, each
    // within a pass and the longest frame the machine gave.
    assert.ok(result.writes >= 2 && result.writes <= 3, JSON.stringify(result));
    assert.ok(result.minGap >= 980, JSON.stringify(result));
    assert.ok(result.maxWait <= 1000 + Math.max(200, result.frameGap + 100), JSON.stringify(result));
    assert.equal(result.cacheBehind, 0);
    assert.equal(result.last, true);
  });

  await t.test('a pass writes the market list a frame after the cards', async () => {
    const seen = await page.evaluate(async () => {
      const last = Object.assign({}, BotFeed.candleCache.BTCUSDT.slice(-1)[0]);
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      // After a quiet second the next payload is shown at once.
      await new Promise((r) => setTimeout(r, 1100));
      let frames = 0, counting = true;
      const count = () => { frames++; if (counting) requestAnimationFrame(count); };
      requestAnimationFrame(count);
      const at = {};
      const observers = [['price', 'bot-price-BTCUSDT'], ['change', 'bot-change-BTCUSDT']].map(([key, id]) => {
        const o = new MutationObserver(() => { if (!(key in at)) at[key] = frames; });
        o.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
        return o;
      });
      const close = last.close * 1.05;
      window.__pellomarEmit('bot_kline_update', { symbol: 'BTCUSDT', time: last.time, open: last.open,
        high: Math.max(last.high, close), low: last.low, close, volume: 1 });
      for (let i = 0; i < 6; i++) await frame();
      counting = false;
      observers.forEach((o) => o.disconnect());
      return at;
    });
    // Both written, the list in a later frame than the card, within two.
    assert.ok(Number.isInteger(seen.price) && Number.isInteger(seen.change), JSON.stringify(seen));
    assert.ok(seen.change > seen.price && seen.change <= seen.price + 2, JSON.stringify(seen));
  });

  await t.test('funding marks, button and popup', async () => {
    assert.equal(await page.$eval('#bot-funding-ETHUSDT', (e) => [e.textContent, e.title, e.style.color].join('|')),
      '⚠️|Фандинг: 0.7500%|rgb(239, 68, 68)');
    assert.equal(await page.$eval('#bot-funding-SOLUSDT', (e) => e.style.color), 'rgb(34, 197, 94)');
    assert.equal(await page.$eval('#bot-funding-BTCUSDT', (e) => e.style.display), 'none');
    assert.equal(await page.textContent('#bot-funding-count'), '1');
    // Due an hour after the case began: at most that is left, and at least
    // what the clock leaves after the read, in whole minutes, however long the
    // case took (the list is as of the screener's last pass).
    const due = fake.market.coins.find((c) => c.symbol === 'ETHUSDT').nextFundingTime;
    const most = 60;
    await page.click('#bot-funding-btn');
    const text = await page.textContent('#bot-funding-popup');
    const least = Math.floor((due - Date.now()) / 60000);
    assert.match(text, /⚠️ Предстоящие фандинги \(1\)Binance/);
    const left = /ETH0\.75%через (\d+)ч (\d+)м/.exec(text);
    assert.ok(left && Number(left[2]) < 60, text);
    const minutes = Number(left[1]) * 60 + Number(left[2]);
    assert.ok(minutes >= least && minutes <= most, `${text}: ${least}–${most} min`);
    await page.click('#bot-chart-grid');
    assert.equal(await page.isVisible('#bot-funding-popup'), false);
  });

  await t.test('search by the Russian layout, Enter opens the large chart', async () => {
    await page.fill('#bot-search-input', '');
    await page.type('#bot-search-input', 'иес');
    assert.equal(await page.inputValue('#bot-search-input'), 'BTC');
    assert.deepEqual(await page.$$eval('#bot-market-list .bot-list-row', (r) => r.map((e) => e.dataset.symbol)), ['BTCUSDT']);
    await page.press('#bot-search-input', 'Enter');
    assert.equal(await largeChartSymbol(page), 'BTCUSDT');
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('#bot-search-input'), '');
    await page.type('#bot-search-input', 'zzz');
    assert.equal(await page.textContent('#bot-market-list .bot-list-empty'), 'Монеты не найдены');
    await page.press('#bot-search-input', 'Enter');
    await page.waitForFunction(() => [...document.querySelectorAll('#toast-container .toast')].some((e) => e.textContent === 'Монета не найдена'));
    await page.fill('#bot-search-input', '');
    await page.dispatchEvent('#bot-search-input', 'input');
  });

  await t.test('sorts by volume and volatility', async () => {
    await page.click('.sort-btn[data-sort="volume"]');
    const byVolume = await page.$$eval('#bot-market-list .bot-list-row', (r) => r.map((e) => e.dataset.symbol));
    assert.deepEqual(byVolume, SHOWN);
    assert.equal(await page.$eval('.sort-btn.active', (e) => e.dataset.sort), 'volume');
    assert.equal(await page.textContent('#bot-list-BTCUSDT .bot-list-volume'), '9.00B');
    await page.waitForFunction(() => Object.keys(BotFeed.natr5mMap).length === 11);
    await page.click('.sort-btn[data-sort="volatility"]');
    const natr = await page.evaluate(() => BotFeed.allCoins.map((s) => BotFeed.natr5mMap[s]));
    assert.deepEqual(natr, [...natr].sort((a, b) => b - a));
    const cell = await page.textContent(`#bot-list-${await page.evaluate(() => BotFeed.allCoins[0])} .bot-list-natr`);
    assert.match(cell, /^\d+\.\d\d%$/);
    // NATR requests went out with the 5m timeframe and 15 candles for every
    // coin (the large chart opened by the search asked its own coin's too).
    const natrReq = klineRequests(fake, '5m').map((r) => new URLSearchParams(r.query));
    assert.ok(natrReq.every((q) => q.get('limit') === '15'));
    const coins = await page.evaluate(() => BotFeed.allCoins.slice());
    assert.equal(coins.length, 11);
    assert.deepEqual([...new Set(natrReq.map((q) => q.get('symbol')))].sort(), coins.sort());
    assert.ok(natrReq.length <= 12, natrReq.length);
    await gridLoaded(page, SHOWN.length);
  });

  await t.test('a timeframe change reloads the histories and restarts the back-end feed', async () => {
    await page.click('#bot-tf-toolbar .bot-tf-btn[data-tf="15m"]');
    await page.waitForFunction(() => BotFeed.currentTf === '15m');
    await gridLoaded(page, SHOWN.length);
    await page.waitForFunction(() => Object.values(BotFeed.charts).every((e) => e.chart.candles.length === 384));
    assert.deepEqual(app.callsOf('set_screener_tf').map((c) => c.args), [{ tf: '15m' }]);
    assert.equal(klineRequests(fake, '15m').length, SHOWN.length);
    const step = await page.evaluate(() => { const c = BotFeed.candleCache.BTCUSDT; return c[1].time - c[0].time; });
    assert.equal(step, 900);
    assert.equal(await page.$eval('#bot-tf-toolbar .bot-tf-btn.active', (e) => e.dataset.tf), '15m');
    // Adding "4h" from the menu pins it and switches to it.
    await page.click('.bot-tf-add');
    assert.deepEqual(await page.$$eval('.bot-tf-menu-item', (b) => b.map((e) => e.textContent)),
      ['Добавить 2h', 'Добавить 4h', 'Добавить 1d', 'Добавить 1w']);
    await page.click('.bot-tf-menu-item:has-text("4h")');
    await page.waitForFunction(() => BotFeed.currentTf === '4h');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('bot_pinned_tfs'))), ['1m', '5m', '15m', '1h', '4h']);
    await gridLoaded(page, SHOWN.length);
  });

  await t.test('the hidden window stops painting, live updates and the funding refresh', async () => {
    await app.setVisibility('hidden');
    const state = await page.evaluate(() => ({
      stopped: BotFeed.isStopped(), funding: BotFeed.fundingRunning,
      paused: Object.values(BotFeed.charts).every((e) => e.chart.isPaused),
    }));
    assert.deepEqual(state, { stopped: true, funding: false, paused: true });
    const last = await page.evaluate(() => BotFeed.candleCache.BTCUSDT.slice(-1)[0]);
    const before = await canvasPrint(page, 'BTCUSDT');
    await page.evaluate((k) => BotFeed.updateChart(k), { symbol: 'BTCUSDT', time: last.time, open: 1, high: 1e9, low: 1, close: 1e9 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await page.evaluate(() => BotFeed.candleCache.BTCUSDT.slice(-1)[0]), last);
    assert.equal(await canvasPrint(page, 'BTCUSDT'), before);
    const funding = fake.requests.filter((r) => r.path === '/fapi/v1/premiumIndex').length;
    await app.setVisibility('visible');
    // Back: the funding is loaded at once and its timer runs again.
    await app.waitFor(() => fake.requests.filter((r) => r.path === '/fapi/v1/premiumIndex').length === funding + 1, 'funding reload');
    assert.equal(await page.evaluate(() => BotFeed.isStopped() || !BotFeed.fundingRunning), false);
  });
});

// Canvas text measuring made the shipped web view's process grow under a
// live grid: repainting prices it has shown before measures nothing again.
test('live repaints of prices already shown measure no text again', async (t) => {
  const { app, page } = await openScreener(browser, t);
  await gridLoaded(page, SHOWN.length);
  await page.evaluate(() => {
    window.__measured = 0;
    const proto = CanvasRenderingContext2D.prototype;
    const measure = proto.measureText;
    proto.measureText = function (text) {
      if (this.canvas.classList.contains('bot-mini-main') || this.canvas.classList.contains('bot-mini-top')) window.__measured++;
      return measure.call(this, text);
    };
  });
  const last = await page.evaluate(() => Object.fromEntries(Object.keys(BotFeed.charts).map((s) => [s, BotFeed.candleCache[s].slice(-1)[0]])));
  // Each round moves every coin's close between two prices (its range set
  // by the first), and waits until every chart has painted it.
  const round = async (r) => {
    const closes = {};
    for (const [symbol, c] of Object.entries(last)) {
      closes[symbol] = c.close * (r % 2 ? 1.001 : 0.999);
      await app.emit('bot_kline_update', { symbol, time: c.time, open: c.open, high: c.high * 1.01, low: c.low * 0.99, close: closes[symbol], volume: 1 });
    }
    await page.waitForFunction((want) => Object.entries(want).every(([s, close]) => {
      const chart = BotFeed.charts[s].chart;
      return chart.candles.slice(-1)[0].close === close && !chart.needsPaint();
    }), closes);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    return page.evaluate(() => window.__measured);
  };
  await round(0);
  const seen = await round(1);
  assert.ok(seen > 0, 'the first prices are measured');
  await round(2);
  assert.equal(await round(3), seen, 'the same prices again: nothing measured');
  assert.deepEqual(app.pageErrors, []);
});
