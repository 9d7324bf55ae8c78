// Trade-view indicator set: not built yet.
// Defines: TradeIndicators.
// Uses: nothing.
var TradeIndicators = {};
