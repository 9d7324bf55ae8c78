'use strict';
// The real program in its window under Xvfb: what the shell delivers to the
// page leaves nothing behind in the UI process. After a first round of 128
// events of 256 KB (32 MB), two more rounds grow the UI process's resident
// memory by far less than the 64 MB they carry (it grew by every delivery's
// batch while each delivery's argument stayed referenced).
const test = require('node:test');
const assert = require('node:assert');
const { probeRun } = require('./lib/desktop');

test('delivered events do not stay in the UI process', async (t) => {
  // A fixed mmap threshold: glibc then hands every freed block of 128 KB or
  // more (an event, a delivery's batch) back to the system at once, so the
  // resident size counts what is held, not a high-water mark raised by a
  // busy machine's bigger batches.
  const result = await probeRun(t, 'probe-events-memory.js', { env: { MALLOC_MMAP_THRESHOLD_: String(128 * 1024) } });
  assert.deepStrictEqual([result.warm, result.delivered, result.received], [true, true, 384]);
  const grewMiB = (result.after - result.before) / 1024;
  assert.ok(grewMiB < 24, `the UI process grew by ${grewMiB.toFixed(1)} MiB over 64 MB delivered`);
});
