// The page's one way to write money, prices and counts, on every screen.
// Money: the sign, then "$", then the amount with thousands separators
// ("-$1,500.25", "+$27", "$958.00"); rounded first, so what reads as zero has
// no sign. Prices: the decimals their magnitude needs (a price below 0.001
// keeps four significant digits), no separators, as every chart writes them.

// "1234567.5" -> "1,234,567.5" (the integer part only).
function grouped(digits) {
  const dot = digits.indexOf('.');
  const int = dot < 0 ? digits : digits.slice(0, dot);
  const rest = dot < 0 ? '' : digits.slice(dot);
  return int.replace(/\B(?=(\d{3})+(?!\d))/g, ',') + rest;
}

// A figure rounded to `digits` as it will read; never -0.
function rounded(v, digits) {
  const r = Number(Number(v).toFixed(digits));
  return r === 0 ? 0 : r;
}

// `signed`: a "+" before a positive amount (changes, profit and loss).
function money(v, digits = 2, signed = false) {
  const x = Number(v);
  if (!Number.isFinite(x)) return '—';
  const r = rounded(x, digits);
  const sign = r < 0 ? '-' : r > 0 && signed ? '+' : '';
  return sign + '$' + grouped(Math.abs(r).toFixed(digits));
}

// The decimals a price is written with, by its magnitude (a negative
// value, an indicator's, by that of its magnitude): a price below 0.001
// that is not 0 keeps four significant digits (0.0001262 where six
// decimals would read 0.000126). The texts round as toFixed does: an exact
// binary tie goes away from zero (65000.125 gives 65000.13).
function priceDecimals(p) {
  const a = Math.abs(Number(p));
  let d = a >= 1000 ? 2 : a >= 1 ? 4 : a >= 0.01 ? 5 : a >= 0.0001 ? 6 : 8;
  if (a > 0 && a < 0.001 && Number.isFinite(a)) d = Math.max(d, Math.min(20, 3 - Math.floor(Math.log10(a))));
  return d;
}

function price(p) {
  if (p === null || p === undefined || Number.isNaN(p)) return '—';
  const v = Number(p);
  if (Number.isNaN(v)) return '—';
  return v.toFixed(priceDecimals(v));
}

// The Russian form of a noun after a whole count n, from its three forms
// [one, few, many]: 1, 21, 101 take "one" (1 сделка), 2–4, 22–24 "few"
// (3 сделки), the rest "many" (5 сделок, 11–14 сделок, 0 сделок).
function plural(n, forms) {
  const a = Math.abs(Math.trunc(Number(n)));
  const last = a % 10;
  const lastTwo = a % 100;
  if (lastTwo >= 11 && lastTwo <= 14) return forms[2];
  if (last === 1) return forms[0];
  if (last >= 2 && last <= 4) return forms[1];
  return forms[2];
}

// A count with its noun: "1 сделка", "22 сделки", "11 сделок".
function count(n, forms) {
  return n + ' ' + plural(n, forms);
}

const NumberText = Object.freeze({ money, price, priceDecimals, grouped, rounded, plural, count });
export { NumberText };
