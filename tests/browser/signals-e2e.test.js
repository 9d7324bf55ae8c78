'use strict';
// Signals and alerts through the real back-end (the loopback test host) with
// the Binance market pointed at the fake exchange: a price jump in the fake's
// one-minute klines makes the back-end's signal engine raise a momentum
// signal, which the page shows in the grid and the signal list and announces
// with the chosen sound; a saved signal line makes the proximity tracker
// raise an alert, whose notification the page asks for and whose chart it
// opens when the window gains focus. What the page asks of the back-end is
// read from the bridge's own WebSocket frames.
const http = require('http');
const test = require('node:test');
const assert = require('node:assert/strict');
const { startTestHost, openUnlockedPage, TESTHOST_MISSING } = require('./lib/testhost');
const { startFakeExchange } = require('../fakes/node/fake-exchange');
const { until } = require('../kit/until');
const { fileBrowser } = require('./lib/file-browser');
const { withoutSessionOpenings } = require('./lib/session-openings');

const browser = fileBrowser();

// A real sound for the back-end to decode: 20 ms of silence, mono 16-bit PCM at 8 kHz.
function silentWav() {
  const samples = 160;
  const b = Buffer.alloc(44 + samples * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + samples * 2, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(8000, 24); b.writeUInt32LE(16000, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36); b.writeUInt32LE(samples * 2, 40);
  return 'data:audio/wav;base64,' + b.toString('base64');
}

function getJson(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => { try { resolve(JSON.parse(body)); } catch (e) { reject(e); } });
    }).on('error', reject);
  });
}

