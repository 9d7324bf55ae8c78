// Page script of the second smoke run: what the first run left in localStorage,
// then the lock screen passed as a user would, so the test can take a picture
// of the unlocked page before the window closes.
const marker = localStorage.getItem('smoke_marker');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const lock = document.getElementById('lock-screen');
for (const end = Date.now() + WAIT_MS; document.getElementById('lock-submit-btn').textContent !== 'Создать пароль' && Date.now() < end;) await sleep(25);
document.getElementById('lock-password-input').value = 'smoke-pass';
document.getElementById('lock-confirm-input').value = 'smoke-pass';
document.getElementById('lock-submit-btn').click();
for (const end = Date.now() + WAIT_MS; !lock.classList.contains('section-hidden') && Date.now() < end;) await sleep(25);
document.querySelector('.nav-item[data-section="takeprofit"]').click();
await sleep(800);
const unlocked = lock.classList.contains('section-hidden');
const title = document.getElementById('pageTitle').textContent;
return { marker, unlocked, title };
