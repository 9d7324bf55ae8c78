'use strict';
// Drawing tools benchmark in Debian's Chromium: the trade view's chart
// (900 x 500, 300 candles, the drawing harness page) panned one bar per
// frame, with 0 and with 200 drawings (every tool, about 22 of each, one
// ruler, levels with price tags, two signal lines), plus the position calculator's five markers.
//
//   node bench/page/draw-bench.js [--frames 300] [--rounds 3] [--fibs 5000]
//
// --fibs N adds two cases of N Fibonacci grids: spread over the whole history
// (every grid reaches the bars in view: its levels run on to the right edge),
// and on the newest 80 bars with the view panned 200 bars back into the history
// (every grid lies right of the view).
//
// Each frame is one FrameClock step: the engine's frame (lower and upper
// canvas, the overlay hook with every drawing) on the page's main thread,
// timed with performance.now(); then the canvases are read back once every
// 30 frames so that rasterisation is not deferred out of the measurement.
// Figures: median and 95th percentile of the frame time in ms, per case.
const path = require('path');
const { launchChromium, serveStatic, REPO_ROOT } = require('../../tests/browser/lib/chromium');

const arg = (name, def) => {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const FRAMES = arg('frames', 300);
const ROUNDS = arg('rounds', 3);
const FIBS = arg('fibs', 0);

async function run(page, count, frames, only, back = 0) {
  return page.evaluate(([n, f, one, behind]) => {
    const tools = one ? [one] : ['trendline', 'ray', 'level', 'hray', 'rect', 'fib', 'ruler', 'parallel', 'flag'];
    const c = chart.candles;
    const list = [];
    for (let i = 0; i < n; i++) {
      const at = behind ? c.length - 100 + (i % 80) : (i * 7) % (c.length - 20);
      const a = c[at], b = c[at + 12];
      let tool = tools[i % tools.length];
      if (tool === 'ruler' && i > 6) tool = 'trendline'; // a chart holds one ruler
      const d = { tool, start: { time: a.time, price: a.low }, end: null, color: '#38bdf8', width: 2, style: 'solid', id: i };
      if (!['level', 'hray', 'flag'].includes(tool)) d.end = { time: b.time, price: b.high };
      if (tool === 'parallel') d.third = { time: a.time, price: a.high * 1.01 };
      if (tool === 'flag') d.text = 'note ' + i;
      if (i === 2 || i === 11) d.notify = true;
      list.push(d);
    }
    DiaryDraw.drawings = list;
    const last = c[c.length - 1];
    PositionCalc.reset();
    if (n) {
      PositionCalc.placeMarkers({
        entry: { time: last.time, price: last.close },
        stop: { time: last.time, price: last.close * 0.98 },
        tps: [1.02, 1.04, 1.06].map((k) => ({ time: last.time, price: last.close * k })),
      });
    }
    const times = [];
    chart.viewport.offset = 0;
    for (let i = 0; i < f; i++) {
      chart.viewport.offset = behind + (i % 200) * 1; // one bar a frame, back and forth over the history
      const t0 = performance.now();
      FrameClock.step();
      times.push(performance.now() - t0);
      if (i % 30 === 29) chart.topCtx.getImageData(0, 0, 1, 1);
    }
    times.sort((x, y) => x - y);
    return { median: times[Math.floor(times.length / 2)], p95: times[Math.floor(times.length * 0.95)] };
  }, [count, frames, only || null, back]);
}

(async () => {
  const server = await serveStatic({ '/src': path.join(REPO_ROOT, 'src'), '/harness': path.join(REPO_ROOT, 'tests', 'browser', 'harness') });
  const browser = await launchChromium({ viewport: { width: 1000, height: 800 }, deviceScaleFactor: 1 });
  try {
    const page = await browser.newPage();
    await page.goto(server.url + '/harness/draw.html');
    await page.evaluate(() => window.loaded);
    await run(page, 200, 60); // warm-up
    const cases = [[0, '0 drawings'], [200, '200 drawings']];
    if (FIBS) cases.push([FIBS, FIBS + ' Fibonacci grids', 'fib'], [FIBS, FIBS + ' Fibonacci grids right of the view', 'fib', 200]);
    const rows = cases.map(() => []);
    for (let r = 0; r < ROUNDS; r++) {
      for (let k = 0; k < cases.length; k++) rows[k].push(await run(page, cases[k][0], FRAMES, cases[k][2], cases[k][3]));
    }
    cases.forEach(([, name], k) => {
      const med = rows[k].map((x) => x.median).sort((a, b) => a - b)[Math.floor(ROUNDS / 2)];
      const p95 = rows[k].map((x) => x.p95).sort((a, b) => a - b)[Math.floor(ROUNDS / 2)];
      console.log(`${name}: frame median ${med.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms`);
    });
  } finally {
    await browser.close();
    await server.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
