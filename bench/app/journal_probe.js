// Page script of bench/app/journal.js in the real window (the steps of
// bench/page/journal-steps.js are put before it): "__PHASE__" is "create"
// (the password made, nothing else), "fill" (the journal read from the
// back-end and cached) or "measure" (a restart: the journal's steps timed).
const post = (step, body) => fetch('__CONTROL__/step/' + step, { method: 'POST', body: JSON.stringify(body) })
  .then((r) => r.json());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const phase = '__PHASE__';
const total = Number('__TOTAL__');
const btn = document.getElementById('lock-submit-btn');
for (let i = 0; i < 2000 && !/^(Создать пароль|Войти)$/.test(btn.textContent); i++) await sleep(5);
document.getElementById('lock-password-input').value = 'bench-pass-1';
if (phase === 'create') document.getElementById('lock-confirm-input').value = 'bench-pass-1';
btn.click();
while (!document.getElementById('lock-screen').classList.contains('section-hidden')) await sleep(5);
const out = { phase };
if (phase === 'fill') {
  state.set('app_settings', { activeExchange: 'binance', autoSync: false });
  out.firstShow = await JournalSteps.show(total);
  // Keys only now: with none, the first show starts no sync of its own.
  await window.PellomarShell.invoke('save_exchange_keys', { exchange: 'binance', apiKey: 'AK', apiSecret: 'SK', passphrase: null });
  out.cached = await JournalSteps.stored();
}
if (phase === 'measure') {
  out.restartShow = await JournalSteps.show(total);
  out.modes = await JournalSteps.modes();
  out.figures = await JournalSteps.figures();
  out.year = await JournalSteps.yearList();
  out.sync = await JournalSteps.sync();
}
await post('done', out);
await window.PellomarShell.invoke('test:close', { delayMs: 0 });
return out;
