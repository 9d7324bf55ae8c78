'use strict';
/*
 * The real window on a private X server: Xvfb (1920 × 1080) with openbox as
 * window manager, and pellomar-smoke (the program's own start-up plus a
 * probe) with HOME in a temporary folder.
 *
 *   const desk = await startDesktop();                 // desk.display, desk.stop() ({ width, height }: another screen)
 *   const home = makeHome();                            // settings.json, fake browser
 *   const app = runApp(desk, home, { probe: 'path/to/script.js' });
 *   const kit = runApp(desk, home, { probe: [path.join(__dirname, 'page-kit.js'), 'script.js'] }); // with the shared helpers
 *   const other = runApp(desk, home, { binary: '/prefix/bin/pellomar' });  // another build
 *   const nobody = runApp(desk, home, { uid: 65534 });  // as another account (needs root)
 *   const result = await app.probe();                   // the page script's result
 *   const code = await app.exited;                      // exit code
 *   await x(desk, 'xdotool', ['search', ...]);          // X tools on that display
 *   await closeWindow(desk, await findWindow(desk, title)); // as a user closes it
 *   const ids = await visibleWindows(desk, app, title); // its windows shown now (all without a title)
 *
 * The fake default browser only records the addresses it is given in
 * home.opened: nothing is ever fetched from outside the machine.
 */
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, execFile } = require('child_process');

const REPO_ROOT = path.resolve(__dirname, '..', '..', '..');
const SMOKE = process.env.PELLOMAR_SMOKE || path.join(REPO_ROOT, 'build', 'pellomar-smoke');
const DATA_NAME = 'com.dorvik.pellomar.app';

// Every outside address at a closed loopback port, as for the test host.
const { LOOPBACK_SETTINGS: SETTINGS } = require('../../browser/lib/testhost');
const { WAIT_MS } = require('../../kit/until');

// `size`: the screen's size in pixels (1920 × 1080 unless told).
function startDesktop({ width = 1920, height = 1080 } = {}) {
  return new Promise((resolve, reject) => {
    // -noreset: the server keeps its state when its last client leaves. The
    // checks below connect and leave many times before the window manager
    // has connected, and a reset in that moment can drop a client connecting.
    const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    xvfb.once('error', reject);
    xvfb.stdout.on('data', (d) => {
      out += d;
      const m = /^(\d+)\s*$/m.exec(out);
      if (!m) return;
      const display = ':' + m[1];
      // The window manager; one that ends before it has taken the screen is
      // started again until the bound, and how each ended and what it said
      // are kept for the error.
      let wm = null, said = '', starts = 0;
      const ends = [];
      const startWm = () => {
        starts++;
        wm = spawn('openbox', [], { stdio: ['ignore', 'ignore', 'pipe'], env: Object.assign({}, process.env, { DISPLAY: display }) });
        wm.stderr.on('data', (d) => { said = (said + d).slice(-2000); });
        wm.once('error', (e) => { said += String(e); });
        wm.once('exit', (code, signal) => { ends.push(signal || code); });
      };
      startWm();
      const desk = {
        display,
        stop: async () => {
          for (const p of [wm, xvfb]) {
            if (p.exitCode !== null || p.signalCode !== null) continue;
            const gone = new Promise((r) => p.once('exit', r));
            p.kill('SIGTERM');
            await gone;
          }
        },
      };
      // Ready once the running window manager has taken the screen: it names
      // itself on the root window and lists what it supports there, window
      // activation among them (the tests raise windows).
      const taken = async () => {
        for (const end = Date.now() + WAIT_MS; Date.now() < end; await new Promise((r) => setTimeout(r, 50))) {
          if (!desk.wmRunning()) { startWm(); continue; }
          const root = await x(desk, 'xprop', ['-root', '_NET_SUPPORTING_WM_CHECK', '_NET_SUPPORTED']).catch(() => '');
          // The properties outlive an openbox that ended meanwhile.
          if (desk.wmRunning() && /window id #/.test(root) && /_NET_ACTIVE_WINDOW/.test(root)) return desk;
        }
        const how = desk.wmRunning() ? 'still running' : `ended (${wm.exitCode ?? wm.signalCode})`;
        await desk.stop();
        throw new Error(`openbox did not take the screen in ${WAIT_MS / 1000} s (started ${starts} times, ${how}; ` +
          `the ends: ${ends.slice(-10).join(', ')}): ${said}`);
      };
      // A window manager that ended after it took the screen is started
      // again, and the screen waited for (what it said goes with a failure).
      desk.wmRunning = () => wm.exitCode === null && wm.signalCode === null;
      desk.restartWm = () => {
        const was = `openbox ended (${wm.exitCode ?? wm.signalCode}): ${said}`;
        starts = 0;
        startWm();
        return taken().then(() => was);
      };
      taken().then(resolve, reject);
    });
  });
}

// `settings` overrides single keys of the loopback settings.
function makeHome(settings = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-smoke-'));
  const dataDir = path.join(home, '.local', 'share', DATA_NAME);
  // Made wider than the program wants: it must narrow the folder to 0700.
  fs.mkdirSync(dataDir, { recursive: true, mode: 0o755 });
  fs.chmodSync(dataDir, 0o755);
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify(Object.assign({}, SETTINGS, settings)));
  const opened = path.join(home, 'opened.txt');
  const browser = path.join(home, 'fake-browser');
  fs.writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const apps = path.join(home, '.local', 'share', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${browser} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n');
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n');
  fs.mkdirSync(path.join(home, 'share'), { recursive: true });
  // The program's helper processes (WebKit's) may still write their caches
  // for a moment after it is killed: the removal tries again meanwhile.
  return { home, dataDir, opened, remove: () => fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }) };
}

