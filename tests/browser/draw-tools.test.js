'use strict';
// Drawing tools and the position calculator on a bare chart in Chromium
// (harness page, scripted drawings store, frames stepped by the test), driven
// with real mouse and keyboard input.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { serveStatic, REPO_ROOT } = require('./lib/chromium');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();
const VIEW = { viewport: { width: 1000, height: 800 }, deviceScaleFactor: 1 };
let server;
const TOP = 36; // the chart starts below the harness's toolbar row

test.before(async () => {
  server = await serveStatic({ '/src': path.join(REPO_ROOT, 'src'), '/harness': path.join(__dirname, 'harness') });
});
test.after(async () => {
  if (server) await server.close();
});

// A page in a fresh context of its own, closed after the case; `context`
// opens it in that of an earlier page instead (the same storage).
async function open(t, query = '', context = null) {
  const page = await (context || await browser.newContext(t, VIEW)).newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(server.url + '/harness/draw.html' + query);
  await page.evaluate(() => window.loaded);
  page.errors = errors;
  return page;
}

const drawings = (page) => page.evaluate(() => JSON.parse(JSON.stringify(DiaryDraw.drawings)));
const frame = (page) => page.evaluate(() => FrameClock.step());
// As a user does: the folded panel opens under the pointer, then the button.
const tool = async (page, name) => {
  await page.hover('#td-vtoolbar');
  await page.click(`#td-vtoolbar .td-tool-btn[data-tool="${name}"]`);
};
const click = async (page, x, y, opts) => { await page.mouse.click(x, TOP + y, opts); };
const screenOf = (page, p) => page.evaluate((pt) => [chart.timeToX(pt.time), chart.priceToY(pt.price)], p);
// Alpha of the upper canvas around (x, y): something is painted there.
const painted = (page, x, y) => page.evaluate(([px, py]) => {
  const d = chart.topCtx.getImageData(px - 2, py - 2, 5, 5).data;
  let a = 0;
  for (let i = 3; i < d.length; i += 4) a = Math.max(a, d[i]);
  return a;
}, [x, y]);

