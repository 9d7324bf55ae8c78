'use strict';
// The screener tab of the settings dialog against a scripted bridge: the
// controls as stored, the one-time migration, the grid selector, a save that
// sends the parameters once and restarts the screener, and refused saves
// (the page's own check and the back-end's rejection) that store nothing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

async function openTab(t, { storage = {}, commands = {}, settings } = {}) {
  const app = await openPage({ browser,
    storage,
    settings,
    commands: Object.assign({ update_screener_params: () => null, set_active_exchange: () => null }, commands),
  });
  t.after(() => app.close());
  await app.unlock();
  const { page } = app;
  await page.evaluate(() => {
    window.__toasts = [];
    // Every toast as it is shown, [text, type]: the container keeps each a few seconds only.
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.classList && n.classList.contains('toast')) window.__toasts.push([n.textContent, n.className.replace(/^toast toast-/, '')]);
        }
      }
    }).observe(document.getElementById('toast-container'), { childList: true });
  });
  await page.click('#settingsBtn');
  await page.click('.settings-tab-btn[data-tab="screener"]');
  await page.waitForSelector('#tab-screener', { state: 'visible' });
  return { app, page };
}

// The latest toast of the tab (the screener's own start may toast about its empty list meanwhile).
const lastToast = (page) => page.waitForFunction(() => window.__toasts.filter(([m]) => /^(Настройки скринера|Мин\. )/.test(m)).at(-1)
  || null).then((h) => h.jsonValue());
const stored = (page, keys) => page.evaluate((ks) => Object.fromEntries(ks.map((k) => [k, localStorage.getItem(k)])), keys);

const KEYS = ['screener_exchange', 'screener_volume', 'screener_range_pct', 'screener_accel_pct', 'screener_delta_pct',
  'screener_accel_lookback', 'screener_funding_pct', 'screener_show_densities', 'screener_density_vol',
  'screener_show_drawings_v2', 'screener_show_drawings', 'screener_natr_tf', 'screener_natr_limit'];

