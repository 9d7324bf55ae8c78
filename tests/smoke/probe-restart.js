// Page script of the second smoke run (after lib/page-kit.js): what the first
// run left in localStorage, then the lock screen passed as a user would, so
// the test can take a picture of the unlocked page before the window closes.
const marker = localStorage.getItem('smoke_marker');
const lock = document.getElementById('lock-screen');
await createPassword();
document.querySelector('.nav-item[data-section="takeprofit"]').click();
await sleep(800);
const unlocked = lock.classList.contains('section-hidden');
const title = document.getElementById('pageTitle').textContent;
return { marker, unlocked, title };
