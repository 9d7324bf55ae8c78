'use strict';
// Signal feed benchmark in Debian's Chromium: the whole page (scripted bridge,
// loopback fake exchange), 60 coins, 20 on the grid, every history pre-loaded.
//
//   node bench/page/signals-bench.js [--runs 20]
//
// 1. A signal for a coin off the page ("bot_signal_triggered" through the
//    bridge's listener) to the rebuilt grid with the enlarged card first and
//    every chart painted; beside it, like for like, a page change to painted
//    charts (both rebuild the whole grid).
// 2. The signal list switched on (50 signals over 30 coins) to painted charts.
const { openPage } = require('../../tests/browser/lib/page-harness');
const { startFakeExchange } = require('../../tests/fakes/node/fake-exchange');

const arg = (name, def) => {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const RUNS = arg('runs', 20);

function coins(n) {
  return Array.from({ length: n }, (_, i) => ({
    symbol: 'C' + String(i).padStart(2, '0') + 'USDT', price: 1 + i * 3.7, quoteVolume: 1e9 - i * 1e6,
    fundingRate: 0.0001, nextFundingTime: null,
  }));
}

// Runs in the page: `act` started, then resolves with the ms until `done` holds
// and every chart of the grid is painted, plus the frame that shows it.
function timed({ act, arg }) {
  return new Promise((resolve) => {
    const painted = () => {
      const charts = Object.values(BotFeed.charts);
      return !BotFeed.isLoadingGrid && charts.length > 0 && charts.every((e) => e.chart.candles.length && !e.chart.needsPaint());
    };
    const done = {
      signal: () => BotFeed.expandedSymbol === arg && document.querySelector('#bot-chart-grid .bot-card').dataset.symbol === arg,
      page: () => true,
      list: () => BotFeed.isSignalFilterActive,
    }[act];
    const t0 = performance.now();
    if (act === 'signal') window.__pellomarEmit('bot_signal_triggered', { symbol: arg, kind: 'momentum', text: 'bench' });
    if (act === 'page') BotFeed.goToPage(arg);
    if (act === 'list') BotFeed.toggleSignalsList();
    const check = () => {
      if (done() && painted()) requestAnimationFrame(() => resolve(performance.now() - t0));
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

const stats = (times) => {
  const s = times.slice().sort((a, b) => a - b);
  return `median ${s[s.length >> 1].toFixed(0)} ms, max ${s[s.length - 1].toFixed(0)} ms (${s.length} runs)`;
};

async function main() {
  const fake = await startFakeExchange();
  fake.market.coins = coins(60);
  const symbols = fake.market.coins.map((c) => c.symbol);
  const signals = Array.from({ length: 50 }, (_, i) => ({
    id: 'bot_' + i, pair: symbols[(i * 7) % 30], time: 50 - i, signalType: ['momentum', 'continuation', 'range'][i % 3],
    text: 'x', drawingsJson: '[]', status: 'new',
  }));
  const app = await openPage({
    settings: { binance_futures_rest: fake.url, bybit_rest: fake.url },
    commands: {
      get_top_coins: () => symbols, set_screener_tf: () => null, get_bot_signals: () => signals,
      play_native_sound: () => null, send_proximity_push: () => null,
    },
    storage: { sound_momentum: 'sounds/default1.mp3' },
    viewport: { width: 1600, height: 1000 },
  });
  const { page } = app;
  await app.unlock();
  await page.click('.nav-item[data-section="bot"]');
  await page.waitForFunction((n) => Object.keys(BotFeed.candleCache).length === n &&
    Object.values(BotFeed.candleCache).every((c) => c.length > 0), symbols.length, { timeout: 60000 });
  await page.waitForFunction(() => !BotFeed.isLoadingGrid && Object.values(BotFeed.charts).length === 20, null, { timeout: 60000 });

  const signalTimes = [];
  const pageTimes = [];
  for (let run = 0; run < RUNS; run++) {
    // A coin of pages 2 and 3, never the one enlarged now.
    signalTimes.push(await page.evaluate(timed, { act: 'signal', arg: offPage(run) }));
    pageTimes.push(await page.evaluate(timed, { act: 'page', arg: 2 }));
    pageTimes.push(await page.evaluate(timed, { act: 'page', arg: 1 }));
  }
  const pushes = app.callsOf('send_proximity_push').length;
  const sounds = app.callsOf('play_native_sound').length;
  console.log(`signal off the page to the painted grid: ${stats(signalTimes)}; ${pushes} notifications, ${sounds} sounds asked`);
  console.log(`page change to painted charts (like for like): ${stats(pageTimes)}`);

  const listTimes = [];
  for (let run = 0; run < Math.max(3, RUNS >> 2); run++) {
    listTimes.push(await page.evaluate(timed, { act: 'list' }));
    await page.evaluate(() => BotFeed.toggleSignalsList());
    await page.waitForFunction(() => !BotFeed.isSignalFilterActive && !BotFeed.isLoadingGrid);
  }
  console.log(`signal list on (50 signals, 30 coins) to painted charts: ${stats(listTimes)}`);
  if (app.pageErrors.length) console.log('page errors:', app.pageErrors);
  await app.close();
  await fake.close();

  // Coins 20..59 in turn; the page changes above keep page 1 showing between signals.
  function offPage(run) { return symbols[20 + (run % 40)]; }
}

main().catch((e) => { console.error(e); process.exit(1); });
