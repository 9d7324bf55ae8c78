'use strict';
// The main tasks by keyboard alone, key by key: the settings dialog holds
// the focus and gives it back, the journal's days, tiles and day-list rows
// open by Enter or Space, the theme chooser is a menu of arrows, Enter and
// Escape; every control reached shows a focus mark.
process.env.TZ = 'Europe/Berlin';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');
const { TODAY, at } = require('../kit/today');

const browser = fileBrowser();

const TRADES = [
  { id: 'bn_BTCUSDT_a', exchange: 'binance', pair: 'BTCUSDT', side: 'LONG', date: TODAY, entryTime: at(1), exitTime: at(2),
    entryPrice: 100, exitPrice: 110, volume: 1000, pnl: 100, commission: 1, funding: 0, fundingEvents: [], notes: null, fills: [] },
];

// What has the focus: its id, else its classes, and whether it draws a mark.
function focused(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    const style = getComputedStyle(a);
    return { id: a.id, className: typeof a.className === 'string' ? a.className : '', tag: a.tagName,
      theme: a.dataset && a.dataset.theme, date: a.dataset && a.dataset.date, tradeId: a.dataset && a.dataset.tradeId,
      inModal: !!a.closest('#settings-modal'), marked: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
  });
}

async function tabUntil(page, wanted, limit = 80) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    const f = await focused(page);
    if (wanted(f)) return f;
  }
  throw new Error('not reached by Tab in ' + limit + ' presses');
}

async function open(t, storage = {}) {
  const app = await openPage({ browser, timezoneId: 'Europe/Berlin', storage });
  t.after(() => app.close());
  await app.unlock();
  return app;
}

test('the settings dialog takes the focus, keeps it and gives it back', async (t) => {
  const app = await open(t);
  const { page } = app;
  const opener = await tabUntil(page, (f) => f.id === 'settingsBtn');
  assert.equal(opener.marked, true);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#settings-modal', { state: 'visible' });
  const first = await focused(page);
  assert.deepEqual([first.id, first.marked], ['exchange-select', true]);

  // Forty Tabs and forty Shift+Tabs never leave the dialog.
  const seen = new Set();
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press(key);
      const f = await focused(page);
      assert.equal(f.inModal, true, `${key} ${i + 1} left the dialog for ${f.tag}#${f.id}.${f.className}`);
      seen.add(f.id);
    }
  }
  assert.ok(seen.has('settings-close-btn') && seen.has('exchange-save'), [...seen].join(' '));

  // Shift+Tab from the first control goes round to the last one.
  await page.focus('#settings-close-btn');
  await page.keyboard.press('Shift+Tab');
  assert.equal((await focused(page)).inModal, true);

  // The exchange chosen by arrow keys shows its key fields; keys typed go into them.
  await page.focus('#exchange-select');
  await page.keyboard.press('ArrowDown');
  await page.waitForSelector('#key-apiKey');
  assert.equal(await page.inputValue('#exchange-select'), 'binance');
  await page.keyboard.press('Tab');
  assert.equal((await focused(page)).id, 'key-apiKey');
  await page.keyboard.type('abc');
  assert.equal(await page.inputValue('#key-apiKey'), 'abc');
  assert.equal(await page.evaluate(() => document.querySelector('#dashboard-section input[aria-invalid="true"]')), null);

  // A question asked over the dialog holds the focus until answered, then
  // the dialog has it again.
  await page.evaluate(() => { window.__answer = UI.showConfirm('Вопрос', 'Точно?'); });
  assert.equal((await focused(page)).id, 'modal-cancel-btn');
  for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
  assert.equal((await focused(page)).id, 'modal-confirm-btn');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.__answer), true);
  assert.equal((await focused(page)).id, 'key-apiKey');

  await page.keyboard.press('Escape');
  await page.waitForSelector('#settings-modal', { state: 'hidden' });
  assert.equal((await focused(page)).id, 'settingsBtn');
});

