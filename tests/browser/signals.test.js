'use strict';
// The signal feed in Chromium with a scripted back-end and the loopback fake
// exchange: a signal enlarges its card with a badge for five seconds, the kind
// buttons and the signal list, the bell popup, the sound tab with previews and
// a custom sound, and a proximity alert that opens its chart on the next focus.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { fileBrowser } = require('./lib/file-browser');
const { withoutSessionOpenings } = require('./lib/session-openings');
const { largeChartSymbol } = require('./lib/screener-page');

const browser = fileBrowser();

const COINS = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT', 'DOGEUSDT', 'ADAUSDT', 'LINKUSDT', 'TONUSDT'];
// Newest first. ETH's newest signal is a range, its older one a momentum.
const SIGNALS = [
  { id: 'bot_ETHUSDT_3', pair: 'ETHUSDT', time: 3, signalType: 'range', text: 'r', drawingsJson: '[]', status: 'new' },
  { id: 'bot_SOLUSDT_2', pair: 'SOLUSDT', time: 2, signalType: 'continuation', text: 'c', drawingsJson: '[]', status: 'new' },
  { id: 'bot_ETHUSDT_1', pair: 'ETHUSDT', time: 1, signalType: 'momentum', text: 'm', drawingsJson: '[]', status: 'new' },
];

async function openScreener(t, storage = {}) {
  const fake = await startFakeExchange();
  t.after(() => fake.close());
  const app = await openPage({ browser,
    settings: { binance_futures_rest: fake.url + '/', bybit_rest: fake.url },
    storage,
    commands: {
      get_top_coins: () => COINS,
      set_screener_tf: () => null,
      get_bot_signals: () => SIGNALS,
      play_native_sound: () => null,
      send_proximity_push: () => null,
      update_screener_params: () => null,
      set_active_exchange: () => null,
    },
  });
  t.after(() => app.close());
  await app.unlock();
  await app.page.click('.nav-item[data-section="bot"]');
  await app.page.waitForFunction((n) => !BotFeed.isLoadingGrid && Object.keys(BotFeed.charts).length === n, COINS.length);
  return { app, page: app.page, fake };
}

// What the page asked of the sound and notification services since `from`.
const alerts = (app, from) => withoutSessionOpenings(app.calls.slice(from))
  .filter((c) => c.cmd === 'play_native_sound' || c.cmd === 'send_proximity_push').map((c) => [c.cmd, c.args]);
// Delivers a signal and reads the grid in the same task: the grid is rebuilt
// at once, and the enlargement must not end before it is looked at.
const signal = (page, payload) => page.evaluate((p) => {
  window.__pellomarEmit('bot_signal_triggered', p);
  const first = document.querySelector('#bot-chart-grid .bot-card');
  const badge = first && first.querySelector('.bot-signal-badge');
  const style = first && getComputedStyle(first);
  return {
    first: first && first.dataset.symbol, expanded: !!(first && first.classList.contains('bot-card-expanded')),
    badge: badge && badge.textContent, span: style && [style.gridColumnStart, style.gridRowStart],
  };
}, payload);
const cardOrder = (page) => page.$$eval('#bot-chart-grid .bot-card', (els) => els.map((e) => e.dataset.symbol));
const gridIdle = (page) => page.waitForFunction(() => !BotFeed.isLoadingGrid);

const CUSTOM = JSON.stringify([{ id: 'custom_1700000000000', name: 'gong.mp3', data: 'data:audio/mpeg;base64,SUQz' }]);

