// Page script of bench/app/idle.js: unlock as a user would, then bring up each
// screen and hold still while the bench measures (each `hold` returns when
// the measurement is done). Charts are waited for until they have candles.
const post = (step, body) => fetch('__CONTROL__/step/' + step, { method: 'POST', body: JSON.stringify(body || {}) })
  .then((r) => r.json());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (check, ms = 60000) => {
  for (let t = 0; t < ms; t += 20) { if (check()) return; await sleep(20); }
  throw new Error('waited in vain for ' + check.toString().slice(0, 80));
};
const errors = [];
window.addEventListener('error', (e) => errors.push(String(e.message)));

// With --detail: what the page itself does while a screen is held (animation
// frames asked, canvas clears and paints by canvas, DOM mutations by element,
// timer callbacks by their first line), as counts a second.
const { detail, css, dropFeed, clockShift } = await post('config');
// `--clock`: the page's clock shifted (the session capsules read Date.now).
if (clockShift) {
  const now = Date.now.bind(Date);
  Date.now = () => now() + clockShift;
}
if (css) document.head.appendChild(Object.assign(document.createElement('style'), { textContent: css }));
// `--drop-feed 1`: the bench holds the back-end's poll of the screener's
// candles, so that no kline event reaches the page (what the page's
// delivery and folding of the poll cost).
if (dropFeed) await post('hold-poll', { tf: BotFeed.currentTf });
const fresh = () => ({ frames: 0, clears: {}, fills: 0, mutations: {}, timers: {}, timerMs: 0, fetches: {}, klines: 0, deliveries: 0 });
const counts = fresh();
const bump = (map, key) => { map[key] = (map[key] || 0) + 1; };
const label = (node) => {
  const e = node && node.nodeType === 1 ? node : node && node.parentElement;
  if (!e) return '?';
  const owner = e.closest('[id]');
  return e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ')[0] : '') +
    (owner ? ' in #' + owner.id : '');
};
if (detail) {
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => { counts.frames++; return raf(fn); };
  const proto = CanvasRenderingContext2D.prototype;
  const clear = proto.clearRect, fill = proto.fillRect;
  proto.clearRect = function (...a) { bump(counts.clears, label(this.canvas)); return clear.apply(this, a); };
  proto.fillRect = function (...a) { counts.fills++; return fill.apply(this, a); };
  new MutationObserver((list) => { for (const m of list) bump(counts.mutations, m.type[0] + ' ' + label(m.target)); })
    .observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
  for (const name of ['setTimeout', 'setInterval']) {
    const orig = window[name].bind(window);
    window[name] = (fn, ...rest) => {
      if (typeof fn !== 'function') return orig(fn, ...rest);
      const key = name + ' ' + String(fn).replace(/\s+/g, ' ').slice(0, 70);
      return orig(function (...a) {
        bump(counts.timers, key);
        const t = performance.now();
        try { return fn.apply(this, a); } finally { counts.timerMs += performance.now() - t; }
      }, ...rest);
    };
  }
  // The page's own requests (exchange data it reads itself), by path.
  const fetchOrig = window.fetch.bind(window);
  window.fetch = (input, ...rest) => {
    try { bump(counts.fetches, new URL(typeof input === 'string' ? input : input.url, location.href).pathname); } catch (e) { /* odd input */ }
    return fetchOrig(input, ...rest);
  };
  // The back-end's kline events that reach the page, and the deliveries that
  // bring them (the events of one delivery reach the listener together).
  let lastAt = -1e9;
  window.PellomarShell.listen('bot_kline_update', () => {
    counts.klines++;
    const now = performance.now();
    if (now - lastAt > 1) counts.deliveries++;
    lastAt = now;
  });
}
const held = async (body) => {
  Object.assign(counts, fresh());
  const at = performance.now();
  await post('hold', body);
  if (detail) await post('counts', { screen: body.screen, secs: (performance.now() - at) / 1000, counts, focus: label(document.activeElement) });
};
const btn = document.getElementById('lock-submit-btn');
await until(() => /^(Создать пароль|Войти)$/.test(btn.textContent));
document.getElementById('lock-password-input').value = 'bench-pass-1';
document.getElementById('lock-confirm-input').value = 'bench-pass-1';
const lock = document.getElementById('lock-screen');
btn.click();
await until(() => lock.classList.contains('section-hidden'));

