// The calculator cards' start functions: the deposit, the position (with the
// stop and its zone) and the take-profit ladder.
export { initDeposit } from './deposit.js';
export { initPosition, initStopLoss } from './position.js';
export { initTakeProfit } from './takeprofit.js';
