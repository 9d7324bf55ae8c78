'use strict';
// Start-up of the real window under a private Xvfb with openbox: from the
// process start to the lock screen's first paint, and from pressing the
// lock button to the unlocked page's first frame.
//   node bench/app/startup.js [--runs 6] [--timeline]    (after building pellomar-smoke)
// --timeline also prints, for each start, the shell's own points of the
// start-up (the test build marks them) beside the page's, from the process start.
// The first run starts on an empty data folder (the password is created);
// the others start on that folder again, as a user does every day.
const path = require('path');
const { startDesktop, makeHome, findWindow } = require('../../tests/smoke/lib/desktop');
const { startControl, startSessionBus, startWindow, probeAnswer } = require('./window_run');

const arg = (name, d) => { const i = process.argv.indexOf('--' + name); return i > 0 ? Number(process.argv[i + 1]) : d; };
const RUNS = arg('runs', 6);
const TIMELINE = process.argv.includes('--timeline');
const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };

// The shell's marks ("PELLOMAR_MARK <wall ms> <name>") and the page's
// milestones in one list, in ms from the process start.
function printTimeline(output, spawnAt, row) {
  const points = [];
  for (const m of output.matchAll(/^PELLOMAR_MARK (\S+) (.*)$/gm)) points.push([Number(m[1]) - spawnAt, m[2]]);
  points.push([row.toWindowShown, 'page: window seen mapped (100 ms poll)'], [row.toNavigation, 'page: navigation start'],
    [row.toResponse, 'page: index.html received'], [row.toLockPainted, 'page: lock screen painted'],
    [row.toDomContentLoaded, 'page: DOMContentLoaded']);
  points.sort((a, b) => a[0] - b[0]);
  for (const [t, name] of points) console.log(`  ${t.toFixed(0).padStart(6)} ms  ${name}`);
}

(async () => {
  const desk = await startDesktop();
  const bus = await startSessionBus();
  const home = makeHome();
  let done;
  const ctl = await startControl(async (step, body) => { if (step === 'done') done(body); return null; });
  const rows = [];
  try {
    for (let run = 0; run < RUNS; run++) {
      const reported = new Promise((r) => { done = r; });
      const spawnAt = Date.now();
      const app = startWindow(desk, home, path.join(__dirname, 'startup_probe.js'), ctl, bus);
      // When the window manager shows the (still empty) window.
      const mapped = findWindow(desk, 'Pellomar v1.1', 60000).then(() => Date.now() - spawnAt, () => null);
      const r = await probeAnswer(app, reported);
      // The process up to the page's navigation start, on the page's clock.
      const toPage = r.origin + r.skew - spawnAt;
      rows.push({
        run, create: r.create, toWindowShown: await mapped, toNavigation: toPage, toResponse: toPage + r.responseEnd,
        toDomContentLoaded: toPage + r.domContentLoaded, toLockPainted: toPage + (r.firstPaint ?? r.probeFrame),
        firstPaintEntry: r.firstPaint !== null, unlockToReady: r.unlockToReady, toReady: toPage + r.ready,
      });
      console.log(JSON.stringify(rows[rows.length - 1]));
      if (TIMELINE) printTimeline(app.output(), spawnAt, rows[rows.length - 1]);
    }
  } finally {
    await ctl.close();
    bus.stop();
    await desk.stop();
    home.remove();
  }
  const again = rows.filter((r) => !r.create);
  // A figure a start did not see (the window's mapping is polled) is left out.
  const ms = (v) => (typeof v === 'number' ? `${v.toFixed(0)} ms` : '—');
  const fmt = (k) => {
    const seen = again.map((r) => r[k]).filter((v) => typeof v === 'number');
    return `${seen.length ? ms(median(seen)) : '—'} (first start ${ms(rows[0][k])})`;
  };
  console.log('median of the starts on an existing data folder:');
  for (const k of ['toWindowShown', 'toNavigation', 'toResponse', 'toDomContentLoaded', 'toLockPainted', 'unlockToReady', 'toReady'])
    console.log(`  ${k}: ${fmt(k)}`);
})().catch((e) => { console.error(e); process.exit(1); });
