// Page script of the outage run: past the lock screen to the screener, whose
// grid fills from the loopback exchange; then the test takes the exchange
// away (asked at __CONTROL__) and the scanner's next pass meets the outage.
// The banner must say so over the full grid, its charts still shown. The
// window stays up for the test's picture. Runs after lib/page-kit.js.
const out = {};
try {
  out.unlocked = await createPassword();
  document.querySelector('.nav-item[data-section="bot"]').click();
  const charts = () => Object.values(window.BotFeed.charts);
  out.full = await until(() => !window.BotFeed.isLoadingGrid && charts().length > 0 &&
    charts().every((e) => e.chart.candles.length > 0 && e.chart.width > 0));
  out.cards = document.querySelectorAll('#bot-chart-grid .bot-card').length;
  if (out.full) {
    await fetch('__CONTROL__/outage', { method: 'POST' });
    // A restart of the scanner's feeds: its next pass asks the exchange for its tickers.
    await window.PellomarShell.invoke('set_screener_tf', { tf: window.BotFeed.currentTf });
    const banner = () => document.getElementById('bot-status-banner');
    out.shown = await until(() => !!banner() && banner().textContent.startsWith('Биржа недоступна'));
    if (out.shown) {
      out.banner = [...banner().children].map((e) => e.textContent);
      const b = banner().getBoundingClientRect();
      const grid = document.getElementById('bot-chart-grid').getBoundingClientRect();
      out.above = b.height > 0 && b.bottom <= grid.top;
      out.gridHeight = grid.height;
      out.cardsAfter = document.querySelectorAll('#bot-chart-grid .bot-card').length;
      // Each card's chart still has its candles and a size.
      out.chartsShown = charts().filter((e) => e.chart.candles.length > 0 && e.chart.width > 0 && e.chart.height > 0).length;
      out.visible = !document.getElementById('bot-section').classList.contains('section-hidden');
    }
  }
} catch (e) {
  out.error = String(e && e.stack || e);
}
// Time for the picture before the window closes.
await window.PellomarShell.invoke('test:close', { delayMs: 6000 });
return out;
