'use strict';
// The main tasks with real keys in the real window (WebKitGTK under Xvfb):
// the settings dialog takes and keeps the focus and gives it back, the
// exchange is chosen by arrow keys, the theme chooser works as a menu, and a
// journal day and its trade open by Tab and Enter, Escape stepping back to
// where the focus was.
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { startDesktop, makeHome, runApp, x, findWindow } = require('./lib/desktop');

const TITLE = 'Pellomar v1.1.9';

test('the main tasks by keyboard in the real window', async (t) => {
  const desk = await startDesktop();
  const home = makeHome();
  t.after(async () => { await desk.stop(); home.remove(); });
  const app = runApp(desk, home, { probe: [path.join(__dirname, 'lib', 'page-kit.js'), path.join(__dirname, 'probe-keyboard.js')] });
  t.after(() => app.kill());
  const id = await findWindow(desk, TITLE);
  await x(desk, 'xdotool', ['windowactivate', '--sync', id]);
  const result = app.probe(300000);
  const keys = (...names) => x(desk, 'xdotool', ['key', '--clearmodifiers', '--delay', '60', ...names]);
  const at = (name) => app.waitFor(new RegExp('PELLOMAR_KEYS ' + name + '\\b'));
  // Tab, one press at a time, until the page says the focus is on `what`.
  let moves = 0;
  const tabTo = async (what) => {
    for (let i = 0; i < 80; i++) {
      await keys('Tab');
      const m = await app.waitFor(new RegExp(`PELLOMAR_FOCUS ${++moves} (\\S+)`));
      if (m[1] === what) return;
    }
    throw new Error('Tab never reached ' + what);
  };

  await at('open-settings');
  await keys('Return');
  await at('choose-exchange');
  await keys('Down');
  await at('type-key');
  await keys('Tab');
  await x(desk, 'xdotool', ['type', '--clearmodifiers', '--delay', '60', 'abc']);
  await at('tab-around');
  for (let i = 0; i < 30; i++) await keys(i % 3 === 2 ? 'shift+Tab' : 'Tab');
  await at('close-settings');
  await keys('Escape');

  await at('open-themes');
  await keys('Return');
  await at('pick-theme');
  await keys('Down', 'Return');
  await at('escape-themes');
  await keys('Return', 'Escape');

  await at('open-day');
  // The page's today (the program runs in this process's time zone).
  const now = new Date();
  const today = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
  await tabTo('day:' + today);
  await keys('Return');
  await at('open-row');
  await tabTo('row:bn_BTCUSDT_k');
  await keys('Return');
  await at('back-to-day');
  await keys('Escape');
  await at('back-to-month');
  await keys('Escape');

  const out = await result;
  t.diagnostic('keyboard walk in the real window: ' + JSON.stringify(out));
  assert.strictEqual(out.error, undefined, out.error);
  assert.strictEqual(out.unlocked, true);
  const s = out.steps;
  for (const name of ['open-settings', 'choose-exchange', 'type-key', 'tab-around', 'close-settings', 'open-themes',
    'pick-theme', 'escape-themes', 'open-day', 'open-row', 'back-to-day', 'back-to-month']) {
    assert.strictEqual(s[name] && s[name].reached, true, name + ': ' + JSON.stringify(s[name]));
  }
  assert.strictEqual(s['open-settings'].id, 'exchange-select');
  assert.strictEqual(out.calculatorUntouched, true, 'no key went into the calculator behind the dialog');
  assert.ok(out.tabs >= 30, String(out.tabs));
  assert.strictEqual(out.tabsOutside, 0, 'thirty Tabs stayed inside the dialog');
  assert.strictEqual(s['close-settings'].id, 'settingsBtn');
  assert.strictEqual(s['pick-theme'].id, 'themeToggle');
  assert.strictEqual(s['back-to-month'].date, out.day);
  assert.strictEqual(await app.exited, 0);
});