test('every tool drawn with the mouse, selected, a handle dragged, deleted, undone', async (t) => {
  const page = await open(t);
  const cases = [
    ['level', [[300, 200]]],
    ['hray', [[300, 220]]],
    ['trendline', [[200, 150], [400, 250]]],
    ['ray', [[200, 300], [300, 280]]],
    ['rect', [[450, 100], [550, 180]]],
    ['fib', [[200, 100], [300, 60]]],
    ['ruler', [[600, 300], [700, 250]]],
    ['parallel', [[150, 380], [400, 330], [300, 420]]],
  ];
  for (const [name, clicks] of cases) {
    await tool(page, name);
    for (const [x, y] of clicks) { await page.mouse.move(x + 20, TOP + y + 20); await click(page, x, y); }
    const list = await drawings(page);
    assert.equal(list[list.length - 1].tool, name, name);
    assert.equal(await page.evaluate(() => DiaryDraw.activeTool), 'cursor');
  }
  await tool(page, 'flag');
  await click(page, 650, 400);
  await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('td-flag-input'),
    null, { polling: 10 });
  await page.keyboard.type('вход');
  await page.keyboard.press('Enter');
  let list = await drawings(page);
  assert.equal(list.length, 9);
  assert.equal(list[8].text, 'вход');
  assert.equal(await page.$('.td-flag-input'), null);

  // the trend line's picture: painted between its points, nothing beyond its end
  await page.mouse.move(880, TOP + 480);
  await frame(page);
  assert.ok(await painted(page, 300, 200) > 0, 'the middle of the trend line is painted');
  assert.equal(await painted(page, 500, 300), 0, 'nothing beyond its end (a segment, not a ray)');

  // drag the trend line's end handle: the end moves, the start stays
  const startBefore = list[2].start;
  const [ex, ey] = await screenOf(page, list[2].end);
  await page.mouse.move(ex, TOP + ey);
  await page.mouse.down();
  await page.mouse.move(ex + 30, TOP + ey - 40, { steps: 3 });
  await page.mouse.up();
  list = await drawings(page);
  const [nx, ny] = await screenOf(page, list[2].end);
  assert.ok(Math.abs(nx - ex - 30) < 8 && Math.abs(ny - ey + 40) < 2, `end moved to ${nx},${ny}`);
  assert.deepEqual(list[2].start, startBefore);

  // right click deletes the selected drawing; Ctrl+Z brings it back, then undoes the drag
  await page.mouse.click(nx, TOP + ny, { button: 'right' });
  assert.equal((await drawings(page)).length, 8);
  await page.keyboard.press('Control+KeyZ');
  assert.equal((await drawings(page)).length, 9);
  await page.keyboard.press('Control+KeyZ');
  const [bx, by] = await screenOf(page, (await drawings(page))[2].end);
  assert.ok(Math.abs(bx - ex) < 8 && Math.abs(by - ey) < 2, 'the drag undone');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('tool panel marks, style bar, per-tool defaults and the delete-all dialog', async (t) => {
  const page = await open(t);
  await page.evaluate(() => localStorage.clear());
  await tool(page, 'magnet');
  await tool(page, 'ray');
  const marks = () => page.$$eval('#td-vtoolbar .td-tool-btn.active', (els) => els.map((e) => e.dataset.tool).sort());
  assert.deepEqual(await marks(), ['magnet', 'ray']);
  await tool(page, 'visibility');
  await tool(page, 'level');
  assert.deepEqual(await marks(), ['level', 'magnet', 'visibility'], 'hidden drawings stay marked');
  await tool(page, 'visibility');
  await tool(page, 'magnet');

  // the tool tip of a button
  await page.hover('#td-vtoolbar .td-tool-btn[data-tool="rect"]');
  assert.equal(await page.textContent('#td-tool-tip .tt-title'), '▭ Прямоугольник');
  assert.match(await page.textContent('#td-tool-tip .tt-del'), /^Как удалить: Правый клик внутри/);

  // a colour picked while the ray tool is active becomes the ray's default
  await tool(page, 'ray');
  await page.click('#j-drawing-toolbar [data-dt="color"]');
  await page.click('#j-drawing-toolbar .dt-swatch[data-value="#FF4081"]');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('td_draw_prefs'))).ray.color, '#FF4081');
  await click(page, 300, 200);
  await click(page, 400, 150);
  // the colour of a selected drawing changes that drawing only
  await page.click('#j-drawing-toolbar [data-dt="width"]');
  await page.click('#j-drawing-toolbar .dt-widths [data-value="5"]');
  const d = (await drawings(page))[0];
  assert.equal(d.width, 5);
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('td_draw_prefs'))).ray.width, 2);

  // delete all, twice pressed: one dialog; Ctrl+Z restores
  await tool(page, 'clear');
  await page.evaluate(() => DiaryDraw.setTool('clear')); // the dialog covers the panel; a second call does nothing
  assert.equal(await page.locator('#j-clear-confirm-modal').count(), 1);
  await page.click('#j-clear-yes');
  assert.equal((await drawings(page)).length, 0);
  await page.keyboard.press('Control+KeyZ');
  assert.equal((await drawings(page)).length, 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the tool panel folds 1200 ms after the pointer leaves it in auto mode; the handle pins it, and the pin is kept', async (t) => {
  // The fold's timer runs on playwright's clock, paused: time moves only by
  // runFor, and a pointer's move has been handled when it answers.
  const context = await browser.newContext(t, VIEW);
  const T0 = Date.UTC(2024, 2, 5, 12, 0, 0);
  await context.clock.install({ time: T0 });
  const page = await open(t, '', context);
  await page.clock.pauseAt(T0 + 3600_000);
  await page.evaluate(() => localStorage.clear());
  const panel = () => page.$eval('#td-vtoolbar', (el) => ({ collapsed: el.classList.contains('collapsed'),
    manual: el.classList.contains('manual'), pinned: el.querySelector('.td-vtoolbar-handle').classList.contains('active') }));
  assert.deepEqual(await panel(), { collapsed: true, manual: false, pinned: false }, 'auto mode, cursor: folded at build');
  await page.hover('#td-vtoolbar');
  assert.equal((await panel()).collapsed, false);
  await page.mouse.move(600, TOP + 300);
  assert.equal((await panel()).collapsed, false, 'not at once');
  await page.clock.runFor(1150);
  assert.equal((await panel()).collapsed, false, 'not before 1200 ms');
  await page.clock.runFor(100);
  assert.equal((await panel()).collapsed, true, 'folded once 1200 ms have passed');
  // back in before the fold: the pending fold is dropped
  await page.hover('#td-vtoolbar');
  await page.mouse.move(600, TOP + 300);
  await page.clock.runFor(600);
  await page.hover('#td-vtoolbar');
  await page.clock.runFor(900);
  assert.equal((await panel()).collapsed, false, 'a pointer back over the panel keeps it open');

  await page.click('#td-vtoolbar-handle');
  assert.deepEqual(await panel(), { collapsed: false, manual: true, pinned: true });
  assert.equal(await page.getAttribute('#td-vtoolbar-handle', 'title'),
    'Ручной режим: панель закреплена. Нажмите, чтобы включить авто-скрытие');
  assert.equal(await page.evaluate(() => localStorage.getItem('diary_toolbar_mode')), 'manual');
  await page.mouse.move(600, TOP + 300);
  await page.clock.runFor(1500);
  assert.equal((await panel()).collapsed, false, 'pinned: never folds');
  assert.deepEqual(page.errors, []);
  await page.close();

  // Reopened on the same storage: the pin is kept.
  const again = await open(t, '', page.context());
  assert.equal(await again.$eval('#td-vtoolbar', (el) => el.classList.contains('manual') && !el.classList.contains('collapsed')), true);
  await again.click('#td-vtoolbar-handle');
  assert.equal(await again.evaluate(() => localStorage.getItem('diary_toolbar_mode')), 'auto');
  assert.equal(await again.getAttribute('#td-vtoolbar-handle', 'title'), 'Авто-режим: панель прячется сама. Нажмите, чтобы закрепить');
  await again.evaluate(() => localStorage.clear());
  await again.close();
});

