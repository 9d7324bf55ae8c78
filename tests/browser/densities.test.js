'use strict';
// Order-book densities through the real back-end (the loopback test host):
// walls put into the fake exchange's order books are read by the page,
// confirmed on their second sighting and drawn on the screener's mini chart
// and on the large chart; an unchanged picture is not painted again; the
// Bybit book is read when the screener's exchange is Bybit.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, TESTHOST_MISSING } = require('./lib/testhost');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

// Pixels of a canvas row near `y` between x0 and x1 (CSS px) close to `rgb`.
function pixelsNear(page, selector, y, x0, x1, rgb) {
  return page.evaluate(([sel, py, a, b, want]) => {
    const c = document.querySelector(sel);
    const k = c.width / c.clientWidth;
    const d = c.getContext('2d').getImageData(Math.round(a * k), Math.round((py - 1) * k), Math.round((b - a) * k), Math.ceil(3 * k)).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] > 100 && Math.abs(d[i] - want[0]) < 30 && Math.abs(d[i + 1] - want[1]) < 30 && Math.abs(d[i + 2] - want[2]) < 30) n++;
    }
    return n;
  }, [selector, y, x0, x1, rgb]);
}

test('order-book densities', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const fake = await startFakeExchange();
  t.after(() => fake.close());
  // BTC quotes about 50,000 with levels of 10 to 40 coins: 600 coins are a wall.
  const askWall = fake.setWall('BTCUSDT', 'ask', 8, 600);
  const bidWall = fake.setWall('BTCUSDT', 'bid', 14, 700);
  const host = await startTestHost({ settings: { binance_futures_rest: fake.url, binance_spot_rest: fake.url, bybit_rest: fake.url } });
  t.after(() => host.stop());
  const { page, errors, blocked, unlock } = await openUnlockedPage(host.url, { browser, t, deviceScaleFactor: 1, unlock: false });
  await page.evaluate(() => localStorage.setItem('screener_show_densities', 'true'));
  await unlock(true);
  await page.click('.nav-item[data-section="bot"]');

  const shownPrices = (symbol) => page.evaluate((s) =>
    (BotDensities.densitiesMap[s] || []).map((d) => [d.side, d.price]).sort((a, b) => a[1] - b[1]), symbol);

  await t.test('walls of the fake book are confirmed and drawn on the mini chart', async () => {
    await page.waitForFunction(() => {
      const e = BotFeed.charts.BTCUSDT;
      return e && e.chart.candles.length > 0 && e.chart.width > 0;
    });
    await page.waitForFunction(() => (BotDensities.densitiesMap.BTCUSDT || []).length === 2);
    assert.deepEqual(await shownPrices('BTCUSDT'), [['bid', bidWall], ['ask', askWall]]);
    // Only walls: the quiet coins of the page show none.
    assert.deepEqual(await shownPrices('ETHUSDT'), []);
    const depth = fake.requests.filter((r) => r.path === '/fapi/v1/depth' && /symbol=BTCUSDT/.test(r.query));
    assert.ok(depth.length >= 2 && depth.every((r) => /limit=100/.test(r.query)), depth.map((r) => r.query).join());

    // The ask's line and label lie at its price, right of the last candle
    // (in the narrow margin of a mini chart the label covers most of the line).
    const geo = await page.evaluate((p) => {
      const c = BotFeed.charts.BTCUSDT.chart;
      return { y: c.priceToY(p), x0: Math.max(0, c.timeToX(c.candles.at(-1).time)), x1: c.width - c.RIGHT_AXIS_WIDTH };
    }, askWall);
    assert.ok(geo.y > 0 && geo.x1 - geo.x0 > 20, JSON.stringify(geo));
    const sel = '#mini-density-BTCUSDT';
    await page.waitForFunction(([s, g]) => {
      const c = document.querySelector(s);
      const d = c.getContext('2d').getImageData(Math.round(g.x0), Math.round(g.y) - 1, Math.round(g.x1 - g.x0), 3).data;
      for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] < 110 && d[i + 3] > 100) return true;
      return false;
    }, [sel, geo]);
    assert.ok(await pixelsNear(page, sel, geo.y, geo.x0, geo.x1, [239, 68, 68]) > 5, 'red line and label');
    assert.equal(await pixelsNear(page, sel, geo.y - 30, geo.x0, geo.x1, [239, 68, 68]), 0, 'nothing elsewhere');
  });

  await t.test('a rebuilt grid shows each coin its own walls only', async () => {
    // The new cards take the old cards' canvases: BTC's lines must not stay on another coin's card.
    await page.evaluate(() => BotFeed.renderGrid());
    await page.waitForFunction(() => {
      const e = BotFeed.charts.BTCUSDT;
      return !BotFeed.isLoadingGrid && e && e.chart.candles.length > 0 && e.chart.width > 0;
    });
    await page.waitForFunction(() => {
      const c = document.getElementById('mini-density-BTCUSDT');
      const d = c.width && c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; d && i < d.length; i += 4) if (d[i] > 100) return true;
      return false;
    });
    const painted = await page.evaluate(() => [...document.querySelectorAll('#bot-chart-grid canvas.bot-mini-density')]
      .filter((c) => c.id !== 'mini-density-BTCUSDT' && c.width && c.height)
      .filter((c) => c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0))
      .map((c) => c.id));
    assert.deepEqual(painted, []);
  });

  await t.test('the frame hook paints nothing while its picture key is unchanged', async () => {
    const seen = await page.evaluate(() => {
      const chart = BotFeed.charts.BTCUSDT.chart;
      const canvas = document.getElementById('mini-density-BTCUSDT');
      const ctx = canvas.getContext('2d');
      let clears = 0;
      const clear = ctx.clearRect;
      ctx.clearRect = function (...a) { clears++; return clear.apply(this, a); };
      try {
        chart.onRenderFrame(chart); // whatever changed since the last frame is painted now
        const before = clears, picture = canvas.toDataURL();
        chart.onRenderFrame(chart);
        chart.onRenderFrame(chart);
        const same = [clears - before, canvas.toDataURL() === picture];
        const v = chart.viewport;
        v.priceMin -= (v.priceMax - v.priceMin) * 0.1; // the walls move down
        chart.onRenderFrame(chart);
        return { same, afterZoom: clears - before };
      } finally {
        ctx.clearRect = clear;
      }
    });
    assert.deepEqual(seen.same, [0, true]);
    assert.equal(seen.afterZoom, 1);
  });

  await t.test('the large chart draws both walls with their labels', async () => {
    // The large chart reads the deep book at once.
    const deep = page.waitForRequest((r) => /\/fapi\/v1\/depth\?symbol=BTCUSDT&limit=500$/.test(r.url()));
    await page.evaluate(() => TradeDetail.openLiveSymbol('BTCUSDT'));
    await deep;
    await page.waitForFunction(() => {
      const td = window.TradeDetail;
      return td.chart && !td.chart.isDestroyed && td.candlesData.length > 0 && !document.getElementById('td-loading-overlay') &&
        td.chart.topCtx && BotDensities.mainChart === td.chart;
    });
    // Record the labels the frames draw on the upper layer.
    await page.evaluate(() => {
      window.__labels = new Set();
      const ctx = TradeDetail.chart.topCtx;
      const fill = ctx.fillText;
      ctx.fillText = function (text, ...rest) { window.__labels.add(String(text)); return fill.call(this, text, ...rest); };
      TradeDetail.chart.requestPaint();
    });
    const labels = await page.evaluate(() => BotDensities.densitiesMap.BTCUSDT.map((d) => d.exchange + ' ' + d.volStr));
    assert.equal(labels.length, 2);
    await page.waitForFunction((want) => want.every((l) => window.__labels.has(l)), labels);
    const geo = await page.evaluate(([a, b]) => {
      const c = TradeDetail.chart;
      return { ask: c.priceToY(a), bid: c.priceToY(b), x0: Math.max(0, c.timeToX(c.candles.at(-1).time)), x1: c.width - c.RIGHT_AXIS_WIDTH };
    }, [askWall, bidWall]);
    assert.ok(geo.x1 - geo.x0 > 150, JSON.stringify(geo));
    // The lines start at the last candle; their labels stand at least 20 px
    // further right (more than 70 px left of the axis, under 110 px wide).
    assert.ok(await pixelsNear(page, '#chart-top-canvas', geo.ask, geo.x0, geo.x0 + 20, [239, 68, 68]) > 5, 'red ask line');
    assert.ok(await pixelsNear(page, '#chart-top-canvas', geo.bid, geo.x0, geo.x0 + 20, [34, 197, 94]) > 5, 'green bid line');
    assert.equal(await pixelsNear(page, '#chart-top-canvas', geo.ask, geo.x0 - 30, geo.x0 - 5, [239, 68, 68]), 0, 'not left of the last candle');
  });

  await t.test('with the screener on Bybit the Bybit book is read and labelled BY-F', async () => {
    // The large chart's next read is the deep Bybit book.
    const deep = page.waitForRequest((r) => {
      const u = new URL(r.url());
      return u.pathname === '/v5/market/orderbook' && u.searchParams.get('category') === 'linear' &&
        u.searchParams.get('symbol') === 'BTCUSDT' && u.searchParams.get('limit') === '200';
    });
    await page.evaluate(() => localStorage.setItem('screener_exchange', 'bybit'));
    await deep;
    await page.waitForFunction(() => window.__labels && [...window.__labels].some((l) => /^BY-F /.test(l)) &&
      BotDensities.densitiesMap.BTCUSDT.every((d) => d.exchange === 'BY-F'));
    assert.deepEqual(await shownPrices('BTCUSDT'), [['bid', bidWall], ['ask', askWall]]);
    assert.deepEqual(errors, []);
    assert.deepEqual(blocked, []);
  });
});