test('screener settings tab', { timeout: 300000 }, async (t) => {
  // One page for the whole tab; each step says what the back-end answers.
  let answerParams = () => null;
  // The first start lists one coin, so the screener has figures for the restart to empty.
  const fake = await startFakeExchange();
  t.after(() => fake.close());
  let starts = 0;
  const { app, page } = await openTab(t, {
    settings: { binance_futures_rest: fake.url + '/', bybit_rest: fake.url },
    storage: {
      screener_exchange: 'bybit', screener_volume: '35', screener_accel_pct: '2.0', screener_delta_pct: '0.6',
      screener_natr_tf: '1h', screener_natr_limit: '30', screener_show_stocks: 'false', screener_show_drawings_v2: 'off',
      screener_cols: '3', screener_rows: '2',
    },
    commands: {
      update_screener_params: (args) => answerParams(args),
      get_top_coins: () => (starts++ === 0 ? ['BTCUSDT'] : []),
      set_screener_tf: () => null,
    },
  });
  // Told Bybit at its start, the back-end announces the list of its next pass (the one answered at once may be Binance's).
  await page.waitForFunction(() => BotFeed.isInitialized());
  assert.deepEqual(app.callsOf('set_active_exchange').map((c) => c.args), [{ exchange: 'bybit' }]);
  await app.emit('bot_top_coins', ['BTCUSDT']);
  const told = app.callsOf('set_active_exchange').length;

  await t.test('controls as stored, older thresholds migrated once', async () => {
    assert.deepEqual(await page.evaluate(() => ({
      exchange: document.getElementById('screener-exchange-select').value,
      volume: document.getElementById('screener-volume-input').value,
      stocks: document.getElementById('screener-show-stocks').checked,
      commodities: document.getElementById('screener-show-commodities').checked,
      drawings: document.getElementById('screener-show-drawings').checked,
      densities: document.getElementById('screener-show-densities').checked,
      natr: [document.getElementById('screener-natr-tf').value, document.getElementById('screener-natr-limit').value],
      accel: document.getElementById('screener-accel-pct-label').textContent,
      delta: document.getElementById('screener-delta-pct-label').textContent,
      range: document.getElementById('screener-range-pct-label').textContent,
      funding: document.getElementById('screener-funding-pct-label').textContent,
      grid: document.getElementById('grid-selector-label').textContent,
    })), {
      exchange: 'bybit', volume: '35', stocks: false, commodities: true, drawings: false, densities: false,
      natr: ['1h', '30'], accel: '0.3', delta: '0.6', range: '0.8', funding: '0.50', grid: '3x2',
    });
    assert.deepEqual(await stored(page, ['screener_accel_pct', 'screener_delta_pct', 'screener_1m_migrated']),
      { screener_accel_pct: '0.3', screener_delta_pct: '0.6', screener_1m_migrated: '1' });
    // The label follows the slider while it moves.
    await page.fill('#screener-range-pct', '2.5');
    assert.equal(await page.textContent('#screener-range-pct-label'), '2.5');
    await page.fill('#screener-range-pct', '0.8');
  });

  await t.test('grid selector stores its size at once; the page size waits for a save', async () => {
    const pageSize = await page.evaluate(() => BotFeed.pageSize);
    assert.equal(pageSize, 6);
    await page.hover('.grid-selector-cell[data-col="4"][data-row="3"]');
    assert.equal(await page.textContent('#grid-selector-label'), '4x3');
    assert.equal(await page.locator('.grid-selector-cell.highlight').count(), 12);
    await page.click('.grid-selector-cell[data-col="5"][data-row="4"]');
    await page.mouse.move(5, 5);
    assert.equal(await page.textContent('#grid-selector-label'), '5x4');
    assert.deepEqual(await stored(page, ['screener_cols', 'screener_rows']), { screener_cols: '5', screener_rows: '4' });
    await page.click('#settings-close-btn');
    assert.deepEqual(app.callsOf('update_screener_params'), []);
    assert.equal(await page.evaluate(() => BotFeed.pageSize), pageSize);
    await page.click('#settingsBtn');
    await page.waitForSelector('#tab-screener', { state: 'visible' });
  });

  await t.test('a refused save says why and keeps the stored values', async () => {
    const keep = await stored(page, KEYS);
    const startsBefore = app.callsOf('get_top_coins').length;
    const exchangesBefore = app.callsOf('set_active_exchange').length;
    answerParams = () => { throw 'database is locked'; };
    await page.selectOption('#screener-exchange-select', 'binance');
    await page.fill('#screener-accel-pct', '2');
    await page.click('#screener-save-btn');
    assert.deepEqual(await lastToast(page), ['Настройки скринера не сохранены: database is locked', 'error']);
    assert.equal(app.callsOf('update_screener_params').length, 1);

    // The page's own check refuses a bad volume before asking.
    for (const volume of ['', '3']) {
      await page.evaluate(() => { window.__toasts = []; });
      await page.fill('#screener-volume-input', volume);
      await page.click('#screener-save-btn');
      assert.deepEqual(await lastToast(page), ['Мин. объем 24ч: введите число не меньше 5 (млн $)', 'error']);
    }
    assert.equal(app.callsOf('update_screener_params').length, 1);
    assert.equal(app.callsOf('set_active_exchange').length, exchangesBefore);
    assert.equal(app.callsOf('get_top_coins').length, startsBefore);
    assert.deepEqual(await stored(page, KEYS), keep);
    assert.ok(!(await page.evaluate(() => window.__toasts.some(([m]) => m.includes('сохранены!')))));
  });

  await t.test('saving sends the parameters once, stores the form and restarts the screener', async () => {
    let release;
    answerParams = () => new Promise((resolve) => { release = resolve; });
    const calls = app.callsOf('update_screener_params').length;
    // A mini chart's drawings handed over by the drawing tools, and the ticker snapshot of the start.
    await page.evaluate(() => {
      window.__toasts = [];
      DiaryDraw.setMiniDrawingsFor('BTCUSDT', [{ type: 'horizontal', start: { time: 1, price: 1 } }]);
    });
    await page.waitForFunction(() => BotFeed.volumeMap.BTCUSDT > 0);
    assert.deepEqual(await page.evaluate(() => [Object.keys(BotFeed.miniDrawingsCache), BotFeed.miniDrawingsLoaded]),
      [['BTCUSDT'], { BTCUSDT: true }]);
    // The screener shows the drawing storage's lists read only: only the storage's operations change them
    // (the switch is off here, so the list kept is empty).
    assert.deepEqual(await page.evaluate(() => {
      'use strict';
      const tries = [() => { BotFeed.miniDrawingsCache = {}; }, () => { BotFeed.miniDrawingsCache.BTCUSDT = [{ type: 'horizontal' }]; },
        () => { BotFeed.miniDrawingsLoaded.BTCUSDT = false; }];
      return [tries.map((f) => { try { f(); return 'written'; } catch (e) { return e.name; } }),
        BotFeed.miniDrawingsCache.BTCUSDT.length, BotFeed.miniDrawingsLoaded.BTCUSDT];
    }), [['TypeError', 'TypeError', 'TypeError'], 0, true]);
    const startsBefore = app.callsOf('get_top_coins').length;
    const exchangesBefore = app.callsOf('set_active_exchange').length;
    await page.selectOption('#screener-exchange-select', 'binance');
    await page.fill('#screener-volume-input', '50');
    await page.fill('#screener-accel-pct', '1.2');
    await page.fill('#screener-accel-lookback', '9');
    await page.selectOption('#screener-natr-tf', '15m');
    await page.check('#screener-show-drawings');
    await page.check('#screener-show-densities');
    await page.fill('#screener-density-vol', '250000');
    await page.click('.grid-selector-cell[data-col="2"][data-row="2"]');
    // The sound tab's choices are stored by this save too.
    await page.click('.settings-tab-btn[data-tab="sound"]');
    await page.selectOption('#sound-breakout-select', 'sounds/default3.mp3');
    await page.click('.settings-tab-btn[data-tab="screener"]');
    // A second click while the back-end answers sends nothing more.
    await page.click('#screener-save-btn');
    await page.click('#screener-save-btn');
    await app.waitFor(() => typeof release === 'function', 'the parameters');
    assert.equal(await page.evaluate(() => localStorage.getItem('screener_exchange')), 'bybit');
    release(null);
    assert.deepEqual(await lastToast(page), ['Настройки скринера сохранены!', 'success']);

    assert.deepEqual(app.callsOf('update_screener_params').slice(calls).map((c) => c.args),
      [{ volume: 50000000, rangeMinPct: 0.8, accelPct: 1.2, deltaPct: 0.6, accelLookback: 9 }]);
    assert.deepEqual(app.callsOf('set_active_exchange').slice(exchangesBefore).map((c) => c.args), [{ exchange: 'binance' }]);
    assert.deepEqual(await stored(page, KEYS), {
      screener_exchange: 'binance', screener_volume: '50', screener_range_pct: '0.8', screener_accel_pct: '1.2',
      screener_delta_pct: '0.6', screener_accel_lookback: '9', screener_funding_pct: '0.5',
      screener_show_densities: 'true', screener_density_vol: '250000', screener_show_drawings_v2: 'on',
      screener_show_drawings: 'true', screener_natr_tf: '15m', screener_natr_limit: '30',
    });
    assert.equal(await page.evaluate(() => localStorage.getItem('sound_breakout')), 'sounds/default3.mp3');
    await app.waitFor(() => app.callsOf('get_top_coins').length === startsBefore + 1, 'the restart');
    assert.deepEqual(await page.evaluate(() => [BotFeed.pageSize, BotFeed.miniDrawingsCache, BotFeed.miniDrawingsLoaded,
      BotFeed.volumeMap]), [4, {}, {}, {}]);
  });
  assert.deepEqual(app.pageErrors, []);
});
