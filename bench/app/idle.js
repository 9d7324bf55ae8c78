'use strict';
// CPU of the real program left alone on each screen, in the real window under
// a private Xvfb with openbox (software painting as shipped), the pointer
// outside the window: the UI and web processes together, as % of one core.
//   node bench/app/idle.js [--settle 4] [--hold 10] [--runs 2] [--detail]   (after building pellomar-smoke)
// --detail also prints, per screen, what the page did meanwhile (counts a second).
// --css '<sheet>' adds a style sheet to the page for the whole run.
// --drop-feed 1 holds the back-end's poll of the screener's candles: no kline
// event reaches the page.
// --bitmaps 1 also traces the web process's update bitmaps (count and KB a
// second; needs `perf trace`, Debian's linux-perf).
// --clock <ISO time> runs the page's clock from that moment on (the exchange's
// stays real), e.g. inside a session's opening flash: --clock 2026-12-17T07:05:00Z.
// --spot stream|blocked|none: the fake's coins listed on the spot market with
// a delivering spot stream, listed with the stream's port closed (polled over
// the futures REST), or not listed (the default; polled as well).
// PELLOMAR_SMOKE=/other/build/pellomar-smoke measures another build.
// The exchanges are the loopback fake (60 coins, so the screener fills its 20
// charts; nothing moves unless the back-end's own poll brings a candle).
const path = require('path');
const { x } = require('../../tests/smoke/lib/desktop');
const { startControl, startWindow, startWorld, holdChartPoll, probeAnswer, cpu, traceBitmaps } = require('./window_run');

const arg = (name, d) => { const i = process.argv.indexOf('--' + name); return i > 0 ? Number(process.argv[i + 1]) : d; };
const SETTLE_S = arg('settle', 4);
const HOLD_S = arg('hold', 10);
const RUNS = arg('runs', 2);
const DETAIL = process.argv.includes('--detail');
// --css '<sheet>': a style sheet added to the page for the whole run (a painting trial).
const CSS = process.argv.includes('--css') ? process.argv[process.argv.indexOf('--css') + 1] : '';
const CLOCK_AT = process.argv.includes('--clock') ? Date.parse(process.argv[process.argv.indexOf('--clock') + 1]) : NaN;
const CLOCK_SHIFT = Number.isFinite(CLOCK_AT) ? CLOCK_AT - Date.now() : 0;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const H = 3600e3;
const startedAt = Date.now();


// A closed trade three days ago, priced from the fake's own candles.
function journalTrade(fake) {
  const day = Math.floor(Date.now() / 86400e3) * 86400e3 - 3 * 86400e3;
  const entry = day + 10 * H + 37 * 60e3, exit = day + 15 * H + 12 * 60e3;
  const p = (t) => fake.price('BTCUSDT', t);
  return {
    id: 'A1', exchange: 'binance', date: new Date(exit).toISOString().slice(0, 10), pair: 'BTCUSDT', side: 'LONG',
    entryTime: entry, exitTime: exit, entryPrice: p(entry), exitPrice: p(exit), volume: 1000, pnl: 12.5, commission: 0.8,
    funding: -0.25, notes: '', fundingEvents: [{ time: day + 16 * H, amount: -0.25 }],
    fills: [
      { time: entry, side: 'BUY', price: p(entry), qty: 0.02, usdValue: 1000, commission: 0.4, isEntry: true },
      { time: exit, side: 'SELL', price: p(exit), qty: 0.02, usdValue: 1000, commission: 0.4, isEntry: false },
    ],
  };
}

