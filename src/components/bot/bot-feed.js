// Screener grid, signal feed and alerts: not built yet. The fields below are the
// ones the page shell reads while the screener is absent.
var BotFeed = {
  charts: {},
  candleCache: {},
  _isInitialized: false,
  _isStopped: false,
  init() { return Promise.resolve(); },
  stop() {},
  resume() {},
  _updateChart() {},
  handleProximityAlert() {},
  handleAlertFocus() {},
  initNatrChoices() {},
  initControls() {},
};

// Trading-session indicator of the screener's top bar: not built yet.
function updateSessionIndicator() {}
