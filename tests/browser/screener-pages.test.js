'use strict';
// The screener's pages against the loopback fake exchange: paging with
// pre-loaded histories, colour marks, enlarged cards, the charts handed to the
// next page's coins, and the Binance block. Real animation frames throughout
// (no fake clock).
const test = require('node:test');
const assert = require('node:assert/strict');
const { fileBrowser } = require('./lib/file-browser');
const { COINS, SHOWN, openScreener, gridLoaded, plotPrint, klineRequests } = require('./lib/screener-page');

const browser = fileBrowser();

test('pages, colour marks and the Binance block', async (t) => {
  const { app, fake, page } = await openScreener(browser, t, {
    storage: { screener_cols: '2', screener_rows: '2', screener_show_stocks: 'false',
      bot_asset_colors: JSON.stringify({ ETHUSDT: '#22c55e', SOLUSDT: 'red;background:url(http://x)' }) },
  });
  const shown = SHOWN.filter((s) => s !== 'TSLAUSDT');
  await gridLoaded(page, 4);

  await t.test('paging with pre-loaded histories sends no new requests', async () => {
    const firstPage = await page.evaluate(() => Object.keys(BotFeed.charts));
    const prints = [];
    for (const s of firstPage) prints.push(await plotPrint(page, s));
    assert.equal(await page.textContent('#bot-pagination .bot-page-info'), '1 / 3');
    assert.equal(await page.$('#bot-pagination [title="В начало"]'), null);
    assert.equal(await page.$eval('#bot-pagination [title="Назад"]', (b) => b.disabled), true);
    await page.waitForFunction((n) => Object.keys(BotFeed.candleCache).length === n, shown.length);
    const sent = klineRequests(fake, '1h').length;
    await page.click('#bot-pagination [title="Вперед"]');
    await gridLoaded(page, 4);
    const page2 = await page.evaluate(() => Object.keys(BotFeed.charts));
    assert.deepEqual(page2, await page.evaluate(() => BotFeed.allCoins.slice(4, 8)));
    assert.equal(klineRequests(fake, '1h').length, sent);
    await page.click('#bot-pagination [title="Вперед"]');
    await gridLoaded(page, 2);
    assert.equal(await page.textContent('#bot-pagination .bot-page-info'), '3 / 3');
    assert.equal(await page.$eval('#bot-pagination [title="Вперед"]', (b) => b.disabled), true);
    // The list highlights this page's rows.
    const current = await page.$$eval('.bot-list-current', (r) => r.map((e) => e.dataset.symbol));
    assert.deepEqual(current, await page.evaluate(() => BotFeed.allCoins.slice(8)));
    await page.click('#bot-pagination [title="В начало"]');
    await gridLoaded(page, 4);
    // Charts built on the canvases of the previous page's charts paint exactly
    // what charts on new canvases painted, each in its own card.
    const again = [];
    for (const s of firstPage) again.push(await plotPrint(page, s));
    assert.deepEqual(again, prints);
    assert.deepEqual(await page.evaluate(() => Object.keys(BotFeed.charts).filter((s) =>
      BotFeed.charts[s].chart.mainCanvas.parentElement !== document.getElementById('bot-chart-' + s))), []);
  });

  await t.test('only palette colours mark a card; the filter keeps the marked coins', async () => {
    const marks = await page.$$eval('#bot-market-list .asset-color-marker.marked', (m) => m.map((e) => e.closest('.bot-list-row').dataset.symbol));
    assert.deepEqual(marks, ['ETHUSDT']);
    await page.click('#bot-list-BTCUSDT .asset-color-marker');
    await page.click('#asset-color-picker [data-color="#22c55e"]');
    await page.click('#bot-color-filter-btn');
    await page.click('#bot-color-filter-popup [data-color="#22c55e"]');
    await gridLoaded(page, 2);
    assert.deepEqual((await page.evaluate(() => BotFeed.allCoins)).sort(), ['BTCUSDT', 'ETHUSDT']);
    assert.equal(await page.textContent('#bot-pagination .bot-page-info'), '1 / 1');
    await page.click('#bot-color-filter-btn');
    await page.click('#bot-color-filter-popup [data-color="all"]');
    await gridLoaded(page, 4);
    assert.equal(await page.evaluate(() => BotFeed.allCoins.length), shown.length);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('bot_asset_colors'))),
      { ETHUSDT: '#22c55e', BTCUSDT: '#22c55e' });
  });

  await t.test('a double click enlarges a card to two by two', async () => {
    const second = await page.evaluate(() => BotFeed.allCoins[1]);
    // The pointer leaves the colour button, whose hover hint would cover the grid.
    await page.mouse.move(1, 1);
    await page.dblclick('#bot-card-' + second);
    await gridLoaded(page, 4);
    assert.equal(await page.$eval('#bot-chart-grid .bot-card', (e) => e.dataset.symbol), second);
    const span = await page.$eval('#bot-card-' + second, (e) => getComputedStyle(e).gridColumnStart);
    assert.equal(span, 'span 2');
    await page.dblclick('#bot-card-' + second);
    await gridLoaded(page, 4);
    assert.equal(await page.evaluate(() => BotFeed.expandedSymbol), null);
    assert.deepEqual(app.pageErrors, []);
  });
});

