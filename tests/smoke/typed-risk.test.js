'use strict';
// The risk field of the calculator in the real window (WebKitGTK under Xvfb),
// typed with real keys on the X display: a decimal comma is a point, blanks
// group thousands, and a text that is no number marks the field and leaves
// "—" in the results instead of sizing the position on the value before it.
// (A number field holding "0,5" reports an empty value in WebKit, so the
// card once kept the last keystroke that parsed.)
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { startDesktop, makeHome, runApp, x, findWindow } = require('./lib/desktop');

const TITLE = 'Pellomar v1.1.9';
const TEXTS = ['0,5', '0.5', '1 000', '1e3', '', 'abc'];

test('the risk field typed with real keys', async (t) => {
  const desk = await startDesktop();
  const home = makeHome();
  t.after(async () => { await desk.stop(); home.remove(); });
  const app = runApp(desk, home, { probe: [path.join(__dirname, 'lib', 'page-kit.js'), path.join(__dirname, 'probe-typed-risk.js')] });
  t.after(() => app.kill());
  const id = await findWindow(desk, TITLE);
  await x(desk, 'xdotool', ['windowactivate', '--sync', id]);
  const result = app.probe(180000);
  for (let i = 0; i < TEXTS.length; i++) {
    await app.waitFor(new RegExp('PELLOMAR_TYPE ' + i + '\\b'));
    if (TEXTS[i] === '') await x(desk, 'xdotool', ['key', '--clearmodifiers', 'BackSpace']);
    else await x(desk, 'xdotool', ['type', '--clearmodifiers', '--delay', '40', TEXTS[i]]);
  }
  const out = await result;
  assert.strictEqual(out.error, undefined, out.error);
  assert.strictEqual(out.unlocked, true);
  // Deposit 1000 $, risk 0.8 %, an entry of 50 %: 500 $ on a 1.6 % stop.
  assert.strictEqual(out.start, '1.6 % / $8.00 / $500.00');
  const NONE = '— / — / —';
  const want = [
    // 0.5 % of 1000 $ is 5 $: a 1 % stop on the 500 $ entry.
    { text: '0,5', value: '0,5', marked: false, figures: '1.0 % / $5.00 / $500.00', stored: 0.5 },
    { text: '0.5', value: '0.5', marked: false, figures: '1.0 % / $5.00 / $500.00', stored: 0.5 },
    // A risk has no upper bound: 1000 % of the deposit on the same entry.
    { text: '1 000', value: '1 000', marked: false, figures: '2000.0 % / $10,000.00 / $500.00', stored: 1000 },
    // No number: the store keeps the last keystroke that was a risk ("1" of
    // "1e3") for the next start, and the card shows no figures at all.
    { text: '1e3', value: '1e3', marked: true, figures: NONE, stored: 1 },
    { text: '', value: '', marked: false, figures: NONE, stored: 1 },
    { text: 'abc', value: 'abc', marked: true, figures: NONE, stored: 1 },
  ];
  t.diagnostic('typed in the real window: ' + JSON.stringify(out.rows));
  assert.deepStrictEqual(out.rows.map(({ typed, ...row }) => row), want);
  assert.ok(out.rows.every((r) => r.typed), 'every text arrived in the field');
  assert.strictEqual(await app.exited, 0);
});
