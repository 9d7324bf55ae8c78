'use strict';
// Screener benchmark in Debian's Chromium: the whole page (scripted bridge,
// loopback fake exchange) with 20 live mini charts on the grid.
//
//   node bench/page/screener-bench.js [--seconds 10] [--rate 2000] [--coins 20] [--frame-counter 0] [--covered 1]
//       [--page-runs 10] [--page-only 1] [--soak-minutes 10] [--session-clock 1] [--idle-only 1] [--chromium-floor 1]
//
// 0. Idle: layouts a second with nothing arriving (with --session-clock, in an
//    open session, the capsule ticking).
// 1. Live load: "bot_kline_update" events at --rate a second, spread over
//    --coins coins (the 20 of the page first, then coins of other pages) and
//    delivered through the bridge's listener in batches per 16 ms (as the
//    shell batches them per frame). Figures per second of the renderer's main
//    thread (CDP TaskDuration), the same with events the page's live feed
//    refuses (no readable time: the cost of delivery alone), and frame drops
//    (animation-frame gaps over 25 ms, counted by an animation-frame loop of
//    the bench's own, which asks for a frame every 16 ms and so is part of
//    both figures; --frame-counter 0 leaves it out). --covered 1: the same
//    with another screen shown over the screener (the window visible).
// 2. Page change with pre-loaded histories: click "next page" to every chart
//    of the new page painted, median of the runs (none with --page-runs 0;
//    --page-only 1: this alone).
// 3. Soak: the live load for --soak-minutes; JS heap after a forced garbage
//    collection and the renderer processes' resident memory (VmRSS, from
//    /proc) at the start and each minute.
// --chromium-floor 1: instead of the screener, a blank page in the same
// Chromium: the main thread's CPU for an animation frame asked every 16 ms,
// and for one short text changed in each frame (the least a page whose texts
// follow the feed once per frame costs here), then the same beside 20
// canvases of a mini chart's size.
// --trace 1 (2: with Blink's own events, which slow the page down): records a CDP trace of the live load (no frame counter, so
// only the page's own work) and prints the renderer main thread's time by
// event name, in ms per second.
const fs = require('fs');
const { openPage } = require('../../tests/browser/lib/page-harness');
const { startFakeExchange } = require('../../tests/fakes/node/fake-exchange');

const arg = (name, def) => {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const SECONDS = arg('seconds', 10);
const RATE = arg('rate', 2000);
const SOAK_MIN = arg('soak-minutes', 0);
const PAGE_RUNS = arg('page-runs', 10);
const TRACE = arg('trace', 0);
// --session-clock 1: the page's clock starts on a weekday at 10:00 UTC (Europe
// open, the session capsule's fill growing); --idle-only 1: the idle figure alone.
const SESSION = arg('session-clock', 0);
const IDLE_ONLY = arg('idle-only', 0);
const PAGE_ONLY = arg('page-only', 0);
const COINS = arg('coins', 20);
const FRAME_COUNTER = arg('frame-counter', 1);
const COVERED = arg('covered', 0);
const FLOOR = arg('chromium-floor', 0);

// Trace events of the renderer main thread: total duration per name in ms per
// second of the trace (nested events are counted in their own name and in
// their parents').
async function traceLive(cdp, page, seconds) {
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => { for (const e of value) events.push(e); });
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await page.evaluate(startFeed, { rate: RATE, coins: COINS, drop: false, noGaps: true, noFrames: true });
  await new Promise((r) => setTimeout(r, 1000));
  await cdp.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: { includedCategories: TRACE > 1 ? ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'input'] : ['devtools.timeline'] },
  });
  await new Promise((r) => setTimeout(r, seconds * 1000));
  await cdp.send('Tracing.end');
  await done;
  await page.evaluate(() => window.__benchStop());
  if (process.env.SCREENER_TRACE_FILE) fs.writeFileSync(process.env.SCREENER_TRACE_FILE, JSON.stringify({ traceEvents: events }));
  const names = {};
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names[e.pid + ':' + e.tid] = e.args.name;
  const main = Object.keys(names).filter((k) => names[k] === 'CrRendererMain');
  const sums = {};
  let t0 = Infinity, t1 = -Infinity;
  // Thread time of the outermost events: the CPU the thread used, which a
  // loaded machine inflates far less than wall time.
  let cpu = 0, wall = 0, end = -Infinity;
  const xs = events.filter((e) => e.ph === 'X' && main.includes(e.pid + ':' + e.tid) && e.dur).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  for (const e of xs) {
    t0 = Math.min(t0, e.ts); t1 = Math.max(t1, e.ts + e.dur);
    sums[e.name] = (sums[e.name] || 0) + e.dur;
    if (e.ts >= end) { end = e.ts + e.dur; wall += e.dur; cpu += e.tdur || 0; }
  }
  const span = (t1 - t0) / 1e6;
  console.log(`main thread: ${(wall / 1000 / span).toFixed(1)} ms/s busy, ${(cpu / 1000 / span).toFixed(1)} ms/s of thread (CPU) time`);
  const top = Object.entries(sums).sort((a, b) => b[1] - a[1]).slice(0, 25);
  console.log(`trace of the live load, renderer main thread, ms/s over ${span.toFixed(1)} s:`);
  for (const [name, us] of top) console.log(`  ${(us / 1000 / span).toFixed(1).padStart(7)}  ${name}`);
}

