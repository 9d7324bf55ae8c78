'use strict';
// Command round trips and event throughput through the real window's WebKit
// bridge, under a private Xvfb with openbox.
//   node bench/shell_bridge.js        (after building pellomar-smoke)
const path = require('path');
const { startDesktop, makeHome, runApp } = require('../tests/smoke/lib/desktop');

(async () => {
  const desk = await startDesktop();
  const home = makeHome();
  try {
    const app = runApp(desk, home, { probe: path.join(__dirname, 'shell_bridge_probe.js') });
    const result = await app.probe(180000);
    await app.exited;
    console.log(JSON.stringify(result, null, 2));
  } finally {
    await desk.stop();
    home.remove();
  }
})().catch((e) => { console.error(e); process.exit(1); });
