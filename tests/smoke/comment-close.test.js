'use strict';
// A comment typed in the trade view of the real window (WebKitGTK under Xvfb)
// with real keys, and the window closed as a user does (Alt+F4) right after
// the last key, well within the 800 ms the comment waits before it is saved:
// the close lets the page save it first, and the next start shows it. (The
// close once ended the main loop at once, and such a comment was gone.)
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { startDesktop, makeHome, runApp, x, findWindow, closeWindow } = require('./lib/desktop');

const TITLE = 'Pellomar v1.1.9';
const TEXT = 'hold to the second target 62000';
const kit = path.join(__dirname, 'lib', 'page-kit.js');

test('a comment typed just before the window closes is kept', async (t) => {
  const desk = await startDesktop();
  const home = makeHome();
  t.after(async () => { await desk.stop(); home.remove(); });

  const first = runApp(desk, home, { probe: [kit, path.join(__dirname, 'probe-comment-type.js')] });
  t.after(() => first.kill());
  const id = await findWindow(desk, TITLE);
  await x(desk, 'xdotool', ['windowactivate', '--sync', id]);
  await first.waitFor(/PELLOMAR_COMMENT_READY/);
  await x(desk, 'xdotool', ['type', '--clearmodifiers', '--delay', '20', TEXT]);
  await first.waitFor(/PELLOMAR_COMMENT_TYPED/);
  const closedAt = Date.now();
  await closeWindow(desk, id);
  assert.strictEqual(await first.exited, 0);
  t.diagnostic('the window closed ' + (Date.now() - closedAt) + ' ms after the last key was in');
  assert.doesNotMatch(first.output(), /PELLOMAR_COMMENT_ERROR/);

  const second = runApp(desk, home, { probe: [kit, path.join(__dirname, 'probe-comment-read.js')] });
  t.after(() => second.kill());
  const out = await second.probe(120000);
  assert.strictEqual(out.error, undefined, out.error);
  assert.deepStrictEqual(out, { unlocked: true, found: true, comment: TEXT });
  assert.strictEqual(await second.exited, 0);
});
