// Shared head of the page scripts that a smoke run gives the window (put
// before the script by runApp's list form): bounded waits, and the lock
// screen answered with the password 'smoke-pass'.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Polls `check` (sync or async) every `every` ms, for `ms` at most; answers its last value.
const until = async (check, ms = WAIT_MS, every = 25) => {
  for (const end = Date.now() + ms; !(await check()) && Date.now() < end;) await sleep(every);
  return check();
};
// True once the page is past the lock screen: a first start's, whose
// password is made, or a later start's, where it is entered.
const passLock = async (first) => {
  const lock = document.getElementById('lock-screen');
  await until(() => document.getElementById('lock-submit-btn').textContent === (first ? 'Создать пароль' : 'Войти'));
  document.getElementById('lock-password-input').value = 'smoke-pass';
  if (first) document.getElementById('lock-confirm-input').value = 'smoke-pass';
  document.getElementById('lock-submit-btn').click();
  return until(() => lock.classList.contains('section-hidden'));
};
const createPassword = () => passLock(true);
const enterPassword = () => passLock(false);
