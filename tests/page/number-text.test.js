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
