// Page script of the screenshot run (after lib/page-kit.js): past the lock
// screen, the theme __THEME__, then every screen in turn; at each one the
// runner (tests/smoke/screens.js, asked at __CONTROL__) takes the picture
// before the next screen is shown. The journal holds the runner's trades.
const out = { shots: [] };
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const shot = async (name) => {
  await sleep(600);
  await frames();
  const r = await fetch('__CONTROL__/shot?name=' + encodeURIComponent(name));
  out.shots.push(name + ' ' + r.status);
};
// A real key, pressed by the runner on the display.
const key = (name) => fetch('__CONTROL__/key?key=' + encodeURIComponent(name));
const nav = (section) => document.querySelector(`.nav-item[data-section="${section}"]`).click();
const chartReady = (chart) => chart && chart.candles.length > 0 && chart.width > 0 && !document.getElementById('td-loading-overlay');
try {
  out.unlocked = await createPassword();
  document.getElementById('themeToggle').click();
  document.querySelector('#theme-popup .theme-opt:not(.theme-quick)[data-theme="__THEME__"]').click();
  const trades = __TRADES__;
  window.state.set('diary_trades', trades);

  nav('dashboard');
  await shot('calculator');
  nav('takeprofit');
  await shot('take-profit');
  nav('instruction');
  await shot('instruction');

  nav('bot');
  const charts = () => Object.values(window.BotFeed.charts);
  out.grid = await until(() => !window.BotFeed.isLoadingGrid && charts().length > 0 &&
    charts().every((e) => e.chart.candles.length > 0 && e.chart.width > 0), 60000);
  await until(() => [...document.querySelectorAll('#bot-market-list .bot-list-change')].every((c) => /%$/.test(c.textContent)), 20000);
  await shot('screener');
  // A signal enlarges its cell for 5 s, its badge in the cell's header.
  const signalled = Object.keys(window.BotFeed.charts)[2];
  window.BotFeed.triggerSignal(signalled, 'breakout');
  out.signal = await until(() => {
    const e = window.BotFeed.charts[signalled];
    return window.BotFeed.expandedSymbol === signalled && e && e.chart.candles.length > 0 && e.chart.width > 0;
  }, 20000);
  await shot('screener-signal');
  await until(() => !window.BotFeed.expandedSymbol && charts().length > 0 && charts().every((e) => e.chart.candles.length > 0), 30000);
  document.querySelector('#bot-chart-grid .bot-open-chart-btn').click();
  out.live = await until(() => chartReady(window.TradeDetail.chart), 60000);
  await shot('screener-large-chart');
  document.querySelector('#td-panel-tabs .td-panel-tab[data-mode="list"]').click();
  await shot('screener-large-chart-list');
  document.querySelector('#td-panel-tabs .td-panel-tab[data-mode="info"]').click();
  // A coin at 0.00001 with MACD, then the 2 x 2 grid of its timeframes.
  window.TradeDetail.openLiveSymbol('PEPEUSDT');
  out.pepe = await until(() => window.TradeDetail.currentTrade.pair === 'PEPEUSDT' && chartReady(window.TradeDetail.chart), 60000);
  window.TradeDetail.chart.addIndicator('MACD');
  await shot('pepe-macd');
  document.getElementById('td-multichart-btn').click();
  document.querySelector('#td-multichart-menu .td-mc-apply').click();
  out.multi = await until(() => Object.values(window.TradeDetail.multiCharts || {}).length === 4 &&
    Object.values(window.TradeDetail.multiCharts).every((c) => c.candles.length > 0 && c.width > 0), 60000);
  await shot('trade-grid');
  window.TradeDetail.close();

  nav('diary');
  window.DiaryStats.render();
  window.DiaryCalendar.render();
  await shot('journal');
  // The focus mark on a day with trades: Tab from the month's last arrow.
  document.getElementById('cal-next').focus();
  await key('Tab');
  await until(() => document.activeElement.classList.contains('dcal-day'), 5000);
  await shot('journal-focus-day');
  window.DiaryDayTrades.open(trades[trades.length - 1].date);
  await shot('day-list');
  window.TradeDetail.open(trades[trades.length - 1].id);
  out.trade = await until(() => chartReady(window.TradeDetail.chart), 60000);
  await shot('trade');
  window.TradeDetail.close();

  document.getElementById('settingsBtn').click();
  await shot('settings');
  document.getElementById('settings-close-btn').click();
  // Opened by Enter: the dialog's first field with its focus mark.
  document.getElementById('settingsBtn').focus();
  await key('Return');
  await until(() => document.activeElement.id === 'exchange-select', 5000);
  await shot('settings-focus-first-field');
  // (Escape on the day list behind would step back and leave the dialog open.)
  document.getElementById('settings-close-btn').click();
  // The theme menu opened by Enter, the applied theme's entry focused.
  document.getElementById('themeToggle').focus();
  await key('Return');
  await until(() => document.activeElement.classList.contains('theme-opt'), 5000);
  const first = document.activeElement;
  await key('Down');
  await until(() => document.activeElement !== first, 5000);
  await shot('theme-menu-focus');
  await key('Escape');
} catch (e) {
  out.error = String(e) + ' @ ' + String(e && e.stack);
}
await window.PellomarShell.invoke('test:close', { delayMs: 300 });
return out;
