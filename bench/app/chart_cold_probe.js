// Page script of bench/app/chart_cold.js, run by the test build's probe on
// the lock screen, where no chart has painted yet: one chart of the
// fixture's candles (__CANDLES__; none when 0) made as the first thing the
// fresh page paints, the whole series in view, two frames, rasterised. The
// bench reads the web process's CPU at the two steps around it.
const post = (step, body) => fetch('__CONTROL__/step/' + step, { method: 'POST', body: JSON.stringify(body || {}) })
  .then((r) => r.json());
const frame = () => new Promise((r) => requestAnimationFrame(r));
const n = Number('__CANDLES__');
const candles = fixtureCandles(Math.max(1, n));
for (let i = 0; i < 5; i++) await frame(); // the lock screen settled
await post('start');
const t0 = performance.now();
let shown = 0;
if (n) {
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;left:0;top:0;width:1200px;height:600px;z-index:100000';
  const main = document.createElement('canvas'), top = document.createElement('canvas');
  for (const c of [main, top]) c.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%';
  box.append(main, top);
  document.body.appendChild(box);
  const chart = new window.ChartEngine(main, top);
  chart.resize();
  chart.setData(candles);
  // The whole series in view, as the Chromium bench shows it.
  chart.viewport.barSpacing = chart.model.plotWidth() / (n + 1);
  chart.viewport.offset = 0;
  chart.calculatePriceRange();
  await frame();
  await frame();
  main.getContext('2d').getImageData(0, 0, 1, 1);
  const r = chart.getVisibleRange();
  shown = r.toIndex - Math.max(0, Math.ceil(r.from - 1e-9)) + 1;
} else {
  await frame();
  await frame();
}
const wall = performance.now() - t0;
await post('end');
await window.PellomarShell.invoke('test:close', { delayMs: 200 });
return { wall, shown };
