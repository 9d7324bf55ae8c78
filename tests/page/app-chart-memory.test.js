// The large chart's memory as the shell's sections follow it: the screener
// and the journal bring back the chart last opened from them, the section's
// own button on that chart closes it, and a journal trade gone from the
// cache is forgotten.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createChartMemory } from '../../src/app-chart-memory.js';

// The shell's section switch over a stand-in trade view that keeps the
// memory as the real one does; `calls` lists what the memory asked of it.
function stage(journalIds) {
  const journal = new Set(journalIds);
  const memory = { botSymbol: null, diaryTradeId: null };
  const calls = [];
  let current = 'dashboard';
  const tv = {
    chart: null, isBotSignal: false, returnTo: null,
    openLiveSymbol(symbol) {
      calls.push('openLiveSymbol ' + symbol);
      memory.botSymbol = symbol;
      Object.assign(tv, { isBotSignal: true, returnTo: 'bot', chart: { kind: 'live' } });
      nav('tradeDetail');
    },
    open(id) {
      calls.push('open ' + id);
      if (!journal.has(id)) { memory.diaryTradeId = null; return; }
      memory.diaryTradeId = id;
      Object.assign(tv, { isBotSignal: false, returnTo: 'dayTrades', chart: { kind: 'trade' } });
      nav('tradeDetail');
    },
    close(section) {
      calls.push('close ' + (section || ''));
      if (tv.isBotSignal) memory.botSymbol = null; else memory.diaryTradeId = null;
      tv.chart = null;
      nav(section || tv.returnTo);
    },
  };
  const chartMemory = createChartMemory({ tradeView: tv, memory, current: () => current });
  function nav(name) {
    if (!chartMemory.follow(name)) current = name;
  }
  return { tv, memory, calls, nav, shown: () => current };
}

test('nothing remembered: each section shows itself', () => {
  const s = stage([]);
  for (const name of ['bot', 'diary', 'dashboard']) {
    s.nav(name);
    assert.equal(s.shown(), name);
  }
  assert.deepEqual(s.calls, []);
});

test('the screener brings back its chart, and on it closes it to the grid', () => {
  const s = stage([]);
  s.tv.openLiveSymbol('BTCUSDT');
  s.nav('dashboard');
  s.nav('bot');
  assert.equal(s.shown(), 'tradeDetail');
  // The journal while a screener chart is open leaves the chart remembered.
  s.nav('diary');
  assert.equal(s.shown(), 'diary');
  s.nav('bot');
  assert.equal(s.shown(), 'tradeDetail');
  // "Скринер" on the screener chart closes it; the next press shows the grid.
  s.nav('bot');
  assert.equal(s.shown(), 'bot');
  s.nav('dashboard');
  s.nav('bot');
  assert.equal(s.shown(), 'bot');
  assert.deepEqual(s.calls, ['openLiveSymbol BTCUSDT', 'openLiveSymbol BTCUSDT', 'openLiveSymbol BTCUSDT', 'close bot']);
  assert.equal(s.memory.botSymbol, null);
});

test('the journal brings back its trade; one gone from the cache is forgotten', () => {
  const s = stage(['bn_1']);
  s.memory.diaryTradeId = 'gone';
  s.nav('diary');
  assert.equal(s.shown(), 'diary');
  assert.equal(s.memory.diaryTradeId, null);

  s.tv.open('bn_1');
  s.nav('takeprofit');
  s.nav('diary');
  assert.equal(s.shown(), 'tradeDetail');
  // "Дневник" on the journal chart closes it to the journal.
  s.nav('diary');
  assert.equal(s.shown(), 'diary');
  assert.equal(s.memory.diaryTradeId, null);
  assert.deepEqual(s.calls, ['open gone', 'open bn_1', 'open bn_1', 'close diary']);
});

// The chart's build waits for its data: a press of the section's button
// before it is drawn closes the view all the same, and the next press shows
// the section, not the chart again.
test('the second press closes a chart still loading', () => {
  for (const [section, open, memoryKey] of [
    ['bot', (s) => s.tv.openLiveSymbol('ETHUSDT'), 'botSymbol'],
    ['diary', (s) => s.tv.open('bn_1'), 'diaryTradeId'],
  ]) {
    const s = stage(['bn_1']);
    open(s);
    s.tv.chart = null;
    s.nav(section);
    assert.equal(s.shown(), section, section);
    assert.equal(s.memory[memoryKey], null, section);
    s.nav(section);
    assert.equal(s.shown(), section, section);
  }
});
