// Stop-loss helper card: not built yet.
function initStopLoss() {}