(async () => {
  const spot = process.argv.includes('--spot') ? process.argv[process.argv.indexOf('--spot') + 1] : 'none';
  const world = await startWorld(50, { spot });
  const { fake, desk } = world;
  let app;
  let done;
  const finished = new Promise((r) => { done = r; });
  const rows = [];
  const ctl = await startControl(async (step, body) => {
    if (step === 'trade') return journalTrade(fake);
    if (step === 'hold') {
      // The pointer goes to the far corner of the screen, outside the 1400 x 900 window.
      await x(desk, 'xdotool', ['mousemove', '1915', '1075']);
      await sleep(SETTLE_S * 1000);
      const pid = app.process.pid;
      const runs = [];
      const asked = fake.requests.length, heldAt = Date.now();
      for (let r = 0; r < RUNS; r++) {
        const traced = arg('bitmaps', 0) ? traceBitmaps(pid) : null;
        const before = cpu(pid), at = Date.now();
        await sleep(HOLD_S * 1000);
        const after = cpu(pid), secs = (Date.now() - at) / 1000;
        const b = traced ? await traced.stop() : null;
        const pct = (k) => ((after[k] - before[k]) / secs) * 100;
        runs.push({ ui: pct('ui'), web: pct('web'), faults: (after.webFaults - before.webFaults) / secs,
          bitmaps: b ? `, updates ${(b.count / secs).toFixed(1)}/s of ${Math.round(b.bytes / secs / 1024)} KB/s` : '' });
      }
      rows.push({ screen: body.screen, runs, note: body.note || '' });
      if (DETAIL) {
        // What the back-end asked of the exchange meanwhile (its own poll), by path.
        const byPath = {};
        for (const r of fake.requests.slice(asked)) byPath[r.path] = (byPath[r.path] || 0) + 1;
        const secs = (Date.now() - heldAt) / 1000;
        console.log('    exchange requests/s: ' + (Object.entries(byPath).map(([k, n]) => `${(n / secs).toFixed(1)} ${k}`).join('; ') || '-'));
      }
      const text = runs.map((m) => `${(m.ui + m.web).toFixed(1)} (UI ${m.ui.toFixed(1)}, web ${m.web.toFixed(1)}, ${Math.round(m.faults)} web page faults/s${m.bitmaps || ''})`).join('; ');
      console.log(`${((Date.now() - startedAt) / 1000).toFixed(0)} s  ${body.screen}: ${text}${body.note ? '  [' + body.note + ']' : ''}`);
      return null;
    }
    if (step === 'hold-poll') { holdChartPoll(fake, body.tf); return null; }
    if (step === 'config') return { detail: DETAIL, css: CSS, dropFeed: arg('drop-feed', 0), clockShift: CLOCK_SHIFT };
    if (step === 'counts') {
      const per = (n) => (n / body.secs).toFixed(1);
      const top = (map) => Object.entries(map).sort((a, b) => b[1] - a[1]).slice(0, 6)
        .map(([k, n]) => `${per(n)} ${k}`).join('; ') || '-';
      const c = body.counts;
      console.log(`    frames ${per(c.frames)}/s, fillRect ${per(c.fills)}/s\n    clears/s: ${top(c.clears)}` +
        `\n    mutations/s: ${top(c.mutations)}\n    timers/s: ${top(c.timers)}` +
        `\n    script: timers ${per(c.timerMs)} ms/s, kline events ${per(c.klines)}/s in ${per(c.deliveries)} deliveries/s` +
        `\n    page requests/s: ${top(c.fetches)}\n    focus: ${body.focus}`);
      return null;
    }
    if (step === 'done') done(body);
    return null;
  });
  try {
    app = startWindow(desk, world.home, path.join(__dirname, 'idle_probe.js'), ctl, world.bus);
    const page = await probeAnswer(app, finished);
    if (page && page.errors && page.errors.length) console.log('page errors:', page.errors.join(' | '));
    if (world.stream) console.log(`spot stream: ${world.stream.connections} connections, ${world.stream.sent} kline messages sent`);
    console.log(`\n| screen | ${Array.from({ length: RUNS }, (_, i) => `run ${i + 1} (UI + web)`).join(' | ')} |`);
    console.log(`|---|${'---|'.repeat(RUNS)}`);
    for (const r of rows) {
      console.log(`| ${r.screen} | ${r.runs.map((m) => `${(m.ui + m.web).toFixed(1)} % (${m.ui.toFixed(1)} + ${m.web.toFixed(1)})`).join(' | ')} |`);
    }
  } finally {
    await ctl.close();
    await world.stop();
  }
})().catch((e) => { console.error(e); process.exit(1); });
