'use strict';
// The real program's window under Xvfb with a window manager capturing itself
// through the page's "Экспорт PNG": the preview shows the picture, and the
// native save dialog, answered as a user would, stores it.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { startDesktop, makeHome, runApp, x, findWindow, visibleWindows, closeWindow } = require('./lib/desktop');
const { until, WAIT_MS } = require('../kit/until');

const TITLE = 'Pellomar v1.1.9';

test('the window captures itself; the preview shows the picture and the save dialog stores it', async (t) => {
  const desk = await startDesktop();
  const home = makeHome();
  t.after(async () => { await desk.stop(); home.remove(); });
  const saveDir = path.join(home.home, 'Pictures');
  fs.mkdirSync(saveDir);
  const savedPath = path.join(saveDir, 'window-shot.png');
  const run = path.join(home.home, 'run');
  fs.mkdirSync(run, { mode: 0o700 });
  // The file chooser needs the system's icon theme and MIME database, both
  // found through XDG_DATA_DIRS (without them GTK aborts on its first icon);
  // addresses still go to the fake browser, the default in mimeapps.list.
  const env = { XDG_RUNTIME_DIR: run, XDG_DATA_DIRS: `${path.join(home.home, 'share')}:/usr/local/share:/usr/share` };
  const shot = runApp(desk, home, { probe: [path.join(__dirname, 'lib', 'page-kit.js'), path.join(__dirname, 'probe-shot.js')], env });
  t.after(() => shot.kill());
  const main = await findWindow(desk, TITLE);
  // The outer frame the capture cuts out: the window and its decorations,
  // whose sizes openbox puts on the window once it has framed it (the window
  // can be found mapped a moment before that).
  const extents = await until('the frame extents of the window', async () =>
    /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(await x(desk, 'xprop', ['-id', main, '_NET_FRAME_EXTENTS']).catch(() => '')),
  WAIT_MS, 100);
  const [left, right, top, bottom] = extents.slice(1).map(Number);
  const outer = { width: 1400 + left + right, height: 900 + top + bottom };

  // The save dialog is the program's second visible window: a name is typed
  // in it as a user would, with its folder.
  const shown = () => visibleWindows(desk, shot);
  let dialog = null;
  for (let i = 0; !dialog; i++) {
    if (shot.process.exitCode !== null || i > 600) throw new Error('no save dialog:\n' + shot.output());
    const ids = (await shown()).filter((id) => id !== main);
    if (ids.length) dialog = ids[0];
    else await new Promise((r) => setTimeout(r, 100));
  }
  // A dialog just mapped on a loaded machine may not have its name field
  // focused yet, and the keys then go elsewhere: as a user would, the name is
  // typed again while the dialog stays up and nothing was saved (three
  // answers at most, each given 20 s to take).
  const dialogUp = async () => (await shown()).includes(dialog);
  for (let answers = 0; answers < 3 && !fs.existsSync(savedPath) && await dialogUp(); answers++) {
    try {
      await x(desk, 'xdotool', ['windowactivate', '--sync', dialog]);
      await x(desk, 'xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
      await x(desk, 'xdotool', ['type', '--delay', '20', savedPath]);
      await x(desk, 'xdotool', ['key', 'Return']);
    } catch (e) {
      if (await dialogUp()) throw e; // else the answer before took, late
    }
    for (const end = Date.now() + 20000; Date.now() < end && !fs.existsSync(savedPath) && await dialogUp();) {
      await new Promise((r) => setTimeout(r, 200));
    }
  }

  const result = await shot.probe();
  assert.strictEqual(result.error, undefined, result.error);
  assert.strictEqual(result.unlocked, true);
  assert.strictEqual(result.previewShown, true);
  // The picture is the window's outer frame less 0.8 % of its size at each side.
  const trim = (n) => n - 2 * Math.round(n * 0.008);
  const expected = { width: trim(outer.width), height: trim(outer.height) };
  assert.deepStrictEqual({ width: result.preview.width, height: result.preview.height }, expected);
  assert.ok(result.preview.shownWidth > 0 && result.preview.shownWidth <= 0.8 * 1400 + 1, JSON.stringify(result.preview));

  // The file the capture names holds the same PNG as the preview's data URL.
  assert.strictEqual(result.tempPath, path.join(run, `pellomar-${process.getuid()}`, 'pellomar_temp.png'));
  const temp = fs.readFileSync(result.tempPath);
  let sum = 0;
  for (const b of temp) sum = (Math.imul(sum, 31) + b) >>> 0;
  assert.strictEqual(result.dataUrlPrefix, true);
  assert.deepStrictEqual(result.dataUrlBytes, { length: temp.length, sum });
  const size = async (file) => (await x(desk, 'identify', ['-format', '%m %w %h', file])).trim();
  assert.strictEqual(await size(result.tempPath), `PNG ${expected.width} ${expected.height}`);
  // It shows the page, not an empty frame: many colours.
  const colours = Number((await x(desk, 'convert', [result.tempPath, '-format', '%k', 'info:'])).trim());
  assert.ok(colours > 100, `only ${colours} colours`);

  // "Сохранить": the dialog's answer, the copy and the preview closed.
  assert.strictEqual(result.saved, true, JSON.stringify(result.toasts));
  assert.strictEqual(result.previewHidden, true);
  assert.ok(fs.readFileSync(savedPath).equals(temp), 'the saved file is the capture');
  assert.strictEqual(await size(savedPath), `PNG ${expected.width} ${expected.height}`);
  await closeWindow(desk, main);
  assert.strictEqual(await shot.exited, 0);
});
