'use strict';
// Every screen of the page through the accessibility engine axe-core, in each
// of the ten themes: one page load a theme, the screens reached as a user
// reaches them (menu, calendar day, day-list row, screener buttons, dialog).
process.env.TZ = 'Europe/Berlin';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { openPage } = require('./lib/page-harness');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');
const { TODAY, at } = require('../kit/today');

const browser = fileBrowser();
const AXE = path.join(path.dirname(require.resolve('axe-core')), 'axe.min.js');

const THEMES = ['carbon', 'terminal', 'rosepine', 'tokyo', 'dracula', 'daylight', 'nordicLight', 'solarizedLight', 'sakura', 'mint'];
// Rules that must hold whatever their impact; every other rule fails on a
// serious or critical finding.
const ALWAYS = new Set(['color-contrast', 'label', 'button-name', 'empty-table-header', 'scrollable-region-focusable']);

const COINS = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT'];
const SIGNALS = [
  { id: 'bot_ETHUSDT_2', pair: 'ETHUSDT', time: 2, signalType: 'range', text: 'r', drawingsJson: '[]', status: 'new' },
  { id: 'bot_SOLUSDT_1', pair: 'SOLUSDT', time: 1, signalType: 'momentum', text: 'm', drawingsJson: '[]', status: 'new' },
];
// A winning long and a losing short today, so the calendar, the tiles and the
// day list show both the profit and the loss colour.
const TRADES = [
  { id: 'bn_BTCUSDT_a', exchange: 'binance', pair: 'BTCUSDT', side: 'LONG', date: TODAY, entryTime: at(1), exitTime: at(2),
    entryPrice: 100, exitPrice: 110, volume: 1000, pnl: 100, commission: 1, funding: -0.5, fundingEvents: [], notes: null, fills: [] },
  { id: 'bn_ETHUSDT_b', exchange: 'binance', pair: 'ETHUSDT', side: 'SHORT', date: TODAY, entryTime: at(3), exitTime: at(4),
    entryPrice: 2.5, exitPrice: 2.6, volume: 500, pnl: -20, commission: 0.2, funding: 0, fundingEvents: [], notes: null, fills: [] },
];

let fake;
test.before(async () => { fake = await startFakeExchange(); });
test.after(() => fake && fake.close());

// The findings that count, as short texts ("rule (impact) selector: summary").
async function audit(page, screen) {
  if (!await page.evaluate(() => !!window.axe)) await page.addScriptTag({ path: AXE });
  // A screen is judged as it stands, not halfway through its fade-in.
  await page.waitForFunction(() => document.getAnimations()
    .every((a) => a.effect.getComputedTiming().iterations === Infinity || a.playState !== 'running'));
  const violations = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact,
      nodes: v.nodes.map((n) => n.target.join(' ') + ': ' + (n.failureSummary || '').split('\n').slice(1).join(' ').trim()) }));
  });
  if (process.env.A11Y_DEBUG) console.log(screen, JSON.stringify(violations.map((v) => [v.id, v.impact, v.nodes.length])));
  return violations.filter((v) => ALWAYS.has(v.id) || v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${screen}: ${v.id} (${v.impact}) ${n}`));
}

async function openThemed(t, theme) {
  const app = await openPage({ browser,
    timezoneId: 'Europe/Berlin',
    viewport: { width: 1400, height: 900 },
    settings: { binance_futures_rest: fake.url + '/', bybit_rest: fake.url },
    storage: { app_theme: theme, orbanex: JSON.stringify({ diary_trades: TRADES }) },
    commands: {
      get_top_coins: () => COINS,
      set_screener_tf: () => null,
      get_bot_signals: () => SIGNALS,
      update_screener_params: () => null,
      set_active_exchange: () => null,
    },
  });
  t.after(() => app.close());
  return app;
}

// Walks every screen of one theme; answers the findings of all of them.
async function walk(app, { lock = false } = {}) {
  const { page } = app;
  const found = [];
  if (lock) found.push(...await audit(page, 'lock'));
  await app.unlock();
  found.push(...await audit(page, 'calculators'));
  await page.click('.nav-item[data-section="takeprofit"]');
  found.push(...await audit(page, 'take-profit'));
  await page.click('.nav-item[data-section="instruction"]');
  found.push(...await audit(page, 'instruction'));

  await page.click('.nav-item[data-section="diary"]');
  await page.waitForSelector(`#diary-calendar .dcal-day[data-date="${TODAY}"]`);
  found.push(...await audit(page, 'journal month'));
  for (const mode of ['week', 'month', 'quarter', 'year']) {
    await page.click(`.dcal-mode-btn[data-mode="${mode}"]`);
    found.push(...await audit(page, 'journal ' + mode));
  }
  await page.click('.dcal-mode-btn[data-mode="day"]');
  await page.click(`#diary-calendar .dcal-day[data-date="${TODAY}"]`);
  await page.waitForSelector('#day-trades-section:not(.section-hidden) .dt-table');
  found.push(...await audit(page, 'day list'));
  await page.evaluate((id) => TradeDetail.open(id), TRADES[0].id);
  await page.waitForSelector('#trade-detail-section:not(.section-hidden)');
  await page.waitForFunction(() => TradeDetail.chart && TradeDetail.chart.candles && TradeDetail.chart.candles.length > 0);
  found.push(...await audit(page, 'trade view'));
  await page.keyboard.press('Escape');

  await page.click('.nav-item[data-section="bot"]');
  await page.waitForFunction((n) => !BotFeed.isLoadingGrid && Object.keys(BotFeed.charts).length === n, COINS.length);
  found.push(...await audit(page, 'screener'));
  await page.click('#bot-signals-list-btn');
  await page.waitForSelector('#bot-signals-list-btn.active');
  found.push(...await audit(page, 'signals panel'));

  await page.click('#settingsBtn');
  await page.waitForSelector('#settings-modal', { state: 'visible' });
  for (const tab of ['api', 'screener', 'sound', 'security']) {
    await page.click(`.settings-tab-btn[data-tab="${tab}"]`);
    found.push(...await audit(page, 'settings ' + tab));
  }
  await page.click('#settings-close-btn');

  await page.click('#themeToggle');
  await page.waitForSelector('#theme-popup', { state: 'visible' });
  found.push(...await audit(page, 'theme chooser'));
  return found;
}

for (const theme of THEMES) {
  test(`every screen in ${theme} passes axe-core`, { timeout: 300000 }, async (t) => {
    const app = await openThemed(t, theme);
    const found = await walk(app, { lock: theme === 'terminal' });
    assert.deepEqual(found, []);
  });
}
