// Calculator arithmetic: position sizing from deposit and risk, and the
// take-profit ladder. Pure functions on numbers; the cards read their fields,
// call these and draw the results.

import { TypedNumber } from '../base/typed-number.js';
import { NumberText } from '../base/number-text.js';

// Math.round takes halves upwards, which is the rounding the stored values use.
function roundTo(x, decimals) {
  const f = Math.pow(10, decimals);
  return Math.round(x * f) / f;
}

function clamp(x, lo, hi) {
  return Math.min(hi, Math.max(lo, x));
}

// Whole even dollars, at least 2: exchanges size orders in whole units and
// an even amount halves cleanly for partial exits.
function roundAmount(amount) {
  return Math.max(2, Math.floor(amount / 2) * 2);
}

function roundStopPercent(s) {
  return roundTo(s, 1);
}

function roundPercent(p) {
  return roundTo(p, 2);
}

// No account holds more: a larger figure is a slip of the keys, and beyond it
// the sizes would print in exponent notation.
const MAX_DEPOSIT = 1e12;

// A deposit the calculators size on: 1 $ to MAX_DEPOSIT.
function isDeposit(v) {
  return v >= 1 && v <= MAX_DEPOSIT;
}

function targetRisk(deposit, riskPercent) {
  return deposit * riskPercent / 100;
}

function calcFromPercent(deposit, percent, riskPercent) {
  const amount = deposit * percent / 100;
  const stop = targetRisk(deposit, riskPercent) / amount * 100;
  return { amount: roundAmount(amount), stop: roundStopPercent(stop) };
}

function calcFromAmount(deposit, amount, riskPercent) {
  const percent = amount / deposit * 100;
  const stop = targetRisk(deposit, riskPercent) / amount * 100;
  return { percent: roundPercent(percent), stop: roundStopPercent(stop) };
}

function calcFromStop(deposit, stop, riskPercent) {
  const amount = targetRisk(deposit, riskPercent) / (stop / 100);
  const percent = amount / deposit * 100;
  return { amount: roundAmount(amount), percent: roundPercent(percent) };
}

// Leverage shrinks the stop for the same dollar risk; volume keeps the stop
// and multiplies the risk. Anything but "leverage" counts as volume.
function applyRiskMode(baseAmount, baseStop, mode, mult) {
  if (mode === 'leverage') return { amount: baseAmount * mult, stop: baseStop / mult };
  return { amount: baseAmount * mult, stop: baseStop };
}

function getBaseValues(finalAmount, finalStop, mode, mult) {
  if (mode === 'leverage') return { baseAmount: finalAmount / mult, baseStop: finalStop * mult };
  return { baseAmount: finalAmount / mult, baseStop: finalStop };
}

// The value typed into a position field: a number above 0, else NaN (the
// card then shows no figures rather than ones sized on some other value).
function masterValue(text) {
  const v = TypedNumber.read(text);
  return v > 0 ? v : NaN;
}

// One recalculation of the position card with `master` ("percent", "amount"
// or "stop") as the field the user changed and `text` as what it holds.
// `inputs` carries deposit, riskPercent, riskMode and riskMultiplier from the
// store. Returns the values to store and the dollar risk shown, or null
// when the master or an input is not a usable number.
function recalcPosition(master, text, inputs) {
  const deposit = TypedNumber.read(inputs.deposit);
  const riskPercent = TypedNumber.read(inputs.riskPercent);
  const mode = inputs.riskMode;
  const mult = TypedNumber.read(inputs.riskMultiplier);
  const m = mult >= 1 ? mult : 1;
  const typed = masterValue(text);
  if (!(deposit > 0) || !(riskPercent > 0) || Number.isNaN(typed)) return null;

  let percent;
  let baseAmount;
  let baseStop;
  if (master === 'amount') {
    const finalAmount = typed;
    baseAmount = Math.max(2, getBaseValues(finalAmount, 0, mode, m).baseAmount);
    const r = calcFromAmount(deposit, baseAmount, riskPercent);
    percent = r.percent;
    baseStop = r.stop;
  } else if (master === 'stop') {
    const finalStop = typed;
    baseStop = clamp(getBaseValues(0, finalStop, mode, m).baseStop, 0.01, 100);
    const r = calcFromStop(deposit, baseStop, riskPercent);
    baseAmount = r.amount;
    percent = r.percent;
  } else {
    percent = clamp(typed, 0.01, 100);
    const r = calcFromPercent(deposit, percent, riskPercent);
    baseAmount = r.amount;
    baseStop = r.stop;
  }

  const final = applyRiskMode(baseAmount, baseStop, mode, m);
  const entryPercent = roundTo(percent, 2);
  const entryAmount = roundTo(final.amount, 2);
  const stopPercent = roundTo(final.stop, 1);
  // The risk shown is that of the rounded, stored values.
  return { entryPercent, entryAmount, stopPercent, risk: entryAmount * stopPercent / 100 };
}

