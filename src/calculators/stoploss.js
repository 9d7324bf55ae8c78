// Separate stop-loss card: the position card carries the stop and its zone,
// so no screen shows this card and nothing calls its start function.
// Defines: initStopLoss.
// Uses: nothing.
function initStopLoss() {}
