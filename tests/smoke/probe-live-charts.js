// Page script of live-charts.test.js (after lib/page-kit.js): past the lock
// screen, through the sections a person clicks, what the window's shell holds
// of the page's live charts after each.
const s = window.PellomarShell;
const out = { seen: [] };
try {
  const liveCharts = async () => (await s.invoke('test:window_state')).liveCharts;
  out.locked = await liveCharts();
  out.unlocked = await createPassword();
  const nav = (section) => document.querySelector(`.nav-item[data-section="${section}"]`).click();
  for (const section of ['dashboard', 'bot', 'takeprofit', 'bot', 'diary']) {
    nav(section);
    const want = section === 'bot';
    // The word goes over the bridge after the click: wait for it.
    await until(async () => (await liveCharts()) === want, WAIT_MS);
    out.seen.push(`${section} ${await liveCharts()}`);
  }
} catch (e) {
  out.error = String(e && e.stack || e);
}
await s.invoke('test:close', { delayMs: 0 });
return out;
