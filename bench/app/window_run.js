'use strict';
/*
 * The real program's window under a private Xvfb with openbox, driven by a
 * page script that reports its steps to a loopback control server, and the
 * memory of the program's processes. Shared by the start-up and memory
 * benches.
 *
 *   const ctl = await startControl((step, body) => ...);  // answer the page's steps
 *   const bus = await startSessionBus();                   // bus.stop()
 *   const app = startWindow(desk, home, 'probe.js', ctl, bus);  // the probe sees CONTROL
 *   pss(app.process.pid)   // { ui, web, network, other, total } in KiB
 *   cpu(app.process.pid)   // the same kinds, CPU seconds so far (webMain: the web process's main thread)
 *   const b = traceBitmaps(app.process.pid); ...; await b.stop()  // { count, bytes } of update bitmaps
 *   const release = holdChartPoll(world.fake, '1h'); ...; release()  // no poll candle reaches the page meanwhile
 *
 * `--env NAME=VALUE` on a bench's command line (repeatable) starts the program
 * with that variable set, for trying WebKit's own switches against a figure.
 */
const fs = require('fs');
const http = require('http');
const path = require('path');
const { spawn } = require('child_process');
const { runApp } = require('../../tests/smoke/lib/desktop');

// The page posts each step's JSON to /step/NAME and waits for the answer,
// so the bench can measure while the page holds still.
function startControl(onStep) {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', async () => {
      const headers = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*',
        'Content-Type': 'application/json' };
      if (req.method === 'OPTIONS') { res.writeHead(204, headers); res.end(); return; }
      const name = decodeURIComponent(req.url.replace(/^\/step\//, ''));
      let answer = null;
      try { answer = await onStep(name, body ? JSON.parse(body) : null); } catch (e) { answer = { error: String(e) }; }
      res.writeHead(200, headers);
      res.end(JSON.stringify(answer === undefined ? null : answer));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((r) => server.close(r)),
  })));
}

// A session bus, as every desktop has: without one, GIO in each of the
// program's processes starts dbus-launch, which costs about a second.
function startSessionBus() {
  return new Promise((resolve, reject) => {
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    bus.once('error', reject);
    let out = '';
    bus.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) resolve({ address: line.trim(), stop: () => bus.kill('SIGTERM') });
    });
  });
}

// The probe script with the control server's address filled in.
function startWindow(desk, home, probe, ctl, bus) {
  const text = fs.readFileSync(probe, 'utf8').replace(/__CONTROL__/g, ctl.url);
  const file = path.join(home.home, path.basename(probe));
  fs.writeFileSync(file, text);
  const env = Object.assign(bus ? { DBUS_SESSION_BUS_ADDRESS: bus.address } : {}, extraEnv());
  return runApp(desk, home, { probe: file, env });
}

function extraEnv() {
  const env = {};
  process.argv.forEach((a, i) => {
    if (a !== '--env') return;
    const [k, ...v] = process.argv[i + 1].split('=');
    env[k] = v.join('=');
  });
  return env;
}

function children() {
  const byParent = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      // comm may hold blanks and parentheses: the fields after the last ')'.
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(name));
    } catch (e) { /* gone */ }
  }
  return byParent;
}

function rollup(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (k) => Number((new RegExp(`^${k}:\\s+(\\d+) kB`, 'm').exec(text) || [0, 0])[1]);
  return { pss: field('Pss'), rss: field('Rss'), anon: field('Pss_Anon'), file: field('Pss_File'),
    shmem: field('Pss_Shmem') };
}

// The largest mappings of a process by PSS (KiB), named by file or kind.
function topMappings(pid, n = 8) {
  const byName = new Map();
  let name = null;
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) { name = head[1] || '[anon]'; continue; }
    const m = /^Pss:\s+(\d+) kB/.exec(line);
    if (m && name) byName.set(name, (byName.get(name) || 0) + Number(m[1]));
  }
  return [...byName.entries()].sort((a, b) => b[1] - a[1]).slice(0, n);
}

// comm is cut to 15 characters: "WebKitWebProces", "WebKitNetworkPr".
const kindOf = (pid, rootPid, comm) =>
  pid === rootPid ? 'ui' : /^WebKitWebProc/.test(comm) ? 'web' : /^WebKitNetwork/.test(comm) ? 'network' : 'other';

