'use strict';
// Updates that cannot be installed, in the real window under Xvfb: a program
// in a folder its account may not write (as after an install with
// administrator rights) refuses the update before anything is downloaded and
// says how to update it instead; after a restart script could not put a new
// version in place, the next start says so in a toast, once.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { startDesktop, makeHome, runApp, SMOKE } = require('./lib/desktop');

const NOBODY = 65534;

// Runs before each page script that passes the lock screen (its waits and the password).
const PAGE_KIT = path.join(__dirname, 'lib', 'page-kit.js');

// The lock screen of a first start passed as a user would; then `body` runs unlocked.
const UNLOCK = `
await createPassword();
const lock = document.getElementById('lock-screen');
const toasts = () => [...document.querySelectorAll('#toast-container .toast')].map((t) => t.textContent);
`;

function probeFile(home, name, body) {
  const file = path.join(home.home, name);
  fs.writeFileSync(file, body);
  return file;
}

// The home folder handed to another account, so the program runs as it.
function giveTo(home, uid) {
  fs.chmodSync(home.home, 0o755);
  const walk = (p) => {
    fs.lchownSync(p, uid, uid);
    if (fs.lstatSync(p).isDirectory()) for (const e of fs.readdirSync(p)) walk(path.join(p, e));
  };
  walk(home.home);
}

test('updates that cannot be installed', async (t) => {
  assert.strictEqual(process.getuid(), 0, 'runs the program as another account: needs root');
  const desk = await startDesktop();
  t.after(() => desk.stop());

  await t.test('a program its account cannot replace: refused before the download, with what to do', async () => {
    const asked = [];
    const release = http.createServer((req, res) => { asked.push(req.url); res.writeHead(404); res.end(); });
    await new Promise((r) => release.listen(0, '127.0.0.1', r));
    t.after(() => new Promise((r) => release.close(r)));
    const home = makeHome();
    t.after(() => home.remove());
    const url = `http://127.0.0.1:${release.address().port}/pellomar-9.9.9`;
    const probe = probeFile(home, 'update.js', `
      try {
        await window.PellomarShell.invoke('manual_update', { url: ${JSON.stringify(url)}, signature: '', version: '9.9.9' });
        return { installed: true };
      } catch (e) {
        await window.PellomarShell.invoke('test:close', { delayMs: 1000 });
        return { refused: String(e) };
      }`);
    giveTo(home, NOBODY);
    // The program's own folder (the build's) belongs to root.
    const folder = path.dirname(fs.realpathSync(SMOKE));
    const app = runApp(desk, home, { probe, uid: NOBODY });
    t.after(() => app.kill());
    const seen = await app.probe();
    assert.ok(seen.refused, JSON.stringify(seen));
    assert.strictEqual(seen.refused, `Программа установлена в папку ${folder}, в которую ей нельзя писать (так бывает `
      + 'после установки с правами администратора), поэтому обновление не сможет её заменить. Обновите программу тем '
      + 'же способом, каким устанавливали.');
    assert.deepStrictEqual(asked, [], 'downloaded all the same');
    assert.strictEqual(await app.exited, 0, app.output());
  });

  await t.test('after a restart script could not install: the next start says so once, in a toast', async () => {
    const home = makeHome();
    t.after(() => home.remove());
    // As the restart script leaves its log when the new program could not be copied into place.
    fs.writeFileSync(path.join(home.dataDir, 'update.log'),
      "2026-12-16T10:00:00Z update: waiting for the running program (pid 4242) to end\n"
      + "2026-12-16T10:00:01Z FAILED: the new program could not replace '/usr/local/bin/pellomar'; "
      + 'the old version was started again\n');
    const body = `${UNLOCK}
      await until(() => toasts().length > 0);
      const shown = toasts();
      await window.PellomarShell.invoke('test:close', { delayMs: 1000 });
      return { unlocked: lock.classList.contains('section-hidden'), shown };`;
    const first = runApp(desk, home, { probe: [PAGE_KIT, probeFile(home, 'first.js', body)] });
    const seen = await first.probe();
    assert.strictEqual(seen.unlocked, true);
    assert.deepStrictEqual(seen.shown, ['Обновление не установлено, работает прежняя версия программы. Если её папка '
      + 'закрыта для записи, обновите программу тем же способом, каким устанавливали. (the new program could not '
      + "replace '/usr/local/bin/pellomar'; the old version was started again)"]);
    assert.strictEqual(await first.exited, 0);
    // Said once: the next start is quiet.
    const again = runApp(desk, home, { probe: [PAGE_KIT, probeFile(home, 'again.js', `
      await enterPassword();
      const lock = document.getElementById('lock-screen');
      const answer = await window.PellomarShell.invoke('take_update_failure');
      await sleep(300);
      const shown = [...document.querySelectorAll('#toast-container .toast')].map((t) => t.textContent);
      await window.PellomarShell.invoke('test:close', { delayMs: 1000 });
      return { unlocked: lock.classList.contains('section-hidden'), answer, shown };`)] });
    assert.deepStrictEqual(await again.probe(), { unlocked: true, answer: null, shown: [] });
    assert.strictEqual(await again.exited, 0);
  });
});
