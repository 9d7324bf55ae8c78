// The journal's figures: its one rule for a trade's net profit (`netPnl`), how
// a signed amount is written, and the local dates of epoch times. Each is
// exported by name; `DiaryStorage` hands them on as its own.
import { NumberText } from '../base/number-text.js';
import { TypedNumber } from '../base/typed-number.js';

// The noun of every trade count the journal writes (NumberText.count).
export const TRADES = Object.freeze(['сделка', 'сделки', 'сделок']);

export const LOCAL_DATE = /^\d{4}-\d{2}-\d{2}$/;
// Above this an epoch value is a millisecond time (not seconds, not 0).
export const MS_TIME = 1000000000000;

// A record's figure: a number, or a stored text of one; anything else is NaN.
export const num = TypedNumber.read;

export const orZero = TypedNumber.figure;

export function isLong(side) {
  return /long|buy/i.test(String(side === undefined || side === null ? '' : side));
}

function isBinance(t) {
  return String(t.exchange).toLowerCase() === 'binance';
}

// A trade's funding as the account's income: a payment negative, a
// receipt positive. Binance stores its income rows' amounts, which are
// that already; Bybit stores the funding executions' fees, where a payment
// is a positive fee.
export function fundingIncome(t) {
  if (!t || typeof t !== 'object') return 0;
  const amount = orZero(t.funding);
  return String(t.exchange).toLowerCase() === 'bybit' ? 0 - amount : amount;
}

// Records getAll has already given their net profit as `pnl`: read as they are.
const netted = new WeakSet();

// The journal's one rule for a trade's profit, also the back-end statistics':
// a Binance record's pnl is the price difference alone, so its fees are taken
// off and its funding income added; Bybit's pnl is the exchange's closed
// PnL, already net. A pnl of 0 is worked from the prices of a closed trade.
export function netPnl(t) {
  if (!t || typeof t !== 'object') return 0;
  const pnl = num(t.pnl);
  if (netted.has(t)) return Number.isNaN(pnl) ? 0 : pnl;
  if (!Number.isNaN(pnl) && pnl !== 0) {
    return isBinance(t) && timeOf(t.exitTime) > 0 ? pnl - orZero(t.commission) + fundingIncome(t) : pnl;
  }
  const entry = num(t.entryPrice);
  const exit = num(t.exitPrice);
  const volume = num(t.volume);
  if (entry > 0 && exit > 0 && volume > 0) {
    const qty = volume / entry;
    const gross = isLong(t.side) ? (exit - entry) * qty : (entry - exit) * qty;
    return gross - orZero(t.commission) + fundingIncome(t);
  }
  return Number.isNaN(pnl) ? 0 : pnl;
}

export function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

// A figure as shown with `digits` decimals: rounded first, so that what
// reads as zero is zero (never "-0"), and the sign follows what is shown.
export function rounded(v, digits) {
  const r = Number(Number(v).toFixed(digits));
  return r === 0 ? 0 : r;
}

// The one way a signed amount is written: rounded first, then the sign and
// the tone of what is shown; zero has neither ("$0.00", tone ''). Dollars
// are the page's money text ("+$1,520.50", "-$1.05"); other units follow
// the figure ("+1.23%").
export function shown(v, digits, unit) {
  const r = rounded(v, digits);
  const text = unit === '$' ? NumberText.money(r, digits, true) : (r > 0 ? '+' : '') + r.toFixed(digits) + unit;
  return { text, tone: r > 0 ? 'pos' : r < 0 ? 'neg' : '' };
}

// The same for a small box (tiles, calendar cells): from ten thousand on in
// thousands, millions or billions with three significant digits, so a
// nine-digit figure still fits.
export function shownShort(v, digits, unit) {
  const r = rounded(v, digits);
  const a = Math.abs(r);
  if (a < 1e4) return shown(r, digits, unit);
  for (const [scale, letter] of [[1e3, 'k'], [1e6, 'M'], [1e9, 'B'], [1e12, 'T']]) {
    const x = a / scale;
    const text = x < 9.995 ? x.toFixed(2) : x < 99.95 ? x.toFixed(1) : x.toFixed(0);
    if (Number(text) < 1000 || letter === 'T') {
      const sign = r > 0 ? '+' : '-';
      return { text: unit === '$' ? sign + '$' + text + letter : sign + text + letter + unit, tone: r > 0 ? 'pos' : 'neg' };
    }
  }
  return shown(r, digits, unit);
}

// Win (1), loss (-1) or neither (0), as the trade's amount reads in cents:
// a trade shown as 0.00 is not counted as a loss.
export function outcome(pnl) {
  return Math.sign(rounded(pnl, 2));
}

// The local day last asked for: journal times come in time order, so most
// questions fall in the same day and need no date arithmetic.
let dayStart = 0;
let dayEnd = -1;
let dayText = '';

// Calendar date of an epoch-ms time in the computer's time zone.
export function localDate(ms) {
  const n = num(ms);
  if (Number.isNaN(n)) return '';
  if (n >= dayStart && n < dayEnd) return dayText;
  const d = new Date(n);
  if (Number.isNaN(d.getTime())) return '';
  const y = d.getFullYear();
  const m = d.getMonth();
  const day = d.getDate();
  dayText = y + '-' + pad2(m + 1) + '-' + pad2(day);
  dayStart = new Date(y, m, day).getTime();
  dayEnd = new Date(y, m, day + 1).getTime();
  // A zone whose midnight is skipped starts the day later: keep the cache honest.
  if (!(n >= dayStart && n < dayEnd)) dayEnd = -1;
  return dayText;
}

// Local midnight of a date and the next local midnight. A day is not always
// 24 hours long: on a daylight-saving change it has 23 or 25.
export function dayBounds(date) {
  if (typeof date !== 'string' || !LOCAL_DATE.test(date)) return { start: NaN, end: NaN };
  const [y, m, d] = date.split('-').map((part) => parseInt(part, 10));
  return { start: new Date(y, m - 1, d).getTime(), end: new Date(y, m - 1, d + 1).getTime() };
}

export function timeOf(v) {
  const n = num(v);
  return Number.isNaN(n) || n <= 0 ? 0 : n;
}

// The day a trade counts on in the day sums: its exit, or its entry while open.
export function tradeDay(t) {
  const exit = num(t.exitTime);
  if (exit > MS_TIME) return localDate(exit);
  const entry = num(t.entryTime);
  if (entry > MS_TIME) return localDate(entry);
  if (typeof t.date === 'string' && LOCAL_DATE.test(t.date)) return t.date;
  return '';
}

// A copy whose pnl is already its net profit: netPnl reads it as it is.
export function markNet(t) {
  netted.add(t);
}
