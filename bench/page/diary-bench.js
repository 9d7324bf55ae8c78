'use strict';
// Journal dashboard benchmark in Debian's Chromium: the real page (scripted
// bridge), 10,000 cached trades with 4 fills and one funding event each.
//
//   node bench/page/diary-bench.js [--trades 10000] [--cached 4000] [--reps 30]
//
// Figures: the size of the cache as JSON (characters, UTF-8 and UTF-16 bytes),
// whether the browser's localStorage takes it (under its own key, as the
// store keeps it), and the
// median and fastest time of each render: script work plus the forced style and layout
// that follow it (read of offsetHeight), without paint. Then, with --cached trades
// stored in localStorage as a synchronisation leaves them, the small writes: a
// keystroke in the deposit field, a star in a day list, a saved comment.
const { openPage } = require('../../tests/browser/lib/page-harness');

const arg = (name, def) => {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const TRADES = arg('trades', 10000);
const CACHED = arg('cached', 4000);
const REPS = arg('reps', 30);

// Runs in the page: a journal shaped as get_trades answers it.
function makeJournal(n) {
  const pairs = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT', 'DOGEUSDT', 'BNBUSDT', 'ADAUSDT', 'LINKUSDT'];
  const now = Date.now();
  const span = 730 * 86400000;
  let seed = 42;
  const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const out = [];
  for (let i = 0; i < n; i++) {
    const entryTime = Math.round(now - span + span * i / n);
    const exitTime = entryTime + Math.round(600000 + rnd() * 20 * 3600000);
    const long = rnd() < 0.55;
    const entryPrice = 10 + rnd() * 60000;
    const exitPrice = entryPrice * (1 + (rnd() - 0.48) * 0.04);
    const qty = 1000 / entryPrice;
    const pnl = (long ? exitPrice - entryPrice : entryPrice - exitPrice) * qty;
    const pair = pairs[i % pairs.length];
    const side = long ? 'BUY' : 'SELL';
    const back = long ? 'SELL' : 'BUY';
    const fill = (k, time, s, price, q, entry) => ({ time, side: s, price, qty: q, usdValue: price * q,
      commission: price * q * 0.0004, isEntry: entry, orderId: 8000000000 + i * 4 + k });
    const d = new Date(exitTime);
    const pad = (x) => (x < 10 ? '0' : '') + x;
    out.push({
      id: `bn_${pair}_${entryTime}_${exitTime}_${i}`, exchange: 'binance',
      date: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`, entryTime, exitTime, pair,
      side: long ? 'LONG' : 'SHORT', entryPrice, exitPrice, volume: 1000, pnl, funding: -0.0123 * (1 + rnd()),
      fundingEvents: [{ time: entryTime + 3600000, amount: -0.0123 }], commission: 0.8, notes: null,
      fills: [
        fill(0, entryTime, side, entryPrice, qty / 2, true), fill(1, entryTime + 5000, side, entryPrice * 1.0001, qty / 2, true),
        fill(2, exitTime - 5000, back, exitPrice, qty / 2, false), fill(3, exitTime, back, exitPrice * 0.9999, qty / 2, false),
      ],
    });
  }
  return out;
}

async function main() {
  const app = await openPage({ viewport: { width: 1400, height: 900 } });
  await app.unlock();
  await app.page.click('.nav-item[data-section="diary"]');
  await app.page.waitForSelector('#diary-calendar .dcal-day');

  const result = await app.page.evaluate(([n, reps, makeSrc]) => {
    const make = new Function('return ' + makeSrc)();
    const trades = make(n);
    const text = JSON.stringify(trades);
    // Held in memory only, as a cache the store refused would be.
    const stored = state.setLarge('diary_trades', trades) ? 'yes' : 'no';
    state.unstore('diary_trades');

    const median = (fn) => {
      const times = [];
      fn();  // warm
      for (let i = 0; i < reps; i++) {
        const t0 = performance.now();
        fn();
        void document.body.offsetHeight;
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return [times[Math.floor(times.length / 2)], times[0]];
    };
    // The calendar's mode and the equity curve's period as the trader picks them.
    const showMode = (mode) => document.querySelector(`.dcal-mode-btn[data-mode="${mode}"]`).click();
    const calendar = (mode) => () => showMode(mode);
    const inPeriod = (period) => { DiaryStats.setPeriod(period); return median(() => DiaryStats.render()); };
    const dashboard = () => { showMode('day'); return median(() => { DiaryStats.render(); DiaryCalendar.render(); }); };
    const busiest = DiaryStorage.getDailyStats().reduce((a, b) => (b.trades > a.trades ? b : a));
    const figures = {
      chars: text.length,
      utf8: new TextEncoder().encode(text).length,
      stored,
      busiestDay: busiest.date + ' (' + busiest.trades + ')',
      times: {
        'getAll': median(() => DiaryStorage.getAll()),
        'getStats': median(() => DiaryStorage.getStats()),
        'getDailyStats': median(() => DiaryStorage.getDailyStats()),
        'dashboard: DiaryStats.render + DiaryCalendar.render (day mode)': dashboard(),
        'DiaryStats.render, period 1М': inPeriod('1m'),
        'DiaryStats.render, period Все': inPeriod('all'),
        'calendar day': median(calendar('day')),
        'calendar week': median(calendar('week')),
        'calendar month': median(calendar('month')),
        'calendar quarter': median(calendar('quarter')),
        'calendar year': median(calendar('year')),
        'day list of the busiest day': median(() => DiaryDayTrades.open(busiest.date)),
        'period list of a year (tile click)': median(() => DiaryDayTrades.openRange(busiest.date.slice(0, 4) + '-01-01',
          busiest.date.slice(0, 4) + '-12-31', 'bench')),
      },
    };
    DiaryStats.setPeriod('1m');
    return figures;
  }, [TRADES, REPS, makeJournal.toString()]);

  const writes = await app.page.evaluate(([n, reps, makeSrc]) => {
    const make = new Function('return ' + makeSrc)();
    // Stored as the reload after a synchronisation stores it.
    const stored = state.setLarge('diary_trades', make(n));
    const median = (fn) => {
      const times = [];
      fn(-1);
      for (let i = 0; i < reps; i++) {
        const t0 = performance.now();
        fn(i);
        void document.body.offsetHeight;
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return [times[Math.floor(times.length / 2)], times[0]];
    };
    const deposit = document.getElementById('depositInput');
    const busiest = DiaryStorage.getDailyStats().reduce((a, b) => (b.trades > a.trades ? b : a));
    DiaryDayTrades.open(busiest.date);
    const ids = DiaryStorage.getAll().map((t) => t.id);
    return {
      stored: stored ? 'yes' : 'no',
      blobChars: localStorage.getItem('orbanex').length,
      times: {
        'keystroke in the deposit field': median((i) => {
          deposit.value = String(2000 + i);
          deposit.dispatchEvent(new Event('input'));
        }),
        'star in the day list': median(() => document.querySelector('.dt-table .dt-star').click()),
        'saved comment': median((i) => DiaryStorage.saveTradeNote(ids[(i + reps) % ids.length], 'заметка ' + i)),
      },
    };
  }, [CACHED, REPS, makeJournal.toString()]);

  console.log(`trades: ${TRADES}, 4 fills and 1 funding event each; ${REPS} runs`);
  console.log(`cache JSON: ${result.chars} characters, ${result.utf8} bytes UTF-8, ${result.chars * 2} bytes UTF-16; ` +
    `Chromium localStorage takes it: ${result.stored}`);
  console.log(`busiest day: ${result.busiestDay}`);
  console.log('| case | median | fastest |\n| --- | --- | --- |');
  for (const [name, [median, min]] of Object.entries(result.times)) {
    console.log(`| ${name} | ${median.toFixed(1)} ms | ${min.toFixed(1)} ms |`);
  }
  console.log(`\n${CACHED} trades cached, stored in localStorage: ${writes.stored}; the page blob beside it: ${writes.blobChars} characters`);
  console.log('| case | median | fastest |\n| --- | --- | --- |');
  for (const [name, [median, min]] of Object.entries(writes.times)) {
    console.log(`| ${name} | ${median.toFixed(2)} ms | ${min.toFixed(2)} ms |`);
  }
  if (app.pageErrors.length) {
    console.error('page errors:', app.pageErrors);
    process.exitCode = 1;
  }
  await app.close();
}

main().catch((e) => { console.error(e); process.exit(1); });
