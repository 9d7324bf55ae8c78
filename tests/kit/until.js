'use strict';
// Polls `check` (sync or async) until it answers truthy; throws naming `what` after `ms`.
async function until(what, check, ms = 5000, everyMs = 20) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

module.exports = { until };
