'use strict';
// The real program's window under Xvfb with a window manager: its title and
// size, its data folder, the page's calls through the bridge, localStorage
// across a restart, navigation guards, one instance per data folder, a
// screenshot that shows the page, locked and unlocked (the window capturing
// itself is window-capture.test.js).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const http = require('http');
const path = require('path');
const readline = require('readline');
const { spawn } = require('child_process');
const { startDesktop, makeHome, runApp, x, findWindow, closeWindow, REPO_ROOT } = require('./lib/desktop');

const TITLE = 'Pellomar v1.1.9';

// The exchanges' public REST as they may answer: no CORS headers at all.
function startPublicRest() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ host: req.headers.host, url: req.url });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"serverTime":1700000000000}');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    base: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => server.close(r)),
  })));
}

test('the desktop window', async (t) => {
  const desk = await startDesktop();
  const rest = await startPublicRest();
  const home = makeHome({ binance_futures_rest: rest.base, bybit_rest: rest.base, update_manifest_url: rest.base + '/latest.json' });
  t.after(async () => { await desk.stop(); home.remove(); await rest.close(); });

  const first = runApp(desk, home, { probe: [path.join(__dirname, 'lib', 'page-kit.js'), path.join(__dirname, 'probe-first.js')] });
  t.after(() => first.kill());
  // The window manager's view of the window while the page script runs:
  // xprop prints the state at once and again at each change, so a state held
  // for 150 ms is seen however late the machine lets the observer run.
  const wmStates = [];
  const spy = spawn('xprop', ['-id', await findWindow(desk, TITLE), '-spy', '_NET_WM_STATE'],
    { stdio: ['ignore', 'pipe', 'ignore'], env: Object.assign({}, process.env, { DISPLAY: desk.display }) });
  t.after(() => spy.kill());
  readline.createInterface({ input: spy.stdout }).on('line', (line) => {
    const st = line.trim();
    if (!wmStates.length || wmStates[wmStates.length - 1].state !== st) wmStates.push({ at: Date.now(), state: st });
  });
  const result = await first.probe(120000);

  await t.test('the window is titled and sized by the configuration, centred', async () => {
    const id = await findWindow(desk, TITLE);
    const info = await x(desk, 'xwininfo', ['-id', id]);
    const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
    assert.strictEqual(num('Width'), 1400);
    assert.strictEqual(num('Height'), 900);
    assert.ok(Math.abs(num('Absolute upper-left X') + 700 - 960) < 40, info);
    assert.ok(Math.abs(num('Absolute upper-left Y') + 450 - 540) < 60, info);
    // The page's call to set the title was refused, and had no effect.
    assert.strictEqual((await x(desk, 'xdotool', ['getwindowname', id])).trim(), TITLE);
  });

  await t.test('the data folder holds the journal and is private', () => {
    assert.ok(fs.existsSync(path.join(home.dataDir, 'diary.db')));
    assert.strictEqual(fs.statSync(home.dataDir).mode & 0o777, 0o700);
    assert.deepStrictEqual(result.dataDirCommand, { ok: [] });
  });

  await t.test('the page reaches the back-end and only it', () => {
    assert.deepStrictEqual(result.version, { ok: '1.1.9' });
    assert.deepStrictEqual(result.unknown, { error: 'command no_such_command not found' });
    assert.deepStrictEqual(result.grant, { error: 'shell operation `window:set_title` is not allowed' });
    // WebKit's own rejection of the raw channel: an Error, not the bridge's text.
    assert.deepStrictEqual(result.rawTop, { error: 'not a string: Error: refused' });
    assert.deepStrictEqual(result.rawFrame, { error: 'not a string: Error: refused' });
    assert.strictEqual(result.frameShell, 'undefined');
    assert.deepStrictEqual(result.events, ['a0', 'a1', 'b0', 'b1']);
    // Three live candles held for the gathering period, then in one delivery.
    assert.equal(result.gathered.count, 3, JSON.stringify(result.gathered));
    assert.ok(result.gathered.waitMs >= 200 && result.gathered.spreadMs < 2, JSON.stringify(result.gathered));
    // Another event does not wait: it comes with the next frame, and the
    // candle, no longer held for the gathering period, with it (on a loaded
    // machine the page may run the two a frame or so apart).
    assert.ok(result.quick.waitMs < 200 && result.quick.candles === 1 && result.quick.candleWaitMs < 200, JSON.stringify(result.quick));
  });

  await t.test('malformed messages from the page: one stderr line per kind, the rest counted', () => {
    assert.deepStrictEqual([...new Set(result.deepRefusals)], ['bridge message nests deeper than 128 levels']);
    assert.strictEqual(result.deepRefusals.length, 30);
    const lines = first.output().split('\n').filter((l) => l.startsWith('[SHELL]') && l.includes('refused'));
    // Two raw messages without the token, thirty too deep, then twelve more without the token.
    assert.deepStrictEqual(lines, [
      "[SHELL] refused a bridge message: a message from outside the app's page (more of this kind are counted)",
      '[SHELL] refused a bridge message: bridge message nests deeper than 128 levels (more of this kind are counted)',
      '[SHELL] refused 10 bridge messages so far: bridge message nests deeper than 128 levels',
      "[SHELL] refused 10 bridge messages so far: a message from outside the app's page",
    ]);
  });

  await t.test('minimised, the page is hidden and its timers keep running; force_restore_window brings it back', () => {
    // Whether the window manager took the request tells a lost one from a page not told.
    assert.strictEqual(result.hiddenWhenMinimised, true, JSON.stringify(result.minimisedState));
    assert.strictEqual(result.minimisedState.iconified, true);
    // 2 s of a 50 ms interval: about 40 ticks; a throttled page gets 2.
    assert.ok(result.ticksWhileMinimised >= 25, `ticks ${result.ticksWhileMinimised}`);
    assert.deepStrictEqual(result.restore, { ok: null });
    assert.strictEqual(result.minimisedState.feeds, false);
    assert.deepStrictEqual(result.restoredState, { mapped: true, iconified: false, active: true, feeds: true, liveCharts: true });
    assert.strictEqual(result.visibleAfterRestore, 'visible');
    // Hidden, then kept above the others for about 150 ms, then released.
    const trace = JSON.stringify(wmStates);
    const hidden = wmStates.findIndex((w) => w.state.includes('_NET_WM_STATE_HIDDEN'));
    const above = wmStates.findIndex((w, i) => i > hidden && w.state.includes('_NET_WM_STATE_ABOVE'));
    assert.ok(hidden >= 0 && above > hidden, trace);
    assert.ok(!wmStates[above].state.includes('_NET_WM_STATE_HIDDEN'), trace);
    const released = wmStates[above + 1];
    assert.ok(released && !released.state.includes('_NET_WM_STATE_ABOVE'), trace);
    const held = released.at - wmStates[above].at;
    // Only the order is checked from below: the observer may see the raise late
    // on a loaded machine, so the observed hold can look shorter than it was.
    assert.ok(held >= 0 && held < 1000, `kept above for ${held} ms: ${trace}`);
    assert.ok(!wmStates[wmStates.length - 1].state.includes('_NET_WM_STATE_ABOVE'), trace);
  });

  await t.test('unmapped without being minimised (another workspace), the window still counts as shown', () => {
    const st = result.unmappedState;
    assert.deepStrictEqual([st.mapped, st.iconified, st.feeds], [false, false, true], JSON.stringify(st));
  });

  await t.test('the page reads the configured public hosts although they send no CORS headers', () => {
    assert.deepStrictEqual(result.corsAllowed, { ok: '{"serverTime":1700000000000}' });
    // The same answer under a host name that is not configured is not for the page to read.
    assert.deepStrictEqual(result.corsOther, { error: 'blocked' });
    const paths = rest.requests.map((r) => r.url);
    assert.ok(paths.includes('/fapi/v1/time'), JSON.stringify(paths));
  });

  await t.test('outside addresses go to the default browser, never into the window', () => {
    assert.deepStrictEqual(result.open, { ok: null });
    assert.deepStrictEqual(result.openRefused, { error: 'the address `file:///etc/passwd` may not be opened' });
    assert.match(result.location, /^pellomar:\/\/localhost\/index\.html/);
    assert.strictEqual(result.outsideFrame, 'about:blank');
    const opened = fs.existsSync(home.opened) ? fs.readFileSync(home.opened, 'utf8').trim().split('\n') : [];
    assert.deepStrictEqual(opened, ['https://example.invalid/smoke-open']);
  });

  await t.test('a screenshot of the window shows the page', async () => {
    const id = await findWindow(desk, TITLE);
    const dir = path.join(REPO_ROOT, 'tests', 'artifacts');
    fs.mkdirSync(dir, { recursive: true });
    const shot = path.join(dir, 'smoke-window.png');
    await x(desk, 'import', ['-window', id, shot]);
    const [colours, mean] = (await x(desk, 'convert', [shot, '-format', '%k %[fx:mean]', 'info:'])).trim().split(' ');
    // The lock screen: a dark page with a card, Cyrillic text and an orange button.
    assert.ok(Number(colours) > 100, `only ${colours} colours`);
    assert.ok(Number(mean) > 0.005 && Number(mean) < 0.5, `mean ${mean}`);
    const orange = await x(desk, 'convert', [shot, '-fuzz', '12%', '-fill', 'white', '+opaque', '#f97316',
      '-fill', 'black', '-opaque', '#f97316', '-negate', '-format', '%[fx:mean]', 'info:']);
    assert.ok(Number(orange) > 0.001, `orange share ${orange}`);
  });

  await t.test('a second instance on the same data folder does not start: it shows the running window', async () => {
    const second = runApp(desk, home);
    assert.strictEqual(await second.exited, 0);
    assert.match(second.output(), /another instance is already running/);
    assert.match(second.output(), /the running window was brought to the front/);
  });

  await t.test('closing the window ends the program; localStorage survives the restart', async () => {
    await closeWindow(desk, await findWindow(desk, TITLE));
    assert.strictEqual(await first.exited, 0);
    const again = runApp(desk, home, { probe: [path.join(__dirname, 'lib', 'page-kit.js'), path.join(__dirname, 'probe-restart.js')] });
    t.after(() => again.kill());
    const second = await again.probe();
    assert.deepStrictEqual(second, { marker: result.marker, unlocked: true, title: 'Тейк-калькулятор' });
    // The unlocked page as the user sees it: menu, header and a section.
    const id = await findWindow(desk, TITLE);
    const shot = path.join(REPO_ROOT, 'tests', 'artifacts', 'smoke-unlocked.png');
    fs.mkdirSync(path.dirname(shot), { recursive: true });
    await x(desk, 'import', ['-window', id, shot]);
    const colours = Number((await x(desk, 'convert', [shot, '-format', '%k', 'info:'])).trim());
    assert.ok(colours > 200, `only ${colours} colours`);
    await closeWindow(desk, id);
    assert.strictEqual(await again.exited, 0);
  });
});
