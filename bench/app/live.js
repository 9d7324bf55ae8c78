'use strict';
// The live screener in the real window: 20 mini charts on the grid under a
// private Xvfb with openbox (software painting as shipped), the pointer
// outside the window, "bot_kline_update" events emitted by the back-end's
// own thread (test:emit) and delivered by the shell as the feed's are, at a
// realistic rate (100 a second over the page's 20 coins) and at 2,000 a
// second over 60 coins; each also with events the page's live feed refuses
// (the delivery's own cost; the back-end's own poll still brings its candles,
// as when nothing is fed), and nothing fed. The coins fed are those on the page
// when each step starts, after the daily opens' re-sort. CPU as % of one
// core: the web process's main thread (script, style, layout, paint), the
// whole web process and the UI process (the back-end, its emitting thread
// and the window).
//   node bench/app/live.js [--settle 3] [--hold 8] [--trials 1] [--short 1]   (after building pellomar-smoke)
// `--trials 1` runs the painting trials instead: the page with a style sheet
// changed, each beside the unchanged page in the same run, at 100/s.
// PELLOMAR_SMOKE=/other/build/pellomar-smoke measures another build.
const path = require('path');
const { x } = require('../../tests/smoke/lib/desktop');
const { startControl, startWindow, startWorld, holdChartPoll, probeAnswer, cpu, traceBitmaps } = require('./window_run');

const arg = (name, d) => { const i = process.argv.indexOf('--' + name); return i > 0 ? Number(process.argv[i + 1]) : d; };
const SETTLE_S = arg('settle', 3);
const HOLD_S = arg('hold', 8);
// `--bitmaps 1`: also the update bitmaps the web process filled (count and
// MB a second), traced with `perf trace`.
const BITMAPS = arg('bitmaps', 0);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const LIVE = [
  { name: 'nothing fed', rate: 0 },
  { name: 'nothing fed, the page title rewritten in every animation frame', rate: 0, floor: true },
  { name: '100/s over 20 coins', rate: 100, coins: 20 },
  { name: '100/s over 20 coins, delivery alone (refused by the page)', rate: 100, coins: 20, drop: true },
  { name: '2,000/s over 60 coins', rate: 2000, coins: 60 },
  { name: '2,000/s over 60 coins, delivery alone (refused by the page)', rate: 2000, coins: 60, drop: true },
];
// What a card's price change repaints, tried from the page's side: each trial
// follows the unchanged page, so neighbours share the machine's load.
const TRIAL_CSS = {
  'cards without containment, the grid contained': '.bot-card { contain: none; } #bot-chart-grid { contain: strict; }',
  'cards with layout and paint containment only': '.bot-card { contain: layout paint; }',
  'no containment anywhere': '.bot-card { contain: none; } #bot-market-list { contain: none; }',
  'the price in a fixed box': '.bot-card-price { display: inline-block; width: 64px; height: 12px; overflow: hidden; text-align: right; contain: strict; }',
};
const TRIALS = [];
for (const [name, css] of Object.entries(TRIAL_CSS)) {
  TRIALS.push({ name: '100/s over 20 coins, unchanged page', rate: 100, coins: 20 });
  TRIALS.push({ name: '100/s over 20 coins, ' + name, rate: 100, coins: 20, css });
}
// `--where 1`: what a pass repaints by where its changed cards lie on the
// grid (places in the grid's order; the back-end's own poll held so that
// only the picked cards change), the market list hidden so that only cards
// change; then the whole grid with the list.
const HIDE_LIST = '#bot-market-list { display: none; }';
const WHERE = [
  { name: 'nothing fed', rate: 0 },
  ...[
    ['one card (the first)', [0]],
    ['two cards side by side (first and second)', [0, 1]],
    ['two cards far apart (first and last)', [0, 19]],
    ['all 20 cards', null],
  ].map(([name, pick]) => ({ name: `100/s, ${name}, market list hidden`, rate: 100, coins: pick ? pick.length : 20, pick, css: HIDE_LIST })),
  { name: '100/s, all 20 cards and the market list', rate: 100, coins: 20 },
];
// `--canvas 1`: a lone canvas with a 4 x 4 corner redrawn ten times a second, by
// the canvas's size (nothing fed).
const CANVAS = [[100, 100], [400, 300], [1200, 800], [100, 100]].map(([w, h]) => ({ name: `a ${w} x ${h} canvas, its corner redrawn 10 times a second`, rate: 0, canvas: { w, h } }))
  .concat([
    { name: 'a 1200 x 800 canvas, its right 60 px column filled inside a clip 10 times a second', rate: 0, canvas: { w: 1200, h: 800, line: 'none' } },
    { name: 'the same, and a line across the whole width stroked inside the clip', rate: 0, canvas: { w: 1200, h: 800, line: 'whole' } },
    { name: 'the column alone again', rate: 0, canvas: { w: 1200, h: 800, line: 'none' } },
  ]);