test('signals and alerts through the real back-end', { skip: TESTHOST_MISSING, timeout: 300000 }, async (t) => {
  const fake = await startFakeExchange();
  t.after(() => fake.close());
  fake.market.coins = fake.market.coins.filter((c) => ['BTCUSDT', 'ETHUSDT', 'SOLUSDT'].includes(c.symbol));
  const host = await startTestHost({ settings: { binance_futures_rest: fake.url, binance_spot_rest: fake.url } });
  t.after(() => host.stop());
  // Every command the page sends over the bridge.
  const sent = [];
  const { page, errors, blocked, unlock } = await openUnlockedPage(host.url, { browser,
    t, unlock: false,
    prepare: (p) => p.on('websocket', (ws) => ws.on('framesent', ({ payload }) => {
      try { const m = JSON.parse(payload); if (m && m.cmd) sent.push(m); } catch (e) { /* not a command */ }
    })),
  });
  const sentOf = (cmd) => withoutSessionOpenings(sent).filter((m) => m.cmd === cmd).map((m) => m.args);

  const wav = silentWav();
  await page.evaluate((data) => {
    localStorage.setItem('custom_sounds_list', JSON.stringify([{ id: 'custom_1700000000000', name: 'tick.wav', data }]));
    localStorage.setItem('sound_momentum', 'custom_1700000000000');
    localStorage.setItem('sound_volume', '0.4');
  }, wav);
  await unlock(true);
  await page.click('.nav-item[data-section="bot"]');
  await page.waitForFunction(() => !BotFeed.isLoadingGrid && BotFeed.allCoins.length === 3 &&
    Object.values(BotFeed.charts).length === 3 && Object.values(BotFeed.charts).every((e) => e.chart.candles.length > 0));
  // The enlargement lasts 5 s: the badge is recorded as it appears.
  await page.evaluate(() => {
    window.__badges = [];
    new MutationObserver(() => {
      for (const b of document.querySelectorAll('#bot-chart-grid .bot-card-expanded .bot-signal-badge')) {
        const entry = b.closest('.bot-card').dataset.symbol + ' ' + b.textContent;
        if (!window.__badges.includes(entry)) window.__badges.push(entry);
      }
    }).observe(document.getElementById('bot-chart-grid'), { childList: true, subtree: true });
  });

  await t.test('a momentum signal from the kline stream: badge on its card, notification, the chosen sound, the list', async () => {
    // One stored candle is enough to compare with; no range or continuation will come.
    await page.evaluate(() => PellomarShell.invoke('update_screener_params',
      { volume: 20000000, rangeMinPct: 1000, accelPct: 0.5, deltaPct: 1000, accelLookback: 1 }));
    const polls = () => fake.requests.filter((r) => r.path === '/fapi/v1/klines' &&
      /^symbol=BTCUSDT&interval=1m&limit=2$/.test(r.query)).length;
    const seen = polls();
    // The second poll after the restart: the first one's candle is stored.
    await until('two one-minute polls of BTCUSDT', () => polls() >= seen + 2);
    const [last] = await getJson(fake.url + '/fapi/v1/klines?symbol=BTCUSDT&interval=1m&limit=1');
    fake.setClose('BTCUSDT', Math.round(Number(last[4]) * 1.05));

    await page.waitForFunction(() => window.__badges.includes('BTCUSDT 🚀 Ускорение'));
    const push = sentOf('send_proximity_push').find((a) => a.title === 'BTC — 🚀 Ускорение');
    assert.ok(push, JSON.stringify(sentOf('send_proximity_push')));
    assert.match(push.body, /^🚀 Ускорение! Размер свечи: \d+\.\d{2}% \(Средняя: \d+\.\d{2}%\)$/);
    assert.deepEqual(sentOf('play_native_sound'), [{ audioSrc: wav, volume: 0.4 }]);
    assert.equal(await page.evaluate(() => BotFeed.allCoins[0]), 'BTCUSDT');

    await page.waitForFunction(() => !BotFeed.expandedSymbol && !BotFeed.isLoadingGrid);
    await page.click('#bot-signals-list-btn');
    await page.waitForFunction(() => BotFeed.isSignalFilterActive && !BotFeed.isLoadingGrid);
    assert.deepEqual(await page.$$eval('#bot-chart-grid .bot-card', (els) => els.map((e) => e.dataset.symbol)), ['BTCUSDT']);
    assert.equal(await page.textContent('#bot-card-BTCUSDT .bot-signal-label'), '🚀Ускорение');
    await page.click('#bot-signals-list-btn');
    await page.waitForFunction(() => !BotFeed.isSignalFilterActive && BotFeed.allCoins.length === 3);
  });

  await t.test('a proximity alert on a saved signal line: notification, alert sound, the chart forward on focus', async () => {
    const [last] = await getJson(fake.url + '/fapi/v1/klines?symbol=ETHUSDT&interval=1m&limit=1');
    // Pinned where it is now, so the price stays on the line and nothing else is raised.
    const price = Number(last[4]);
    fake.setClose('ETHUSDT', price);
    const line = [{ tool: 'level', start: { time: Math.floor(Date.now() / 1000), price }, end: null, color: '#f97316',
      width: 1, style: 'dashed', notify: true }];
    await page.evaluate((json) => PellomarShell.invoke('save_symbol_drawings', { symbol: 'ETHUSDT', drawingsJson: json }),
      JSON.stringify(line));

    await until('the alert\'s notification', () => sentOf('send_proximity_push').some((a) => a.title.startsWith('ETHUSDT: ')));
    const push = sentOf('send_proximity_push').find((a) => a.title.startsWith('ETHUSDT: '));
    // ETH near 3,000: the chart's price format writes two decimals from 1,000 up.
    assert.match(push.title, /^ETHUSDT: (🚀 Пробой уровня|⚠️ Приближение к уровню) \d{4}\.\d{2}$/);
    assert.match(push.body, /^(Текущая цена|Уровень): \$\d+\.\d{2}$/);
    await until('the alert sound', () => sentOf('play_native_sound').length === 2);
    assert.deepEqual(sentOf('play_native_sound')[1], { audioSrc: 'sounds/default2.mp3', volume: 0.4 });

    // The window gains focus: brought forward, and the symbol's large chart opens.
    await page.evaluate(() => PellomarShell.invoke('test:emit', { event: 'window:focus-changed', payload: true }));
    await page.waitForFunction(() => window.currentSection === 'tradeDetail' && TradeDetail.currentTrade &&
      TradeDetail.currentTrade.pair === 'ETHUSDT' && TradeDetail.chart && TradeDetail.chart.candles.length > 0);
    assert.equal(sentOf('force_restore_window').length, 1);
    assert.deepEqual(errors, []);
    assert.deepEqual(blocked, []);
  });
});
