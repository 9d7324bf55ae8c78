'use strict';
// Proportional memory (PSS, /proc/PID/smaps_rollup) of the real program's
// processes (the UI process, WebKit's web and network processes) in the real
// window under a private Xvfb with openbox: idle after unlocking, and with
// the screener's 20 live mini charts fed from the loopback fake exchange.
//   node bench/app/memory.js [--settle 10] [--hold 30]   (after building pellomar-smoke)
const path = require('path');
const { startDesktop, makeHome } = require('../../tests/smoke/lib/desktop');
const { startFakeExchange } = require('../../tests/fakes/node/fake-exchange');
const { startControl, startSessionBus, startWindow, probeAnswer, pss, cpu, mib } = require('./window_run');

const arg = (name, d) => { const i = process.argv.indexOf('--' + name); return i > 0 ? Number(process.argv[i + 1]) : d; };
const SETTLE_S = arg('settle', 10);
const HOLD_S = arg('hold', 30);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function coins(n) {
  return Array.from({ length: n }, (_, i) => ({
    symbol: 'C' + String(i).padStart(2, '0') + 'USDT', price: 1 + i * 3.7, quoteVolume: 1e9 - i * 1e6,
    fundingRate: 0.0001, nextFundingTime: null,
  }));
}

const show = (label, m) => console.log(`${label}: UI ${mib(m.ui)} MiB, web ${mib(m.web)} MiB, network ${mib(m.network)} MiB` +
  (m.other ? `, other ${mib(m.other)} MiB` : '') + `, total ${mib(m.total)} MiB`);

(async () => {
  const fake = await startFakeExchange();
  fake.market.coins = coins(60);
  const desk = await startDesktop();
  const bus = await startSessionBus();
  const home = makeHome({ binance_futures_rest: fake.url, binance_spot_rest: fake.url, bybit_rest: fake.url });
  let app;
  let done;
  const finished = new Promise((r) => { done = r; });
  const figures = {};
  const ctl = await startControl(async (step, body) => {
    const pid = app.process.pid;
    if (step === 'idle') {
      await sleep(SETTLE_S * 1000);
      figures.idle = pss(pid);
      show('idle after unlock', figures.idle);
      return null;
    }
    if (step === 'screener') {
      // Live: every chart's open candle moves twice a second.
      let tick = 0;
      const mover = setInterval(() => {
        tick++;
        fake.market.coins.forEach((c) => fake.setClose(c.symbol, Number((c.price * (1 + 0.001 * (tick % 7))).toPrecision(8))));
      }, 500);
      const samples = [];
      const cpuBefore = cpu(pid);
      const heldAt = Date.now();
      for (let s = 0; s < HOLD_S; s += 5) {
        await sleep(5000);
        samples.push(pss(pid));
      }
      clearInterval(mover);
      const cpuAfter = cpu(pid);
      const secs = (Date.now() - heldAt) / 1000;
      figures.cpu = Object.fromEntries(['ui', 'web', 'network', 'total'].map((k) => [k, (cpuAfter[k] - cpuBefore[k]) / secs]));
      figures.screener = samples[samples.length - 1];
      figures.screenerPeak = samples.reduce((a, b) => (b.total > a.total ? b : a));
      show(`screener, ${body.symbols.length} charts, after ${HOLD_S} s live`, figures.screener);
      show('  highest sample', figures.screenerPeak);
      return null;
    }
    if (step === 'done') done(body);
    return null;
  });
  try {
    app = startWindow(desk, home, path.join(__dirname, 'memory_probe.js'), ctl, bus);
    const page = await probeAnswer(app, finished);
    console.log(`charts on the grid: ${page.charts}, moved while held: ${page.moved}, ` +
      `page frames ${page.framesPerSecond.toFixed(1)}/s`);
    const c = figures.cpu;
    console.log(`CPU while live (share of one core): UI ${(c.ui * 100).toFixed(0)} %, web ${(c.web * 100).toFixed(0)} %, ` +
      `network ${(c.network * 100).toFixed(0)} %, total ${(c.total * 100).toFixed(0)} %`);
    if (process.argv.includes('--detail'))
      for (const k of ['idle', 'screener'])
        for (const d of figures[k].detail) console.log(k, d.comm, JSON.stringify(Object.assign({}, d, { top: undefined })), '\n ',
          d.top.map(([name, kb]) => `${path.basename(name)} ${mib(kb)}`).join(', '));
  } finally {
    await ctl.close();
    bus.stop();
    await desk.stop();
    home.remove();
    await fake.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
