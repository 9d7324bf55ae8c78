// Deterministic fixture candles (a seeded random walk), so pictures and
// figures repeat from run to run.
(function () {
  'use strict';
  function fixtureCandles(n, { start = Date.UTC(2024, 0, 1) / 1000, step = 3600, seed = 7, price = 100 } = {}) {
    let s = seed >>> 0;
    const rnd = () => { s = (s * 1664525 + 1013904223) >>> 0; return s / 4294967296; };
    const out = [];
    let close = price;
    for (let i = 0; i < n; i++) {
      const open = close;
      close = Math.max(1, open * (1 + (rnd() - 0.5) * 0.02));
      const high = Math.max(open, close) * (1 + rnd() * 0.006);
      const low = Math.min(open, close) * (1 - rnd() * 0.006);
      out.push({ time: start + i * step, open, high, low, close, volume: 1000 + Math.floor(rnd() * 9000) });
    }
    return out;
  }
  window.fixtureCandles = fixtureCandles;
})();
