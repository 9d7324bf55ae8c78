// The page's word to the shell whether a live chart is on screen: said once
// per change as the sections follow one another, and said again after a word
// the shell did not take.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createLiveCharts } from '../../src/app-live-charts.js';

const settle = () => new Promise((r) => setImmediate(r));

test('each change of the live charts shown is told once', async () => {
  const told = [];
  const live = createLiveCharts((shown) => { told.push(shown); return Promise.resolve(null); });
  const walk = [
    ['dashboard', [false]],
    ['takeprofit', [false]],
    ['bot', [false, true]],
    ['tradeDetail', [false, true]],
    ['diary', [false, true, false]],
    ['dayTrades', [false, true, false]],
    ['tradeDetail', [false, true, false, true]],
    ['instruction', [false, true, false, true, false]],
  ];
  for (const [section, want] of walk) {
    live.shown(section);
    await settle();
    assert.deepEqual(told, want, section);
  }
});

test('a word the shell refused is said again at the next section', async () => {
  const told = [];
  let refuse = true;
  const warn = console.warn;
  const warnings = [];
  console.warn = (...a) => warnings.push(a.join(' '));
  try {
    const live = createLiveCharts((shown) => {
      told.push(shown);
      return refuse ? Promise.reject('the shell bridge is closed') : Promise.resolve(null);
    });
    live.shown('bot');
    await settle();
    refuse = false;
    live.shown('tradeDetail');
    await settle();
    live.shown('bot');
    await settle();
    assert.deepEqual(told, [true, true]);
    assert.equal(warnings.length, 1);
    assert.match(warnings[0], /the shell bridge is closed/);
  } finally {
    console.warn = warn;
  }
});
