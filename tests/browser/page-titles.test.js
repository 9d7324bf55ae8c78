'use strict';
// The header names what is shown (the day of a day list, the pair of a
// chart), and the page names one version: the one the back-end answers.
process.env.TZ = 'Europe/Berlin';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

test('titles of the day list and the trade view, and one version text', async (t) => {
  const trade = { id: 'bn_t1', exchange: 'binance', pair: 'ETHUSDT', side: 'SHORT', date: '2026-12-15',
    entryTime: Date.UTC(2026, 11, 15, 9), exitTime: Date.UTC(2026, 11, 15, 10), entryPrice: 3000, exitPrice: 2990,
    volume: 1000, pnl: 3.3, commission: 0.4, funding: 0, fundingEvents: [], notes: null, fills: [] };
  const app = await openPage({ browser, timezoneId: 'Europe/Berlin',
    storage: { orbanex: JSON.stringify({ diary_trades: [trade] }) }, commands: { get_app_version: () => '1.1.9' } });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.waitForFunction(() => /1\.1\.9/.test(document.getElementById('app-version').textContent));
  assert.equal(await page.textContent('.brand-text'), 'Pellomar v1.1.9');
  assert.equal(await page.title(), 'Pellomar v1.1.9');

  await page.click('.nav-item[data-section="diary"]');
  assert.equal(await page.textContent('#pageTitle'), 'Дневник трейдера');
  await page.evaluate(() => DiaryDayTrades.open('2026-12-15'));
  assert.equal(await page.textContent('#pageTitle'), 'Сделки · 15 декабря 2026');
  await page.click('.td-open-detail[data-trade-id="bn_t1"]');
  await page.waitForFunction(() => window.currentSection === 'tradeDetail');
  assert.equal(await page.textContent('#pageTitle'), 'ETHUSDT · сделка');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.currentSection === 'dayTrades');
  assert.equal(await page.textContent('#pageTitle'), 'Сделки · 15 декабря 2026');
  assert.deepEqual(app.pageErrors, []);
});