// Resident memory in MB of the renderer processes of the browser using
// `profile` (its user data folder), found through their parent chain.
function rendererRssMb(profile) {
  const procs = {};
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmd = fs.readFileSync('/proc/' + name + '/cmdline', 'utf8');
      const status = fs.readFileSync('/proc/' + name + '/status', 'utf8');
      const ppid = Number((/PPid:\s+(\d+)/.exec(status) || [])[1]);
      const rss = Number((/VmRSS:\s+(\d+)/.exec(status) || [0, 0])[1]);
      procs[name] = { cmd, ppid, rss };
    } catch (e) { /* gone meanwhile */ }
  }
  const root = Object.keys(procs).find((pid) => procs[pid].cmd.includes('--user-data-dir=' + profile));
  const under = (pid) => {
    for (let p = pid, n = 0; p && procs[p] && n < 10; p = String(procs[p].ppid), n++) if (p === root) return true;
    return false;
  };
  let kb = 0;
  for (const pid of Object.keys(procs)) if (procs[pid].cmd.includes('--type=renderer') && under(pid)) kb += procs[pid].rss;
  return kb / 1024;
}

function coins(n) {
  return Array.from({ length: n }, (_, i) => ({
    symbol: 'C' + String(i).padStart(2, '0') + 'USDT', price: 1 + i * 3.7, quoteVolume: 1e9 - i * 1e6,
    fundingRate: 0.0001, nextFundingTime: null,
  }));
}

// Runs in the page: a generator of live candles for the page's coins, then
// for the coins after them in the list, `coins` in all.
function startFeed({ rate, coins, drop, noGaps, noFrames }) {
  const onPage = Object.keys(BotFeed.charts);
  const symbols = onPage.concat(BotFeed.allCoins.filter((s) => !onPage.includes(s))).slice(0, coins || onPage.length);
  const last = {};
  for (const s of symbols) last[s] = Object.assign({}, BotFeed.candleCache[s].slice(-1)[0]);
  const perTick = rate * 16 / 1000;
  let carry = 0, i = 0, sent = 0;
  const gaps = [];
  let prevFrame = performance.now();
  const onFrame = (t) => { if (!noGaps) gaps.push(t - prevFrame); prevFrame = t; window.__benchRaf = requestAnimationFrame(onFrame); };
  if (!noFrames) window.__benchRaf = requestAnimationFrame(onFrame);
  window.__benchTimer = setInterval(() => {
    carry += perTick;
    const n = Math.floor(carry);
    carry -= n;
    for (let k = 0; k < n; k++, i++) {
      const s = symbols[i % symbols.length];
      const c = last[s];
      const move = (Math.sin(i / 50) * 0.002) * c.open;
      const close = c.open + move;
      c.close = close;
      c.high = Math.max(c.high, close);
      c.low = Math.min(c.low, close);
      // Dropped: the live feed refuses a candle without a readable time before any subscriber sees it.
      window.__pellomarEmit('bot_kline_update', { symbol: s, time: drop ? null : c.time, open: c.open, high: c.high, low: c.low, close, volume: 1 });
      sent++;
    }
  }, 16);
  window.__benchStop = () => {
    clearInterval(window.__benchTimer);
    cancelAnimationFrame(window.__benchRaf);
    return { sent, gaps };
  };
}

