// The page's one reader of typed numbers, and the fields it marks.
import test from 'node:test';
import assert from 'node:assert/strict';
import { TypedNumber } from '../../src/base/typed-number.js';

test('what a typed text reads as', () => {
  const cases = [
    // A decimal comma is a point: Russian and European layouts type it.
    ['0,5', 0.5], ['0.5', 0.5], [',5', 0.5], ['5,', 5], ['12.', 12], [' 7 ', 7], ['007', 7], ['-1,5', -1.5],
    ['\u22123', -3],
    // Blanks between groups of three digits are thousands, as Russian writes them.
    ['1 000', 1000], ['10 000,25', 10000.25], ['1\u00a0000', 1000], ['1\u202f234\u202f567', 1234567],
    // Anything else is no number, never a part of one.
    ['1 00', NaN], ['1 0000', NaN], ['1  000', NaN], ['1e3', NaN], ['1E3', NaN], ['1,000.5', NaN], ['1.2.3', NaN],
    ['0,5,', NaN], ['', NaN], ['  ', NaN], ['abc', NaN], ['12abc', NaN], ['$5', NaN], ['5%', NaN], ['+3', NaN],
    ['-', NaN], [',', NaN], ['0x10', NaN], ['Infinity', NaN], ['NaN', NaN], ['1' + '0'.repeat(400), NaN],
    // Stored values pass as they are.
    [2.5, 2.5], [0, 0], [Infinity, NaN], [NaN, NaN], [null, NaN], [undefined, NaN], [true, NaN],
  ];
  for (const [text, want] of cases) assert.deepEqual(TypedNumber.read(text), want, JSON.stringify(text));
});

test('a field marks itself when its text is no value it takes', () => {
  const input = (value) => {
    const attrs = {};
    return { value, attrs, setAttribute(k, v) { attrs[k] = v; } };
  };
  const positive = (v) => v > 0;
  const cases = [
    // text, value, blank, marked
    ['0,5', 0.5, false, 'false'],
    ['', NaN, true, 'false'], // being typed into: no value, but no error either
    ['abc', NaN, false, 'true'],
    ['0', NaN, false, 'true'], // a number, but not one the field takes
    ['1 000', 1000, false, 'false'],
  ];
  for (const [text, value, blank, marked] of cases) {
    const f = input(text);
    const r = TypedNumber.field(f, positive);
    assert.deepEqual([r.value, r.blank, r.bad, f.attrs['aria-invalid']], [value, blank, marked === 'true', marked], text);
  }
});
