// Page script of bench/app/live.js: unlock, show the screener with its 20
// charts, wait for the list's re-sort by the daily opens, then for each step
// the bench names have the back-end emit "bot_kline_update" events (the
// shell delivers them as it delivers the feed's) while the bench measures;
// a step's `css` is a style sheet tried on the page for that step alone.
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

// `rate` updates a second over `coins` coins (the page's, then the next of
// the list), emitted by the back-end's own thread through the shell's delivery
// (test:emit), so the page's thread only receives them. Each coin's close
// swings around its candle's open, so nearly every event changes its price
// text. With `drop`, the events carry no readable time, so the page's live
// feed refuses them before the screener sees them (the delivery's own cost).
// With `pick`, the bench holds the back-end's own poll of the chart candles
// for the step (`hold` names the screener's timeframe), so that only the
// picked cards change. The coins are those on the page when the step starts.
const FEED_ROUNDS = 40;
let delivered = 0;
await window.PellomarShell.listen('bot_kline_update', () => { delivered++; });
function startFeed({ rate, coins, drop, pick }, seconds) {
  // In the grid's order, so that `pick` names places on screen.
  const onPage = [...document.querySelectorAll('#bot-chart-grid .bot-card')].map((c) => c.dataset.symbol)
    .filter((s) => BotFeed.charts[s]);
  // Coins whose history is not loaded yet (other pages, early on) are skipped.
  const all = onPage.concat(BotFeed.allCoins.filter((s) => !onPage.includes(s)))
    .filter((s) => BotFeed.candleCache[s] && BotFeed.candleCache[s].length);
  const symbols = pick ? pick.map((i) => onPage[i]).filter(Boolean) : all.slice(0, coins);
  const payloads = [];
  for (let r = 0; r < FEED_ROUNDS; r++) {
    for (const symbol of symbols) {
      const c = BotFeed.candleCache[symbol].slice(-1)[0];
      const close = c.open * (1 + Math.sin((r / FEED_ROUNDS) * 2 * Math.PI) * 0.002);
      payloads.push({ symbol, time: drop ? null : c.time, open: c.open, high: Math.max(c.high, c.open * 1.002),
        low: Math.min(c.low, c.open * 0.998), close, volume: 1 });
    }
  }
  delivered = 0;
  const emitted = window.PellomarShell.invoke('test:emit', { event: 'bot_kline_update', payloads,
    count: Math.round(rate * seconds), perSecond: rate });
  return async () => {
    const got = delivered;
    await emitted;
    const fed = new Set(symbols);
    return { got, onPage: Object.keys(BotFeed.charts).filter((s) => fed.has(s)).length };
  };
}

// The floor of a page whose texts follow a feed once per frame: the page's
// title text (outside the grid) changed in every animation frame, nothing else.
function textEachFrame() {
  const title = document.getElementById('pageTitle');
  const was = title.textContent;
  let i = 0, raf = 0;
  const f = () => { title.textContent = was + (i++ % 2 ? '' : ' '); raf = requestAnimationFrame(f); };
  raf = requestAnimationFrame(f);
  return async () => { cancelAnimationFrame(raf); title.textContent = was; return { got: 0, onPage: 0 }; };
}

// A lone canvas of `w` x `h` over the page with a 4 x 4 corner of it redrawn
// ten times a second: whether a small change to a canvas costs fresh memory
// by the drawn area or by the whole canvas.
// With `line`, each tick is the chart's price-column repaint instead: the
// right 60 px column filled inside a clip, and a line across the whole width
// stroked inside that clip.
function canvasTicks({ w, h, line }) {
  const c = Object.assign(document.createElement('canvas'), { width: w, height: h });
  c.style.cssText = `position: fixed; left: 0; top: 0; width: ${w}px; height: ${h}px; z-index: 9999`;
  document.body.appendChild(c);
  const ctx = c.getContext('2d');
  ctx.fillStyle = '#123';
  ctx.fillRect(0, 0, w, h);
  let i = 0;
  const t = setInterval(() => {
    ctx.fillStyle = i++ % 2 ? '#123' : '#abc';
    if (!line) { ctx.fillRect(0, 0, 4, 4); return; }
    ctx.save();
    ctx.beginPath();
    ctx.rect(w - 60, 0, 60, h);
    ctx.clip();
    ctx.fillRect(w - 60, 0, 60, h);
    if (line === 'whole') {
      ctx.beginPath();
      ctx.moveTo(0, h / 2 + 0.5);
      ctx.lineTo(w, h / 2 + 0.5);
      ctx.strokeStyle = '#456';
      ctx.stroke();
    }
    ctx.restore();
  }, 100);
  return async () => { clearInterval(t); c.remove(); return { got: 0, onPage: 0 }; };
}

