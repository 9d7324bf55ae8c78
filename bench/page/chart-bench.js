'use strict';
// Chart benchmark in Debian's Chromium: the page's ChartEngine beside
// lightweight-charts and uPlot (devDependencies of this folder only), like
// for like: every chart draws candles and volume for the same candles on a
// canvas of the same size.
//
//   cd bench/page && npm ci && node chart-bench.js [--reps 20] [--rounds 3] [--cold 8] [--pan-frames 300]
//        [--idle-seconds 10] [--only paint,cold,pan,idle] [--base DIR]
//
// 1. paint: the whole series visible (500, 3,500, 50,000 candles) on a
//    1200 x 600 chart: create, load, two frames, rasterise, destroy, in
//    batches interleaved between the charts, in one warm page. Per paint,
//    minus the same steps without a chart: the CPU time of all Chromium
//    processes of the launch (/proc; robust when the machine is busy) and
//    the renderer's main-thread busy time (CDP TaskDuration, which also
//    counts time the thread waited for a core). Each chart's count of
//    candles in view is checked against the series.
// 2. cold: the same first paint (500 and 3,500 candles, whole series) as the
//    first thing a freshly loaded page does (code not yet run or optimised).
//    With `--base DIR` (another copy of the repository, e.g. a checkout of
//    the code before a change) its ChartEngine is measured beside this
//    tree's, interleaved with the others, as `engineBase`.
// 3. pan: 3,500 candles loaded, 200 in view, the view moved one bar older
//    in every animation frame for `pan-frames` frames; per frame.
// 4. idle: 20 mini charts (300 x 180, 200 candles each) left alone.
const fs = require('fs');
const path = require('path');
const { launchChromium, serveStatic, REPO_ROOT } = require('../../tests/browser/lib/chromium');

const arg = (name, def) => {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const REPS = arg('reps', 20);
const ROUNDS = arg('rounds', 3);
const COLD = arg('cold', 8);
const PAN_FRAMES = arg('pan-frames', 300);
const IDLE_S = arg('idle-seconds', 10);
const onlyArg = process.argv.indexOf('--only');
const ONLY = onlyArg > 0 ? process.argv[onlyArg + 1].split(',') : ['paint', 'cold', 'pan', 'idle'];
const SIZES = (process.env.BENCH_SIZES || '500,3500,50000').split(',').map(Number);
const baseArg = process.argv.indexOf('--base');
const BASE = baseArg > 0 ? path.resolve(process.argv[baseArg + 1]) : null;
const KINDS = ['engine', 'lightweight', 'uplot'];
const HERE = __dirname;


function mounts() {
  return {
    '/src': path.join(REPO_ROOT, 'src'),
    '/harness': path.join(REPO_ROOT, 'tests', 'browser', 'harness'),
    '/lib/lightweight-charts': path.join(HERE, 'node_modules', 'lightweight-charts', 'dist'),
    '/lib/uplot': path.join(HERE, 'node_modules', 'uplot', 'dist'),
    '/bench': HERE,
    ...(BASE ? { '/base-src': path.join(BASE, 'src') } : {}),
  };
}

// `base`: the page takes its ChartEngine from the `--base` tree.
async function openBench(browser, url, base = false) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => { console.error('page error:', e); process.exitCode = 1; });
  await page.goto(url + '/bench/bench.html' + (base ? '?base' : ''), { timeout: 120000 });
  await page.waitForFunction(() => !!window.Bench);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const busy = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
  };
  return { page, busy };
}

// CPU seconds (user + system) of every process of this Chromium launch.
function launchCpu(profile) {
  const tick = 100; // USER_HZ on Linux
  let total = 0;
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(profile)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(f[11]) + Number(f[12])) / tick;
    } catch { /* the process ended meanwhile */ }
  }
  return total;
}

