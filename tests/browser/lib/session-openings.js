'use strict';
// A trading session that opens while a test runs (00:00, 07:00 and 13:00 UTC
// on weekdays) is announced by the screener with a notification and, right
// after it in the same task, the alert sound. Tests that read what the page
// asked of the sound and notification services take these out.

const OPENING = /^Открытие торгов: /;

// `calls`: the page's bridge calls in order, each { cmd, args }.
function withoutSessionOpenings(calls) {
  const out = [];
  for (let i = 0; i < calls.length; i++) {
    const c = calls[i];
    if (c.cmd === 'send_proximity_push' && c.args && OPENING.test(c.args.title)) {
      if (calls[i + 1] && calls[i + 1].cmd === 'play_native_sound') i++;
      continue;
    }
    out.push(c);
  }
  return out;
}

module.exports = { withoutSessionOpenings };
