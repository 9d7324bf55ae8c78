// Waits between the tries of something that failed: the first wait, twice as
// long after each further failure, never more than the longest.

// The wait before the next try after `fails` failures in a row (1 or more).
function delay(fails, firstMs, maxMs) {
  return Math.min(maxMs, firstMs * 2 ** Math.max(0, fails - 1));
}

// A counter of failures in a row: next() counts one and answers the wait
// before the next try; reset() after a success.
function create(firstMs, maxMs) {
  let fails = 0;
  return Object.freeze({
    next: () => delay(++fails, firstMs, maxMs),
    reset() { fails = 0; },
  });
}

const Backoff = Object.freeze({ delay, create });
export { Backoff };
