// Page script of the keyboard run: past the lock screen, then a walk the test
// makes with real keys on the X display. Before each step the page puts the
// focus where the step starts and says "PELLOMAR_KEYS name" on its console;
// it then waits for what the keys should bring about and records what it
// finds. Runs after lib/page-kit.js.
const out = { steps: {} };
const active = () => {
  const a = document.activeElement;
  return { id: a.id, theme: a.dataset && a.dataset.theme, date: a.dataset && a.dataset.date, tradeId: a.dataset && a.dataset.tradeId,
    inModal: !!a.closest('#settings-modal'), tag: a.tagName };
};
// Announces a step and waits (bounded) for its outcome; records the focus then.
const step = async (name, done, ms = 20000) => {
  console.log('PELLOMAR_KEYS ' + name);
  const reached = await until(done, ms);
  out.steps[name] = Object.assign({ reached: !!reached }, active());
};
const modal = document.getElementById('settings-modal');
const shown = (node) => !node.classList.contains('section-hidden');
try {
  out.unlocked = await createPassword();
  // A trade today, so the calendar has a day to open.
  const now = new Date();
  const day = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
  const at = (h) => new Date(now.getFullYear(), now.getMonth(), now.getDate(), h).getTime();
  state.set('diary_trades', [{ id: 'bn_BTCUSDT_k', exchange: 'binance', pair: 'BTCUSDT', side: 'LONG', date: day,
    entryTime: at(1), exitTime: at(2), entryPrice: 100, exitPrice: 110, volume: 1000, pnl: 100, commission: 1,
    funding: 0, fundingEvents: [], notes: null, fills: [] }]);
  out.day = day;

  // Settings: Enter on the button, the first field focused; Down chooses an
  // exchange by keys; Tab into its key field and type; thirty Tabs stay inside.
  document.getElementById('settingsBtn').focus();
  await step('open-settings', () => shown(modal) && document.activeElement.id === 'exchange-select');
  await step('choose-exchange', () => document.getElementById('key-apiKey') && document.getElementById('exchange-select').value !== '');
  await step('type-key', () => { const f = document.getElementById('key-apiKey'); return f && f.value === 'abc'; });
  out.calculatorUntouched = !document.querySelector('#dashboard-section input[aria-invalid="true"]');
  let tabs = 0;
  let left = 0;
  const count = (e) => { if (e.key === 'Tab') { tabs++; setTimeout(() => { if (!document.activeElement.closest('#settings-modal')) left++; }, 0); } };
  document.addEventListener('keyup', count);
  await step('tab-around', () => tabs >= 30);
  await sleep(50);
  document.removeEventListener('keyup', count);
  out.tabs = tabs;
  out.tabsOutside = left;
  await step('close-settings', () => !shown(modal) && document.activeElement.id === 'settingsBtn');

  // The theme chooser: Enter opens it on the applied theme, Down and Enter
  // apply the next one; Enter and Escape open and close it again.
  const popup = document.getElementById('theme-popup');
  document.getElementById('themeToggle').focus();
  await step('open-themes', () => shown(popup) && document.activeElement.dataset.theme === 'terminal');
  await step('pick-theme', () => !shown(popup) && localStorage.getItem('app_theme') === 'rosepine' && document.activeElement.id === 'themeToggle');
  let opens = 0;
  new MutationObserver(() => { if (shown(popup)) opens++; }).observe(popup, { attributes: true, attributeFilter: ['class'] });
  await step('escape-themes', () => opens > 0 && !shown(popup) && document.activeElement.id === 'themeToggle');

  switchSection('diary');
  DiaryStats.render();
  DiaryCalendar.render();
  await until(() => document.querySelector(`#diary-calendar .dcal-day[data-date="${day}"]`));
  document.querySelector('.dcal-mode-btn[data-mode="day"]').focus();
  // The journal: every focus the keys move is told on the console, so the
  // test presses Tab until the day (and then the row) has it.
  // Only the moves of Tab are told (a screen that opens moves the focus too).
  let moves = 0;
  let tabbed = false;
  document.addEventListener('keydown', (e) => { tabbed = e.key === 'Tab'; }, true);
  document.addEventListener('focusin', (e) => {
    if (!tabbed) return;
    tabbed = false;
    const t = e.target;
    const what = t.dataset && t.dataset.date ? 'day:' + t.dataset.date : t.dataset && t.dataset.tradeId ? 'row:' + t.dataset.tradeId : 'id:' + t.id;
    console.log('PELLOMAR_FOCUS ' + (++moves) + ' ' + what + ' ' + window.currentSection);
  });
  await step('open-day', () => window.currentSection === 'dayTrades', 60000);
  await step('open-row', () => window.currentSection === 'tradeDetail', 60000);
  await step('back-to-day', () => window.currentSection === 'dayTrades' && document.activeElement.dataset.tradeId === 'bn_BTCUSDT_k');
  await step('back-to-month', () => window.currentSection === 'diary' && document.activeElement.dataset.date === day);
} catch (e) {
  out.error = String(e && e.stack || e);
}
await window.PellomarShell.invoke('test:close', { delayMs: 1000 });
return out;
