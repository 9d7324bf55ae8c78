// The journal's trades kept in the order of the day they count on, built once
// per cache, so that a period's list takes its trades by two binary searches
// instead of filtering and sorting the whole journal each time it opens.
import { netPnl, outcome, timeOf, tradeDay } from './diary-figures.js';

// What the figures, the day sums and the period lists read of each trade,
// worked out once: its day, entry time, net profit, outcome and whether it
// closed. `at` is its place in `list` (getAll's order). `known`: a WeakMap
// keeping the worked part per record across lists, or none.
export function tradeFacts(list, known) {
  const out = new Array(list.length);
  for (let at = 0; at < list.length; at++) {
    const trade = list[at];
    const record = trade !== null && typeof trade === 'object';
    let base = known && record ? known.get(trade) : undefined;
    if (base === undefined) {
      const pnl = netPnl(trade);
      base = record
        ? { day: tradeDay(trade), entry: timeOf(trade.entryTime), pnl, outcome: outcome(pnl), closed: timeOf(trade.exitTime) > 0 }
        : { day: '', entry: 0, pnl, outcome: outcome(pnl), closed: false };
      if (known && record) known.set(trade, base);
    }
    out[at] = { trade, at, day: base.day, entry: base.entry, pnl: base.pnl, outcome: base.outcome, closed: base.closed };
  }
  return out;
}

// Day, then entry time, then getAll's order: the slice of a period is then
// nearly in the list's order already, and ties keep getAll's order.
function byDay(a, b) {
  if (a.day !== b.day) return a.day < b.day ? -1 : 1;
  return a.entry - b.entry || a.at - b.at;
}

function byEntry(a, b) {
  return a.entry - b.entry || a.at - b.at;
}

// First position whose day is not before `day` (after it, when `after`).
function bound(items, day, after) {
  let lo = 0;
  let hi = items.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    const d = items[mid].day;
    if (d < day || (after && d === day)) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// `facts`: tradeFacts of the journal.
export function createPeriodIndex(facts) {
  // A trade without a day lies in no period.
  const items = facts.filter((f) => f.day);
  items.sort(byDay);
  return Object.freeze({
    // The facts of the trades whose day lies in [from, to] (local dates), by
    // entry time; equal entry times in getAll's order.
    between(from, to) {
      if (!(from <= to)) return [];
      const slice = items.slice(bound(items, from, false), bound(items, to, true));
      return slice.sort(byEntry);
    },
  });
}
