// Controlled frame clock for chart tests: animation frames run only when the
// test calls FrameClock.step(); Date.now() is fixed unless the test moves it.
// `?frames=real` leaves the browser's own frames and clock alone.
(function () {
  'use strict';
  if (/[?&]frames=real\b/.test(location.search)) return;
  let queue = [];
  let nextId = 1;
  let now = Date.UTC(2024, 2, 5, 12, 30, 0);
  window.requestAnimationFrame = (fn) => { const id = nextId++; queue.push({ id, fn }); return id; };
  window.cancelAnimationFrame = (id) => { queue = queue.filter((f) => f.id !== id); };
  Date.now = () => now;
  window.FrameClock = {
    // Runs n frames; each frame runs the callbacks queued before it started.
    step(n = 1) {
      for (let i = 0; i < n; i++) {
        const frame = queue;
        queue = [];
        for (const f of frame) f.fn(performance.now());
      }
    },
    pending: () => queue.length,
    setNow(ms) { now = ms; },
    now: () => now,
  };
})();