// Where the stop goes when the position is filled across a zone: half the
// zone beyond the plain stop, measured from the first fill. NaN when the
// zone is not a number of 0 or more.
function zoneOffset(stopPercent, zoneText) {
  const stop = stopPercent ? stopPercent : 1.6;
  const zone = TypedNumber.read(zoneText);
  return zone >= 0 ? stop + zone / 2 : NaN;
}

// ---------------------------------------------------------------- texts ----

// toFixed rounds halves away from zero, as every figure of the cards does.
function fixed(x, decimals) {
  return Number(x).toFixed(decimals);
}

// Money as every screen writes it (base/number-text.js).
function signedUsd(x) {
  return NumberText.money(x, 2, true);
}

function usd(x) {
  return NumberText.money(x, 2);
}

function coinQty(x) {
  if (x < 0.001) return fixed(x, 8);
  if (x < 1) return fixed(x, 6);
  return fixed(x, 4);
}

// ---------------------------------------------------------- take profit ----

// Smallest order size the field offers. Anything smaller would split the
// amount into an unbounded number of rows, so it counts as not filled in.
const MIN_ORDER_SIZE = 1;

// Rows the ladder table builds at most. The totals always cover every
// order: 100,000 $ in 10 $ orders is 10,000 rows nobody reads, and larger
// amounts would not fit in memory at all.
const MAX_LADDER_ROWS = 200;

const TP_FIELDS = ['entry', 'target', 'offset', 'amount', 'orderSize', 'feeEntry', 'feeExit'];

// Calculator inputs whose field holds a text that is no usable value. The
// store keeps the last good value for the next start, but nothing is sized
// on it while the field on screen says something else.
const unusable = new Set();
const unusableWatchers = [];
function setUnusable(key, bad) {
  if (unusable.has(key) === !!bad) return;
  if (bad) unusable.add(key); else unusable.delete(key);
  for (const fn of unusableWatchers) fn(key, !!bad);
}
const isUnusable = (key) => unusable.has(key);
const onUnusable = (fn) => { unusableWatchers.push(fn); };

// The ladder's prices as a function of the order's index, so any order can
// be priced without building the others, and the mean of all n prices.
function ladder(entry, target, offset, n, isLong) {
  const first = isLong ? entry * (1 + offset) : entry * (1 - offset);
  const beyond = isLong ? first >= target : first <= target;
  if (beyond || n === 1) {
    // The offset would skip the target: spread the orders strictly between
    // entry and target instead (one order lies half-way).
    return { price: (i) => entry + (target - entry) * (i + 1) / (n + 1), mean: (entry + target) / 2 };
  }
  return {
    // The last order sits on the target exactly, not at a rounding of it.
    price: (i) => (i === n - 1 ? target : first + (target - first) * i / (n - 1)),
    mean: (first + target) / 2,
  };
}

