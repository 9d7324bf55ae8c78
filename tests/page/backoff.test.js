// The waits between the tries of something that failed: the trade view's
// funding refresh (3 s doubling to a minute) and candle catch-up (2 s
// doubling to 30 s) take theirs from one rule.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Backoff } from '../../src/base/backoff.js';

const S = 1000;

test('the waits double from the first one and stay at the longest', () => {
  // [first, longest, the waits after 1, 2, 3 ... failures in a row] in seconds
  const cases = [
    ['funding refresh', 3, 60, [3, 6, 12, 24, 48, 60, 60, 60]],
    ['candle catch-up', 2, 30, [2, 4, 8, 16, 30, 30]],
    ['longest below the first', 5, 4, [4, 4]],
  ];
  for (const [name, first, max, want] of cases) {
    const got = want.map((_, i) => Backoff.delay(i + 1, first * S, max * S) / S);
    assert.deepEqual(got, want, name);
    const retry = Backoff.create(first * S, max * S);
    assert.deepEqual(want.map(() => retry.next() / S), want, name + ' counted');
  }
  // Long outages stay at the longest wait: no overflow to Infinity or NaN.
  assert.equal(Backoff.delay(2000, 3 * S, 60 * S), 60 * S);
});

test('a success starts the waits again from the first one', () => {
  const retry = Backoff.create(2 * S, 30 * S);
  assert.deepEqual([retry.next(), retry.next(), retry.next()], [2 * S, 4 * S, 8 * S]);
  retry.reset();
  assert.deepEqual([retry.next(), retry.next()], [2 * S, 4 * S]);
  // Two counters keep their own failures.
  const other = Backoff.create(2 * S, 30 * S);
  assert.equal(other.next(), 2 * S);
  assert.equal(retry.next(), 8 * S);
});