async function chromiumFloor() {
  const { launchChromium } = require('../../tests/browser/lib/chromium');
  const context = await launchChromium({ viewport: { width: 1600, height: 1000 } });
  const page = await context.newPage();
  await page.setContent('<!doctype html><body><span id="t">0</span></body>');
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const cpu = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
  for (const [write, canvases] of [[false, 0], [true, 0], [true, 20]]) {
    // Canvases of a mini chart's size, drawn once: Chromium composites each one.
    await page.evaluate((n) => {
      for (let i = document.querySelectorAll('canvas').length; i < n; i++) {
        const cv = document.createElement('canvas');
        cv.width = cv.height = 200;
        cv.style.cssText = 'width:200px;height:200px';
        document.body.appendChild(cv);
        cv.getContext('2d').fillRect(0, 0, 100, 100);
      }
    }, canvases);
    await page.evaluate((w) => {
      const node = document.getElementById('t').firstChild;
      let i = 0;
      const f = () => { if (w) node.data = String(1000 + (i++ % 97) / 100); window.__floorRaf = requestAnimationFrame(f); };
      window.__floorRaf = requestAnimationFrame(f);
    }, write);
    await new Promise((r) => setTimeout(r, 1000));
    const c0 = await cpu(), t0 = Date.now();
    await new Promise((r) => setTimeout(r, SECONDS * 1000));
    const ms = ((await cpu()) - c0) / ((Date.now() - t0) / 1000);
    await page.evaluate(() => cancelAnimationFrame(window.__floorRaf));
    console.log(`blank page${canvases ? ` with ${canvases} canvases of 200 x 200` : ''}, ` +
      `${write ? 'one text written in every frame' : 'an animation frame asked every 16 ms, nothing changed'}: CPU ${ms.toFixed(1)} ms/s`);
  }
  await context.close();
}

