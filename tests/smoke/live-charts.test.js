'use strict';
// The real program in its window under Xvfb: the page tells the shell whether
// a live chart is on screen as a person goes from section to section (the
// shell gathers live candles for longer while none is).
const test = require('node:test');
const assert = require('node:assert');
const { probeRun } = require('./lib/desktop');

test('the shell follows the live charts the page shows', async (t) => {
  const result = await probeRun(t, 'probe-live-charts.js');
  // Until the page says otherwise, the shell keeps the quicker pace.
  assert.strictEqual(result.locked, true);
  assert.strictEqual(result.unlocked, true);
  assert.deepStrictEqual(result.seen, ['dashboard false', 'bot true', 'takeprofit false', 'bot true', 'diary false']);
});
