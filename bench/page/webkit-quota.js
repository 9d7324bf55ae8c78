'use strict';
// How much localStorage the real program's WebKitGTK window takes per origin:
// the test build of the window (build/pellomar-smoke) under Xvfb runs
// webkit-quota-probe.js in its page and prints the largest values it stored.
//
//   PELLOMAR_SMOKE=build/pellomar-smoke node bench/page/webkit-quota.js
const path = require('path');
const { startDesktop, makeHome, runApp } = require('../../tests/smoke/lib/desktop');

(async () => {
  const desk = await startDesktop();
  const home = makeHome();
  const app = runApp(desk, home, { probe: path.join(__dirname, 'webkit-quota-probe.js') });
  try {
    const r = await app.probe(240000);
    console.log(`largest value under an 11-character key: ${r.ascii} Latin-1 characters, ${r.cyrillic} Cyrillic characters`);
  } finally {
    app.kill();
    await desk.stop();
    home.remove();
  }
})().catch((e) => { console.error(e); process.exit(1); });