// The program and every process below it, parents first: { pid, comm, kind }.
function tree(rootPid) {
  const byParent = children();
  const out = [];
  const walk = (pid) => {
    let comm;
    try { comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch (e) { return; }
    out.push({ pid, comm, kind: kindOf(pid, rootPid, comm) });
    for (const c of byParent.get(pid) || []) walk(c);
  };
  walk(rootPid);
  return out;
}

// PSS of the program and every process below it, by kind, in KiB.
function pss(rootPid) {
  const out = { ui: 0, web: 0, network: 0, other: 0, total: 0, detail: [] };
  for (const { pid, comm, kind } of tree(rootPid)) {
    let r;
    try { r = rollup(pid); } catch (e) { continue; }
    out[kind] += r.pss;
    out.total += r.pss;
    const entry = Object.assign({ pid, comm, kind }, r);
    try { entry.top = topMappings(pid); } catch (e) { /* gone */ }
    out.detail.push(entry);
  }
  return out;
}

// CPU seconds used so far by the program and every process below it, by kind
// (clock ticks of 1/100 s); webFaults: the web process's minor page faults,
// which count the fresh memory its paints fill whatever the machine's load.
function cpu(rootPid) {
  const out = { ui: 0, web: 0, network: 0, other: 0, total: 0, webMain: 0, webFaults: 0 };
  const seconds = (stat) => {
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / 100;
  };
  for (const { pid, kind } of tree(rootPid)) {
    let stat;
    try { stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8'); } catch (e) { continue; }
    const s = seconds(stat);
    out[kind] += s;
    out.total += s;
    // The web process's main thread: the page's script, style, layout and paint.
    if (kind === 'web') {
      out.webFaults += Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[7]);
      try { out.webMain += seconds(fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8')); } catch (e) { /* gone */ }
    }
  }
  return out;
}

// The web process's update bitmaps while it runs: in software painting each
// displayed update is painted into a fresh shared bitmap the size of the
// bounds of everything repainted (the memory's length is set with
// ftruncate), so their count and size say what each update repainted.
// Needs `perf trace` (Debian's linux-perf).
function traceBitmaps(rootPid) {
  const web = tree(rootPid).filter((p) => p.kind === 'web').map((p) => p.pid);
  const perf = spawn('perf', ['trace', '-e', 'ftruncate', '-p', web.join(',')], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  perf.stdout.on('data', (d) => { out += d; });
  perf.stderr.on('data', (d) => { out += d; });
  const ended = new Promise((r) => perf.once('close', r));
  return {
    async stop() {
      perf.kill('SIGINT');
      await ended;
      const lengths = [...out.matchAll(/ftruncate\(fd: \d+, length: (\d+)\)/g)].map((m) => Number(m[1]));
      return { count: lengths.length, bytes: lengths.reduce((a, b) => a + b, 0) };
    },
  };
}

const mib = (kib) => (kib / 1024).toFixed(1);

// What the idle and live benches run the program against: the loopback fake
// exchange with `extra` made-up coins beside its own (so the screener fills
// its 20 charts), the private desktop, a session bus and a data folder that
// reads every exchange from the fake. The update check finds no manifest (a
// 404 from the fake) instead of a closed port, whose failure alert would stop
// the page. `spot`: 'none' (the fake lists no spot market: the scanner polls
// every coin's futures klines), 'stream' (every coin listed on spot, its
// stream delivered by fake_spot_stream.js) or 'blocked' (listed, its stream's
// port closed: the coins are polled over the futures REST instead).
async function startWorld(extra, { spot = 'none' } = {}) {
  const { startDesktop, makeHome } = require('../../tests/smoke/lib/desktop');
  const { startFakeExchange } = require('../../tests/fakes/node/fake-exchange');
  const fake = await startFakeExchange();
  fake.market.coins = fake.market.coins.concat(Array.from({ length: extra }, (_, i) => ({
    symbol: 'C' + String(i).padStart(2, '0') + 'USDT', price: 1 + i * 3.7, quoteVolume: 9e7 - i * 1e5,
    fundingRate: 0.0001, nextFundingTime: null,
  })));
  if (spot !== 'none') fake.market.spot = fake.market.coins.map((c) => c.symbol);
  const stream = spot === 'stream' ? await require('./fake_spot_stream').startSpotStream(fake) : null;
  const desk = await startDesktop();
  const bus = await startSessionBus();
  const home = makeHome({ binance_futures_rest: fake.url, binance_spot_rest: fake.url, bybit_rest: fake.url,
    binance_spot_ws: stream ? stream.url : 'ws://127.0.0.1:9', update_manifest_url: fake.url + '/latest.json' });
  return {
    fake, desk, bus, home, stream,
    async stop() { bus.stop(); await desk.stop(); home.remove(); await fake.close(); if (stream) await stream.close(); },
  };
}

// The back-end's poll of the screener's candles (timeframe `tf`, one candle
// a request) answered with an error until the returned function is called,
// so that none of its kline events reaches the page. Every such failure is
// followed by the poll's successful request of the signal timeframe, so the
// back-end never counts the exchange unreachable; the page's own requests
// (histories, and its one-candle daily opens at 1d) are answered as before.
function holdChartPoll(fake, tf) {
  const path = '/fapi/v1/klines';
  fake.fail(path, 503, { code: -1001, msg: 'held by the bench' }, { when: (q) => q.limit === '1' && q.interval === tf });
  return () => fake.faults.delete(path);
}

// What the probe reported at its end, once the program has exited; the
// program ending first is an error with its output.
async function probeAnswer(app, reported) {
  const answer = await Promise.race([reported, app.exited.then((c) => { throw new Error(`ended ${c}:\n${app.output()}`); })]);
  await app.exited;
  return answer;
}

module.exports = { startControl, startSessionBus, startWindow, startWorld, holdChartPoll, probeAnswer, pss, cpu, mib, traceBitmaps };
