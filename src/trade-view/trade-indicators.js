// Trade-view indicator set: not built yet.
var TradeIndicators = {};
