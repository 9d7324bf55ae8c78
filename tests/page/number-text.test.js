// The page's one money text and one price text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { NumberText } from '../../src/base/number-text.js';

const { money, price } = NumberText;

test('money: sign, then $, then the amount with thousands separators', () => {
  const cases = [
    // [value, digits, signed, text]
    [8, 2, false, '$8.00'], [27, 0, true, '+$27'], [958, 0, false, '$958'], [-1.05, 2, true, '-$1.05'],
    [-25.48, 2, false, '-$25.48'], [71344.24, 2, false, '$71,344.24'], [80000000, 2, false, '$80,000,000.00'],
    [-1500.25, 2, true, '-$1,500.25'], [999.995, 2, false, '$1,000.00'],
    // What reads as zero has no sign.
    [-0.004, 2, true, '$0.00'], [0.4, 0, true, '$0'], [0, 2, true, '$0.00'],
    [NaN, 2, false, '—'], [Infinity, 2, false, '—'],
  ];
  for (const [v, digits, signed, text] of cases) assert.equal(money(v, digits, signed), text, `${v} ${digits} ${signed}`);
});

test('prices: the decimals of the magnitude, no separators, a negative value like its magnitude', () => {
  const cases = [[71344.24, '71344.24'], [-1500.25, '-1500.25'], [0.00001198, '0.00001198'], [-23.48942609, '-23.4894'], [0.5, '0.50000']];
  for (const [p, text] of cases) assert.equal(price(p), text, String(p));
});

test('counts: the Russian form of the noun after the number', () => {
  const TRADES = ['сделка', 'сделки', 'сделок'];
  const cases = [
    [0, '0 сделок'], [1, '1 сделка'], [2, '2 сделки'], [4, '4 сделки'], [5, '5 сделок'], [10, '10 сделок'],
    [11, '11 сделок'], [12, '12 сделок'], [14, '14 сделок'], [15, '15 сделок'], [21, '21 сделка'], [22, '22 сделки'],
    [25, '25 сделок'], [101, '101 сделка'], [111, '111 сделок'], [112, '112 сделок'], [1004, '1004 сделки'],
  ];
  for (const [n, text] of cases) assert.equal(NumberText.count(n, TRADES), text, String(n));
});
