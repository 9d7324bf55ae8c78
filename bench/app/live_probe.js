// Page script of bench/app/live.js: unlock, show the screener with its 20
// charts, then for each step the bench names feed "bot_kline_update" events
// through the shell's own delivery (`__pellomarDeliver`, one JSON batch each
// 16 ms, as the shell batches them per frame) while the bench measures.
const post = (step, body) => fetch('__CONTROL__/step/' + step, { method: 'POST', body: JSON.stringify(body || {}) })
  .then((r) => r.json());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (check, ms = 90000) => {
  for (let t = 0; t < ms; t += 20) { if (check()) return; await sleep(20); }
  throw new Error('waited in vain for ' + check.toString().slice(0, 80));
};
const errors = [];
window.addEventListener('error', (e) => errors.push(String(e.message)));
const btn = document.getElementById('lock-submit-btn');
await until(() => /^(Создать пароль|Войти)$/.test(btn.textContent));
document.getElementById('lock-password-input').value = 'bench-pass-1';
document.getElementById('lock-confirm-input').value = 'bench-pass-1';
btn.click();
await until(() => document.getElementById('lock-screen').classList.contains('section-hidden'));

// Candles for `rate` updates a second over the page's coins (then the next
// coins of the list, `coins` in all); with `drop`, the screener's handler is
// left out (the delivery's own cost).
function startFeed({ rate, coins, drop, without, pick }) {
  const onPage = Object.keys(BotFeed.charts);
  // Coins whose history is not loaded yet (other pages, early on) are skipped.
  const all = onPage.concat(BotFeed.allCoins.filter((s) => !onPage.includes(s)))
    .filter((s) => BotFeed.candleCache[s] && BotFeed.candleCache[s].length);
  const symbols = pick ? pick.map((i) => all[i]) : all.slice(0, coins);
  const last = {};
  for (const s of symbols) last[s] = Object.assign({}, BotFeed.candleCache[s].slice(-1)[0]);
  const saved = BotFeed._updateChart;
  if (drop) BotFeed._updateChart = () => {};
  // Without one of the screener's two passes, to see what each costs.
  const owner = without === 'list' ? BotFeed._parts.list : BotFeed._parts.grid;
  const pass = { canvas: 'flushCanvas', texts: 'applyTexts', list: 'showChange' }[without];
  const kept = pass && owner[pass];
  if (pass) owner[pass] = () => {};
  const perTick = rate * 16 / 1000;
  let carry = 0, i = 0, sent = 0;
  const timer = setInterval(() => {
    carry += perTick;
    const n = Math.floor(carry);
    carry -= n;
    const batch = [];
    for (let k = 0; k < n; k++, i++) {
      const c = last[symbols[i % symbols.length]];
      const close = c.open * (1 + Math.sin(i / 50) * 0.002);
      c.close = close;
      c.high = Math.max(c.high, close);
      c.low = Math.min(c.low, close);
      batch.push({ event: 'bot_kline_update', payload: { symbol: symbols[i % symbols.length], time: c.time, open: c.open,
        high: c.high, low: c.low, close, volume: 1 } });
    }
    if (batch.length) window.__pellomarDeliver(JSON.stringify(batch));
    sent += n;
  }, 16);
  return () => { clearInterval(timer); BotFeed._updateChart = saved; if (pass) owner[pass] = kept; return sent; };
}

// The floor of a page whose texts follow a feed once per frame: the page's
// title text (outside the grid) changed in every animation frame, nothing else.
function textEachFrame() {
  const title = document.getElementById('pageTitle');
  const was = title.textContent;
  let i = 0, raf = 0;
  const f = () => { title.textContent = was + (i++ % 2 ? '' : ' '); raf = requestAnimationFrame(f); };
  raf = requestAnimationFrame(f);
  return () => { cancelAnimationFrame(raf); title.textContent = was; return 0; };
}

try {
  document.querySelector('.nav-item[data-section="bot"]').click();
  await until(() => {
    const charts = Object.values(BotFeed.charts);
    return !BotFeed._isLoadingGrid && charts.length === Math.min(BotFeed.pageSize, BotFeed.allCoins.length) &&
      charts.length > 0 && charts.every((e) => e.chart.candles.length > 0);
  });
  const { steps } = await post('config');
  // What a step changed beside the texts: charts resized (their canvases
  // cleared and repainted whole) and the grid's own size.
  const proto = ChartEngine.prototype;
  const sized = proto._sizeCanvas;
  let resized = 0;
  // Animation frames the page asked for (the text pass, and charts woken by a change).
  let frames = 0;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => { frames++; return raf(fn); };
  // Whole paints of the charts' lower canvases, and of their price column alone.
  const painter = ChartEngine.Painter;
  let paints = 0, columns = 0;
  const paintMain = painter.paintMain, paintColumn = painter.paintPriceColumn;
  painter.paintMain = (...a) => { paints++; return paintMain(...a); };
  painter.paintPriceColumn = (...a) => { columns++; return paintColumn(...a); };
  proto._sizeCanvas = function (...a) { resized++; return sized.apply(this, a); };
  const gridBox = () => { const r = document.getElementById('bot-chart-grid').getBoundingClientRect(); return r.width + 'x' + r.height; };
  for (const step of steps) {
    resized = 0;
    frames = paints = columns = 0;
    const style = step.css ? document.head.appendChild(Object.assign(document.createElement('style'), { textContent: step.css })) : null;
    const stop = step.rate ? startFeed(step) : step.floor ? textEachFrame() : () => 0;
    const at = performance.now();
    await post('hold', step);
    const sent = stop();
    await post('sent', { perSecond: sent / ((performance.now() - at) / 1000), resized, grid: gridBox(), nodes: document.getElementsByTagName('*').length,
      frames: frames / ((performance.now() - at) / 1000), paints: paints / ((performance.now() - at) / 1000),
      columns: columns / ((performance.now() - at) / 1000) });
    frames = paints = columns = 0;
    resized = 0;
    if (style) style.remove();
    await sleep(1000);
  }
} catch (e) {
  errors.push(String(e && e.stack || e));
}
await post('done', { errors });
await window.PellomarShell.invoke('test:close', { delayMs: 0 });
return { errors };
