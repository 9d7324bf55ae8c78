'use strict';
// The page-wide names on window are exactly those the shell's names module
// publishes: the page's objects the desktop shell, the markup and outside
// checks name. Inside the page modules import each other (the layering
// check holds that), so nothing else may appear on window.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

// The names the areas are known by: their page objects and start functions,
// the position sizing functions, the shell's sections.
const PAGE_WIDE = [
  'ApiManager', 'state', 'UI', 'showAppNotification', 'applyRiskMode', 'calcFromAmount', 'calcFromPercent', 'calcFromStop',
  'ChartEngine', 'ChartIndicators', 'initDeposit', 'initPosition', 'initStopLoss', 'initTakeProfit',
  'DiaryApp', 'initDiary', 'DiaryCalendar', 'DiaryDayTrades', 'DiaryExchangeSync', 'DiaryStats', 'DiaryStorage', 'PL_Syncing',
  'SettingsApp', 'TradeDetail', 'PL_Memory', 'PositionCalc', 'TradeIndicators', 'DiaryDraw', 'BotFeed', 'BotDensities',
  'sections', 'switchSection', 'currentSection',
];

test('the page-wide names are the names the areas are known by, and no others', async (t) => {
  const app = await openPage({ browser });
  t.after(() => app.close());
  await app.unlock();
  for (const section of ['takeprofit', 'diary', 'bot', 'instruction', 'dashboard']) {
    await app.page.click(`.nav-item[data-section="${section}"]`);
  }
  const names = await app.page.evaluate(() => {
    // What a page of this origin has before any script of ours (the harness's bridge is there too).
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    const blank = new Set(Object.getOwnPropertyNames(frame.contentWindow));
    frame.remove();
    return Object.getOwnPropertyNames(window).filter((n) => !blank.has(n) && !n.startsWith('__pellomar'));
  });
  const want = PAGE_WIDE;
  assert.deepEqual({ extra: names.filter((n) => !want.includes(n)).sort(), missing: want.filter((n) => !names.includes(n)) },
    { extra: [], missing: [] });
  assert.deepEqual(app.pageErrors, []);
});
