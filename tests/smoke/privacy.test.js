'use strict';
// Privacy mode in the real window (WebKitGTK under Xvfb): the journal's
// deposit is masked as the web view holds and paints it, shown again while
// the field is edited, and neither a selection nor the window's own copy and
// paste (Ctrl+C, Ctrl+V pressed on the X display) gives a hidden figure away.
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { startDesktop, makeHome, runApp, x, findWindow } = require('./lib/desktop');

const TITLE = 'Pellomar v1.1.9';

test('privacy mode hides the deposit and every hidden figure from a selection and a copy', async (t) => {
  const desk = await startDesktop();
  const home = makeHome();
  t.after(async () => { await desk.stop(); home.remove(); });
  const app = runApp(desk, home, { probe: [path.join(__dirname, 'lib', 'page-kit.js'), path.join(__dirname, 'probe-privacy.js')] });
  t.after(() => app.kill());
  const id = await findWindow(desk, TITLE);
  await x(desk, 'xdotool', ['windowactivate', '--sync', id]);
  // The keys a trader presses, until the page has its paste: a copy before
  // the page has made its selection copies nothing the check reads.
  let done = false;
  const result = app.probe(120000).finally(() => { done = true; });
  while (!done) {
    await x(desk, 'xdotool', ['key', '--clearmodifiers', 'ctrl+c']).catch(() => {});
    await x(desk, 'xdotool', ['key', '--clearmodifiers', 'ctrl+v']).catch(() => {});
    await Promise.race([result.catch(() => {}), new Promise((r) => setTimeout(r, 250))]);
  }
  const out = await result;
  assert.strictEqual(out.error, undefined, out.error);
  assert.strictEqual(out.unlocked, true);
  assert.strictEqual(out.stored, 25000);
  assert.ok(out.figures.length >= 6, out.figures.join(' '));

  assert.deepStrictEqual(out.masked, { value: '***', color: out.masked.color });
  assert.notStrictEqual(out.masked.color, 'rgba(0, 0, 0, 0)', 'the mask itself is painted');
  assert.deepStrictEqual([out.focused, out.blurred], ['25000', '***']);

  assert.ok(out.selected.includes('Equity Curve'), out.selected);
  assert.deepStrictEqual(out.figures.filter((f) => out.selected.includes(f)), [], out.selected);
  assert.deepStrictEqual(out.selectionColours, ['rgba(0, 0, 0, 0)']);

  assert.ok(out.pasted && out.pasted.includes('Equity Curve'), String(out.pasted));
  assert.deepStrictEqual(out.figures.filter((f) => out.pasted.includes(f)), [], out.pasted);
  assert.strictEqual(await app.exited, 0);
});
