// Page script of bench/app/startup.js, run by the test build's probe once the
// page has loaded: the page's own timings of the lock screen, then the lock
// screen passed as a user would, timed to the unlocked page's first frame.
const post = (step, body) => fetch('__CONTROL__/step/' + step, { method: 'POST', body: JSON.stringify(body) })
  .then((r) => r.json());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
await frame();
const nav = performance.getEntriesByType('navigation')[0];
const fcp = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
const out = {
  origin: performance.timeOrigin,
  responseEnd: nav ? nav.responseEnd : null,
  domContentLoaded: nav ? nav.domContentLoadedEventEnd : null,
  loaded: nav ? nav.loadEventEnd : null,
  firstPaint: fcp ? fcp.startTime : null,
  probeFrame: performance.now(),
  // The page's clock against the wall clock the bench started the process by.
  skew: Date.now() - (performance.timeOrigin + performance.now()),
};
const btn = document.getElementById('lock-submit-btn');
for (let i = 0; i < 400 && !/^(Создать пароль|Войти)$/.test(btn.textContent); i++) await sleep(5);
out.create = btn.textContent === 'Создать пароль';
document.getElementById('lock-password-input').value = 'bench-pass-1';
document.getElementById('lock-confirm-input').value = 'bench-pass-1';
const lock = document.getElementById('lock-screen');
const version = document.getElementById('app-version');
const before = version.textContent;
const clicked = performance.now();
btn.click();
// Ready: the lock is gone, the start-up has run and the back-end answered it
// (the version line), and that state has reached a frame.
while (!(lock.classList.contains('section-hidden') && version.textContent !== before)) await sleep(2);
await frame();
out.unlockToReady = performance.now() - clicked;
out.ready = performance.now();
await post('done', out);
await window.PellomarShell.invoke('test:close', { delayMs: 0 });
return out;