test('journal days, tiles and day-list rows open by Enter or Space', async (t) => {
  const app = await open(t, { orbanex: JSON.stringify({ diary_trades: TRADES }) });
  const { page } = app;
  await page.click('.nav-item[data-section="diary"]');
  await page.waitForSelector(`#diary-calendar .dcal-day[data-date="${TODAY}"]`);

  const day = await tabUntil(page, (f) => f.date === TODAY, 120);
  assert.equal(day.marked, true, 'the focused day shows a mark');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#day-trades-section:not(.section-hidden) .dt-table');
  const row = await tabUntil(page, (f) => f.tag === 'TR');
  assert.deepEqual([row.tradeId, row.marked], ['bn_BTCUSDT_a', true]);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.currentSection === 'tradeDetail');
  assert.equal(await page.evaluate(() => TradeDetail.currentTrade && TradeDetail.currentTrade.id), 'bn_BTCUSDT_a');
  // Escape closes the indicator menu first, then steps back, and the focus
  // lands where it was on each screen.
  await page.click('#td-indicators-btn');
  await page.waitForSelector('#klc-ind-menu', { state: 'visible' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('#klc-ind-menu', { state: 'hidden' });
  assert.equal(await page.evaluate(() => window.currentSection), 'tradeDetail');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.currentSection === 'dayTrades');
  assert.equal((await focused(page)).tradeId, 'bn_BTCUSDT_a');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.currentSection === 'diary');
  assert.equal((await focused(page)).date, TODAY);

  // A month tile with trades, by Space; an empty one takes no focus.
  await page.click('.dcal-mode-btn[data-mode="month"]');
  const tiles = await page.$$eval('#diary-calendar .dcal-tile', (els) => els.map((e) => [e.className, e.tabIndex]));
  assert.ok(tiles.some(([c, i]) => c.includes('pos') && i === 0));
  assert.ok(tiles.filter(([c]) => c.includes('no-trades')).every(([, i]) => i === -1));
  const tile = await tabUntil(page, (f) => f.className.includes('dcal-tile'));
  assert.equal(tile.marked, true);
  await page.keyboard.press(' ');
  await page.waitForFunction(() => window.currentSection === 'dayTrades');
});

test('the theme chooser is a menu of arrows, Enter and Escape', async (t) => {
  const app = await open(t);
  const { page } = app;
  const theme = await tabUntil(page, (f) => f.id === 'themeToggle');
  assert.equal(theme.marked, true);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#theme-popup', { state: 'visible' });
  // The applied theme's entry first, then down the list.
  let f = await focused(page);
  assert.deepEqual([f.theme, f.marked], ['terminal', true]);
  await page.keyboard.press('ArrowDown');
  assert.equal((await focused(page)).theme, 'rosepine');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal((await focused(page)).theme, 'carbon');
  await page.keyboard.press('End');
  assert.equal((await focused(page)).theme, 'mint');
  await page.keyboard.press('ArrowDown');
  assert.equal((await focused(page)).className.includes('theme-quick'), true, 'past the end back to the first entry');

  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#theme-popup', { state: 'hidden' });
  assert.equal(await page.evaluate(() => localStorage.getItem('app_theme')), 'mint');
  assert.equal((await focused(page)).id, 'themeToggle');

  for (const key of ['Escape', 'Tab']) {
    await page.keyboard.press('Enter');
    await page.waitForSelector('#theme-popup', { state: 'visible' });
    assert.equal((await focused(page)).theme, 'mint');
    await page.keyboard.press(key);
    await page.waitForSelector('#theme-popup', { state: 'hidden' });
    assert.equal((await focused(page)).id, 'themeToggle', key);
    assert.equal(await page.evaluate(() => window.currentSection), 'dashboard', key + ' leaves the screen as it was');
  }
  assert.equal(await page.evaluate(() => localStorage.getItem('app_theme')), 'mint');
});

test('Escape leaves a popup, the enlarged card and the confirm dialog, the focus back where it was', async (t) => {
  const fake = await startFakeExchange();
  t.after(() => fake.close());
  const COINS = ['BTCUSDT', 'ETHUSDT'];
  const app = await openPage({ browser,
    settings: { binance_futures_rest: fake.url + '/', bybit_rest: fake.url },
    commands: { get_top_coins: () => COINS, set_screener_tf: () => null },
  });
  t.after(() => app.close());
  await app.unlock();
  const { page } = app;

  // The confirm dialog of the reset holds the focus (Escape is no answer to
  // it); its answer gives the focus back.
  await tabUntil(page, (f) => f.id === 'resetBtn');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#custom-modal-overlay', { state: 'visible' });
  assert.equal((await focused(page)).id, 'modal-cancel-btn');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal((await focused(page)).id, 'modal-cancel-btn', 'Tab goes round the two buttons');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#custom-modal-overlay'), true);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#custom-modal-overlay', { state: 'hidden' });
  assert.equal((await focused(page)).id, 'resetBtn');

  await page.click('.nav-item[data-section="bot"]');
  await page.waitForFunction((n) => !BotFeed.isLoadingGrid && Object.keys(BotFeed.charts).length === n, COINS.length);
  await page.dblclick('#bot-chart-grid .bot-card[data-symbol="ETHUSDT"]');
  assert.equal(await page.evaluate(() => BotFeed.expandedSymbol), 'ETHUSDT');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => BotFeed.expandedSymbol), null);
  assert.equal(await page.evaluate(() => window.currentSection), 'bot');

  // The bell's popup, opened and entered by keyboard.
  await page.focus('#sound-toggle-btn');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#sound-push-popup', { state: 'visible' });
  await page.keyboard.press('Tab');
  assert.equal((await focused(page)).id, 'sound-enabled-check');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#sound-push-popup', { state: 'hidden' });
  assert.equal((await focused(page)).id, 'sound-toggle-btn');
});