test('one owner per press: the calculator\'s marker over a drawing, and a drawing over the chart', async (t) => {
  const page = await open(t);
  await tool(page, 'level');
  await click(page, 500, 200);
  await page.mouse.click(880, TOP + 480); // empty chart: drop the selection
  // the calculator's menu: entry and stop placed on the chart
  await page.click('#td-pc-toggle');
  await page.click('.td-pc-btn[data-pc="entry"]');
  await click(page, 300, 200); // on the level's line
  await page.click('#td-pc-toggle'); // the press on the chart closed the menu
  await page.click('.td-pc-btn[data-pc="stop"]');
  await click(page, 300, 260);
  const st = await page.evaluate(() => ({ entry: PositionCalc.state.entry, stop: PositionCalc.state.stop }));
  assert.ok(st.entry && st.stop);
  assert.equal((await drawings(page)).length, 1, 'placing a marker made no drawing');

  // dragging the entry marker (over the level) moves the marker only
  const levelBefore = (await drawings(page))[0];
  const offsetBefore = await page.evaluate(() => chart.viewport.offset);
  await page.mouse.move(300, TOP + 200);
  await page.mouse.down();
  await page.mouse.move(300, TOP + 150, { steps: 4 });
  await page.mouse.up();
  const after = await page.evaluate(() => ({ entry: PositionCalc.state.entry, sel: DiaryDraw.selectedIndex, offset: chart.viewport.offset }));
  assert.deepEqual((await drawings(page))[0], levelBefore, 'the level did not move');
  assert.equal(after.sel, null, 'the level was not selected');
  assert.equal(after.offset, offsetBefore, 'the chart did not pan');
  assert.ok(after.entry.price > st.entry.price);

  // a drag on the level away from the markers moves the level, not the chart
  await page.mouse.move(700, TOP + 200);
  await page.mouse.down();
  await page.mouse.move(650, TOP + 230, { steps: 4 });
  await page.mouse.up();
  assert.notEqual((await drawings(page))[0].start.price, levelBefore.start.price);
  assert.equal(await page.evaluate(() => chart.viewport.offset), offsetBefore);

  // the plates: entry size from the calculators' deposit and risk
  await frame(page);
  const texts = await page.evaluate(() => [PositionCalc.entryText(PositionCalc.calc), PositionCalc.stopText(PositionCalc.calc)]);
  assert.match(texts[0], /^\$\d+$/);
  assert.match(texts[1], /^\d+\.\d+%$/);
  // Ctrl+Z, newest first: the level's drag (after the marker's), then the marker's
  const moved = await page.evaluate(() => PositionCalc.state.entry);
  await page.keyboard.press('Control+KeyZ');
  assert.equal((await drawings(page))[0].start.price, levelBefore.start.price);
  assert.deepEqual(await page.evaluate(() => PositionCalc.state.entry), moved, 'the marker stays');
  await page.keyboard.press('Control+KeyZ');
  assert.deepEqual(await page.evaluate(() => PositionCalc.state.entry), st.entry);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a line drawn on the large chart shows on the symbol\'s mini chart and is stored', async (t) => {
  const page = await open(t);
  await tool(page, 'trendline');
  await click(page, 300, 300);
  await click(page, 500, 200);
  const mini = await page.evaluate(() => mini.miniDrawings.map((d) => d.type));
  assert.deepEqual(mini, ['trendline']);
  await page.waitForFunction(() => window.bridge.store.BTCUSDT && JSON.parse(bridge.store.BTCUSDT).length === 1, null, { polling: 20 });
  // the bell makes it a signal line, saved with notify
  await page.click('#j-drawing-toolbar [data-dt="alert"]');
  await page.waitForFunction(() => JSON.parse(bridge.store.BTCUSDT)[0].notify === true, null, { polling: 20 });
  assert.ok(await page.evaluate(() => bridge.calls.some((c) => c.cmd === 'play_native_sound')));
  // hiding the drawings clears the mini chart
  await tool(page, 'visibility');
  assert.equal(await page.evaluate(() => mini.miniDrawings.length), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a failed load followed by the periodic save leaves the stored drawings intact', async (t) => {
  const stored = JSON.stringify([{ tool: 'level', start: { time: 1704067200, price: 101 }, end: null, notify: true, id: 1 }]);
  // The save's delay runs on playwright's clock, paused: it passes only by runFor.
  const context = await browser.newContext(t, VIEW);
  const T0 = Date.UTC(2024, 2, 5, 12, 0, 0);
  await context.clock.install({ time: T0 });
  const page = await open(t, '?fail=get&store=' + encodeURIComponent(JSON.stringify({ BTCUSDT: stored })), context);
  await page.clock.pauseAt(T0 + 3600_000);
  assert.equal((await drawings(page)).length, 0);
  const asked = () => page.evaluate(() => bridge.calls.filter((c) => c.cmd === 'get_symbol_drawings').length);
  assert.equal(await asked(), 1, 'the failed load');
  // the trade view's periodic save, and a change by the user: each asks for
  // the stored list again, is refused, and writes nothing, not even once the
  // save's delay has passed
  await page.evaluate(() => DiaryDraw.saveDrawings());
  await tool(page, 'level');
  await click(page, 400, 250);
  assert.equal((await drawings(page)).length, 1);
  assert.equal(await asked(), 3);
  await page.clock.runFor(1000);
  assert.equal(await page.evaluate(() => bridge.store.BTCUSDT), stored);
  assert.ok(!(await page.evaluate(() => bridge.calls.some((c) => c.cmd === 'save_symbol_drawings'))));
  // once the store answers again, the new level joins the stored list, and
  // is written when the delay has passed
  await page.evaluate(() => { bridge.failGet = false; DiaryDraw.saveDrawings(); });
  await page.waitForFunction(() => DiaryDraw.drawings.length === 2);
  await page.clock.runFor(1000);
  const saved = await page.evaluate(() => JSON.parse(bridge.store.BTCUSDT));
  assert.equal(saved.length, 2);
  assert.deepEqual([saved[0].notify, saved[0].start.price], [true, 101]);
  await page.close();
});

test('the style bar of a selected drawing covers neither the legend nor the label rows', async () => {
  const page = await open();
  await page.evaluate(() => { chart.addIndicator('EMA'); chart.addIndicator('SMA'); });
  await tool(page, 'level');
  await click(page, 400, 300);
  await page.mouse.move(300, TOP + 200);
  await frame(page);
  const seen = await page.evaluate(() => {
    const box = document.getElementById('trade-tv-chart').getBoundingClientRect();
    const bar = document.getElementById('j-drawing-toolbar');
    const r = bar.getBoundingClientRect();
    const rows = Object.values(chart.activeIndicators).map((rec) => rec.labelRect).filter(Boolean);
    return { shown: getComputedStyle(bar).display !== 'none', bar: { left: r.left - box.left, top: r.top - box.top, right: r.right - box.left, bottom: r.bottom - box.top }, rows, height: box.height };
  });
  assert.ok(seen.shown, 'the level is selected and its style bar shown');
  assert.equal(seen.rows.length, 2, 'two label rows');
  // The legend is one 12 px line from y 16; the label rows follow from y 50.
  const lowest = Math.max(30, ...seen.rows.map((r) => r.y + r.h));
  assert.ok(seen.bar.top >= lowest, `the bar's top ${seen.bar.top} is below the legend and rows (${lowest})`);
  assert.ok(seen.bar.bottom <= seen.height - 25, 'and above the time axis');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('hidden drawings are no target for press, hover, double click, right click or Delete; hiding drops the selection', async (t) => {
  const page = await open(t);
  await tool(page, 'level');
  await click(page, 400, 200);
  await page.click('#j-drawing-toolbar [data-dt="alert"]'); // a signal line, watched by the back-end
  await page.waitForFunction(() => bridge.store.BTCUSDT && JSON.parse(bridge.store.BTCUSDT)[0].notify === true, null, { polling: 20 });
  const level = (await drawings(page))[0];
  const [, hy] = await screenOf(page, level.start);
  const state = () => page.evaluate(() => ({ count: DiaryDraw.drawings.length, price: DiaryDraw.drawings[0] && DiaryDraw.drawings[0].start.price,
    selected: DiaryDraw.selectedIndex, bar: getComputedStyle(document.getElementById('j-drawing-toolbar')).display,
    cursor: document.body.style.cursor, offset: chart.viewport.offset }));

  await tool(page, 'visibility');
  let s = await state();
  assert.deepEqual([s.selected, s.bar], [null, 'none'], 'hiding drops the selection and its style bar');
  await page.mouse.move(600, TOP + hy);
  assert.equal((await state()).cursor, 'crosshair', 'a hidden line is no hover target');
  await page.keyboard.press('Delete');
  await page.mouse.click(600, TOP + hy, { button: 'right' });
  assert.equal((await state()).count, 1, 'neither Delete nor a right click removes a hidden line');
  // A drag on its height pans the chart and leaves the line where it was.
  await page.mouse.down();
  await page.mouse.move(560, TOP + hy + 40, { steps: 4 });
  await page.mouse.up();
  s = await state();
  assert.equal(s.price, level.start.price, 'a drag does not move a hidden line');
  assert.notEqual(s.offset, 0, 'the press went to the chart');
  // A double click on its handle picks nothing up.
  const [gx, gy] = await screenOf(page, level.start);
  await page.mouse.dblclick(gx, TOP + gy);
  await page.mouse.move(gx, TOP + gy + 50, { steps: 3 });
  assert.equal((await state()).price, level.start.price, 'a double click picks up no hidden handle');
  await page.mouse.click(gx, TOP + gy);
  assert.equal(await page.evaluate(() => DiaryDraw.selectedIndex), null, 'a press selects no hidden line');

  // Shown again, the same line is a target once more, and the store kept it.
  await tool(page, 'visibility');
  const [sx, sy] = await screenOf(page, level.start);
  await page.mouse.move(sx + 150, TOP + sy);
  assert.equal((await state()).cursor, 'pointer');
  await page.mouse.click(sx + 150, TOP + sy, { button: 'right' });
  assert.equal((await state()).count, 0);
  await page.waitForFunction(() => bridge.store.BTCUSDT === '[]', null, { polling: 20 });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('rays and channels are hit only inside the plot, not in the price column or the time row', async (t) => {
  const page = await open(t);
  const count = () => page.evaluate(() => DiaryDraw.drawings.length);
  // A ray rising to the right: past its end it runs on through the price column (x 840..900).
  await tool(page, 'ray');
  await click(page, 300, 300);
  await click(page, 400, 250);
  // A falling channel whose first line runs on into the time row (y 475..500).
  await tool(page, 'parallel');
  await click(page, 200, 380);
  await click(page, 400, 430);
  await click(page, 300, 300);
  assert.equal(await count(), 2);
  await page.mouse.move(870, TOP + 15); // on the ray's line
  assert.equal(await page.evaluate(() => document.body.style.cursor), 'crosshair', 'no hover target in the price column');
  await page.mouse.click(880, TOP + 10, { button: 'right' }); // on the ray's line
  await page.mouse.click(628, TOP + 487, { button: 'right' }); // on the channel's first line
  assert.equal(await count(), 2, 'nothing painted there, nothing hit there');
  // Inside the plot the same lines are hit.
  await page.mouse.click(500, TOP + 455, { button: 'right' });
  await page.mouse.click(800, TOP + 50, { button: 'right' });
  assert.equal(await count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});
