#!/usr/bin/env node
'use strict';
// Pictures of every screen of the real window (under Xvfb with openbox, the
// exchanges a loopback fake) at 1280x720, 1920x1080 and 3840x2160 (scale 2),
// in a dark and a light theme, for a person to look at:
//
//   bash scripts/screenshots.sh [folder]     (default tests/artifacts/screens)
//
// Each picture is <size>-<theme>-<screen>.png. The page walks the screens
// (probe-screens.js) and asks for each picture over a loopback request,
// which this script answers once it has taken it.
const fs = require('fs');
const http = require('http');
const path = require('path');
const { startDesktop, makeHome, runApp, x, findWindow, REPO_ROOT } = require('./lib/desktop');
const { startFakeExchange } = require('../fakes/node/fake-exchange');

const TITLE = 'Pellomar v1.1.9';
const SIZES = [
  { name: '1280x720', width: 1280, height: 720, scale: 1 },
  { name: '1920x1080', width: 1920, height: 1080, scale: 1 },
  { name: '3840x2160', width: 3840, height: 2160, scale: 2 },
];
const THEMES = (process.env.PELLOMAR_SCREEN_THEMES || 'terminal,daylight').split(',');
const OUT = path.resolve(process.argv[2] || path.join(REPO_ROOT, 'tests', 'artifacts', 'screens'));

// A journal of a few days, its fills at the fake exchange's prices.
function trades(fake) {
  const H = 3600000, now = Date.now();
  const day = (ms) => { const d = new Date(ms); const p = (n) => String(n).padStart(2, '0'); return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`; };
  return [[4, 'ETHUSDT', 'SHORT', 2.5], [2, 'PEPEUSDT', 'LONG', 3], [1, 'BTCUSDT', 'LONG', 5]].map(([back, pair, side, hours], i) => {
    const entryTime = Math.floor((now - back * 24 * H) / 60000) * 60000, exitTime = entryTime + hours * H;
    const entryPrice = fake.price(pair, entryTime), exitPrice = fake.price(pair, exitTime);
    const volume = [25000, 1500, 71344.24][i];
    const dir = side === 'LONG' ? 1 : -1;
    const pnl = Number((dir * (exitPrice - entryPrice) / entryPrice * volume).toFixed(2));
    const qty = volume / entryPrice;
    return { id: 'bn_shot_' + i, exchange: 'binance', pair, side, date: day(exitTime), entryTime, exitTime, entryPrice, exitPrice,
      volume, pnl, commission: Number((volume * 0.0008).toFixed(2)), funding: -0.37, fundingEvents: [], notes: null,
      fills: [
        { time: entryTime, side: dir > 0 ? 'BUY' : 'SELL', price: entryPrice, qty, usdValue: volume, commission: volume * 0.0004, isEntry: true, orderId: 'a' + i },
        { time: exitTime, side: dir > 0 ? 'SELL' : 'BUY', price: exitPrice, qty, usdValue: qty * exitPrice, commission: volume * 0.0004, isEntry: false, orderId: 'b' + i },
      ] };
  });
}

async function run(size, theme, fake) {
  const desk = await startDesktop({ width: size.width, height: size.height });
  const home = makeHome({ binance_futures_rest: fake.url, binance_spot_rest: fake.url, bybit_rest: fake.url });
  let windowId = null;
  const taken = [];
  const control = http.createServer(async (req, res) => {
    const headers = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*' };
    if (req.method === 'OPTIONS') { res.writeHead(204, headers); res.end(); return; }
    const query = new URL(req.url, 'http://x').searchParams;
    // A real key on the display (a focus mark shows for the keyboard only).
    if (query.get('key')) {
      try {
        await x(desk, 'xdotool', ['key', '--clearmodifiers', query.get('key')]);
        res.writeHead(200, headers);
      } catch (e) {
        res.writeHead(500, headers);
      }
      res.end();
      return;
    }
    const name = query.get('name') || 'screen';
    const file = path.join(OUT, `${size.name}-${theme}-${name}.png`);
    try {
      await x(desk, 'import', ['-window', 'root', file]);
      taken.push(file);
      res.writeHead(200, headers);
    } catch (e) {
      console.error('[SCREENS] picture failed:', e.message);
      res.writeHead(500, headers);
    }
    res.end();
  });
  await new Promise((r) => control.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${control.address().port}`;
  const probe = path.join(home.home, 'probe-screens.js');
  fs.writeFileSync(probe, fs.readFileSync(path.join(__dirname, 'probe-screens.js'), 'utf8')
    .replace(/__CONTROL__/g, url).replace(/__THEME__/g, theme).replace('__TRADES__', JSON.stringify(trades(fake))));
  const env = size.scale !== 1 ? { GDK_SCALE: String(size.scale), GDK_DPI_SCALE: '1' } : {};
  const app = runApp(desk, home, { probe: [path.join(__dirname, 'lib', 'page-kit.js'), probe], env });
  try {
    // The window fills the screen, as a trader's maximised window does.
    windowId = await findWindow(desk, TITLE);
    await x(desk, 'xdotool', ['windowmove', windowId, '0', '0']);
    await x(desk, 'xdotool', ['windowsize', windowId, String(size.width), String(size.height)]);
    const result = await app.probe(300000);
    if (result.error) console.error(`[SCREENS] ${size.name} ${theme}:`, result.error);
    console.log(`[SCREENS] ${size.name} ${theme}: ${taken.length} pictures`, JSON.stringify(result));
  } finally {
    app.kill();
    await new Promise((r) => control.close(r));
    await desk.stop();
    home.remove();
  }
  return taken;
}

(async () => {
  fs.mkdirSync(OUT, { recursive: true });
  const fake = await startFakeExchange();
  const all = [];
  try {
    const only = process.env.PELLOMAR_SCREEN_SIZES ? process.env.PELLOMAR_SCREEN_SIZES.split(',') : null;
    for (const size of SIZES.filter((s) => !only || only.includes(s.name))) {
      for (const theme of THEMES) all.push(...await run(size, theme, fake));
    }
  } finally {
    await fake.close();
  }
  console.log(`[SCREENS] ${all.length} pictures in ${OUT}`);
})().catch((e) => { console.error(e); process.exit(1); });
