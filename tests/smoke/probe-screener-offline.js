// Page script of the offline run: every exchange address is a closed port.
// Past the lock screen to the screener, which must say that the exchange
// cannot be reached; "Повторить" asks the back-end for a pass at once, which
// fails again and waits longer. The window stays up for the test's picture.
// Runs after lib/page-kit.js.
const out = {};
try {
  out.unlocked = await createPassword();
  document.querySelector('.nav-item[data-section="bot"]').click();
  const notice = () => {
    const box = document.querySelector('#bot-chart-grid .bot-grid-status');
    return box ? [...box.children].map((e) => e.textContent) : [];
  };
  const unreachable = () => notice()[0] === 'Биржа недоступна' && /через \d+ с/.test(notice()[2] || '');
  out.shown = await until(unreachable);
  out.first = notice();
  out.grid = document.getElementById('bot-chart-grid').textContent;
  out.cards = document.querySelectorAll('#bot-chart-grid .bot-card').length;
  if (out.shown) {
    const seconds = (line) => Number((/через (\d+) с/.exec(line || '') || [])[1]);
    const before = seconds(out.first[2]);
    document.querySelector('#bot-chart-grid .bot-grid-status button').click();
    out.afterClick = notice();
    out.retried = await until(() => unreachable() && seconds(notice()[2]) > before);
    out.second = notice();
  }
} catch (e) {
  out.error = String(e && e.stack || e);
}
// Time for the picture before the window closes.
return out;
