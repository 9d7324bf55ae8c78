// Page script of the comment run's first start: past the lock screen, one
// journal trade in the page cache, its trade view open and its comment box
// focused for the test's keys. It says on its console when the box is ready
// ("PELLOMAR_COMMENT_READY") and when the whole text is in it
// ("PELLOMAR_COMMENT_TYPED"); the test then closes the window at once.
// Runs after lib/page-kit.js.
const TEXT = 'hold to the second target 62000';
try {
  await createPassword();
  const now = Date.now();
  state.set('diary_trades', [{ id: 'bb_BTCUSDT_1', exchange: 'bybit', pair: 'BTCUSDT', side: 'LONG', date: '',
    entryTime: now - 3 * 3600000, exitTime: now - 2 * 3600000, entryPrice: 100, exitPrice: 110, volume: 1000, pnl: 98,
    commission: 1, funding: 0, fundingEvents: [], notes: null, fills: [] }]);
  TradeDetail.open('bb_BTCUSDT_1');
  await until(() => document.getElementById('td-comment') && !document.getElementById('trade-detail-section').classList.contains('section-hidden'));
  document.getElementById('td-comment').focus();
  console.log('PELLOMAR_COMMENT_READY');
  if (await until(() => document.getElementById('td-comment').value === TEXT)) console.log('PELLOMAR_COMMENT_TYPED');
} catch (e) {
  console.log('PELLOMAR_COMMENT_ERROR ' + String(e && e.stack || e));
}
// The test closes the window; the script waits for nothing more.
return {};