test('a page change hands the charts of the page to the next page\'s coins', async (t) => {
  // Kline answers held back: the first history asked for (a coin of the
  // first page) and, once `holdOlder` is set, older candles.
  const held = [];
  let holdOlder = false;
  let holdDrawings = false;
  const drawn = new Set();
  const { app, page } = await openScreener(browser, t, {
    // Two by two without the stock: 10 coins on pages of 4, 4 and 2.
    storage: { screener_cols: '2', screener_rows: '2', screener_show_stocks: 'false' },
    commands: {
      // Each coin of the first page has a line of its own, answered once the
      // daily opens' re-sort has settled that page; any other coin's drawings
      // never arrive (a busy start may draw a page before the re-sort).
      get_symbol_drawings: async ({ symbol }, a) => {
        if (holdDrawings) return new Promise(() => {});
        await a.page.waitForFunction(() => BotFeed.allCoins.length === 10 && BotFeed.allCoins.every((s) => s in BotFeed.dailyOpenMap));
        if (!(await a.page.evaluate((s) => BotFeed.allCoins.indexOf(s) < 4, symbol))) return new Promise(() => {});
        drawn.add(symbol);
        return JSON.stringify([{ id: symbol, type: 'horizontal', start: { time: 0, price: 1 }, end: null }]);
      },
    },
    beforeUnlock: (a) => a.page.route((u) => u.pathname === '/fapi/v1/klines', (route) => {
      const q = new URL(route.request().url()).searchParams;
      const history = q.get('interval') === '1h' && q.get('limit') === '96' && !q.get('endTime');
      const older = !!q.get('endTime');
      if ((history && !held.some((h) => !h.older)) || (older && holdOlder)) {
        held.push({ symbol: q.get('symbol'), older, route });
        return;
      }
      route.fallback();
    }),
  });
  const release = (older) => held.find((h) => h.older === older).route.fallback();
  // Per card: which chart of the first page it holds (-1: a new one), whether
  // that chart shows the candles of the card's coin, sits in the card at its
  // width, and the drawings it shows.
  const cards = () => page.evaluate(() => Object.keys(BotFeed.charts).map((s) => {
    const chart = BotFeed.charts[s].chart;
    const holder = document.getElementById('bot-chart-' + s);
    return {
      s,
      pool: window.__pool.indexOf(chart),
      own: chart.candles.length > 0 && JSON.stringify(chart.candles) === JSON.stringify(BotFeed.candleCache[s]),
      inCard: chart.mainCanvas.parentElement === holder,
      sized: chart.width === Math.floor(holder.getBoundingClientRect().width),
      drawings: chart.miniDrawings.map((d) => d.id).join(),
    };
  }));
  // Coins whose drawings were answered show them; the others none.
  const expect = (coins, pool) =>
    coins.map((s, i) => ({ s, pool: pool[i], own: true, inCard: true, sized: true, drawings: drawn.has(s) ? s : '' }));

  // The first page, after the daily opens' re-sort, one card still waiting.
  await page.waitForFunction(() => BotFeed.allCoins.length === 10 && BotFeed.allCoins.every((s) => s in BotFeed.dailyOpenMap) &&
    Object.keys(BotFeed.candleCache).length === 9 && Object.values(BotFeed.charts).length === 4 &&
    Object.values(BotFeed.charts).filter((e) => e.chart.candles.length).length === 3 &&
    Object.values(BotFeed.charts).every((e) => e.chart.miniDrawings.length === 1));
  const coins = await page.evaluate(() => BotFeed.allCoins.slice());
  const [p1, p2, p3] = [coins.slice(0, 4), coins.slice(4, 8), coins.slice(8)];
  const waiting = held[0].symbol;
  assert.ok(p1.includes(waiting), waiting);
  await page.evaluate((list) => { window.__pool = list.map((s) => BotFeed.charts[s].chart); }, p1);
  holdDrawings = true;
  assert.ok(p2.some((s) => !drawn.has(s)) && p3.some((s) => !drawn.has(s)), [...drawn].join());

  await t.test('the next page\'s coins get the same charts, each with its own candles and none of the old drawings', async () => {
    await page.click('#bot-pagination [title="Вперед"]');
    await gridLoaded(page, 4);
    assert.deepEqual(await cards(), expect(p2, [0, 1, 2, 3]));
  });

  await t.test('late answers for the old coins do not land on the charts they had', async () => {
    // The waiting coin's history arrives now; it goes to its cache only.
    release(false);
    await page.waitForFunction((s) => (BotFeed.candleCache[s] || []).length === 96, waiting);
    // The left-edge hook asks for the new coin; its older candles come after the next page change.
    holdOlder = true;
    await page.evaluate((s) => { BotFeed.charts[s].chart.onScrollLeftEdge(); }, p2[0]);
    await app.waitFor(() => held.some((h) => h.older), 'older history asked');
    assert.equal(held.find((h) => h.older).symbol, p2[0]);
    assert.deepEqual(await cards(), expect(p2, [0, 1, 2, 3]));
    // The last page has two coins: two charts go on (sized for the new layout), two are destroyed.
    await page.click('#bot-pagination [title="Вперед"]');
    await gridLoaded(page, 2);
    release(true);
    await page.waitForFunction((s) => !BotFeed.historyLoading(s), p2[0]);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await cards(), expect(p3, [0, 1]));
    assert.deepEqual(await page.evaluate(() => window.__pool.map((c) => c.isDestroyed)), [false, false, true, true]);
  });

  await t.test('back on the first page two kept charts and two new ones show its coins and their drawings again', async () => {
    await page.click('#bot-pagination [title="В начало"]');
    await gridLoaded(page, 4);
    assert.deepEqual(await cards(), expect(p1, [0, 1, -1, -1]));
    assert.deepEqual(await page.evaluate(() => BotFeed.allCoins), coins);
  });

  await t.test('a page change behind another screen builds new charts, sized once the screener is shown', async () => {
    await page.evaluate(() => { window.__pool = Object.values(BotFeed.charts).map((e) => e.chart); });
    await page.click('.nav-item[data-section="dashboard"]');
    await page.evaluate(() => BotFeed.goToPage(2));
    await page.waitForFunction(() => !BotFeed.isLoadingGrid && Object.values(BotFeed.charts).length === 4 &&
      Object.values(BotFeed.charts).every((e) => e.chart.candles.length > 0));
    assert.deepEqual(await page.evaluate(() => window.__pool.map((c) => c.isDestroyed)), [true, true, true, true]);
    await page.click('.nav-item[data-section="bot"]');
    await gridLoaded(page, 4);
    assert.deepEqual(await cards(), expect(p2, [-1, -1, -1, -1]));
    assert.deepEqual(app.pageErrors, []);
  });
});

