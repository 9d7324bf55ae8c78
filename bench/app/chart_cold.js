'use strict';
// The chart's cold first paint in the real window: the test build of the
// program (software painting, as shipped) under a private Xvfb with openbox
// and a session bus; on the lock screen of each fresh start (a new web
// process: no chart code run, no chart font loaded) the probe makes one
// 1200 x 600 chart of 3,500 fixture candles, the whole series in view, and
// waits two frames. Per start: the page's wall time of that and the web
// process's CPU (its main thread, and all of it) over it, minus a start that
// makes no chart. The starts of the kinds alternate.
//   node bench/app/chart_cold.js [--runs 6] [--candles 3500]   (after building pellomar-smoke)
// PELLOMAR_SMOKE_BASE=/other/build/pellomar-smoke: that build's chart beside
// this one's (e.g. a build of the code before a change).
const fs = require('fs');
const path = require('path');
const { startDesktop, makeHome, runApp } = require('../../tests/smoke/lib/desktop');
const { startControl, startSessionBus, cpu } = require('./window_run');

const arg = (name, d) => { const i = process.argv.indexOf('--' + name); return i > 0 ? Number(process.argv[i + 1]) : d; };
const RUNS = arg('runs', 6);
const CANDLES = arg('candles', 3500);
const BASE = process.env.PELLOMAR_SMOKE_BASE || null;
const FIXTURE = path.join(__dirname, '..', '..', 'tests', 'browser', 'harness', 'fixture-candles.js');
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;

(async () => {
  const desk = await startDesktop();
  const bus = await startSessionBus();
  const home = makeHome();
  let onStep = () => null;
  const ctl = await startControl((step) => onStep(step));
  const kinds = [{ name: 'none', candles: 0 }, { name: 'ChartEngine', candles: CANDLES },
    ...(BASE ? [{ name: 'ChartEngine, base build', candles: CANDLES, binary: BASE }] : [])];
  const rows = Object.fromEntries(kinds.map((k) => [k.name, { wall: [], main: [], web: [] }]));
  try {
    for (let run = 0; run < RUNS; run++) {
      for (const kind of kinds) {
        const probe = path.join(home.home, 'chart_cold_probe.js');
        fs.writeFileSync(probe, fs.readFileSync(path.join(__dirname, 'chart_cold_probe.js'), 'utf8')
          .replace(/__CONTROL__/g, ctl.url).replace(/__CANDLES__/g, String(kind.candles)));
        const app = runApp(desk, home, { probe: [FIXTURE, probe], env: { DBUS_SESSION_BUS_ADDRESS: bus.address }, binary: kind.binary });
        let at = null;
        onStep = (step) => {
          const now = cpu(app.process.pid);
          if (step === 'start') at = now;
          if (step === 'end') {
            rows[kind.name].main.push((now.webMain - at.webMain) * 1000);
            rows[kind.name].web.push((now.web - at.web) * 1000);
          }
          return null;
        };
        try {
          const r = await app.probe(120000);
          if (kind.candles && r.shown !== kind.candles) throw new Error(`${kind.name} shows ${r.shown} of ${kind.candles} candles`);
          rows[kind.name].wall.push(r.wall);
          await app.exited;
        } finally {
          app.kill();
        }
      }
    }
  } finally {
    await ctl.close();
    bus.stop();
    await desk.stop();
    home.remove();
  }
  const none = rows.none;
  const out = {};
  for (const { name } of kinds.slice(1)) {
    const r = rows[name];
    out[name] = { wall: mean(r.wall) - mean(none.wall), webMain: mean(r.main) - mean(none.main), web: mean(r.web) - mean(none.web) };
    console.error(`${name}: wall ${out[name].wall.toFixed(1)} ms, web main thread ${out[name].webMain.toFixed(1)} ms, web process ${out[name].web.toFixed(1)} ms`);
  }
  console.log(JSON.stringify({ runs: RUNS, candles: CANDLES, cold: out }, null, 2));
})().catch((e) => { console.error(e); process.exit(1); });