async function main() {
  if (FLOOR) return chromiumFloor();
  const fake = await startFakeExchange();
  fake.market.coins = coins(60);
  const symbols = fake.market.coins.map((c) => c.symbol);
  const app = await openPage({
    settings: { binance_futures_rest: fake.url, bybit_rest: fake.url },
    // No coin has drawings, as on a fresh install.
    commands: { get_top_coins: () => symbols, set_screener_tf: () => null, get_symbol_drawings: () => '[]' },
    viewport: { width: 1600, height: 1000 },
    clock: SESSION ? { time: Date.UTC(2026, 11, 16, 10, 0, 0) } : undefined,
  });
  const { page } = app;
  await app.unlock();
  if (SESSION) await page.clock.resume();
  await page.click('.nav-item[data-section="bot"]');
  const gridReady = () => page.waitForFunction(() => {
    const charts = Object.values(BotFeed.charts);
    return !BotFeed.isLoadingGrid && charts.length === 20 &&
      charts.every((e) => e.chart.candles.length > 0 && !e.chart.needsPaint());
  }, null, { timeout: 60000 });
  await gridReady();
  await page.waitForFunction((n) => Object.keys(BotFeed.candleCache).length === n, symbols.length, { timeout: 60000 });
  await page.waitForFunction(() => !BotFeed.statsLoading && Object.keys(BotFeed.natr5mMap).length > 0, null, { timeout: 60000 });
  // The daily opens re-sort the list, which moves most coins off page 1: the
  // live load feeds the page's coins once that has happened and the page has
  // held still for 2 s.
  await page.waitForFunction(() => {
    const now = Object.keys(BotFeed.charts).join();
    const w = window.__benchSteady || (window.__benchSteady = { page: '', since: performance.now() });
    if (now !== w.page) { w.page = now; w.since = performance.now(); }
    return Object.keys(BotFeed.dailyOpenMap).length > 0 && !BotFeed.isLoadingGrid && performance.now() - w.since > 2000;
  }, null, { timeout: 60000, polling: 100 });

  const cdp = await app.context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const metric = async (name) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value * 1000;
  const busy = () => metric('TaskDuration');
  // CPU time of the main thread: less inflated than busy time when other
  // processes hold the cores.
  const cpu = () => metric('ThreadTime');

  async function measure(drop) {
    await page.evaluate(startFeed, { rate: RATE, coins: COINS, drop, noFrames: !FRAME_COUNTER });
    await new Promise((r) => setTimeout(r, 1000)); // warm-up
    const b0 = await busy();
    const c0 = await cpu();
    const t0 = Date.now();
    await page.evaluate(() => { window.__gapsFrom = window.__benchGapsMark = performance.now(); });
    await new Promise((r) => setTimeout(r, SECONDS * 1000));
    const b1 = await busy();
    const c1 = await cpu();
    const wall = (Date.now() - t0) / 1000;
    const { sent, gaps } = await page.evaluate(() => window.__benchStop());
    const counted = gaps.slice(60); // after the warm-up second
    const drops = counted.filter((g) => g > 25).length;
    return { busyMsPerS: (b1 - b0) / wall, cpuMsPerS: (c1 - c0) / wall, sentPerS: sent / (wall + 1), frames: counted.length, drops };
  }

  // Page changes with every history pre-loaded.
  async function pageChanges() {
    const times = [];
    for (let run = 0; run < PAGE_RUNS; run++) {
      const requestsBefore = fake.requests.length;
      const ms = await page.evaluate(() => new Promise((resolve) => {
        const target = BotFeed.currentPage >= 3 ? 1 : BotFeed.currentPage + 1;
        const t0 = performance.now();
        BotFeed.goToPage(target);
        const check = () => {
          const charts = Object.values(BotFeed.charts);
          // Painted: a chart kept from the previous page has painted before.
          const painted = (c) => c.candles.length && !c.needsPaint();
          if (!BotFeed.isLoadingGrid && charts.length === 20 && charts.every((e) => painted(e.chart))) {
            // The frame after the paint is the one that shows it.
            requestAnimationFrame(() => resolve(performance.now() - t0));
          } else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }));
      times.push(ms);
      if (fake.requests.slice(requestsBefore).some((r) => r.path === '/fapi/v1/klines' && /interval=1h/.test(r.query))) {
        console.log('  (a page change sent history requests)');
      }
    }
    if (PAGE_ONLY) console.log(`page changes in order (pages 2, 3, 1, 2, ...): ${times.map((t) => t.toFixed(0)).join(' ')} ms`);
    times.sort((a, b) => a - b);
    if (PAGE_RUNS) console.log(`page change to painted charts: median ${times[times.length >> 1].toFixed(0)} ms, max ${times[times.length - 1].toFixed(0)} ms (${PAGE_RUNS} runs)`);
  }
  if (PAGE_ONLY) {
    await pageChanges();
    await app.close();
    await fake.close();
    return;
  }

  // Idle: no live load; style and layout passes a second (CDP LayoutCount).
  const layouts = async () => (await metric('LayoutCount')) / 1000;
  const l0 = await layouts();
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  const idleLayouts = ((await layouts()) - l0) / SECONDS;
  const capsule = await page.textContent('#session-text');
  console.log(`idle: ${idleLayouts.toFixed(1)} layouts/s (session capsule: "${capsule}")`);
  if (IDLE_ONLY) {
    await app.close();
    await fake.close();
    return;
  }

  if (TRACE) {
    await traceLive(cdp, page, SECONDS);
    await app.close();
    await fake.close();
    return;
  }

  if (COVERED) await page.evaluate(() => switchSection('dashboard'));
  const baseline = await measure(true);
  const live = await measure(false);
  const charts = await page.evaluate(() => Object.keys(BotFeed.charts).length);
  console.log(`live${COVERED ? ', screener behind another screen' : ''}: ${charts} charts, ${Math.round(live.sentPerS)} klines/s over ${COINS} coins` +
    `${FRAME_COUNTER ? '' : ', no frame counter'}`);
  console.log(`  main thread busy: ${live.busyMsPerS.toFixed(1)} ms/s (${(live.busyMsPerS / 10).toFixed(1)} % of a core), CPU ${live.cpuMsPerS.toFixed(1)} ms/s`);
  console.log(`  delivery only (events dropped): ${baseline.busyMsPerS.toFixed(1)} ms/s, CPU ${baseline.cpuMsPerS.toFixed(1)} ms/s`);
  if (FRAME_COUNTER) console.log(`  frames: ${live.frames}, gaps over 25 ms: ${live.drops} (delivery only: ${baseline.drops} of ${baseline.frames})`);
  if (COVERED) await page.evaluate(() => switchSection('bot'));

  await pageChanges();

  if (SOAK_MIN > 0) {
    await gridReady();
    const sample = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      const heap = (await cdp.send('Runtime.getHeapUsage')).usedSize / 1048576;
      return { heap, rss: rendererRssMb(app.context.userDataDir) };
    };
    // No frame gaps kept: over ten minutes their list alone would grow the heap.
    await page.evaluate(startFeed, { rate: RATE, coins: COINS, drop: false, noGaps: true });
    const samples = [await sample()];
    console.log(`soak minute 0: heap ${samples[0].heap.toFixed(1)} MB, renderer ${samples[0].rss.toFixed(0)} MB`);
    for (let m = 1; m <= SOAK_MIN; m++) {
      await new Promise((r) => setTimeout(r, 60000));
      const s = await sample();
      samples.push(s);
      console.log(`soak minute ${m}: heap ${s.heap.toFixed(1)} MB, renderer ${s.rss.toFixed(0)} MB`);
    }
    const { sent } = await page.evaluate(() => window.__benchStop());
    // Flat: the second half's mean within 5 % of the first half's.
    const half = (key, from, to) => samples.slice(from, to).reduce((a, x) => a + x[key], 0) / (to - from);
    const mid = samples.length >> 1;
    const flat = (key) => half(key, mid, samples.length) <= half(key, 0, mid) * 1.05;
    console.log(`soak ${SOAK_MIN} min, ${sent} klines: heap MB ${samples.map((x) => x.heap.toFixed(1)).join(' ')} (${flat('heap') ? 'flat' : 'growing'}); ` +
      `renderer MB ${samples.map((x) => x.rss.toFixed(0)).join(' ')} (${flat('rss') ? 'flat' : 'growing'})`);
  }
  if (app.pageErrors.length) console.log('page errors:', app.pageErrors);
  await app.close();
  await fake.close();
}

main().catch((e) => { console.error(e); process.exit(1); });