// `--short 1`: the two fed steps alone, for builds compared one after another.
const STEPS = arg('trials', 0) ? TRIALS : arg('canvas', 0) ? [LIVE[0]].concat(CANVAS) : arg('where', 0) ? WHERE : arg('short', 0) ? LIVE.filter((s) => s.rate && !s.drop) : LIVE;

(async () => {
  const world = await startWorld(57);
  const { desk } = world;
  let app;
  let done;
  const finished = new Promise((r) => { done = r; });
  const rows = [];
  // The back-end's poll held for a step that picks its cards, until it has been measured.
  let releasePoll = () => {};
  const ctl = await startControl(async (step, body) => {
    if (step === 'config') return { steps: STEPS, seconds: SETTLE_S + HOLD_S + 0.5 };
    if (step === 'hold') {
      if (body.pick) releasePoll = holdChartPoll(world.fake, body.tf);
      await x(desk, 'xdotool', ['mousemove', '1915', '1075']);
      await sleep(SETTLE_S * 1000);
      const pid = app.process.pid;
      const traced = BITMAPS ? traceBitmaps(pid) : null;
      const before = cpu(pid), at = Date.now();
      await sleep(HOLD_S * 1000);
      const after = cpu(pid), secs = (Date.now() - at) / 1000;
      const bitmaps = traced ? await traced.stop() : null;
      const pct = (k) => ((after[k] - before[k]) / secs) * 100;
      rows.push({ name: body.name, main: pct('webMain'), web: pct('web'), ui: pct('ui'),
        faults: (after.webFaults - before.webFaults) / secs,
        bitmaps: bitmaps ? `${(bitmaps.count / secs).toFixed(1)}/s, ${(bitmaps.bytes / secs / 1048576).toFixed(2)} MB/s` : '-' });
      return null;
    }
    if (step === 'sent') {
      releasePoll();
      releasePoll = () => {};
      const r = rows[rows.length - 1];
      r.sent = body.perSecond;
      console.log(`${r.name}: web main thread ${r.main.toFixed(1)} %, web ${r.web.toFixed(1)} %, UI ${r.ui.toFixed(1)} %` +
        ` (${Math.round(r.sent)} events/s delivered, ${body.onPage} fed coins on the page at the end; charts resized ${body.resized}, grid ${body.grid}, elements ${body.nodes}, animation frames asked ${body.frames.toFixed(1)}/s taking ${body.frameMs.toFixed(1)} ms/s of script, chart paints ${body.paints.toFixed(1)}/s)`);
      return null;
    }
    if (step === 'done') done(body);
    return null;
  });
  try {
    app = startWindow(desk, world.home, path.join(__dirname, 'live_probe.js'), ctl, world.bus);
    const page = await probeAnswer(app, finished);
    if (page && page.errors && page.errors.length) console.log('page errors:', page.errors.join(' | '));
    console.log('\n| feed | web main thread | web process | UI process | web page faults | update bitmaps |\n|---|---|---|---|---|---|');
    for (const r of rows) console.log(`| ${r.name} | ${r.main.toFixed(1)} % | ${r.web.toFixed(1)} % | ${r.ui.toFixed(1)} % | ${Math.round(r.faults)}/s | ${r.bitmaps} |`);
  } finally {
    await ctl.close();
    await world.stop();
  }
})().catch((e) => { console.error(e); process.exit(1); });
