// Take-profit card: not built yet.
function initTakeProfit() {}
