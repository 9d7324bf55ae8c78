'use strict';
// Today in the process's time zone (a test sets TZ before requiring this), for
// fixtures of trades made today: `at(10, 30)` is today's 10:30 in epoch ms.
function pad2(n) { return n < 10 ? '0' + n : String(n); }
const now = new Date();
const Y = now.getFullYear();
const M = now.getMonth();
const D = now.getDate();
const TODAY = `${Y}-${pad2(M + 1)}-${pad2(D)}`;
const at = (h, min = 0) => new Date(Y, M, D, h, min).getTime();

module.exports = { pad2, Y, M, D, TODAY, at };