// The take-profit ladder. `fields` holds the seven field texts (entry,
// target, offset, amount, orderSize, feeEntry, feeExit) and `direction`
// ("long" or "short"). The result's `status` tells how far the computation
// went: "incomplete" (a required field is 0), "oversize" (order size above
// the amount), "unreadable" (a field is empty, negative or not a number;
// its key in `field`), "shortTarget" (a short whose target is not below the entry)
// or "ok" with the ladder: the totals of all `n` orders and the rows of the
// first `maxRows` of them (`hiddenRows` more are not built).
function calcTakeProfit(fields, direction, maxRows = MAX_LADDER_ROWS) {
  // Every field is a price, an amount or a percent: a negative one would
  // turn a fee into income.
  const v = {};
  for (const key of TP_FIELDS) {
    const n = TypedNumber.read(fields[key]);
    v[key] = n >= 0 ? n : NaN;
  }
  const bad = TP_FIELDS.find((key) => Number.isNaN(v[key]));
  // The fee strip shows each fee that reads, whatever else does not.
  if (bad) return { status: 'unreadable', field: bad, feeEntryPct: v.feeEntry, feeExitPct: v.feeExit };
  const { entry, target, amount } = v;
  const offset = v.offset / 100;
  let orderSize = v.orderSize;
  if (orderSize < MIN_ORDER_SIZE) orderSize = 0;
  const feeEntryPct = v.feeEntry;
  const feeExitPct = v.feeExit;
  const feeEntry = feeEntryPct / 100;
  const feeExit = feeExitPct / 100;
  const isLong = direction !== 'short';

  const result = { feeEntryPct, feeExitPct, status: 'incomplete' };
  if (!entry || !target || !amount || !orderSize) return result;
  if (orderSize > amount) return Object.assign(result, { status: 'oversize' });
  if (!isLong && target >= entry) return Object.assign(result, { status: 'shortTarget' });

  const gain = (price, coins) => (isLong ? price - entry : entry - price) * coins;
  const volume = amount / entry;
  const n = Math.floor(amount / orderSize);
  const remainder = amount - n * orderSize;
  const coins = orderSize / entry;
  const fee = orderSize * feeExit;

  const prices = ladder(entry, target, offset, n, isLong);
  const orders = [];
  for (let i = 0; i < Math.min(n, maxRows); i++) {
    const price = prices.price(i);
    const profit = gain(price, coins);
    orders.push({ price, coins, size: orderSize, profit, fee, net: profit - fee });
  }
  // Equal sizes on evenly spaced prices: the sums follow from the mean price.
  const partialProfit = gain(prices.mean, coins) * n;
  const feeExitAmount = fee * n;

  const feeEntryAmount = amount * feeEntry;
  const netProfit = partialProfit - feeEntryAmount - feeExitAmount;
  let rest = null;
  if (remainder > 0) {
    const restCoins = remainder / entry;
    const restProfit = gain(target, restCoins);
    const restFee = remainder * feeExit;
    rest = { amount: remainder, coins: restCoins, profit: restProfit, fee: restFee,
      netWithRemainder: netProfit + restProfit - restFee };
  }

  return Object.assign(result, {
    status: 'ok',
    volume,
    n,
    orders,
    hiddenRows: n - orders.length,
    fullProfit: gain(target, volume),
    partialProfit,
    feeEntryAmount,
    feeExitAmount,
    feeTotal: feeEntryAmount + feeExitAmount,
    netProfit,
    remainder: rest,
  });
}

const Calculator = Object.freeze({
  roundAmount, roundStopPercent, roundPercent, roundTo, clamp,
  calcFromPercent, calcFromAmount, calcFromStop, applyRiskMode, getBaseValues,
  recalcPosition, zoneOffset, MAX_DEPOSIT, isDeposit,
  fixed, signedUsd, usd, priceText: NumberText.price, coinQty,
  calcTakeProfit, MIN_ORDER_SIZE, MAX_LADDER_ROWS,
  setUnusable, isUnusable, onUnusable,
});

// The on-chart position calculator imports roundAmount by name as well.
export {
  Calculator, roundAmount, roundStopPercent, roundPercent, calcFromPercent, calcFromAmount, calcFromStop,
  applyRiskMode, getBaseValues,
};

