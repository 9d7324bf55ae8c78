'use strict';
// The chart engine in Chromium on a harness page (fixture candles, frames run
// only when the test steps the clock): real pointer input and real pixels.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { serveStatic, REPO_ROOT } = require('./lib/chromium');
const { fileBrowser } = require('./lib/file-browser');

const ARTIFACTS = path.join(REPO_ROOT, 'tests', 'artifacts');
const browser = fileBrowser();
const VIEW = { viewport: { width: 900, height: 600 }, deviceScaleFactor: 1 };
let server;

test.before(async () => {
  server = await serveStatic({ '/src': path.join(REPO_ROOT, 'src'), '/harness': path.join(__dirname, 'harness') });
});
test.after(async () => {
  if (server) await server.close();
});

// A page in a fresh context of its own, closed after the case; `context`
// opens it in that of an earlier page instead (the same storage).
async function openChart(t, query = '', context = null) {
  const page = await (context || await browser.newContext(t, VIEW)).newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(server.url + '/harness/chart.html' + query);
  await page.waitForFunction(() => window.chart && window.chart.width > 0);
  page.errors = errors;
  return page;
}

const dims = (page) => page.evaluate(() => chart.layoutDims());
const view = (page) => page.evaluate(() => ({ ...chart.viewport, autoScaleY: chart.autoScaleY, mode: chart.mode }));
// Fractional bar position under x, the quantity a zoom must keep.
const barAt = (page, x) => page.evaluate((px) => {
  const v = chart.viewport;
  return chart.candles.length - 1 - v.offset - (chart.model.plotRight() - px - v.barSpacing / 2) / v.barSpacing;
}, x);
const frame = (page) => page.evaluate(() => FrameClock.step());

test('wheel zoom keeps the bar under the pointer', async (t) => {
  const page = await openChart(t);
  const d = await dims(page);
  const x = Math.round(d.chartWidth / 2), y = Math.round(d.fullChartHeight + 10);
  await page.mouse.move(x, y);
  const before = await barAt(page, x);
  await page.mouse.wheel(0, -100);
  await frame(page);
  let v = await view(page);
  assert.ok(Math.abs(v.barSpacing - 8.8) < 1e-9, `spacing ${v.barSpacing}`);
  assert.ok(Math.abs((await barAt(page, x)) - before) < 1e-9);

  await page.mouse.move(300, 150);
  const under = await barAt(page, 300);
  await page.mouse.wheel(0, 100);
  v = await view(page);
  assert.ok(Math.abs(v.barSpacing - 7.8) < 1e-9, 'a notch over the main pane narrows by 1 px');
  assert.ok(Math.abs((await barAt(page, 300)) - under) < 1e-9);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a drag pans by whole bars and ends on release outside the chart', async (t) => {
  const page = await openChart(t);
  const idxBefore = await page.evaluate(() => chart.xToIndex(400));
  await page.mouse.move(400, 150);
  await page.mouse.down();
  await page.mouse.move(403, 150);
  assert.equal((await view(page)).offset, 0, '3 px at 8 px a bar moves nothing');
  await page.mouse.move(408, 150);
  assert.equal((await view(page)).offset, 1);
  await page.mouse.move(424, 150);
  const v = await view(page);
  assert.deepEqual([v.offset, v.mode], [3, 'panning']);
  assert.equal(await page.evaluate(() => chart.xToIndex(400)), idxBefore - 3, 'older bars come into view');
  await page.mouse.move(880, 580); // outside the chart box
  await page.mouse.up();
  assert.equal((await view(page)).mode, 'idle');
  await page.close();
});

test('Ctrl+wheel zooms prices and switches automatic scaling off', async (t) => {
  const page = await openChart(t);
  const before = await view(page);
  await page.mouse.move(300, 120);
  const price = await page.evaluate(() => chart.yToPrice(120));
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -100);
  await page.keyboard.up('Control');
  const after = await view(page);
  assert.equal(after.autoScaleY, false);
  assert.equal(after.barSpacing, before.barSpacing);
  assert.ok(after.priceMax - after.priceMin < before.priceMax - before.priceMin);
  assert.ok(Math.abs((await page.evaluate(() => chart.yToPrice(120))) - price) < 1e-9);
  // a pan now carries the range with the pointer instead of re-scaling
  await page.mouse.down();
  await page.mouse.move(300, 160);
  await page.mouse.up();
  const panned = await view(page);
  assert.ok(panned.priceMin > after.priceMin && panned.autoScaleY === false);
  await page.close();
});

