// Shared head of the page scripts that a smoke run gives the window (put
// before the script by runApp's list form): bounded waits, and the lock
// screen of a first start answered with the password 'smoke-pass'.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Polls `check` every 25 ms, for `ms` at most; answers its last value.
const until = async (check, ms = WAIT_MS) => {
  for (const end = Date.now() + ms; !check() && Date.now() < end;) await sleep(25);
  return check();
};
// True once the page is past the lock screen.
const createPassword = async () => {
  const lock = document.getElementById('lock-screen');
  await until(() => document.getElementById('lock-submit-btn').textContent === 'Создать пароль');
  document.getElementById('lock-password-input').value = 'smoke-pass';
  document.getElementById('lock-confirm-input').value = 'smoke-pass';
  document.getElementById('lock-submit-btn').click();
  return until(() => lock.classList.contains('section-hidden'));
};
