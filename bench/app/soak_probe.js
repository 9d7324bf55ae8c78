// Page script of bench/app/soak.js: unlock, show the screener with its 20
// charts, wait for the list's re-sort by the daily opens, then feed the
// back-end's emitter for the whole run, one stretch per sample, with a
// momentum signal for one fed coin every few seconds, and report what the
// page holds at each sample.
const post = (step, body) => fetch('__CONTROL__/step/' + step, { method: 'POST', body: JSON.stringify(body || {}) })
  .then((r) => r.json());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (check, ms = 90000) => {
  for (let t = 0; t < ms; t += 20) { if (check()) return; await sleep(20); }
  throw new Error('waited in vain for ' + check.toString().slice(0, 80));
};
const errors = [];
window.addEventListener('error', (e) => errors.push(String(e.message)));
// Signals make no sound and send no notification here.
localStorage.setItem('sound_enabled', 'false');
localStorage.setItem('push_enabled', 'false');
const btn = document.getElementById('lock-submit-btn');
await until(() => /^(Создать пароль|Войти)$/.test(btn.textContent));
document.getElementById('lock-password-input').value = 'bench-pass-1';
document.getElementById('lock-confirm-input').value = 'bench-pass-1';
btn.click();
await until(() => document.getElementById('lock-screen').classList.contains('section-hidden'));

let delivered = 0;
await window.PellomarShell.listen('bot_kline_update', () => { delivered++; });
// Each coin's close swings around its candle's open, so nearly every event changes its price.
function payloadsFor(symbols) {
  const out = [];
  for (let r = 0; r < 40; r++) {
    for (const symbol of symbols) {
      const c = BotFeed.candleCache[symbol].slice(-1)[0];
      const close = c.open * (1 + Math.sin((r / 40) * 2 * Math.PI) * 0.002);
      out.push({ symbol, time: c.time, open: c.open, high: Math.max(c.high, c.open * 1.002), low: Math.min(c.low, c.open * 0.998), close, volume: 1 });
    }
  }
  return out;
}

try {
  document.querySelector('.nav-item[data-section="bot"]').click();
  await until(() => {
    const charts = Object.values(BotFeed.charts);
    return !BotFeed.isLoadingGrid && charts.length === Math.min(BotFeed.pageSize, BotFeed.allCoins.length) &&
      charts.length > 0 && charts.every((e) => e.chart.candles.length > 0);
  });
  let page = '', steadySince = performance.now();
  await until(() => {
    const now = Object.keys(BotFeed.charts).join();
    if (now !== page) { page = now; steadySince = performance.now(); }
    return Object.keys(BotFeed.dailyOpenMap).length > 0 && !BotFeed.statsLoading && !BotFeed.isLoadingGrid &&
      performance.now() - steadySince > 2000;
  });
  const cfg = await post('config');
  // Canvas resizes of the charts on the grid (a lower canvas given a new width).
  let resized = 0;
  const width = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, 'width');
  Object.defineProperty(HTMLCanvasElement.prototype, 'width', Object.assign({}, width, {
    set(v) { if (this.classList.contains('bot-mini-main')) resized++; width.set.call(this, v); },
  }));
  const fed = BotFeed.allCoins.filter((s) => BotFeed.candleCache[s] && BotFeed.candleCache[s].length).slice(0, cfg.coins);
  const startedAt = performance.now();
  const minute = () => (performance.now() - startedAt) / 60000;
  let signals = 0;
  const signalTimer = cfg.signal > 0 ? setInterval(() => {
    const symbol = fed[signals++ % fed.length];
    window.PellomarShell.invoke('test:emit', { event: 'bot_signal_triggered', payload: { symbol, kind: 'momentum', text: 'bench' } });
  }, cfg.signal * 1000) : null;
  await post('sample', { minute: 0, delivered: 0, signals, nodes: document.getElementsByTagName('*').length,
    canvases: document.getElementsByTagName('canvas').length, resized });
  while (minute() < cfg.minutes - 0.01) {
    const secs = Math.min(cfg.every, cfg.minutes - minute()) * 60;
    // Candle times follow the cache (the minute turns over during the run).
    delivered = 0;
    const at = performance.now();
    // In stretches of at most a minute, so that the candles follow the minute.
    let left = secs;
    while (left > 0.5) {
      const s = Math.min(60, left);
      if (cfg.rate > 0) await window.PellomarShell.invoke('test:emit', { event: 'bot_kline_update', payloads: payloadsFor(fed), count: Math.round(cfg.rate * s), perSecond: cfg.rate });
      else await sleep(s * 1000);
      left -= s;
    }
    await post('sample', { minute: minute(), delivered: delivered / ((performance.now() - at) / 1000), signals,
      nodes: document.getElementsByTagName('*').length, canvases: document.getElementsByTagName('canvas').length, resized });
  }
  clearInterval(signalTimer);
} catch (e) {
  errors.push(String(e && e.stack || e));
}
await post('done', { errors });
await window.PellomarShell.invoke('test:close', { delayMs: 0 });
return { errors };
