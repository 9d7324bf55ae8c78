'use strict';
// The deposit field of the calculator in the real window (WebKitGTK under
// Xvfb), typed with real keys on the X display. The field once stored the
// rounded deposit at every key and wrote it back under the caret, so
// "1234,56" became "12356" and sized the position on ten times the account.
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { startDesktop, makeHome, runApp, x, findWindow } = require('./lib/desktop');

const TITLE = 'Pellomar v1.1.9';
const NONE = '— / — / —';
// From the defaults (risk 0.8 %, leverage 1, entry 50 %): the entry is half
// the deposit in whole even dollars, the stop 0.8 % of the deposit over the
// unrounded half to 1 decimal, the risk entry × stop. The chart's calculator
// with an entry at 100 and its stop at 98 sizes 0.8 % ÷ 2 % = 0.4 × the
// deposit, in whole even dollars.
const ROWS = [
  // 617.28 → 616 on a 1.6 % stop: 9.856 at risk; chart 493.824 → 492.
  { text: '1234,56', stored: 1234.56, marked: false, figures: '1.6 % / $9.86 / $616.00', chart: 492 },
  { text: '1 000,25', stored: 1000.25, marked: false, figures: '1.6 % / $8.00 / $500.00', chart: 400 },
  // 499.995 → 498: 7.968 at risk; chart 399.996 → 398.
  { text: '999,99', stored: 999.99, marked: false, figures: '1.6 % / $7.97 / $498.00', chart: 398 },
  { text: '2500,5', stored: 2500.5, marked: false, figures: '1.6 % / $20.00 / $1,250.00', chart: 1000 },
  // Below 1 $ no deposit: 1000 stays stored, nothing is sized.
  { text: '0,5', stored: 1000, marked: true, figures: NONE, chart: 0 },
  // No exponent: the "1" typed first was a deposit and stays stored.
  { text: '1e3', stored: 1, marked: true, figures: NONE, chart: 0 },
  { text: '', stored: 1000, marked: false, figures: NONE, chart: 0 },
  // Above a trillion no deposit: refused from the 13th digit on.
  { text: '99999999999999999999999', stored: 999999999999, marked: true, figures: NONE, chart: 0 },
];

test('the deposit field typed with real keys', async (t) => {
  const desk = await startDesktop();
  const home = makeHome();
  t.after(async () => { await desk.stop(); home.remove(); });
  const app = runApp(desk, home, { probe: [path.join(__dirname, 'lib', 'page-kit.js'), path.join(__dirname, 'probe-typed-deposit.js')] });
  t.after(() => app.kill());
  const id = await findWindow(desk, TITLE);
  await x(desk, 'xdotool', ['windowactivate', '--sync', id]);
  const result = app.probe(240000);
  for (let i = 0; i < ROWS.length; i++) {
    await app.waitFor(new RegExp('PELLOMAR_TYPE ' + i + '\\b'));
    if (ROWS[i].text === '') await x(desk, 'xdotool', ['key', '--clearmodifiers', 'BackSpace']);
    else await x(desk, 'xdotool', ['type', '--clearmodifiers', '--delay', '40', ROWS[i].text]);
  }
  const out = await result;
  assert.strictEqual(out.error, undefined, out.error);
  assert.strictEqual(out.unlocked, true);
  t.diagnostic('typed in the real window: ' + JSON.stringify(out.rows));
  // What was typed stays in the field, key for key.
  assert.deepStrictEqual(out.rows.map((r) => [r.typed, r.value]), ROWS.map((r) => [true, r.text]));
  assert.deepStrictEqual(out.rows.map(({ typed, value, ...row }) => row), ROWS);
  assert.strictEqual(await app.exited, 0);
});
