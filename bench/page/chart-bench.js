'use strict';
// Chart benchmark in Debian's Chromium: the page's ChartEngine beside
// lightweight-charts and uPlot (devDependencies of this folder only).
//
//   cd bench/page && npm install && node chart-bench.js [--reps 20] [--rounds 3] [--idle-seconds 10]
//
// 1. First paint: create a 1200 x 600 chart, load N candles (candles and
//    volume), run until the frame is shown and the canvases rasterised,
//    destroy it. Batches of these, interleaved between the charts, give two
//    figures per paint, each minus the same steps without a chart: the CPU
//    time of all Chromium processes of the launch (from /proc; robust when
//    the machine is busy) and the renderer's main-thread busy time (CDP
//    TaskDuration, which also counts time the thread waited for a core).
// 2. Idle: 20 mini charts (300 x 180, 200 candles each) left alone for 10 s.
//    Figures: renderer main-thread busy time and the CPU time of every
//    Chromium process of the launch (from /proc), per second.
const fs = require('fs');
const path = require('path');
const { launchChromium, serveStatic, REPO_ROOT } = require('../../tests/browser/lib/chromium');

const arg = (name, def) => {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const REPS = arg('reps', 20);
const ROUNDS = arg('rounds', 3);
const IDLE_S = arg('idle-seconds', 10);
const KINDS = ['engine', 'lightweight', 'uplot'];
const HERE = __dirname;


function mounts() {
  return {
    '/src': path.join(REPO_ROOT, 'src'),
    '/harness': path.join(REPO_ROOT, 'tests', 'browser', 'harness'),
    '/lib/lightweight-charts': path.join(HERE, 'node_modules', 'lightweight-charts', 'dist'),
    '/lib/uplot': path.join(HERE, 'node_modules', 'uplot', 'dist'),
    '/bench': HERE,
  };
}

async function openBench(browser, url) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => { console.error('page error:', e); process.exitCode = 1; });
  await page.goto(url + '/bench/bench.html');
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
  const batch = (kind, fit, reps) => page.evaluate(async ({ kind, fit, reps }) => {
    for (let r = 0; r < reps; r++) {
      const h = kind === 'none' ? null : Bench.make(kind, 1200, 600, window.__candles, { fit });
      await Bench.frames(2);
      Bench.flush();
      if (h) h.destroy();
      await Bench.frames(1);
    }
  }, { kind, fit, reps });
  for (const n of [500, 3500]) {
    for (const fit of [false, true]) {
      await page.evaluate((count) => { window.__candles = fixtureCandles(count); }, n);
      const cpu = {}, main = {};
      for (const k of kinds) { cpu[k] = 0; main[k] = 0; await batch(k, fit, 2); } // warm-up
      for (let round = 0; round < ROUNDS; round++) {
        for (const kind of kinds) {
          const b0 = await busy(), c0 = launchCpu(browser.userDataDir);
          await batch(kind, fit, REPS);
          cpu[kind] += launchCpu(browser.userDataDir) - c0;
          main[kind] += (await busy()) - b0;
        }
      }
      const per = (total) => total / (ROUNDS * REPS);
      const row = { n, view: fit ? 'whole series' : 'default view', cpu: {}, main: {} };
      for (const k of [...KINDS, ...REFS]) {
        row.cpu[k] = Math.max(0, per(cpu[k] - cpu.none) * 1000);
        row.main[k] = Math.max(0, per(main[k] - main.none));
      }
      rows.push(row);
      console.error(`paint n=${n} ${row.view}: ` +
        [...KINDS, ...REFS].map((k) => `${k} cpu ${row.cpu[k].toFixed(2)} ms, main ${row.main[k].toFixed(2)} ms`).join('; '));
    }
  }
  await browser.close();
  return rows;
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
    const paint = await firstPaint(server.url);
    const idleRows = [];
    for (const [label, kind, opts] of [['ChartEngine', 'engine', {}], ['ChartEngine, repainting every frame', 'engine', { everyFrame: true }],
      ['lightweight-charts', 'lightweight', {}], ['uPlot', 'uplot', {}], ['empty page', 'none', {}]]) {
      const r = await idle(server.url, kind, opts);
      idleRows.push({ label, ...r });
      console.error(`idle ${label}: main ${r.main.toFixed(2)} ms/s, all processes ${r.cpu.toFixed(1)} ms/s`);
    }
    console.log(JSON.stringify({ reps: REPS, idleSeconds: IDLE_S, paint, idle: idleRows }, null, 2));
  } finally {
    await server.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });

