// Page script of the privacy run: past the lock screen to the journal, with
// two trades drawn from the page cache and the deposit entered as 25000.
// Privacy mode must leave no figure readable: not the deposit's field (read
// back as the web view holds and paints it), not a selection, not a copy.
// The copy is the window's own: the test presses Ctrl+C and then Ctrl+V, and
// the paste lands in a text box this script puts up once the copy was made.
// Runs after lib/page-kit.js.
const out = {};
try {
  out.unlocked = await createPassword();
  document.querySelector('.nav-item[data-section="diary"]').click();
  await DiaryStorage.whenLoaded();
  const now = Date.now();
  const trade = (id, pnl, h) => ({ id, exchange: 'bybit', pair: 'BTCUSDT', side: 'LONG', date: '', entryTime: now - h * 3600000,
    exitTime: now - h * 3600000 + 600000, entryPrice: 100, exitPrice: 110, volume: 1000, pnl, commission: 1, funding: 0,
    fundingEvents: [], notes: null, fills: [] });
  state.set('diary_trades', [trade('bb_a', 78.3, 3), trade('bb_b', -20, 2)]);
  DiaryStats.render();
  DiaryCalendar.render();

  const field = document.getElementById('diary-deposit-input');
  field.focus();
  field.value = '25000';
  field.dispatchEvent(new Event('change'));
  field.blur();
  out.stored = DiaryStorage.getDeposit();
  const section = document.getElementById('diary-section');
  const hidden = () => [...section.querySelectorAll('.dstat-val, .sensitive-data')];
  out.figures = hidden().map((e) => e.textContent).filter((x) => /\d\s*[$%]|\$\d/.test(x));

  document.getElementById('privacyToggleBtn').click();
  await until(() => field.value !== '25000');
  out.masked = { value: field.value, color: getComputedStyle(field).color };
  field.focus();
  out.focused = field.value;
  field.blur();
  out.blurred = field.value;

  const range = document.createRange();
  range.selectNodeContents(section);
  getSelection().removeAllRanges();
  getSelection().addRange(range);
  out.selected = getSelection().toString();
  out.selectionColours = [...new Set(hidden().map((e) => getComputedStyle(e, '::selection').color))];

  let copies = 0;
  document.addEventListener('copy', () => { copies++; });
  out.copyReady = true;
  if (await until(() => copies > 0)) {
    const box = document.createElement('textarea');
    document.body.appendChild(box);
    box.focus();
    await until(() => box.value !== '');
    out.pasted = box.value;
  }
} catch (e) {
  out.error = String(e && e.stack || e);
}
// The window closes once the result is out.
await window.PellomarShell.invoke('test:close', { delayMs: 3000 });
return out;