function appEnv(desk, home, extra) {
  const env = {
    PATH: process.env.PATH, HOME: home.home, DISPLAY: desk.display, LANG: 'C.UTF-8',
    // Only the fake browser is known as a handler of web addresses.
    XDG_DATA_DIRS: path.join(home.home, 'share'), XDG_CONFIG_HOME: path.join(home.home, '.config'),
    GSETTINGS_SCHEMA_DIR: '/usr/share/glib-2.0/schemas', NO_AT_BRIDGE: '1',
    // The test desktop has no sound server, so the page's audio sink is
    // GStreamer's fallback whatever it tries first. JACK's client, tried on
    // the way, opens a database shared by every process of the user
    // (/dev/shm/jack_db-UID) whose lock is left taken for good when a process
    // holding it is killed: after that, any page that plays a sound stops on
    // its main thread. The page's sounds are decoded as before.
    GST_PLUGIN_FEATURE_RANK: 'jackaudiosink:NONE',
  };
  return Object.assign(env, extra || {});
}

// `probe` is a page script's path, or a list of them run as one script in
// that order (lib/page-kit.js first, for the helpers it shares). The script
// starts with WAIT_MS, the bound of a wait for something it expects.
let probes = 0;
function probeFile(home, probe) {
  const file = path.join(home.home, `probe-${++probes}.js`);
  const head = `const WAIT_MS = ${WAIT_MS};`;
  fs.writeFileSync(file, [head].concat([].concat(probe).map((p) => fs.readFileSync(p, 'utf8'))).join('\n'));
  return file;
}

