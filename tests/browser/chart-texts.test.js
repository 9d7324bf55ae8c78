'use strict';
// What the charts write, read from their drawing calls (lib/canvas-texts.js):
// the screener's cells, the trade view's chart and the journal's equity
// curve, at 1280x720, 1920x1080 and 3840x2160 (a 1920x1080 window at scale 2),
// in every theme, with the pointer off the charts and on them. No two texts
// overlap, none is cut by the edge of its pane, axis column or time row,
// every text reads at 4.5:1 or more against what lies under it. The page's
// own elements over a chart (a cell's signal badge and marks, a grid cell's
// timeframe label, the drawing toolbar, the colour marker) cover none of its
// texts and none of its candles: an enlarged cell with a signal and the
// trade view's 2 x 2 grid among them.
process.env.TZ = 'America/New_York';
const test = require('node:test');
const assert = require('node:assert/strict');
const { fileBrowser } = require('./lib/file-browser');
const { openScreener, gridLoaded, SHOWN } = require('./lib/screener-page');
const { recordCanvases, textFaults, overlayFaults } = require('./lib/canvas-texts');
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
      overlays: window.__overlaysOver(chart.mainCanvas),
    };
  }, expr);
}

// In the page: the elements drawn over a chart's canvas inside its card,
// grid cell or chart box, in the canvas's CSS pixels: every positioned,
// painted element there that is not a canvas and holds none.
function overlaysInPage() {
  window.__overlaysOver = (canvas) => {
    const scope = canvas.closest('.bot-card, .td-mc-cell') || document.getElementById('trade-tv-chart');
    const within = canvas.closest('.td-mc-cell') ? [scope, document.getElementById('trade-tv-chart')] : [scope];
    const c = canvas.getBoundingClientRect();
    const out = [];
    const seen = new Set();
    for (const root of within) {
      for (const el of root.querySelectorAll('*')) {
        if (seen.has(el) || el.tagName === 'CANVAS' || el.contains(canvas)) continue;
        seen.add(el);
        const cs = getComputedStyle(el);
        if (!/absolute|fixed|sticky/.test(cs.position) || cs.visibility !== 'visible' || cs.display === 'none' || Number(cs.opacity) === 0) continue;
        if (el.querySelector('canvas')) continue;
        const r = el.getBoundingClientRect();
        if (r.width < 1 || r.height < 1 || r.right <= c.left || r.left >= c.right || r.bottom <= c.top || r.top >= c.bottom) continue;
        const name = el.id ? '#' + el.id : '.' + String(el.className).trim().split(/\s+/).join('.');
        out.push({ name, x0: r.left - c.left, y0: r.top - c.top, x1: r.right - c.left, y1: r.bottom - c.top });
      }
    }
    return out;
  };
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
      page: { viewport: size.viewport, deviceScaleFactor: size.deviceScaleFactor, timezoneId: 'America/New_York',
        initScript: `(${recordCanvases})();(${overlaysInPage})();` },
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
        faults.push(...overlayFaults(`${size.name} ${theme} screener ${symbol}`, r.layers, r.overlays));
      }
    }

    // A signal enlarges its cell, its badge at the top left (for 5 s).
    for (const theme of ['carbon', 'daylight']) {
      await applyTheme(page, theme);
      await page.evaluate(() => BotFeed.triggerSignal('SOLUSDT', 'breakout'));
      await page.waitForFunction(() => {
        const chart = BotFeed.charts.SOLUSDT && BotFeed.charts.SOLUSDT.chart;
        const badge = document.querySelector('#bot-card-SOLUSDT .bot-signal-badge');
        return badge && badge.getBoundingClientRect().width > 0 && chart && chart.candles.length > 0 && chart.width > 0;
      });
      await away();
      await settle(page);
      const r = await chartRecord(page, 'BotFeed.charts.SOLUSDT.chart');
      faults.push(...textFaults(`${size.name} ${theme} enlarged SOLUSDT`, r.layers, r.regions));
      faults.push(...overlayFaults(`${size.name} ${theme} enlarged SOLUSDT`, r.layers, r.overlays));
      // The enlargement ends by itself.
      await page.waitForFunction(() => !BotFeed.expandedSymbol, null, { timeout: 30000 });
      await gridLoaded(page, SHOWN.length);
    }

    await page.click('#bot-card-PEPEUSDT .bot-open-chart-btn');
    // Until the loading overlay's fade has ended, the overlay still covers the chart.
    await page.waitForFunction(() => window.currentSection === 'tradeDetail' && TradeDetail.chart &&
      TradeDetail.chart.candles.length > 0 && !document.querySelector('.td-loading-overlay'));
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
      faults.push(...overlayFaults(`${size.name} ${theme} trade chart`, r.layers, r.overlays));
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

    // The 2 x 2 grid: each cell's label and the drawing toolbar beside the cells.
    await page.click('#td-multichart-btn');
    await page.click('#td-multichart-menu .td-mc-apply');
    await page.waitForFunction(() => Object.keys(TradeDetail.multiCharts).length === 4 &&
      Object.values(TradeDetail.multiCharts).every((c) => c.candles.length > 0 && c.width > 0));
    for (const theme of ['carbon', 'daylight']) {
      await applyTheme(page, theme);
      await away();
      await settle(page);
      for (const tf of await page.evaluate(() => Object.keys(TradeDetail.multiCharts))) {
        const r = await chartRecord(page, `TradeDetail.multiCharts[${JSON.stringify(tf)}]`);
        if (!r.overlays.some((o) => /td-mc-label/.test(o.name))) faults.push(`${size.name} ${theme} grid ${tf}: no timeframe label`);
        faults.push(...textFaults(`${size.name} ${theme} grid ${tf}`, r.layers, r.regions));
        faults.push(...overlayFaults(`${size.name} ${theme} grid ${tf}`, r.layers, r.overlays));
      }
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
