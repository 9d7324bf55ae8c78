// Page script of bench/shell_bridge.js, run in the real window's page by the
// probe of pellomar-smoke: command round trips and event throughput through
// the WebKit bridge.
const s = window.PellomarShell;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const out = {};
const quantile = (xs, q) => xs.slice().sort((a, b) => a - b)[Math.floor(q * (xs.length - 1))];

for (let i = 0; i < 200; i++) await s.invoke('get_app_version');  // warm up

const times = [];
for (let i = 0; i < 2000; i++) {
  const t0 = performance.now();
  await s.invoke('get_app_version');
  times.push(performance.now() - t0);
}
out.sequential = { calls: times.length, mean_ms: times.reduce((a, b) => a + b, 0) / times.length,
  p50_ms: quantile(times, 0.5), p99_ms: quantile(times, 0.99) };

const rounds = [];
for (let r = 0; r < 5; r++) {
  const t0 = performance.now();
  const replies = await Promise.all(Array.from({ length: 1000 }, () => s.invoke('get_app_version')));
  rounds.push(performance.now() - t0);
  if (!replies.every((v) => v === '1.1.9')) throw new Error('a concurrent reply was wrong');
}
out.concurrent_1000 = { median_ms: quantile(rounds, 0.5), rounds_ms: rounds };

// Events: 2,000 a second for 10 s, twice; count, order and memory.
let received = 0, outOfOrder = 0, expected = 0, batches = 0, lastTick = -1;
await s.listen('bench_tick', (p) => {
  if (p.seq !== expected) outOfOrder++;
  expected = p.seq + 1;
  received++;
  // Events of one batch arrive in one task: count the tasks.
  if (lastTick !== tick) { batches++; lastTick = tick; }
});
let tick = 0;
const ticker = setInterval(() => { tick++; }, 0);
await s.ready();
const rss = [await s.invoke('test:rss')];
out.events = [];
for (let run = 0; run < 2; run++) {
  received = 0; expected = 0; outOfOrder = 0; batches = 0;
  const t0 = performance.now();
  await s.invoke('test:emit', { event: 'bench_tick', payload: { symbol: 'BTCUSDT', close: 1.5 }, count: 20000, perSecond: 2000 });
  for (let i = 0; i < 500 && received < 20000; i++) await sleep(10);
  out.events.push({ sent: 20000, received, outOfOrder, seconds: (performance.now() - t0) / 1000, deliveries: batches });
  rss.push(await s.invoke('test:rss'));
}
// A burst as fast as the emitter can go.
received = 0; expected = 0; outOfOrder = 0;
const b0 = performance.now();
await s.invoke('test:emit', { event: 'bench_tick', payload: { symbol: 'BTCUSDT', close: 1.5 }, count: 20000 });
for (let i = 0; i < 1000 && received < 20000; i++) await sleep(5);
out.burst = { sent: 20000, received, outOfOrder, seconds: (performance.now() - b0) / 1000 };
rss.push(await s.invoke('test:rss'));
clearInterval(ticker);
out.rss_kib = rss;
await s.invoke('test:close', { delayMs: 100 });
return out;
