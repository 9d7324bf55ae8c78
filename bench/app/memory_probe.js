// Page script of bench/app/memory.js: unlock as a user would, hold still for
// the idle measurement, then open the screener and hold its 20 live mini
// charts for the second one.
const post = (step, body) => fetch('__CONTROL__/step/' + step, { method: 'POST', body: JSON.stringify(body || {}) })
  .then((r) => r.json());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const btn = document.getElementById('lock-submit-btn');
for (let i = 0; i < 400 && !/^(Создать пароль|Войти)$/.test(btn.textContent); i++) await sleep(10);
document.getElementById('lock-password-input').value = 'bench-pass-1';
document.getElementById('lock-confirm-input').value = 'bench-pass-1';
const lock = document.getElementById('lock-screen');
btn.click();
while (!lock.classList.contains('section-hidden')) await sleep(10);
const out = {};
out.idle = await post('idle');

document.querySelector('.nav-item[data-section="bot"]').click();
const loaded = () => {
  const charts = Object.values(BotFeed.charts);
  return !BotFeed.isLoadingGrid && charts.length === Math.min(BotFeed.pageSize, BotFeed.allCoins.length) &&
    charts.length > 0 && charts.every((e) => e.chart.candles.length > 0);
};
for (let i = 0; i < 6000 && !loaded(); i++) await sleep(10);
const lastCloses = () => Object.fromEntries(Object.entries(BotFeed.charts).map(([s, e]) => [s, e.chart.candles.at(-1).close]));
const before = lastCloses();
out.charts = Object.keys(before).length;
// Frames the page gets while the charts are live.
let frames = 0;
let counting = true;
const count = () => { frames++; if (counting) requestAnimationFrame(count); };
requestAnimationFrame(count);
const heldAt = performance.now();
out.screener = await post('screener', { symbols: Object.keys(before) });
counting = false;
out.framesPerSecond = frames / ((performance.now() - heldAt) / 1000);
const after = lastCloses();
out.moved = Object.keys(before).filter((s) => after[s] !== before[s]).length;
await post('done', out);
await window.PellomarShell.invoke('test:close', { delayMs: 0 });
return out;
