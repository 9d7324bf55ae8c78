// Deposit card: not built yet.
function initDeposit() {}
