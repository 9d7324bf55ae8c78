'use strict';
// The real program in its window under Xvfb: a command's answer never reaches
// the page before an event the back-end emitted before answering (the events
// wait for their frame or gathering period, the answer did not).
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { startDesktop, makeHome, runApp } = require('./lib/desktop');

test('an answer comes after every event emitted before it', async (t) => {
  const desk = await startDesktop();
  const home = makeHome();
  t.after(async () => { await desk.stop(); home.remove(); });
  const app = runApp(desk, home, { probe: [path.join(__dirname, 'lib', 'page-kit.js'), path.join(__dirname, 'probe-reply-order.js')] });
  t.after(() => app.kill());
  const result = await app.probe();
  assert.strictEqual(result.error, undefined, result.error);
  // Events still on their way when the answer came, per case (all rounds).
  assert.deepStrictEqual(result.rounds, [
    { event: 'smoke_order', count: 1, missing: 0 },
    { event: 'bot_kline_update', count: 1, missing: 0 },
    { event: 'smoke_order', count: 3000, missing: 0 },
    { event: 'bot_kline_update', count: 3000, missing: 0 },
  ]);
});
