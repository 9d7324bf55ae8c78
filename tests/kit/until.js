'use strict';
// How long a test waits for something it expects to happen. It is a bound,
// over as soon as the condition holds, so it is set for a machine loaded
// twice over rather than for a quiet one; a window that proves something does
// not happen is a different thing and names its own length.
const WAIT_MS = 90000;

// Polls `check` (sync or async) until it answers truthy, and answers that
// value; throws naming `what` after `ms`.
async function until(what, check, ms = WAIT_MS, everyMs = 20) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

module.exports = { until, WAIT_MS };