// Pixels of the lower canvas close to an RGB colour inside a rectangle.
const countColour = (page, rect, rgb, tol = 40) => page.evaluate(({ rect, rgb, tol }) => {
  const ctx = document.getElementById('main').getContext('2d');
  const data = ctx.getImageData(rect.x, rect.y, rect.w, rect.h).data;
  let n = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (Math.abs(data[i] - rgb[0]) + Math.abs(data[i + 1] - rgb[1]) + Math.abs(data[i + 2] - rgb[2]) < tol) n++;
  }
  return n;
}, { rect, rgb, tol });

test('adding RSI opens the pane and its border drags within its limits', async (t) => {
  const page = await openChart(t);
  await page.evaluate(() => chart.addIndicator('RSI'));
  await frame(page);
  const d = await dims(page);
  assert.equal(d.isSubActive, true);
  const pane = { x: 0, y: Math.ceil(d.subPaneTop), w: Math.floor(d.chartWidth), h: Math.floor(d.subPaneHeight) };
  assert.ok((await countColour(page, pane, [0x9d, 0x4e, 0xdd])) > 50, 'the RSI line is in the pane');

  const borderY = Math.round(d.mainChartHeight);
  await page.mouse.move(200, borderY + 1);
  assert.equal(await page.evaluate(() => chart.hoveringSubPaneBorder), true);
  assert.equal(await page.evaluate(() => document.getElementById('main').style.cursor), 'ns-resize');
  await page.mouse.down();
  await page.mouse.move(200, 5, { steps: 4 });
  assert.equal(await page.evaluate(() => chart.subPaneHeightRatio), 0.35);
  await page.mouse.move(200, 445, { steps: 4 });
  assert.equal(await page.evaluate(() => chart.subPaneHeightRatio), 0.04);
  await page.mouse.up();
  assert.equal((await view(page)).mode, 'idle');
  await page.close();
});

test('the gear opens the settings dialog; a bad period falls back to the default', async (t) => {
  const page = await openChart(t);
  await page.evaluate(() => { chart.addIndicator('SMA', 30); FrameClock.step(); });
  const r = await page.evaluate(() => chart.activeIndicators.SMA.labelRect);
  await page.mouse.click(Math.round(r.gearX + 2), Math.round(r.y + r.h / 2));
  assert.equal(await page.textContent('#ind-settings-modal >> text=Настройки'), 'Настройки SMA');
  assert.equal(await page.inputValue('#ind-period'), '30');
  await page.fill('#ind-period', '0');
  await page.click('text=ОК');
  assert.equal(await page.locator('#ind-settings-modal').count(), 0);
  assert.equal(await page.evaluate(() => chart.activeIndicators.SMA.params), 14);
  await page.mouse.click(Math.round(r.crossX + 2), Math.round(r.y + r.h / 2));
  assert.equal(await page.evaluate(() => Object.keys(chart.activeIndicators).length), 0);
  await page.close();
});