try {
  document.querySelector('.nav-item[data-section="bot"]').click();
  await until(() => {
    const charts = Object.values(BotFeed.charts);
    return !BotFeed.isLoadingGrid && charts.length === Math.min(BotFeed.pageSize, BotFeed.allCoins.length) &&
      charts.length > 0 && charts.every((e) => e.chart.candles.length > 0);
  });
  // The daily opens re-sort the list once they have loaded, which moves most
  // coins off page 1: the steps start after that, with the page settled.
  let page = '', steadySince = performance.now();
  await until(() => {
    const now = Object.keys(BotFeed.charts).join();
    if (now !== page) { page = now; steadySince = performance.now(); }
    return Object.keys(BotFeed.dailyOpenMap).length > 0 && !BotFeed.statsLoading && !BotFeed.isLoadingGrid &&
      performance.now() - steadySince > 2000;
  });
  const { steps, seconds } = await post('config');
  // What a step changed beside the texts, read from the canvases themselves:
  // charts resized (a chart's lower canvas given a new width, which clears it
  // for a whole repaint) and the grid's own size.
  let resized = 0;
  // The grid's charts by their lower canvas, taken when a step starts.
  let chartOf = new Map();
  const width = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, 'width');
  Object.defineProperty(HTMLCanvasElement.prototype, 'width', Object.assign({}, width, {
    set(v) { if (chartOf.has(this)) resized++; width.set.call(this, v); },
  }));
  // Animation frames the page asked for (the text pass, and charts woken by
  // a change), and the script's own time in them (where the charts paint,
  // drawing calls included), beside the thread's CPU.
  let frames = 0, frameMs = 0;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => {
    frames++;
    return raf((t) => { const at = performance.now(); try { fn(t); } finally { frameMs += performance.now() - at; } });
  };
  // Whole paints of the charts' lower canvases (the background over the whole
  // canvas), and of their price column alone (the column's background, which
  // stops above the time axis).
  let paints = 0, columns = 0;
  const fill = CanvasRenderingContext2D.prototype.fillRect;
  CanvasRenderingContext2D.prototype.fillRect = function (x, y, w, h) {
    const chart = y === 0 ? chartOf.get(this.canvas) : undefined;
    if (chart && x === 0 && w === chart.width && h === chart.height) paints++;
    else if (chart && x > 0 && x + w === chart.width && h < chart.height) columns++;
    return fill.call(this, x, y, w, h);
  };
  const gridBox = () => { const r = document.getElementById('bot-chart-grid').getBoundingClientRect(); return r.width + 'x' + r.height; };
  for (const step of steps) {
    chartOf = new Map(Object.values(BotFeed.charts).map((e) => [e.chart.mainCanvas, e.chart]));
    resized = 0;
    frames = paints = columns = frameMs = 0;
    const style = step.css ? document.head.appendChild(Object.assign(document.createElement('style'), { textContent: step.css })) : null;
    const stop = step.rate ? startFeed(step, seconds) : step.canvas ? canvasTicks(step.canvas) : step.floor ? textEachFrame() : async () => ({ got: 0, onPage: 0 });
    const at = performance.now();
    await post('hold', Object.assign({ tf: BotFeed.currentTf }, step));
    const elapsed = (performance.now() - at) / 1000;
    const { got, onPage } = await stop();
    await post('sent', { perSecond: got / elapsed, onPage, resized, grid: gridBox(), nodes: document.getElementsByTagName('*').length,
      frames: frames / elapsed, paints: paints / elapsed, columns: columns / elapsed, frameMs: frameMs / elapsed });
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