test('a re-sort of the page keeps each coin\'s chart with its canvases, series and view: nothing resized or loaded again', async (t) => {
  const { page } = await openScreener(browser, t);
  // Settled: the daily opens' re-sort has run, every card has its chart.
  await page.waitForFunction((n) => !BotFeed.isLoadingGrid && Object.keys(BotFeed.dailyOpenMap).length === n &&
    Object.values(BotFeed.charts).length === n && Object.values(BotFeed.charts).every((e) => e.chart.candles.length > 0 && e.chart.width > 0), SHOWN.length);
  const before = await page.evaluate(() => {
    window.__charts = Object.fromEntries(Object.entries(BotFeed.charts).map(([s, e]) => [s, { chart: e.chart, canvas: e.chart.mainCanvas, first: e.chart.candles[0] }]));
    window.__sized = 0;
    const width = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, 'width');
    Object.defineProperty(HTMLCanvasElement.prototype, 'width', Object.assign({}, width, {
      set(v) { if (this.classList.contains('bot-mini-main') || this.classList.contains('bot-mini-top')) window.__sized++; width.set.call(this, v); },
    }));
    // The user's zoom on one chart stays too.
    const chart = BotFeed.charts[BotFeed.allCoins[0]].chart;
    chart.viewport.barSpacing *= 1.5;
    chart.viewport.offset = 3;
    chart.requestPaint();
    return { order: BotFeed.allCoins.slice(), zoomed: BotFeed.allCoins[0] };
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  before.view = await page.evaluate((s) => [BotFeed.charts[s].chart.viewport.barSpacing, BotFeed.charts[s].chart.viewport.offset], before.zoomed);
  await page.evaluate(() => BotFeed.sortBy('volume', { keepPage: true }));
  await page.waitForFunction((n) => !BotFeed.isLoadingGrid && Object.values(BotFeed.charts).length === n, SHOWN.length);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 100)))));
  const after = await page.evaluate((zoomed) => ({
    order: BotFeed.allCoins.slice(),
    same: Object.entries(BotFeed.charts).filter(([s, e]) => {
      const was = window.__charts[s];
      return was && e.chart === was.chart && e.chart.mainCanvas === was.canvas && e.chart.candles[0] === was.first &&
        e.chart.mainCanvas.parentElement === document.getElementById('bot-chart-' + s);
    }).length,
    sized: window.__sized,
    view: [BotFeed.charts[zoomed].chart.viewport.barSpacing, BotFeed.charts[zoomed].chart.viewport.offset],
  }), before.zoomed);
  assert.notDeepEqual(after.order, before.order, 'the sort moved the coins');
  assert.deepEqual({ same: after.same, sized: after.sized, view: after.view }, { same: SHOWN.length, sized: 0, view: before.view });
});

test('a Binance block falls back to the back-end list and the grid keeps its coins', async (t) => {
  const { app, page } = await openScreener(browser, t, {
    prepare: (fake) => {
      const body = { code: 0, msg: 'Service unavailable from a restricted location according to b. Eligibility' };
      fake.fail('/fapi/v1/ticker/24hr', 451, body);
      fake.fail('/fapi/v1/premiumIndex', 451, body);
    },
  });
  await page.waitForFunction(() => [...document.querySelectorAll('#toast-container .toast')]
    .some((e) => e.textContent === '⚠️ Binance API временно недоступен. Идем по запасному пути.'));
  // The daily opens' sort has run, and every coin is still there (no volumes known).
  await page.waitForFunction(() => Object.keys(BotFeed.changeMap).length > 0);
  await gridLoaded(page, 12);
  assert.deepEqual(await page.evaluate(() => BotFeed.allBinanceSymbols), COINS);
  assert.deepEqual(app.pageErrors, []);
});