test('screenshot of the chart', async (t) => {
  const page = await openChart(t);
  await page.evaluate(() => {
    const last = chart.candles[chart.candles.length - 1];
    FrameClock.setNow((last.time + 1800) * 1000); // half the bar left: countdown 30:00
    chart.addIndicator('EMA');
    chart.addIndicator('MACD');
    chart.setCrosshair(chart.candles[440].time, chart.candles[440].high + 1);
    FrameClock.step();
  });
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.locator('#chart').screenshot({ path: path.join(ARTIFACTS, 'chart.png') });
  const d = await dims(page);
  const priceArea = { x: 0, y: 0, w: Math.floor(d.chartWidth), h: Math.floor(d.priceAreaHeight) };
  assert.ok((await countColour(page, priceArea, [0x22, 0xc5, 0x5e], 10)) > 100, 'rising candles');
  assert.ok((await countColour(page, priceArea, [0xef, 0x44, 0x44], 10)) > 100, 'falling candles');
  const axis = { x: Math.ceil(d.chartWidth) + 1, y: 0, w: 5, h: 5 };
  assert.equal(await countColour(page, axis, [0x11, 0x11, 0x11], 1), 25, 'axis column in --bg-secondary');
  const texts = await page.evaluate(() => {
    const seen = [];
    const orig = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) { seen.push(String(t)); return orig.call(this, t, ...rest); };
    chart.render();
    CanvasRenderingContext2D.prototype.fillText = orig;
    return seen;
  });
  assert.ok(texts.includes('30:00'), 'countdown of the newest bar');
  assert.ok(texts.some((t) => /^\d\d\.\d\d \d\d:\d\d$/.test(t)), 'time axis labels');
  assert.ok(texts.some((t) => t.startsWith('Vol: ')), 'legend');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Pixels of a canvas in a rectangle whose colour passes a test; rows listed in
// `skipRows` ([from, to]) are left out.
const countPixels = (page, canvasId, rect, kind, skipRows = [0, -1]) => page.evaluate(({ canvasId, rect, kind, skipRows }) => {
  const is = {
    green: (r, g, b) => g > r + 60 && g > b + 40,
    red: (r, g, b) => r > g + 60 && r > b + 40,
    purple: (r, g, b) => b > g + 80 && r > g + 40,
  }[kind];
  const data = document.getElementById(canvasId).getContext('2d').getImageData(rect.x, rect.y, rect.w, rect.h).data;
  let n = 0;
  for (let row = 0; row < rect.h; row++) {
    if (rect.y + row >= skipRows[0] && rect.y + row <= skipRows[1]) continue;
    for (let col = 0; col < rect.w; col++) {
      const i = (row * rect.w + col) * 4;
      if (is(data[i], data[i + 1], data[i + 2])) n++;
    }
  }
  return n;
}, { canvasId, rect, kind, skipRows });

test('candles, volume and indicator lines stay out of the price-axis column', async (t) => {
  const page = await openChart(t);
  await page.evaluate(() => {
    chart.addIndicator('RSI');
    chart.addIndicator('EMA');
    chart.viewport.offset = 25; // panned back: the newest bars stand right of the pane's edge
    FrameClock.step();
  });
  const d = await dims(page);
  const labelY = await page.evaluate(() => chart.priceToY(chart.candles[chart.candles.length - 1].close));
  const axis = { x: Math.ceil(d.chartWidth) + 1, y: 0, w: 800 - Math.ceil(d.chartWidth) - 1, h: Math.floor(d.fullChartHeight) };
  const label = [Math.floor(labelY - 22), Math.ceil(labelY + 22)]; // the last-price label belongs there
  const margin = { x: Math.floor(d.chartWidth) - 50, y: 0, w: 50, h: axis.h };
  assert.ok((await countPixels(page, 'main', margin, 'green', label)) + (await countPixels(page, 'main', margin, 'red', label)) > 100,
    'bars do reach the pane edge');
  for (const kind of ['green', 'red', 'purple']) {
    assert.equal(await countPixels(page, 'main', axis, kind, label), 0, `${kind} pixels in the axis column`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('real frames: a sleeping chart paints a change made while asleep in the next frame', async (t) => {
  const page = await openChart(t, '?frames=real');
  await page.evaluate(() => {
    window.painted = 0;
    const render = chart.render.bind(chart);
    chart.render = () => { window.painted++; render(); };
    // a layer drawn from the frame hook, as the large chart's density layer
    // does; that chart has an overlay, which opens the upper canvas
    window.layerColour = '#00ff00';
    chart.onDrawOverlay = () => {};
    chart.onRenderFrame = (c) => { c.topCtx.fillStyle = layerColour; c.topCtx.fillRect(600, 300, 20, 20); };
  });
  // Asleep: no frame asked for, and nothing painted over several real frames.
  const asleep = () => page.evaluate(() => new Promise((resolve) => {
    const wait = () => (chart._rafId ? requestAnimationFrame(wait) : check());
    const check = () => {
      const before = window.painted;
      let n = 0;
      const next = () => {
        if (chart._rafId) { wait(); return; }
        if (++n < 5) requestAnimationFrame(next); else resolve(window.painted === before);
      };
      requestAnimationFrame(next);
    };
    wait();
  }));
  assert.equal(await asleep(), true);

  // Each change is made while asleep; a frame callback queued right after it
  // runs in the same frame as the chart's, after it.
  const nextFrame = (change, read) => page.evaluate(({ change, read }) => new Promise((resolve) => {
    const before = window.painted;
    (0, eval)(change);
    requestAnimationFrame(() => resolve({ painted: window.painted - before, pixel: (0, eval)(read) }));
  }), { change, read });
  const pixelOf = (id, x, y) => `Array.from(document.getElementById('${id}').getContext('2d').getImageData(${x}, ${y}, 1, 1).data.slice(0, 3))`;

  let r = await nextFrame("chart.setTheme({ bg: '#203040' })", pixelOf('main', 2, 2));
  assert.deepEqual(r, { painted: 1, pixel: [0x20, 0x30, 0x40] }, 'a setter');
  assert.equal(await asleep(), true);

  r = await nextFrame("layerColour = '#ff00ff'", pixelOf('top', 610, 310));
  assert.deepEqual(r, { painted: 0, pixel: [0, 255, 0] }, 'a change the chart cannot see waits for a request');
  r = await nextFrame('chart.requestPaint()', pixelOf('top', 610, 310));
  assert.deepEqual(r, { painted: 1, pixel: [255, 0, 255] }, 'requestPaint paints it in the next frame');
  assert.equal(await asleep(), true);

  r = await nextFrame('chart.viewport.offset = 30', 'chart.xToIndex(400)');
  assert.equal(r.painted, 1, 'a direct viewport write');
  r = await nextFrame('chart.updateLastCandle({ ...chart.candles[499], close: chart.candles[499].close * 1.001 })', '0');
  assert.equal(r.painted, 1, 'a live update');
  assert.equal(await asleep(), true);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a countdown tick repaints only the price-axis column, with the pixels of a whole paint', async (t) => {
  const page = await openChart(t);
  const r = await page.evaluate(() => {
    const last = chart.candles[chart.candles.length - 1];
    FrameClock.setNow((last.time + chart.model.timeStep()) * 1000 - 90500); // 01:30 left
    chart.requestPaint();
    FrameClock.step(3);
    const main = document.getElementById('main');
    const ctx = main.getContext('2d');
    const pixels = () => ctx.getImageData(0, 0, main.width, main.height).data;
    const before = pixels();
    // A whole paint starts by filling the whole lower canvas.
    let whole = 0;
    const proto = CanvasRenderingContext2D.prototype, fill = proto.fillRect;
    proto.fillRect = function (x, y, w, h) {
      if (this === ctx && x === 0 && y === 0 && w === chart.width && h === chart.height) whole++;
      return fill.call(this, x, y, w, h);
    };
    FrameClock.setNow(FrameClock.now() + 1000); // 01:29
    const level = chart._dirtyLevel();
    chart._wake(); // what the countdown's timer does
    FrameClock.step(2);
    proto.fillRect = fill;
    const ticked = pixels();
    chart.render(); // the same frame painted whole
    const full = pixels();
    const d = chart.layoutDims();
    let changed = 0, outside = 0, differ = 0;
    for (let i = 0; i < full.length; i += 4) {
      const x = (i / 4) % main.width, y = Math.floor(i / 4 / main.width);
      const moved = ticked[i] !== before[i] || ticked[i + 1] !== before[i + 1] || ticked[i + 2] !== before[i + 2];
      if (moved) { changed++; if (x < d.chartWidth || y >= d.fullChartHeight) outside++; }
      if (ticked[i] !== full[i] || ticked[i + 1] !== full[i + 1] || ticked[i + 2] !== full[i + 2]) differ++;
    }
    return { level, whole, changed, outside, differ, asleep: FrameClock.pending() };
  });
  assert.equal(r.level, 3, 'only the countdown changed');
  assert.equal(r.whole, 0, 'no whole paint');
  assert.ok(r.changed > 20, `the countdown's digits changed (${r.changed} pixels)`);
  assert.deepEqual([r.outside, r.differ, r.asleep], [0, 0, 0], 'nothing outside the column, the same pixels as a whole paint');
  assert.deepEqual(page.errors, []);
  await page.close();
});