test('signal feed and sounds', async (t) => {
  const { app, page, fake } = await openScreener(t, {
    sound_momentum: 'sounds/default2.mp3', sound_volume: '0.7', sound_range: 'custom_1700000000000', custom_sounds_list: CUSTOM,
  });

  await t.test('a signal: notification, the chosen sound, the card first and enlarged with its badge for 5 s', async () => {
    const before = app.calls.length;
    const seen = await signal(page, { symbol: 'TONUSDT', kind: 'continuation', text: '🔥 Продолжение импульса! Прошло: +0.50%' });
    assert.deepEqual(seen, { first: 'TONUSDT', expanded: true, badge: '🔥 Продолжение', span: ['span 2', 'span 2'] });
    assert.deepEqual(alerts(app, before), [
      ['send_proximity_push', { title: 'TON — 🔥 Продолжение', body: '🔥 Продолжение импульса! Прошло: +0.50%' }],
      ['play_native_sound', { audioSrc: 'sounds/default2.mp3', volume: 0.7 }],
    ]);
    // The enlargement ends by itself.
    await page.waitForFunction(() => !document.querySelector('.bot-card-expanded'));
    assert.equal(await page.$('.bot-signal-badge'), null);
    await gridIdle(page);
  });

  await t.test('a kind switched off by its button stores "false" and lets its signals pass by', async () => {
    const btn = '#bot-signal-filters .signal-filter-btn[data-filter="range"]';
    assert.equal(await page.getAttribute(btn, 'class').then((c) => c.includes('active')), true);
    await page.click(btn);
    assert.equal(await page.evaluate(() => localStorage.getItem('signal_range')), 'false');
    assert.equal(await page.getAttribute(btn, 'class').then((c) => c.includes('active')), false);
    const before = app.calls.length;
    await app.emit('bot_signal_triggered', { symbol: 'LINKUSDT', kind: 'range', text: 'x' });
    assert.equal(await page.evaluate(() => BotFeed.expandedSymbol), null);
    assert.deepEqual(alerts(app, before), []);
    await page.click(btn);
    assert.equal(await page.evaluate(() => localStorage.getItem('signal_range')), 'true');
  });

  await t.test('during a grid rebuild a signal is announced but moves nothing, and the enlarged card keeps its kind', async () => {
    await signal(page, { symbol: 'LINKUSDT', kind: 'momentum', text: 'm' });
    await gridIdle(page);
    const coins = await page.evaluate(() => BotFeed.allCoins);
    // A timeframe change whose histories the exchange holds back: the grid is being built.
    fake.delay['/fapi/v1/klines'] = 2000;
    await page.click('#bot-tf-toolbar .bot-tf-btn[data-tf="15m"]');
    assert.equal(await page.evaluate(() => BotFeed.isLoadingGrid), true);
    const before = app.calls.length;
    await signal(page, { symbol: 'TONUSDT', kind: 'continuation', text: 'c' });
    assert.deepEqual(alerts(app, before).map(([cmd]) => cmd), ['send_proximity_push', 'play_native_sound']);
    assert.deepEqual(await page.evaluate(() => [BotFeed.allCoins, BotFeed.expandedSymbol, BotFeed.expandedSignalKind]),
      [coins, 'LINKUSDT', 'momentum']);
    delete fake.delay['/fapi/v1/klines'];
    await gridIdle(page);
    await page.waitForFunction(() => !document.querySelector('.bot-card-expanded'));
    await page.click('#bot-tf-toolbar .bot-tf-btn[data-tf="1h"]');
    await gridIdle(page);
  });

  await t.test('the signal list: only coins with signals, each labelled with its newest kind; off brings all back', async () => {
    await page.click('#bot-signals-list-btn');
    await page.waitForFunction(() => BotFeed.isSignalFilterActive && document.querySelectorAll('#bot-chart-grid .bot-card').length === 2);
    // In the order of the full list, which the daily change sorts.
    const full = await page.evaluate(() => BotFeed.fullList);
    assert.deepEqual(await cardOrder(page), full.filter((s) => s === 'ETHUSDT' || s === 'SOLUSDT'));
    assert.equal(await page.textContent('#bot-card-ETHUSDT .bot-signal-label'), '📦Ренж');
    assert.equal(await page.textContent('#bot-card-SOLUSDT .bot-signal-label'), '🔥Продолж.');
    assert.ok((await page.getAttribute('#bot-signals-list-btn', 'class')).includes('active'));
    await gridIdle(page);
    await page.click('#bot-signals-list-btn');
    await page.waitForFunction((n) => document.querySelectorAll('#bot-chart-grid .bot-card').length === n, COINS.length);
    assert.equal(await page.$('.bot-signal-label'), null);
    assert.ok(!(await page.getAttribute('#bot-signals-list-btn', 'class')).includes('active'));
    await gridIdle(page);
  });

  await t.test('the bell: popup switches stored at once, the icon follows, a click outside closes', async () => {
    assert.equal(await page.getAttribute('#sound-bell-icon', 'src'), 'icons/bell-on.png');
    await page.click('#sound-toggle-btn');
    assert.ok(await page.isVisible('#sound-push-popup'));
    await page.uncheck('#sound-enabled-check');
    await page.uncheck('#push-enabled-check');
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem('sound_enabled'), localStorage.getItem('push_enabled')]), ['false', 'false']);
    assert.equal(await page.getAttribute('#sound-bell-icon', 'src'), 'icons/bell-off.png');
    assert.ok((await page.getAttribute('#sound-toggle-btn', 'class')).includes('active'), 'active while open');
    await page.click('#bot-market-list');
    assert.ok(!(await page.isVisible('#sound-push-popup')));
    assert.ok(!(await page.getAttribute('#sound-toggle-btn', 'class')).includes('active'));
    // Everything off: a signal still moves the card, silently.
    const before = app.calls.length;
    const seen = await signal(page, { symbol: 'ADAUSDT', kind: 'momentum', text: 'x' });
    assert.deepEqual([seen.first, seen.expanded, seen.badge], ['ADAUSDT', true, '🚀 Ускорение']);
    assert.deepEqual(alerts(app, before), []);
    await page.click('#sound-toggle-btn');
    await page.check('#sound-enabled-check');
    await page.check('#push-enabled-check');
    await page.click('#bot-market-list');
  });

  await t.test('a proximity alert is announced once per 15 s, one within the gap when it ends, and its symbol opens when the window gains focus', async () => {
    const before = app.calls.length;
    const sentAt = Date.now();
    await app.emit('proximity_alert', { symbol: 'SOLUSDT', price: 150.5, currentPrice: 150.4, message: '⚠️ Приближение к уровню 150.5000' });
    await app.emit('proximity_alert', { symbol: 'XRPUSDT', price: 0.5, currentPrice: 0.51, message: '🚀 Пробой уровня 0.5000' });
    assert.deepEqual(alerts(app, before), [
      ['send_proximity_push', { title: 'SOLUSDT: ⚠️ Приближение к уровню 150.5000', body: 'Уровень: $150.50' }],
      ['play_native_sound', { audioSrc: 'sounds/default2.mp3', volume: 0.7 }],
    ]);
    await app.setFocus(true);
    await page.waitForFunction(() => window.currentSection === 'tradeDetail');
    assert.equal(await largeChartSymbol(page), 'XRPUSDT');
    assert.equal(app.callsOf('force_restore_window').length, 1);
    // The large chart leads back to the screener.
    await page.keyboard.press('Escape');
    assert.equal(await page.getAttribute('body', 'data-section'), 'bot');
    await app.setFocus(true);
    assert.equal(app.callsOf('force_restore_window').length, 1, 'nothing remembered any more');
    // The alert held in the gap goes out when it ends.
    await app.waitFor(() => alerts(app, before).length >= 4, 'the held alert');
    assert.ok(Date.now() - sentAt >= 14000, 'not before the gap ends');
    assert.deepEqual(alerts(app, before).slice(2), [
      ['send_proximity_push', { title: 'XRPUSDT: 🚀 Пробой уровня 0.5000', body: 'Текущая цена: $0.510000' }],
      ['play_native_sound', { audioSrc: 'sounds/default2.mp3', volume: 0.7 }],
    ]);
  });

  await t.test('the sound tab\'s selects show what is stored, else their defaults', async () => {
    await page.click('#settingsBtn');
    await page.click('.settings-tab-btn[data-tab="sound"]');
    await page.waitForSelector('#tab-sound.active');
    const values = await page.$$eval('.sound-select', (s) => s.map((e) => e.value));
    assert.deepEqual(values, ['sounds/default2.mp3', 'sounds/default2.mp3', 'custom_1700000000000']);
    const labels = await page.$$eval('#sound-momentum-select option', (o) => o.map((e) => e.textContent));
    assert.deepEqual(labels, ['Выключить', 'Стандартный 1', 'Стандартный 2', 'Стандартный 3', 'gong.mp3']);
    assert.equal(await page.textContent('#sound-volume-label'), '70%');
  });

  await t.test('the slider stores the volume at once; a preview plays the select\'s value resolved', async () => {
    await page.$eval('#sound-volume-slider', (s) => { s.value = '30'; s.dispatchEvent(new Event('input')); });
    assert.equal(await page.evaluate(() => localStorage.getItem('sound_volume')), '0.3');
    assert.equal(await page.textContent('#sound-volume-label'), '30%');
    const before = app.calls.length;
    await page.click('.sound-preview-btn[data-target="sound-range-select"]');
    await page.selectOption('#sound-breakout-select', 'sounds/default3.mp3');
    await page.click('.sound-preview-btn[data-target="sound-breakout-select"]');
    await page.selectOption('#sound-momentum-select', 'none');
    await page.click('.sound-preview-btn[data-target="sound-momentum-select"]');
    await app.waitFor(() => alerts(app, before).length >= 2, 'two previews');
    assert.deepEqual(alerts(app, before), [
      ['play_native_sound', { audioSrc: 'data:audio/mpeg;base64,SUQz', volume: 0.3 }],
      ['play_native_sound', { audioSrc: 'sounds/default3.mp3', volume: 0.3 }],
    ]);
    assert.equal(await page.evaluate(() => localStorage.getItem('sound_breakout')), null, 'a choice is stored only by the save');
  });

  await t.test('a custom sound is added from a file and offered in every select', async () => {
    await page.setInputFiles('#custom-sound-input', { name: 'ping.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF0000WAVE') });
    await page.waitForFunction(() => document.getElementById('custom-sound-name').textContent === 'Добавлен: ping.wav');
    const list = JSON.parse(await page.evaluate(() => localStorage.getItem('custom_sounds_list')));
    assert.equal(list.length, 2);
    assert.match(list[1].id, /^custom_\d+$/);
    assert.equal(list[1].name, 'ping.wav');
    assert.equal(list[1].data, 'data:audio/wav;base64,' + Buffer.from('RIFF0000WAVE').toString('base64'));
    const options = await page.$$eval('.sound-select', (s) => s.map((e) => e.options[e.options.length - 1].textContent));
    assert.deepEqual(options, ['ping.wav', 'ping.wav', 'ping.wav']);
    // The selects show their stored values again.
    assert.deepEqual(await page.$$eval('.sound-select', (s) => s.map((e) => e.value)),
      ['sounds/default2.mp3', 'sounds/default2.mp3', 'custom_1700000000000']);
  });

  await t.test('a custom sound the storage refuses is not added and the status keeps the loading text', async () => {
    await page.evaluate(() => {
      const real = Storage.prototype.setItem;
      Storage.prototype.setItem = function (k, v) {
        if (k === 'custom_sounds_list') throw new DOMException('quota', 'QuotaExceededError');
        return real.call(this, k, v);
      };
    });
    await page.setInputFiles('#custom-sound-input', { name: 'big.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('ID3') });
    await app.waitFor(() => app.console.some((m) => m.type === 'warning' && m.text.includes('Свой звук не сохранён')), 'the warning');
    assert.equal(await page.textContent('#custom-sound-name'), 'Загрузка: big.mp3...');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('custom_sounds_list'))).length, 2);
    assert.deepEqual(app.pageErrors, []);
  });
});

test('a stored custom sound whose entry is gone shows as missing and is saved as the default', async (t) => {
  const { app, page } = await openScreener(t, { sound_range: 'custom_gone', custom_sounds_list: CUSTOM });
  await page.click('#settingsBtn');
  await page.click('.settings-tab-btn[data-tab="sound"]');
  await page.waitForSelector('#tab-sound.active');
  const shown = await page.$eval('#sound-range-select', (s) => [s.value, s.selectedOptions.length ? s.selectedOptions[0].textContent : null]);
  assert.deepEqual(shown, ['custom_gone', 'Свой звук не найден']);
  await page.click('.settings-tab-btn[data-tab="screener"]');
  await page.click('#screener-save-btn');
  await app.waitFor(() => app.callsOf('update_screener_params').length === 1, 'the save');
  await page.waitForFunction(() => localStorage.getItem('screener_volume') !== null);
  assert.equal(await page.evaluate(() => localStorage.getItem('sound_range')), 'sounds/default3.mp3');
  assert.deepEqual(app.pageErrors, []);
});
