// Page script of the first smoke run (after lib/page-kit.js): the body of an
// async function run in the window's page once it has loaded. Its result is
// printed by the probe.
const s = window.PellomarShell;
const out = {};
// The bridge rejects with plain text; anything else is told apart.
const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: typeof e === 'string' ? e : 'not a string: ' + e }));

out.version = await outcome(s.invoke('get_app_version'));
out.unknown = await outcome(s.invoke('no_such_command', {}));
out.grant = await outcome(s.invoke('plugin:window|set_title', { title: 'changed by the page' }));
out.open = await outcome(s.shell.open('https://example.invalid/smoke-open'));
out.openRefused = await outcome(s.shell.open('file:///etc/passwd'));

out.marker = 'smoke-' + Date.now();
localStorage.setItem('smoke_marker', out.marker);

// The raw channel without the token is refused, in the top frame and in a sub-frame.
out.rawTop = await outcome(window.webkit.messageHandlers.pellomar.postMessage(JSON.stringify({ cmd: 'get_app_version', args: {} })));
const frame = document.createElement('iframe');
frame.srcdoc = '<p>frame</p>';
document.body.appendChild(frame);
await new Promise((r) => { frame.onload = r; });
out.frameShell = typeof frame.contentWindow.PellomarShell;
out.rawFrame = await outcome(frame.contentWindow.webkit.messageHandlers.pellomar.postMessage(
  JSON.stringify({ cmd: 'get_app_version', args: {} })));

// Malformed messages in a burst: the window says each kind once on stderr
// and counts the rest.
let deep = 1;
for (let i = 0; i < 200; i++) deep = [deep];
out.deepRefusals = [];
for (let i = 0; i < 30; i++) out.deepRefusals.push((await outcome(s.invoke('get_app_version', { deep }))).error);
for (let i = 0; i < 12; i++) await outcome(window.webkit.messageHandlers.pellomar.postMessage('{}'));

// Events: held until ready, then delivered in order.
const seen = [];
await s.invoke('test:emit', { event: 'smoke_event', payload: { k: 'a' }, count: 2 });
await s.listen('smoke_event', (p) => seen.push(p.k + p.seq));
await s.ready();
await s.invoke('test:emit', { event: 'smoke_event', payload: { k: 'b' }, count: 2 });
await until(() => seen.length >= 4);
out.events = seen;

// Live candles wait up to a gathering period for company and come in one
// delivery; any other event goes with the next frame and takes the waiting
// candles along.
const candles = [];
await s.listen('bot_kline_update', (p) => candles.push(performance.now()));
let t0 = performance.now();
// Answered before the events: an answer would bring every event emitted before it at once.
await s.invoke('test:emit', { event: 'bot_kline_update', payload: { symbol: 'SMOKEUSDT' }, count: 3, replyFirst: true });
await until(() => candles.length >= 3);
out.gathered = { count: candles.length, waitMs: candles[0] - t0, spreadMs: candles[candles.length - 1] - candles[0] };
candles.length = 0;
const quick = [];
await s.listen('smoke_quick', () => quick.push(performance.now()));
t0 = performance.now();
await s.invoke('test:emit', { event: 'bot_kline_update', payload: { symbol: 'SMOKEUSDT' }, count: 1, replyFirst: true });
await s.invoke('test:emit', { event: 'smoke_quick', payload: {}, count: 1, replyFirst: true });
await until(() => quick.length > 0, WAIT_MS, 5);
out.quick = { waitMs: quick[0] - t0, candles: candles.length, candleWaitMs: candles[0] - t0 };

// Minimised: the page is told it is hidden, and its timers keep their pace.
let ticks = 0;
const ticker = setInterval(() => { ticks++; }, 50);
await s.invoke('test:iconify');
await until(() => document.visibilityState === 'hidden');
out.hiddenWhenMinimised = document.visibilityState === 'hidden';
out.minimisedState = await s.invoke('test:window_state');
ticks = 0;
await sleep(2000);
out.ticksWhileMinimised = ticks;
clearInterval(ticker);
// force_restore_window answers at once and brings the window back (the test
// watches it being kept above for 150 ms).
out.restore = await outcome(s.invoke('force_restore_window'));
await sleep(600);
out.restoredState = await s.invoke('test:window_state');
out.visibleAfterRestore = document.visibilityState;

// Unmapped but not minimised (another workspace): chart klines still count it as shown.
await s.invoke('test:hide');
await until(async () => !(await s.invoke('test:window_state')).mapped);
out.unmappedState = await s.invoke('test:window_state');
await s.invoke('force_restore_window');
await until(async () => (await s.invoke('test:window_state')).mapped);
await sleep(600);

// The exchanges' public hosts answer without CORS headers: the window reads
// them anyway. The same fake under another host name stays out of reach.
const base = s.settings.binance_futures_rest;
out.corsAllowed = await outcome(fetch(base + '/fapi/v1/time').then((r) => r.text()));
out.corsOther = await outcome(fetch(base.replace('127.0.0.1', 'localhost') + '/not-allowed').then((r) => r.text(),
  (e) => { throw 'blocked'; }));

// Leaving the app's origin is refused, for the page and for a sub-frame.
const outside = document.createElement('iframe');
outside.src = 'https://example.invalid/frame';
document.body.appendChild(outside);
location.href = 'https://example.invalid/away';
await sleep(1500);
out.location = location.href;
try { out.outsideFrame = outside.contentWindow.location.href; } catch (e) { out.outsideFrame = 'cross-origin'; }

out.dataDirCommand = await outcome(s.invoke('get_trades'));
return out;