async function firstPaint(url) {
  const browser = await launchChromium({ viewport: { width: 1300, height: 700 }, deviceScaleFactor: 1 });
  const { page, busy } = await openBench(browser, url);
  const rows = [];
  const REFS = ['canvas1', 'canvas2'];
  const kinds = ['none', ...KINDS, ...REFS];
  // One batch: `reps` cycles of create, load, two frames, rasterise, destroy.
  const batch = (kind, reps) => page.evaluate(async ({ kind, reps }) => {
    const shown = [];
    for (let r = 0; r < reps; r++) {
      const h = kind === 'none' ? null : Bench.make(kind, 1200, 600, window.__candles, { fit: true });
      await Bench.frames(2);
      Bench.flush();
      if (h && h.shown) shown.push(h.shown());
      if (h) h.destroy();
      await Bench.frames(1);
    }
    return shown;
  }, { kind, reps });
  for (const n of SIZES) {
    const reps = n > 10000 ? Math.max(2, Math.round(REPS / 4)) : REPS;
    await page.evaluate((count) => { window.__candles = fixtureCandles(count); }, n);
    const cpu = {}, main = {};
    for (const k of kinds) {
      cpu[k] = 0; main[k] = 0;
      const shown = await batch(k, 2); // warm-up, and the like-for-like check
      if (KINDS.includes(k) && !shown.every((s) => s === n)) throw new Error(`${k} shows ${shown} of ${n} candles`);
    }
    for (let round = 0; round < ROUNDS; round++) {
      for (const kind of kinds) {
        const b0 = await busy(), c0 = launchCpu(browser.userDataDir);
        await batch(kind, reps);
        cpu[kind] += launchCpu(browser.userDataDir) - c0;
        main[kind] += (await busy()) - b0;
      }
    }
    const per = (total) => total / (ROUNDS * reps);
    const row = { n, cpu: {}, main: {} };
    for (const k of [...KINDS, ...REFS]) {
      row.cpu[k] = Math.max(0, per(cpu[k] - cpu.none) * 1000);
      row.main[k] = Math.max(0, per(main[k] - main.none));
    }
    rows.push(row);
    console.error(`paint n=${n} whole series: ` +
      [...KINDS, ...REFS].map((k) => `${k} cpu ${row.cpu[k].toFixed(2)} ms, main ${row.main[k].toFixed(2)} ms`).join('; '));
  }
  await browser.close();
  return rows;
}

// The first chart of a freshly loaded page: `COLD` pages a chart and round,
// the charts interleaved, each minus a fresh page that makes no chart.
async function coldPaint(url) {
  const browser = await launchChromium({ viewport: { width: 1300, height: 700 }, deviceScaleFactor: 1 });
  const rows = [];
  const charts = BASE ? [...KINDS, 'engineBase'] : KINDS;
  const kinds = ['none', ...charts];
  for (const n of [500, 3500]) {
    const cpu = {}, main = {};
    for (const k of kinds) { cpu[k] = 0; main[k] = 0; }
    for (let round = 0; round < ROUNDS; round++) {
      for (const kind of kinds) {
        for (let r = 0; r < COLD; r++) {
          const { page, busy } = await openBench(browser, url, kind === 'engineBase');
          await page.evaluate((count) => { window.__candles = fixtureCandles(count); }, n);
          await page.evaluate(() => Bench.frames(3)); // the page itself settled
          const b0 = await busy(), c0 = launchCpu(browser.userDataDir);
          const shown = await page.evaluate(async (kind) => {
            const h = kind === 'none' ? null : Bench.make(kind, 1200, 600, window.__candles, { fit: true });
            await Bench.frames(2);
            Bench.flush();
            return h ? h.shown() : 0;
          }, kind === 'engineBase' ? 'engine' : kind);
          cpu[kind] += launchCpu(browser.userDataDir) - c0;
          main[kind] += (await busy()) - b0;
          if (kind !== 'none' && shown !== n) throw new Error(`${kind} shows ${shown} of ${n} candles`);
          await page.close();
        }
      }
    }
    const per = (total) => total / (ROUNDS * COLD);
    const row = { n, cpu: {}, main: {} };
    for (const k of charts) {
      row.cpu[k] = Math.max(0, per(cpu[k] - cpu.none) * 1000);
      row.main[k] = Math.max(0, per(main[k] - main.none));
    }
    rows.push(row);
    console.error(`cold n=${n}: ` + charts.map((k) => `${k} cpu ${row.cpu[k].toFixed(2)} ms, main ${row.main[k].toFixed(2)} ms`).join('; '));
  }
  await browser.close();
  return rows;
}

