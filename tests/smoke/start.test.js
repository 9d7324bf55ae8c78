'use strict';
// Starts that cannot go ahead, in the real window under Xvfb: a journal the
// program cannot open ends in a dialog that says why (read back from the
// dialog's widgets while it is on screen) and leaves the file as it was; a
// second start on the same data folder brings the running window to the front.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { startDesktop, makeHome, runApp, x, findWindow, visibleWindows } = require('./lib/desktop');
const { until: waitUntil, WAIT_MS } = require('../kit/until');

const TITLE = 'Pellomar v1.1.9';
const HEADLINE = 'Pellomar не может открыть журнал сделок';

function dialogOf(app) {
  return app.waitFor(/^PELLOMAR_DIALOG (.*)$/m).then((m) => JSON.parse(m[1]));
}

async function wmState(desk, id) {
  return (await x(desk, 'xprop', ['-id', id, '_NET_WM_STATE'])).trim();
}

// Each look starts an X tool: one every 100 ms.
const until = (what, check) => waitUntil(what, check, WAIT_MS, 100);

test('starts that cannot go ahead', async (t) => {
  const desk = await startDesktop();
  t.after(() => desk.stop());

  // A journal the program made itself, its log folded in, to cut short.
  const journal = await (async () => {
    const home = makeHome();
    t.after(() => home.remove());
    const probe = path.join(home.home, 'probe-ready.js');
    fs.writeFileSync(probe, 'return { ready: true };\n');
    const app = runApp(desk, home, { probe });
    await app.probe();
    await app.kill();
    const db = path.join(home.dataDir, 'diary.db');
    execFileSync('sqlite3', [db, 'PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;']);
    return fs.readFileSync(db);
  })();
  assert.ok(journal.length >= 5 * 4096, `a journal of ${journal.length} bytes`);
  const random = Buffer.alloc(8192);
  for (let i = 0; i < random.length; i++) random[i] = (i * 7919 + 13) % 251;
  const cases = [
    { name: 'random bytes', make: (db) => fs.writeFileSync(db, random), advice: /повреждён или не является журналом/ },
    // A real journal's first 100 bytes: the header alone.
    { name: 'cut to 100 bytes', make: (db) => fs.writeFileSync(db, Buffer.concat([Buffer.from('SQLite format 3\0'), random]).subarray(0, 100)),
      advice: /повреждён или не является журналом/ },
    { name: 'cut to its first page', make: (db) => fs.writeFileSync(db, journal.subarray(0, 4096)),
      advice: /повреждён или не является журналом/ },
    { name: 'cut to half', make: (db) => fs.writeFileSync(db, journal.subarray(0, journal.length / 2)),
      advice: /повреждён или не является журналом/ },
    { name: 'a folder', make: (db) => fs.mkdirSync(db), advice: /лежит папка/ },
    { name: 'a dangling link', make: (db) => fs.symlinkSync(path.join(path.dirname(db), 'gone', 'diary.db'), db), advice: /ссылка на файл, которого нет/ },
  ];
  for (const c of cases) {
    await t.test(`a journal that is ${c.name}: a dialog says why, the file is left as it was`, async () => {
      const home = makeHome();
      t.after(() => home.remove());
      const db = path.join(home.dataDir, 'diary.db');
      c.make(db);
      const before = fs.lstatSync(db).isFile() ? fs.readFileSync(db) : null;
      const app = runApp(desk, home);
      t.after(() => app.kill());
      const shown = await dialogOf(app);
      assert.strictEqual(shown.title, TITLE);
      assert.strictEqual(shown.labels[0], HEADLINE, JSON.stringify(shown));
      const details = shown.labels[1];
      assert.ok(details.includes('Файл: ' + db), details);
      assert.match(details, c.advice);
      if (before) assert.match(details, /оставила его как есть/);
      // The dialog is on screen, alone: the main window went away.
      const ids = await until('the dialog on screen', () => visibleWindows(desk, app, TITLE).then((w) => w.length && w));
      assert.strictEqual(ids.length, 1);
      await x(desk, 'xdotool', ['windowactivate', '--sync', ids[0]]);
      await x(desk, 'xdotool', ['key', 'Return']);
      assert.strictEqual(await app.exited, 101);
      if (before) assert.ok(fs.readFileSync(db).equals(before), 'the journal was changed');
      else assert.ok(!fs.lstatSync(db).isFile(), 'the journal was replaced');
      assert.match(app.output(), /^\[SETUP\] /m);
    });
  }

  await t.test('a journal the program may not write: the dialog says so, the file is left as it was', async () => {
    const home = makeHome();
    t.after(() => home.remove());
    const db = path.join(home.dataDir, 'diary.db');
    fs.writeFileSync(db, journal, { mode: 0o400 });
    // Root writes whatever the mode says: the program then runs as another account.
    const uid = process.getuid() === 0 ? 65534 : undefined;
    if (uid !== undefined) {
      fs.chmodSync(home.home, 0o755);
      for (const p of [home.home, path.join(home.home, '.local'), path.join(home.home, '.local', 'share'), home.dataDir, db,
        path.join(home.dataDir, 'settings.json')]) fs.chownSync(p, uid, uid);
    }
    const app = runApp(desk, home, { uid });
    t.after(() => app.kill());
    const shown = await dialogOf(app);
    assert.strictEqual(shown.labels[0], HEADLINE, JSON.stringify(shown));
    assert.match(shown.labels[1], /^attempt to write a readonly database\nФайл: /);
    assert.match(shown.labels[1], /Программе нельзя писать в этот файл или в его папку/);
    const ids = await until('the dialog on screen', () => visibleWindows(desk, app, TITLE).then((w) => w.length && w));
    await x(desk, 'xdotool', ['windowactivate', '--sync', ids[0]]);
    await x(desk, 'xdotool', ['key', 'Return']);
    assert.strictEqual(await app.exited, 101);
    assert.ok(fs.readFileSync(db).equals(journal), 'the journal was changed');
  });

  await t.test('a second start while the start-failure dialog is up: no window raised, its dialog comes to the front', async () => {
    const home = makeHome();
    t.after(() => home.remove());
    fs.mkdirSync(path.join(home.dataDir, 'diary.db'));
    const failed = runApp(desk, home);
    t.after(() => failed.kill());
    const shown = await dialogOf(failed);
    assert.strictEqual(shown.labels[0], HEADLINE);
    const ids = await until('the dialog on screen', () => visibleWindows(desk, failed, TITLE).then((w) => w.length && w));
    assert.strictEqual(ids.length, 1);

    const second = runApp(desk, home);
    assert.strictEqual(await second.exited, 101, second.output());
    assert.match(second.output(), /the running instance could not start; its dialog says why/);
    assert.doesNotMatch(second.output(), /brought to the front/);
    // Still the dialog alone: the failed start's main window never shows.
    assert.deepStrictEqual(await visibleWindows(desk, failed, TITLE), ids);
    const active = (await x(desk, 'xdotool', ['getactivewindow']).catch(() => '')).trim();
    assert.strictEqual(active, ids[0], 'the dialog is not in front');
    await x(desk, 'xdotool', ['key', 'Return']);
    assert.strictEqual(await failed.exited, 101);
  });

  for (const lock of [
    { name: 'a folder', make: (p) => fs.mkdirSync(p), advice: /лежит папка\. Удалите или переименуйте её/ },
    { name: 'a link', make: (p) => fs.symlinkSync('/dev/null', p), advice: /оказался ссылкой.*Удалите ссылку/s },
  ]) {
    await t.test(`an instance lock that is ${lock.name}: the dialog says what to do, the start ends with 101`, async () => {
      const home = makeHome();
      t.after(() => home.remove());
      lock.make(path.join(home.dataDir, 'instance.lock'));
      const app = runApp(desk, home);
      t.after(() => app.kill());
      const shown = await dialogOf(app);
      assert.strictEqual(shown.labels[0], 'Pellomar не может открыть свою папку данных', JSON.stringify(shown));
      assert.match(shown.labels[1], lock.advice);
      assert.doesNotMatch(shown.labels[1], /Разрешите запись/);
      const ids = await until('the dialog on screen', () => visibleWindows(desk, app, TITLE).then((w) => w.length && w));
      await x(desk, 'xdotool', ['windowactivate', '--sync', ids[0]]);
      await x(desk, 'xdotool', ['key', 'Return']);
      assert.strictEqual(await app.exited, 101);
    });
  }

  await t.test('a second start brings the running window to the front and ends', async () => {
    const home = makeHome();
    t.after(() => home.remove());
    const probe = path.join(home.home, 'probe-ready.js');
    fs.writeFileSync(probe, 'return { ready: true };\n');
    const first = runApp(desk, home, { probe });
    t.after(() => first.kill());
    assert.deepStrictEqual(await first.probe(), { ready: true });
    const id = await findWindow(desk, TITLE);
    await x(desk, 'xdotool', ['windowminimize', '--sync', id]);
    await until('the window minimised', async () => (await wmState(desk, id)).includes('_NET_WM_STATE_HIDDEN'));

    const second = runApp(desk, home);
    assert.strictEqual(await second.exited, 0, second.output());
    assert.match(second.output(), /another instance is already running/);
    let seen = {};
    await until('the window shown and active', async () => {
      const state = await wmState(desk, id);
      const active = (await x(desk, 'xdotool', ['getactivewindow']).catch(() => '')).trim();
      seen = { state, active, id };
      return !state.includes('_NET_WM_STATE_HIDDEN') && active === id;
    }).catch((e) => { throw new Error(e.message + ' ' + JSON.stringify(seen) + '\n' + first.output().slice(-2000)); });
    assert.strictEqual(first.process.exitCode, null, 'the first instance runs on');
  });
});
