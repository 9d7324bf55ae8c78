// Trade view (large chart): not built yet.
var TradeDetail = { chart: null, multiCharts: {}, isBotSignal: false, open() {}, openLiveSymbol() {}, close() {} };