function runApp(desk, home, options = {}) {
  const probe = options.probe ? { PELLOMAR_PROBE_SCRIPT: probeFile(home, options.probe) } : {};
  const env = appEnv(desk, home, Object.assign(probe, options.env));
  const binary = options.binary || SMOKE;
  // `uid`: run as that account (the test runs as root), so file modes hold.
  const child = options.uid === undefined
    ? spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn('setpriv', [`--reuid=${options.uid}`, `--regid=${options.uid}`, '--clear-groups', binary],
      { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const waiters = [];
  const check = () => {
    for (const w of waiters.slice()) {
      const m = w.re.exec(out);
      if (m) { waiters.splice(waiters.indexOf(w), 1); w.resolve(m); }
    }
  };
  child.stdout.on('data', (d) => { out += d; check(); });
  child.stderr.on('data', (d) => { out += d; check(); });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(signal ? signal : code)));
  // 'close' comes once its output is read to the end.
  const closed = new Promise((resolve) => child.once('close', resolve));
  const app = {
    process: child,
    exited,
    output: () => out,
    waitFor(re, timeoutMs = WAIT_MS) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`timed out waiting for ${re}:\n${out}`)), timeoutMs);
        waiters.push({ re, resolve: (m) => { clearTimeout(timer); resolve(m); } });
        closed.then(() => {
          clearTimeout(timer);
          reject(new Error(`the program ended before ${re}:\n${out}`));
        });
        check();
      });
    },
    async probe(timeoutMs) {
      const m = await app.waitFor(/^PELLOMAR_PROBE (.*)$/m, timeoutMs);
      return JSON.parse(m[1]);
    },
    kill: () => { if (child.exitCode === null) child.kill('SIGKILL'); return exited; },
  };
  return app;
}

function run(desk, tool, args) {
  return new Promise((resolve, reject) => {
    execFile(tool, args, { env: Object.assign({}, process.env, { DISPLAY: desk.display }) }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${tool} ${args.join(' ')}: ${stderr || err.message}`));
      else resolve(stdout);
    });
  });
}

// An X tool on the desktop's display. A window activation refused because no
// window manager runs (openbox has been seen to end under load after it took
// the screen) is tried once more after the window manager is started again.
async function x(desk, tool, args) {
  try {
    return await run(desk, tool, args);
  } catch (e) {
    if (!/_NET_ACTIVE_WINDOW/.test(e.message) || !desk.restartWm || desk.wmRunning()) throw e;
    const was = await desk.restartWm();
    try {
      return await run(desk, tool, args);
    } catch (again) {
      throw new Error(`${again.message} (after the window manager was started again; ${was})`);
    }
  }
}

// Closes the window as a user does (Alt+F4 to the window manager).
async function closeWindow(desk, id) {
  await x(desk, 'xdotool', ['windowactivate', '--sync', id]);
  await x(desk, 'xdotool', ['key', '--clearmodifiers', 'alt+F4']);
}

// The visible windows of a program that runApp started, those of that
// exact title when one is given; none while it has none.
async function visibleWindows(desk, app, title) {
  const pid = String(app.process.pid);
  const args = title ? ['search', '--all', '--onlyvisible', '--pid', pid, '--name', `^${title}$`]
    : ['search', '--onlyvisible', '--pid', pid, '.*'];
  return (await x(desk, 'xdotool', args).catch(() => '')).trim().split('\n').filter(Boolean);
}

// The window of that exact title, once it is shown.
async function findWindow(desk, title, timeoutMs = WAIT_MS) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    try {
      const ids = (await x(desk, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])).trim().split('\n');
      if (ids[0]) return ids[0];
    } catch (e) { /* not there yet */ }
    if (Date.now() > until) throw new Error('no window titled ' + title);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// One run of the program on a desktop of its own with the page script
// `probe` (a file beside the smoke tests, after lib/page-kit.js): answers the
// probe's result, which must hold no error; the case's end stops it all.
async function probeRun(t, probe, options = {}) {
  const desk = await startDesktop();
  const home = makeHome(options.settings);
  t.after(async () => { await desk.stop(); home.remove(); });
  const app = runApp(desk, home, Object.assign({}, options, { probe: [path.join(__dirname, 'page-kit.js'), path.join(__dirname, '..', probe)] }));
  t.after(() => app.kill());
  const result = await app.probe();
  if (result.error !== undefined) throw new Error(result.error);
  return result;
}

module.exports = { startDesktop, makeHome, runApp, probeRun, x, findWindow, visibleWindows, closeWindow, SMOKE, REPO_ROOT };
