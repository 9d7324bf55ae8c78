'use strict';
// The program as a user installs it: `cmake --install` into a fresh prefix
// puts the program, its sounds, a desktop entry and the icons in the XDG
// places, and the installed program, started from there under Xvfb, shows its
// lock screen and finds its sounds under that prefix.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { startDesktop, makeHome, runApp, x, findWindow, REPO_ROOT } = require('../smoke/lib/desktop');

const BUILD = process.env.PELLOMAR_BUILD_DIR || path.join(REPO_ROOT, 'build');
const CMAKE = process.env.PELLOMAR_CMAKE || 'cmake';
const APP_ID = process.env.PELLOMAR_APP_ID || 'com.dorvik.pellomar.app';
const TITLE = 'Pellomar v1.1.9';

function pngSize(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.subarray(0, 8).toString('latin1'), '\x89PNG\r\n\x1a\n', file);
  assert.equal(b.subarray(12, 16).toString('latin1'), 'IHDR', file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

function desktopEntry(file) {
  const entry = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const m = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (m) entry[m[1]] = m[2];
  }
  return entry;
}

// The share of the window's pixels in the lock button's orange.
async function orangeShare(desk, id, shot) {
  await x(desk, 'import', ['-window', id, shot]);
  return Number(await x(desk, 'convert', [shot, '-fuzz', '12%', '-fill', 'white', '+opaque', '#f97316',
    '-fill', 'black', '-opaque', '#f97316', '-negate', '-format', '%[fx:mean]', 'info:']));
}

test('installed into a prefix', { timeout: 150000 }, async (t) => {
  // A blank in the prefix: every path the program and its entry use must survive it.
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar install-'));
  t.after(() => fs.rmSync(prefix, { recursive: true, force: true }));
  execFileSync(CMAKE, ['--install', BUILD, '--prefix', prefix], { stdio: 'pipe' });
  const program = path.join(prefix, 'bin', 'pellomar');
  const share = path.join(prefix, 'share');

  await t.test('the program, sounds, desktop entry and icons are in the XDG places', () => {
    assert.deepEqual(fs.readdirSync(path.join(prefix, 'bin')), ['pellomar']);
    assert.ok(fs.statSync(program).mode & 0o111, 'the program is executable');
    const sounds = fs.readdirSync(path.join(REPO_ROOT, 'src', 'sound')).filter((n) => n.endsWith('.mp3')).sort();
    assert.ok(sounds.includes('default1.mp3'), sounds.join());
    assert.deepEqual(fs.readdirSync(path.join(share, 'pellomar', 'sounds')).sort(), sounds);
    for (const name of sounds)
      assert.ok(fs.readFileSync(path.join(share, 'pellomar', 'sounds', name))
        .equals(fs.readFileSync(path.join(REPO_ROOT, 'src', 'sound', name))), name);

    const entryFile = path.join(share, 'applications', APP_ID + '.desktop');
    execFileSync('desktop-file-validate', [entryFile], { stdio: 'pipe' });
    const entry = desktopEntry(entryFile);
    assert.equal(entry.Type, 'Application');
    assert.equal(entry.Exec, `"${program}"`);
    assert.equal(entry.Icon, APP_ID);
    assert.equal(entry.Terminal, 'false');

    for (const [dir, px] of [['32x32', 32], ['128x128', 128], ['256x256', 256], ['128x128@2', 256]])
      assert.deepEqual(pngSize(path.join(share, 'icons', 'hicolor', dir, 'apps', APP_ID + '.png')), [px, px], dir);
  });

  const desk = await startDesktop();
  t.after(() => desk.stop());

  await t.test('the installed program shows its lock screen and finds its sounds under the prefix', async () => {
    const home = makeHome();
    t.after(() => home.remove());
    const app = runApp(desk, home, { binary: program });
    t.after(() => app.kill());
    const found = await app.waitFor(/^\[BACKEND SOUND\] default sounds in "(.*)"$/m);
    assert.equal(found[1], path.join(share, 'pellomar', 'sounds'));
    const id = await findWindow(desk, TITLE);
    // Painted once the page is in: wait for the lock button's colour.
    const shot = path.join(home.home, 'installed.png');
    let share0 = 0;
    for (let i = 0; i < 100 && share0 <= 0.001; i++) {
      share0 = await orangeShare(desk, id, shot);
      if (share0 <= 0.001) await new Promise((r) => setTimeout(r, 200));
    }
    assert.ok(share0 > 0.001, `orange share ${share0}`);
    assert.doesNotMatch(app.output(), /default sounds are missing/);
  });

  await t.test('without its share folder the installed program says where it looked for the sounds', async () => {
    fs.rmSync(path.join(share, 'pellomar'), { recursive: true });
    const home = makeHome();
    t.after(() => home.remove());
    const app = runApp(desk, home, { binary: program });
    t.after(() => app.kill());
    const missing = await app.waitFor(/^\[BACKEND SOUND\] the default sounds are missing from "(.*)"$/m);
    // Beside the program, as in the build tree: the last place it could look.
    assert.equal(missing[1], path.join(prefix, 'bin', 'sounds'));
  });
});
