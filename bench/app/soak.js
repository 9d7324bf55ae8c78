'use strict';
// The live screener over a long run in the real window: the shipped window
// (test build with its probe) under a private Xvfb with openbox, software
// painting as shipped, the screener shown with its 20 charts, the pointer
// outside the window, "bot_kline_update" events emitted by the back-end's own
// thread (test:emit) at `--rate` a second over `--coins` coins, and, every
// `--signal` seconds, a momentum signal for one of them ("bot_signal_triggered":
// the card moves to the front and is enlarged for 5 s, so the grid is rebuilt
// twice a signal, as a live day does). Every `--every` minutes: PSS of every
// process, CPU since the last sample (% of one core) and what the page holds
// (elements, canvases, canvas resizes of the grid's charts).
//   node bench/app/soak.js [--minutes 120] [--every 5] [--rate 100] [--coins 30] [--signal 8]
// (after building pellomar-smoke). PELLOMAR_SMOKE=/other/build/pellomar-smoke measures another build.
const path = require('path');
const { x } = require('../../tests/smoke/lib/desktop');
const { startControl, startWindow, startWorld, probeAnswer, pss, cpu, mib } = require('./window_run');

const arg = (name, d) => { const i = process.argv.indexOf('--' + name); return i > 0 ? Number(process.argv[i + 1]) : d; };
const MINUTES = arg('minutes', 120);
const EVERY_MIN = arg('every', 5);
const config = { minutes: MINUTES, every: EVERY_MIN, rate: arg('rate', 100), coins: arg('coins', 30), signal: arg('signal', 8) };

(async () => {
  const world = await startWorld(57);
  let app;
  let done;
  const finished = new Promise((r) => { done = r; });
  const rows = [];
  let last = null;
  const ctl = await startControl(async (step, body) => {
    if (step === 'config') {
      await x(world.desk, 'xdotool', ['mousemove', '1915', '1075']);
      return config;
    }
    if (step === 'sample') {
      const pid = app.process.pid;
      const m = pss(pid), c = cpu(pid), at = Date.now();
      // Private memory alone: the shared libraries' share of PSS moves with
      // every other WebKit process started on the machine.
      const anon = { ui: 0, web: 0, network: 0 };
      for (const d of m.detail) if (d.kind in anon) anon[d.kind] += d.anon;
      const pct = (k) => (last ? ((c[k] - last.cpu[k]) / ((at - last.at) / 1000)) * 100 : NaN);
      const row = { minute: body.minute, ui: m.ui, web: m.web, network: m.network, total: m.total,
        anonUi: anon.ui, anonWeb: anon.web, anonNet: anon.network,
        cpuUi: pct('ui'), cpuWeb: pct('web'), cpuNet: pct('network'), page: body };
      last = { cpu: c, at };
      rows.push(row);
      console.log(`${body.minute.toFixed(1)} min: PSS UI ${mib(m.ui)}, web ${mib(m.web)}, network ${mib(m.network)}, total ${mib(m.total)} MiB` +
        ` (anonymous: UI ${mib(anon.ui)}, web ${mib(anon.web)}, network ${mib(anon.network)} MiB);` +
        ` CPU UI ${row.cpuUi.toFixed(1)} %, web ${row.cpuWeb.toFixed(1)} %, network ${row.cpuNet.toFixed(1)} %;` +
        ` ${body.delivered} events/s, ${body.signals} signals, elements ${body.nodes}, canvases ${body.canvases}, charts resized ${body.resized}`);
      return null;
    }
    if (step === 'done') done(body);
    return null;
  });
  try {
    app = startWindow(world.desk, world.home, path.join(__dirname, 'soak_probe.js'), ctl, world.bus);
    const page = await probeAnswer(app, finished);
    if (page && page.errors && page.errors.length) console.log('page errors:', page.errors.join(' | '));
    console.log(`\n${config.rate} klines/s over ${config.coins} coins, a signal every ${config.signal} s, ${MINUTES} min, a sample every ${EVERY_MIN} min`);
    console.log('\n| minute | UI PSS (anonymous) | web PSS (anonymous) | network PSS | total | CPU UI | CPU web | charts resized | elements |\n|---|---|---|---|---|---|---|---|---|');
    for (const r of rows) {
      console.log(`| ${r.minute.toFixed(0)} | ${mib(r.ui)} (${mib(r.anonUi)}) MiB | ${mib(r.web)} (${mib(r.anonWeb)}) MiB | ${mib(r.network)} MiB | ${mib(r.total)} MiB |` +
        ` ${Number.isFinite(r.cpuUi) ? r.cpuUi.toFixed(1) + ' %' : '-'} | ${Number.isFinite(r.cpuWeb) ? r.cpuWeb.toFixed(1) + ' %' : '-'} | ${r.page.resized} | ${r.page.nodes} |`);
    }
    // Growth from the 10th minute (or the first sample after it) to the last, MiB an hour.
    const from = rows.find((r) => r.minute >= Math.min(10, MINUTES / 2)), to = rows[rows.length - 1];
    if (from && to && to.minute > from.minute) {
      const perHour = (k) => ((to[k] - from[k]) / 1024) / ((to.minute - from.minute) / 60);
      console.log(`\ngrowth from minute ${from.minute.toFixed(0)} to ${to.minute.toFixed(0)}: PSS UI ${perHour('ui').toFixed(1)}, web ${perHour('web').toFixed(1)}, total ${perHour('total').toFixed(1)} MiB/h;` +
        ` anonymous UI ${perHour('anonUi').toFixed(1)}, web ${perHour('anonWeb').toFixed(1)}, network ${perHour('anonNet').toFixed(1)} MiB/h`);
    }
  } finally {
    await ctl.close();
    await world.stop();
  }
})().catch((e) => { console.error(e); process.exit(1); });