try {
  const trade = await post('trade');
  state.set('diary_trades', [trade]);
  const nav = (section) => document.querySelector(`.nav-item[data-section="${section}"]`).click();
  const hold = (screen) => held({ screen, note: 'section ' + window.currentSection });
  const chartReady = () => until(() => {
    const td = window.TradeDetail;
    return td.chart && !td.chart.isDestroyed && td.candlesData.length > 0 && !document.getElementById('td-loading-overlay');
  });
  const screenerReady = () => until(() => {
    const charts = Object.values(BotFeed.charts);
    return !BotFeed.isLoadingGrid && charts.length === Math.min(BotFeed.pageSize, BotFeed.allCoins.length) &&
      charts.length > 0 && charts.every((e) => e.chart.candles.length > 0);
  });

  await hold('calculator');
  nav('takeprofit');
  await hold('take-profit');
  nav('diary');
  await hold('journal dashboard');
  DiaryDayTrades.open(trade.date);
  await hold('day list');
  nav('bot');
  await screenerReady();
  const capsule = document.querySelector('[id*="session"]');
  await held({ screen: 'screener, 20 charts', note: 'capsule ' + (capsule ? capsule.textContent.trim().slice(0, 40) : 'none') });

  TradeDetail.openLiveSymbol('BTCUSDT');
  await chartReady();
  await hold('live symbol chart');
  TradeDetail.open('A1');
  await chartReady();
  await hold('journal trade chart');

  TradeDetail.initMultiChart(['15m', '1h', '4h', '1d']);
  await until(() => TradeDetail.multiCharts && Object.keys(TradeDetail.multiCharts).length === 4 &&
    Object.values(TradeDetail.multiCharts).every((c) => c.candles.length > 0));
  await hold('2x2 multi-chart');

  document.getElementById('td-multichart-btn').click(); // back to the single chart
  await chartReady();
  {
    // 200 drawings of every tool and the position calculator's markers, as the draw bench has them.
    const chart = TradeDetail.chart, c = chart.candles;
    const tools = ['trendline', 'ray', 'level', 'hray', 'rect', 'fib', 'ruler', 'parallel', 'flag'];
    const list = [];
    for (let i = 0; i < 200; i++) {
      const a = c[(i * 7) % (c.length - 20)], b = c[(i * 7) % (c.length - 20) + 12];
      let tool = tools[i % tools.length];
      if (tool === 'ruler' && i > 6) tool = 'trendline';
      const d = { tool, start: { time: a.time, price: a.low }, end: null, color: '#38bdf8', width: 2, style: 'solid', id: i };
      if (!['level', 'hray', 'flag'].includes(tool)) d.end = { time: b.time, price: b.high };
      if (tool === 'parallel') d.third = { time: a.time, price: a.high * 1.01 };
      if (tool === 'flag') d.text = 'note ' + i;
      list.push(d);
    }
    DiaryDraw.drawings = list;
    const last = c[c.length - 1];
    PositionCalc.placeMarkers({
      entry: { time: last.time, price: last.close },
      stop: { time: last.time, price: last.close * 0.98 },
      tps: [1.02, 1.04, 1.06].map((k) => ({ time: last.time, price: last.close * k })),
    });
    chart.requestPaint();
  }
  await hold('chart, 200 drawings + position calculator');
  DiaryDraw.drawings = [];

  // Left through the sidebar.
  nav('dashboard');
  await hold('calculator, after a chart');
  nav('takeprofit');
  await hold('take-profit, after a chart');
  nav('diary');
  await hold('journal dashboard, after a chart');
  DiaryDayTrades.open(trade.date);
  await hold('day list, after a chart');
  nav('bot');
  await screenerReady();
  await hold('screener, after a chart');

} catch (e) {
  errors.push(String(e && e.stack || e));
}
await post('done', { errors });
await window.PellomarShell.invoke('test:close', { delayMs: 0 });
return { errors };
