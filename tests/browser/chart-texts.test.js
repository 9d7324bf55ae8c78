'use strict';
// What the charts write, read from their drawing calls (lib/canvas-texts.js):
// the screener's cells, the trade view's chart and the journal's equity
// curve, at 1280x720, 1920x1080 and 3840x2160 (a 1920x1080 window at scale 2),
// in every theme, with the pointer off the charts and on them. No two texts
// overlap, none is cut by the edge of its pane, axis column or time row,
// every text reads at 4.5:1 or more against what lies under it.
process.env.TZ = 'America/New_York';
const test = require('node:test');
const assert = require('node:assert/strict');
const { fileBrowser } = require('./lib/file-browser');
const { openScreener, gridLoaded, SHOWN } = require('./lib/screener-page');
const { recordCanvases, textFaults } = require('./lib/canvas-texts');
const { TODAY, at } = require('../kit/today');

const browser = fileBrowser();

const THEMES = ['carbon', 'terminal', 'rosepine', 'tokyo', 'dracula', 'daylight', 'nordicLight', 'solarizedLight', 'sakura', 'mint'];
const SIZES = [
  { name: '1280x720', viewport: { width: 1280, height: 720 }, deviceScaleFactor: 1 },
  { name: '1920x1080', viewport: { width: 1920, height: 1080 }, deviceScaleFactor: 1 },
  { name: '3840x2160', viewport: { width: 1920, height: 1080 }, deviceScaleFactor: 2 },
];

// A journal whose curve reaches thousands of dollars, both signs.
const day = (n) => { const d = new Date(at(12) - n * 86400000); return d.toISOString().slice(0, 10); };
const TRADES = [[20, 1520.5], [12, -2380.25], [5, 71344.24], [0, -1.05]].map(([n, pnl], i) => ({
  id: 'bn_t' + i, exchange: 'binance', pair: 'BTCUSDT', side: 'LONG', date: n ? day(n) : TODAY,
  entryTime: at(9) - n * 86400000, exitTime: at(10) - n * 86400000, entryPrice: 100, exitPrice: 101, volume: 10000,
  pnl, commission: 0, funding: 0, fundingEvents: [], notes: null, fills: [],
}));

async function settle(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function applyTheme(page, key) {
  await page.click('#themeToggle');
  await page.click(`#theme-popup .theme-opt:not(.theme-quick)[data-theme="${key}"]`);
  await settle(page);
}

// The records of a chart engine's two canvases and its regions.
function chartRecord(page, expr) {
  return page.evaluate((e) => {
    // eslint-disable-next-line no-new-func
    const chart = new Function('return ' + e)();
    const d = chart.layoutDims();
    const W = chart.width, H = chart.height;
    return {
      layers: [window.__canvasRecord(chart.mainCanvas), window.__canvasRecord(chart.topCanvas)],
      regions: [
        { name: 'the pane', x0: 0, y0: 0, x1: d.chartWidth, y1: d.fullChartHeight },
        { name: 'the price-axis column', x0: d.chartWidth, y0: 0, x1: W, y1: d.fullChartHeight },
        { name: 'the time-axis row', x0: 0, y0: d.fullChartHeight, x1: W, y1: H },
      ],
      last: chart.candles[chart.candles.length - 1],
    };
  }, expr);
}

const legendDate = (sec) => {
  const d = new Date(sec * 1000);
  const p = (n) => String(n).padStart(2, '0');
  return `${p(d.getDate())}.${p(d.getMonth() + 1)}.${d.getFullYear()}`;
};

for (const size of SIZES) {
  test(`chart texts at ${size.name}`, { timeout: 540000 }, async (t) => {
    const { app, page } = await openScreener(browser, t, {
      storage: { orbanex: JSON.stringify({ diary_trades: TRADES }) },
      page: { viewport: size.viewport, deviceScaleFactor: size.deviceScaleFactor, timezoneId: 'America/New_York', initScript: recordCanvases },
    });
    await gridLoaded(page, SHOWN.length);
    const faults = [];
    const away = () => page.mouse.move(2, 2);

    for (const theme of THEMES) {
      await applyTheme(page, theme);
      await away();
      await settle(page);
      for (const symbol of SHOWN) {
        const r = await chartRecord(page, `BotFeed.charts[${JSON.stringify(symbol)}].chart`);
        faults.push(...textFaults(`${size.name} ${theme} screener ${symbol}`, r.layers, r.regions));
      }
    }

    await page.click('#bot-card-PEPEUSDT .bot-open-chart-btn');
    await page.waitForFunction(() => window.currentSection === 'tradeDetail' && TradeDetail.chart &&
      TradeDetail.chart.candles.length > 0 && !document.getElementById('td-loading-overlay'));
    const box = await page.evaluate(() => {
      const r = TradeDetail.chart.mainCanvas.getBoundingClientRect();
      const d = TradeDetail.chart.layoutDims();
      return { x: r.left, y: r.top, w: d.chartWidth, h: d.priceAreaHeight };
    });
    for (const theme of THEMES) {
      await applyTheme(page, theme);
      await away();
      await settle(page);
      let r = await chartRecord(page, 'TradeDetail.chart');
      faults.push(...textFaults(`${size.name} ${theme} trade chart`, r.layers, r.regions));
      // The pointer off the chart: the legend shows the newest candle.
      const legend = r.layers[1].texts.find((x) => /O: /.test(x.text));
      if (!legend || !legend.text.startsWith(legendDate(r.last.time))) {
        faults.push(`${size.name} ${theme} trade chart: with the pointer away the legend reads ${legend ? `"${legend.text}"` : 'nothing'}, ` +
          `not the newest candle of ${legendDate(r.last.time)}`);
      }
      await page.mouse.move(box.x + box.w * 0.6, box.y + box.h * 0.5);
      await settle(page);
      r = await chartRecord(page, 'TradeDetail.chart');
      faults.push(...textFaults(`${size.name} ${theme} trade chart, pointer on it`, r.layers, r.regions));
    }

    await page.click('.nav-item[data-section="diary"]');
    await page.waitForSelector('#diary-equity-canvas');
    await page.click('.diary-period-btn[data-period="all"]');
    for (const theme of THEMES) {
      await applyTheme(page, theme);
      const eq = await page.evaluate(() => document.getElementById('diary-equity-canvas').getBoundingClientRect().toJSON());
      await page.mouse.move(eq.x + eq.width * 0.7, eq.y + eq.height / 2);
      await settle(page);
      const rec = await page.evaluate(() => window.__canvasRecord(document.getElementById('diary-equity-canvas')));
      if (!rec.texts.length) faults.push(`${size.name} ${theme} equity curve: no hover box under the pointer`);
      faults.push(...textFaults(`${size.name} ${theme} equity curve`, [rec]));
    }

    assert.deepEqual(app.pageErrors, []);
    const shown = faults.slice(0, 60).join('\n');
    assert.equal(faults.length, 0, `${faults.length} faults, the first:\n${shown}`);
  });
}
