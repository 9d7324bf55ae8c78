'use strict';
// The real program in its window under Xvfb: a command's answer never reaches
// the page before an event the back-end emitted before answering (the events
// wait for their frame or gathering period, the answer did not).
const test = require('node:test');
const assert = require('node:assert');
const { probeRun } = require('./lib/desktop');

test('an answer comes after every event emitted before it', async (t) => {
  const result = await probeRun(t, 'probe-reply-order.js');
  // Events still on their way when the answer came, per case (all rounds).
  assert.deepStrictEqual(result.rounds, [
    { event: 'smoke_order', count: 1, missing: 0 },
    { event: 'bot_kline_update', count: 1, missing: 0 },
    { event: 'smoke_order', count: 3000, missing: 0 },
    { event: 'bot_kline_update', count: 3000, missing: 0 },
  ]);
});
