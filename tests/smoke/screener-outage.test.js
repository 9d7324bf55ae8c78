'use strict';
// The real program in its window under Xvfb, its exchange a loopback fake:
// once the screener's grid is full the exchange goes away, and the scanner's
// next pass cannot reach it. The screener says so in a banner over the grid,
// whose charts stay shown; a picture of the window is kept in
// tests/artifacts/screener-outage.png.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { startDesktop, makeHome, runApp, x, findWindow, REPO_ROOT } = require('./lib/desktop');
const { startFakeExchange } = require('../fakes/node/fake-exchange');

const TITLE = 'Pellomar v1.1.9';

// The probe's one request: the exchange goes away.
function startControl(onOutage) {
  const server = http.createServer((req, res) => {
    const headers = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*' };
    const answer = () => { res.writeHead(req.method === 'OPTIONS' ? 204 : 200, headers); res.end(); };
    if (req.method === 'OPTIONS') return answer();
    return Promise.resolve(onOutage()).then(answer);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)),
  })));
}

test('an outage over the full grid of the real window: a banner over its charts', async (t) => {
  const fake = await startFakeExchange();
  t.after(() => fake.close());
  const ctl = await startControl(() => fake.close());
  t.after(() => ctl.close());
  const desk = await startDesktop();
  const home = makeHome({ binance_futures_rest: fake.url, binance_spot_rest: fake.url, bybit_rest: fake.url });
  t.after(async () => { await desk.stop(); home.remove(); });
  const probe = path.join(home.home, 'probe-screener-outage.js');
  fs.writeFileSync(probe, fs.readFileSync(path.join(__dirname, 'probe-screener-outage.js'), 'utf8').replace(/__CONTROL__/g, ctl.url));
  const app = runApp(desk, home, { probe: [path.join(__dirname, 'lib', 'page-kit.js'), probe] });
  t.after(() => app.kill());
  const result = await app.probe(150000);
  assert.strictEqual(result.error, undefined, result.error);
  assert.deepStrictEqual([result.unlocked, result.full, result.shown], [true, true, true], JSON.stringify(result));
  const [title, reason, retry, button] = result.banner;
  assert.deepStrictEqual([title, button], ['Биржа недоступна', 'Повторить']);
  // What the back-end's request met at the closed port, in its own words.
  assert.ok(reason && reason !== 'Нет ответа', reason);
  assert.match(retry, /^Повтор(…| через \d+ с)$/);
  assert.ok(result.cards > 0);
  assert.deepStrictEqual([result.cardsAfter, result.chartsShown, result.above, result.visible],
    [result.cards, result.cards, true, true]);
  assert.ok(result.gridHeight > 300, String(result.gridHeight));

  const id = await findWindow(desk, TITLE);
  const dir = path.join(REPO_ROOT, 'tests', 'artifacts');
  fs.mkdirSync(dir, { recursive: true });
  const shot = path.join(dir, 'screener-outage.png');
  await x(desk, 'import', ['-window', id, shot]);
  const colours = Number((await x(desk, 'convert', [shot, '-format', '%k', 'info:'])).trim());
  assert.ok(colours > 100, `only ${colours} colours`);
  assert.strictEqual(await app.exited, 0);
});