// Panning: one bar older each frame, 200 of 3,500 candles in view.
async function panning(url) {
  const browser = await launchChromium({ viewport: { width: 1300, height: 700 }, deviceScaleFactor: 1 });
  const { page, busy } = await openBench(browser, url);
  await page.evaluate(() => { window.__candles = fixtureCandles(3500); });
  const kinds = ['none', ...KINDS];
  const run = (kind, frames) => page.evaluate(async ({ kind, frames }) => {
    const h = kind === 'none' ? null : Bench.make(kind, 1200, 600, window.__candles, {});
    if (h) h.startPan(200);
    await Bench.frames(3);
    const shown = h ? h.shown() : 200;
    window.__t0 = performance.now();
    for (let f = 0; f < frames; f++) {
      if (h) h.panStep();
      await Bench.frames(1);
    }
    await Bench.frames(1);
    if (h) h.destroy();
    return shown;
  }, { kind, frames });
  const cpu = {}, main = {};
  for (const k of kinds) { cpu[k] = 0; main[k] = 0; await run(k, 20); }
  for (let round = 0; round < ROUNDS; round++) {
    for (const kind of kinds) {
      const b0 = await busy(), c0 = launchCpu(browser.userDataDir);
      const shown = await run(kind, PAN_FRAMES);
      cpu[kind] += launchCpu(browser.userDataDir) - c0;
      main[kind] += (await busy()) - b0;
      if (Math.abs(shown - 200) > 1) throw new Error(`${kind} shows ${shown} candles while panning`);
    }
  }
  await browser.close();
  const per = (total) => total / (ROUNDS * PAN_FRAMES);
  const row = { cpu: {}, main: {} };
  for (const k of KINDS) {
    row.cpu[k] = Math.max(0, per(cpu[k] - cpu.none) * 1000);
    row.main[k] = Math.max(0, per(main[k] - main.none));
  }
  console.error('pan per frame: ' + KINDS.map((k) => `${k} cpu ${row.cpu[k].toFixed(2)} ms, main ${row.main[k].toFixed(2)} ms`).join('; '));
  return row;
}

async function idle(url, kind, opts) {
  const browser = await launchChromium({ viewport: { width: 1300, height: 900 }, deviceScaleFactor: 1 });
  const { page, busy } = await openBench(browser, url);
  await page.evaluate(({ kind, opts }) => {
    window.__minis = [];
    for (let i = 0; kind !== 'none' && i < 20; i++) {
      window.__minis.push(Bench.make(kind, 300, 180, fixtureCandles(200, { seed: i + 1 }), { mini: true, ...opts }));
    }
  }, { kind, opts });
  await page.evaluate(() => Bench.frames(60)); // settle: first paints, size observers
  await new Promise((r) => setTimeout(r, 1000));
  const b0 = await busy(), c0 = launchCpu(browser.userDataDir), t0 = Date.now();
  await new Promise((r) => setTimeout(r, IDLE_S * 1000));
  const b1 = await busy(), c1 = launchCpu(browser.userDataDir), secs = (Date.now() - t0) / 1000;
  await browser.close();
  return { main: (b1 - b0) / secs, cpu: ((c1 - c0) * 1000) / secs };
}

(async () => {
  const server = await serveStatic(mounts());
  try {
    const out = { reps: REPS, rounds: ROUNDS, cold: COLD, panFrames: PAN_FRAMES, idleSeconds: IDLE_S };
    if (ONLY.includes('paint')) out.paint = await firstPaint(server.url);
    if (ONLY.includes('cold')) out.cold = await coldPaint(server.url);
    if (ONLY.includes('pan')) out.pan = await panning(server.url);
    if (ONLY.includes('idle')) {
      out.idle = [];
      for (const [label, kind, opts] of [['ChartEngine', 'engine', {}], ['ChartEngine, repainting every frame', 'engine', { everyFrame: true }],
        ['lightweight-charts', 'lightweight', {}], ['uPlot', 'uplot', {}], ['empty page', 'none', {}]]) {
        const r = await idle(server.url, kind, opts);
        out.idle.push({ label, ...r });
        console.error(`idle ${label}: main ${r.main.toFixed(2)} ms/s, all processes ${r.cpu.toFixed(1)} ms/s`);
      }
    }
    console.log(JSON.stringify(out, null, 2));
  } finally {
    await server.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
