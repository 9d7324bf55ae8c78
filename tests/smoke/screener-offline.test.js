'use strict';
// The real program started with no exchange to reach (every address a closed
// loopback port), in its window under Xvfb: the screener says that it cannot
// reach the exchange, with the back-end's reason and its next try, and
// "Повторить" makes the back-end try at once; a picture of the window is kept
// in tests/artifacts/screener-offline.png.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { startDesktop, makeHome, runApp, x, findWindow, closeWindow, REPO_ROOT } = require('./lib/desktop');

const TITLE = 'Pellomar v1.1.9';

test('the screener of an offline start says what it is doing', async (t) => {
  const desk = await startDesktop();
  const home = makeHome();
  t.after(async () => { await desk.stop(); home.remove(); });
  const app = runApp(desk, home, { probe: [path.join(__dirname, 'lib', 'page-kit.js'), path.join(__dirname, 'probe-screener-offline.js')] });
  t.after(() => app.kill());
  const result = await app.probe();
  assert.strictEqual(result.error, undefined, result.error);
  assert.deepStrictEqual([result.unlocked, result.shown, result.cards, result.grid.startsWith('Биржа недоступна')], [true, true, 0, true]);
  assert.strictEqual(result.retried, true);

  const [title, reason, retry, button] = result.first;
  assert.deepStrictEqual([title, button], ['Биржа недоступна', 'Повторить']);
  // What the back-end's request met at the closed port, in its own words.
  assert.ok(reason && reason !== 'Нет ответа', reason);
  assert.match(retry, /^Повтор через \d+ с$/);
  assert.deepStrictEqual(result.afterClick, ['Подключение к бирже…']);
  // The retry failed too: the next one waits longer.
  assert.match(result.second[2], /^Повтор через \d+ с$/);
  // The back-end said so in its log, with its back-off.
  assert.match(app.output(), /\[BOT\] Биржа недоступна: .+; повтор через \d+ с/);

  const id = await findWindow(desk, TITLE);
  const dir = path.join(REPO_ROOT, 'tests', 'artifacts');
  fs.mkdirSync(dir, { recursive: true });
  const shot = path.join(dir, 'screener-offline.png');
  await x(desk, 'import', ['-window', id, shot]);
  const colours = Number((await x(desk, 'convert', [shot, '-format', '%k', 'info:'])).trim());
  assert.ok(colours > 100, `only ${colours} colours`);
  await closeWindow(desk, id);
  assert.strictEqual(await app.exited, 0);
});
