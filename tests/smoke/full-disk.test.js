'use strict';
// The page's stored data on a small file system (a tmpfs of a few MiB mounted
// for the test; mounting needs root, as the CI entry runs), in the real
// window under Xvfb: a start on the filled disk ends in a dialog that says
// why and leaves the store as it was; a disk that fills during a session is
// said in a toast once, the page goes on from memory, and the next start
// still has everything stored before.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { startDesktop, makeHome, runApp, x, visibleWindows } = require('./lib/desktop');

const TITLE = 'Pellomar v1.1.9';
const HEADLINE = 'Pellomar не может сохранять данные страницы';
const TOAST = 'Изменения не сохраняются: на диске нет места или папка данных недоступна. '
  + 'Программа работает дальше, но после перезапуска изменений этой сессии не будет. Освободите место на диске.';

// The data folder on a tmpfs of `mib` MiB, its settings kept; unmounted after the test.
// The home folder goes with it.
function smallDataDir(t, home, mib) {
  const settings = fs.readFileSync(path.join(home.dataDir, 'settings.json'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${mib}m,mode=0700`, 'tmpfs', home.dataDir], { stdio: 'pipe' });
  } catch (e) {
    throw new Error(`a small file system could not be mounted (this test runs as root): ${e.stderr || e.message}`);
  }
  t.after(() => {
    execFileSync('umount', ['-l', home.dataDir]);
    home.remove();
  });
  fs.writeFileSync(path.join(home.dataDir, 'settings.json'), settings);
}

// Fills the file system of `dir` to its last byte; returns the filler's path.
function fill(dir) {
  const filler = path.join(dir, 'filler');
  const fd = fs.openSync(filler, 'a');
  for (const size of [1 << 16, 4096, 1]) {
    const block = Buffer.alloc(size, 'f');
    for (;;) {
      try { fs.writeSync(fd, block); } catch (e) { if (e.code === 'ENOSPC') break; throw e; }
    }
  }
  fs.closeSync(fd);
  return filler;
}

function probeFile(home, name, body) {
  const file = path.join(home.home, name);
  fs.writeFileSync(file, body);
  return file;
}

// Writes through the page's store, and reads back what a start finds.
// The page's own store module, the one its parts import, reached by a module
// script of the probe's (a probe's script is no module: WebKit refuses its import()).
const STORE = `const LocalStore = await new Promise((done) => {
  addEventListener('probe-store', () => done(window.__probeStore), { once: true });
  const s = document.createElement('script');
  s.type = 'module';
  s.textContent = "import { LocalStore } from './base/local-store.js'; window.__probeStore = LocalStore; dispatchEvent(new Event('probe-store'));";
  document.head.appendChild(s);
});
`;
const WRITE = STORE + `
const marker = LocalStore.get('smoke_marker');
LocalStore.set('smoke_marker', 'stored-1');
LocalStore.setJSON('smoke_notes', { text: 'комментарий к сделке', stars: 5 });
await window.PellomarShell.invoke('test:close', { delayMs: 1500 });
return { marker };
`;
const READ = STORE + `
const found = { marker: LocalStore.get('smoke_marker'), notes: LocalStore.getJSON('smoke_notes') };
await window.PellomarShell.invoke('test:close', { delayMs: 1500 });
return found;
`;
// Fills the disk under the running page, then writes: the toast, once, and
// the page's own reads from memory.
const WRITE_ON_FULL = STORE + `
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const toasts = () => [...document.querySelectorAll('#toast-container .toast')].map((t) => t.textContent);
const filled = await window.PellomarShell.invoke('test:fill_disk');
const answers = [];
for (let i = 0, end = Date.now() + WAIT_MS; toasts().length === 0 && Date.now() < end; i++) {
  answers.push(LocalStore.set('smoke_marker', 'lost-' + i));
  LocalStore.setJSON('smoke_notes', { text: 'потеряно ' + i, stars: 1 });
  for (let w = 0; w < 20 && toasts().length === 0; w++) await sleep(50);
}
const shown = toasts();
LocalStore.set('smoke_other', 'more');
await sleep(600);
const seen = { filled, answers, shown, later: toasts(), marker: LocalStore.get('smoke_marker'),
  other: LocalStore.get('smoke_other') };
await window.PellomarShell.invoke('test:free_disk');
await window.PellomarShell.invoke('test:close', { delayMs: 1500 });
return seen;
`;

test('the page\'s store on a small file system', async (t) => {
  const desk = await startDesktop();
  t.after(() => desk.stop());

  await t.test('a start on a full disk: the dialog says why, the store is left as it was', async () => {
    const home = makeHome();
    smallDataDir(t, home, 16);
    const first = runApp(desk, home, { probe: probeFile(home, 'write.js', WRITE) });
    assert.deepStrictEqual(await first.probe(), { marker: null });
    assert.strictEqual(await first.exited, 0, first.output());
    const store = path.join(home.dataDir, 'webdata', 'localstorage');
    const before = fs.readdirSync(store).filter((f) => f.endsWith('.localstorage'));
    assert.strictEqual(before.length, 1, before.join(','));

    const filler = fill(home.dataDir);
    const full = runApp(desk, home);
    t.after(() => full.kill());
    const shown = await full.waitFor(/^PELLOMAR_DIALOG (.*)$/m).then((m) => JSON.parse(m[1]));
    assert.strictEqual(shown.title, TITLE);
    assert.strictEqual(shown.labels[0], HEADLINE, JSON.stringify(shown));
    // Filled to the last byte, yet the file system may give back a block or
    // two (its own bookkeeping, a file the program removed): the figure is
    // what was free when it looked, well under what the program needs.
    const said = shown.labels[1].match(/^На диске с папкой .*webdata свободно (\d+\.\d) МиБ, а программе нужно не меньше 5\.0 МиБ/);
    assert.ok(said, shown.labels[1]);
    assert.ok(Number(said[1]) < 1, shown.labels[1]);
    assert.match(shown.labels[1], /Освободите место на диске и запустите программу снова/);
    // The dialog alone on screen: the window that could not keep the page's data never showed.
    const ids = await visibleWindows(desk, full, TITLE);
    assert.strictEqual(ids.length, 1);
    await x(desk, 'xdotool', ['windowactivate', '--sync', ids[0]]);
    await x(desk, 'xdotool', ['key', 'Return']);
    assert.strictEqual(await full.exited, 101);
    assert.ok(fs.existsSync(path.join(store, before[0])), 'the store was deleted');

    fs.unlinkSync(filler);
    const after = runApp(desk, home, { probe: probeFile(home, 'read.js', READ) });
    assert.deepStrictEqual(await after.probe(),
      { marker: 'stored-1', notes: { text: 'комментарий к сделке', stars: 5 } });
    assert.strictEqual(await after.exited, 0);
  });

  await t.test('a disk filled during a session: one toast, the page goes on from memory, nothing stored is lost',
    async () => {
      const home = makeHome();
      smallDataDir(t, home, 16);
      const first = runApp(desk, home, { probe: probeFile(home, 'write.js', WRITE) });
      await first.probe();
      assert.strictEqual(await first.exited, 0, first.output());

      const during = runApp(desk, home, { probe: probeFile(home, 'full.js', WRITE_ON_FULL) });
      const seen = await during.probe();
      assert.ok(seen.filled > 0, JSON.stringify(seen));
      assert.deepStrictEqual(seen.shown, [TOAST], JSON.stringify(seen));
      assert.deepStrictEqual(seen.later.filter((s) => s === TOAST).length <= 1, true, 'told more than once');
      assert.match(seen.marker, /^lost-\d+$/, 'the page does not go on from memory');
      assert.strictEqual(seen.other, 'more');
      assert.strictEqual(await during.exited, 0, during.output());

      const after = runApp(desk, home, { probe: probeFile(home, 'read.js', READ) });
      assert.deepStrictEqual(await after.probe(),
        { marker: 'stored-1', notes: { text: 'комментарий к сделке', stars: 5 } }, after.output().slice(-3000));
      assert.strictEqual(await after.exited, 0);
    });
});
