// The dashboard's rules without a document: figures, equity points, zoom and
// drag, the five calendar modes and the day and period lists.
import test from 'node:test';
import assert from 'node:assert/strict';
import { DiaryStorage, DiaryStats, DiaryCalendar, DiaryDayTrades, local, state, withStoredTrades, trade } from './diary-fixtures.js';
import * as Model from '../../src/journal/diary-equity-model.js';

// A closed trade of `pnl` entered and left at local times [y, m, d, h].
function closed(id, pnl, entry, exit) {
  const e = local(...entry);
  const x = local(...exit);
  return trade({ id, pnl, entryTime: e, exitTime: x, date: DiaryStorage.localDate(x) });
}

function openPosition(id, entry) {
  const e = local(...entry);
  return trade({ id, pnl: 0, exitTime: 0, exitPrice: 0, entryTime: e, date: DiaryStorage.localDate(e), notes: 'Открыта' });
}

test('the six figures, also of an empty journal', () => {
  const texts = (trades) => DiaryStats.tiles(DiaryStorage.getStats(trades)).map((t) => t.label + ' ' + t.text + ' ' + t.tone);
  // Zero is neither gain nor loss: no sign, no colour.
  assert.deepEqual(texts([]), ['Всего 0 ', 'Win-rate 0% ', 'P&L $0 ', 'PF — ', 'Avg+ $0 ', 'Avg− $0 ']);
  assert.deepEqual(texts([trade({ pnl: 30 }), trade({ pnl: -10.4 })]),
    ['Всего 2 ', 'Win-rate 50.0% pos', 'P&L +$20 pos', 'PF 2.88 ', 'Avg+ +$30 pos', 'Avg− -$10 neg']);
});

// What is shown is rounded first; the sign and the colour follow what is shown.
test('a sum that rounds to zero shows as zero, not as a red minus', () => {
  const texts = (trades) => DiaryStats.tiles(DiaryStorage.getStats(trades)).map((t) => t.label + ' ' + t.text + ' ' + t.tone);
  assert.deepEqual(texts([trade({ pnl: 0.1 }), trade({ pnl: -0.4 })]),
    ['Всего 2 ', 'Win-rate 50.0% pos', 'P&L $0 ', 'PF 0.25 ', 'Avg+ $0 ', 'Avg− $0 ']);
  const v = view('day', 2026, 0, [closed('a', 0.001, [2026, 1, 5, 9], [2026, 1, 5, 10]), closed('b', -0.005, [2026, 1, 5, 11], [2026, 1, 5, 12]),
    closed('c', -0.6, [2026, 1, 6, 9], [2026, 1, 6, 10])]);
  const day = (n) => v.cells.find((c) => c.kind === 'day' && c.day === n);
  assert.deepEqual([day(5).tone, day(5).pnl, day(5).pct], ['flat', '$0.00', '0.00%']);
  assert.deepEqual([day(6).tone, day(6).pnl, day(6).pct], ['neg', '-$0.60', '-0.06%']);
  const cases = [[-0.004, 2, '$', '$0.00', ''], [-0.005, 2, '$', '-$0.01', 'neg'], [0.4, 0, '$', '$0', ''],
    [-0.49, 0, '%', '0%', ''], [-0.5, 0, '%', '-1%', 'neg'], [12.345, 2, '', '+12.35', 'pos'], [0.005, 2, '$', '+$0.01', 'pos']];
  for (const [value, digits, unit, text, tone] of cases) {
    assert.deepEqual(DiaryStorage.shown(value, digits, unit), { text, tone }, String(value));
  }
});

test('equity points of the periods', async (t) => {
  const now = new Date(2026, 3, 10, 15);  // 10 April 2026, local
  const total = (pts) => pts[pts.length - 1].val;
  await t.test('"1М" gives 31 days, "1Н" 8, up to today', () => {
    const trades = [closed('a', 5, [2026, 4, 9, 9], [2026, 4, 9, 10])];
    for (const [period, n, first] of [['1m', 31, '2026-03-11'], ['1w', 8, '2026-04-03'], ['bogus', 31, '2026-03-11']]) {
      const { points } = DiaryStats.equityPoints(trades, period, now);
      assert.equal(points.length, n, period);
      assert.equal(points[0].date, first);
      assert.equal(points[n - 1].date, '2026-04-10');
    }
  });
  await t.test('one point per calendar day across the spring clock change', () => {
    const { points } = DiaryStats.equityPoints([], '1m', now);
    const dates = points.map((p) => p.date);
    assert.ok(dates.includes('2026-03-29') && dates.includes('2026-03-30'));
    assert.equal(new Set(dates).size, dates.length);
  });
  await t.test('start balance, day sums, trades after today', () => {
    const trades = [
      closed('old', 100, [2026, 1, 5, 9], [2026, 1, 5, 10]),
      closed('in', -30, [2026, 4, 1, 9], [2026, 4, 1, 10]),
      closed('in2', 10, [2026, 4, 1, 11], [2026, 4, 1, 12]),
      closed('later', 999, [2026, 4, 11, 9], [2026, 4, 11, 10]),
    ];
    const { points, noTradesInPeriod } = DiaryStats.equityPoints(trades, '1m', now);
    assert.equal(points[0].val, 100);
    assert.equal(points.find((p) => p.date === '2026-03-31').val, 100);
    assert.equal(points.find((p) => p.date === '2026-04-01').val, 80);
    assert.equal(total(points), 80);
    assert.equal(noTradesInPeriod, false);
  });
  await t.test('"Все" starts at the first trade', () => {
    const trades = [closed('a', 7, [2026, 3, 31, 9], [2026, 3, 31, 10])];
    const { points } = DiaryStats.equityPoints(trades, 'all', now);
    assert.equal(points.length, 11);
    assert.equal(points[0].date, '2026-03-31');
    assert.equal(points[0].val, 7);
  });
  await t.test('only older trades: flat at the total, with the hint', () => {
    const trades = [closed('a', 12, [2026, 1, 2, 9], [2026, 1, 2, 10]), closed('b', -2, [2026, 2, 2, 9], [2026, 2, 2, 10])];
    const { points, noTradesInPeriod } = DiaryStats.equityPoints(trades, '1m', now);
    assert.ok(points.every((p) => p.val === 10));
    assert.equal(noTradesInPeriod, true);
  });
  await t.test('no trades at all, "Все": 99,999 days back, flat at 0', () => {
    const { points, noTradesInPeriod } = DiaryStats.equityPoints([], 'all', now);
    assert.equal(points.length, 100000);
    assert.ok(points.every((p) => p.val === 0));
    assert.equal(noTradesInPeriod, false);
  });
});

test('one layout record per frame of the curve', () => {
  const points = [{ date: '2026-04-08', val: -10 }, { date: '2026-04-09', val: 30 }, { date: '2026-04-10', val: 10 }];
  const measure = (text) => 6 * text.length;
  const base = { points, viewStart: 0, viewEnd: 2, hover: 1, dragging: false, noTrades: false, w: 232, h: 96, privacy: false, measure };
  const L = Model.frame(base);
  // Labels of 4 characters (24 px) and their 6 px gap: the plot runs from
  // x 30 to 216 and from y 16 to 66, above the 14 px row of dates; the
  // values −10 … 30 span its 50 px, so zero is 12.5 px above the bottom.
  assert.deepEqual([L.left, L.right, L.top, L.bottom], [30, 216, 16, 66]);
  assert.deepEqual(L.line, [{ x: 30, y: 66 }, { x: 123, y: 16 }, { x: 216, y: 41 }]);
  assert.equal(L.zeroY, 53.5);
  assert.deepEqual(L.ticks, [{ y: 66, text: '-$10' }, { y: 53.5, text: '$0' }, { y: 41, text: '$10' }, { y: 28.5, text: '$20' },
    { y: 16, text: '$30' }]);
  assert.deepEqual(L.dates, [{ x: 30, text: '08 апр 26', align: 'left' }, { x: 216, text: '10 апр 26', align: 'right' }]);
  assert.deepEqual(L.hover, { x: 123, y: 16, tone: 'pos', dateLine: '09 апр 26', valueLine: '+$30.00' });
  const dust = Model.frame({ ...base, points: [points[0], { date: '2026-04-09', val: -0.004 }, points[2]] }).hover;
  assert.deepEqual([dust.tone, dust.valueLine], ['', '$0.00']);
  const hidden = Model.frame({ ...base, privacy: true });
  assert.deepEqual([hidden.hover.valueLine, ...hidden.ticks.map((x) => x.text)], ['***', '***', '***', '***', '***', '***']);
  assert.equal(Model.frame({ ...base, dragging: true }).hover, null);
  assert.equal(Model.frame({ ...base, viewStart: 2 }).hover, null, 'a hover outside the visible range is not drawn');
  const one = Model.frame({ ...base, viewStart: 2 });
  // One point of 10 $: labels "$0" … "$10" (18 px), so the plot runs from 24 to 216.
  assert.deepEqual(one.dates, [{ x: 120, text: '10 апр 26', align: 'center' }], 'one point: its date under it');
  assert.equal(Model.frame({ ...base, points: [], viewEnd: -1 }).empty, true);
  const nothing = Model.frame({ ...base, nothing: true });
  assert.deepEqual([nothing.nothing, nothing.line, nothing.ticks], [true, [], []], 'an empty journal: words, no curve');
  assert.deepEqual([29, 123, 217].map((x) => Model.indexAt(x, 10, L, 0, 2)), [-1, 1, -1]);
});

test('the value axis: 3 to 5 labels on whole steps, 0 among them', async (t) => {
  // [min, max] of the values (and 0) → the labels' values, worked from the
  // steps 1, 2, 5 × 10^k: the smallest that needs at most 5 labels.
  const cases = [
    [-161, 0, [-200, -150, -100, -50, 0]],
    [0, 78.3, [0, 20, 40, 60, 80]],
    [0, 0.2, [0, 0.05, 0.1, 0.15, 0.2]],
    [-5, 1234, [-500, 0, 500, 1000, 1500]],
    [0, 100, [0, 50, 100]],
    [-30, 70, [-50, 0, 50, 100]],
    [-0.3, 0, [-0.3, -0.2, -0.1, 0]],
  ];
  for (const [min, max, values] of cases) {
    await t.test(min + ' … ' + max, () => assert.deepEqual(Model.valueTicks(min, max).values, values));
  }
  await t.test('any range', () => {
    let seed = 7;
    const rnd = () => { seed = (seed * 48271) % 2147483647; return seed / 2147483647; };
    for (let i = 0; i < 2000; i++) {
      const scale = Math.pow(10, Math.floor(rnd() * 12) - 1);
      const min = rnd() < 0.3 ? 0 : -rnd() * scale;
      const max = rnd() < 0.3 ? 0 : rnd() * scale;
      if (max - min < 0.05) continue;
      const { values, step } = Model.valueTicks(min, max);
      const where = JSON.stringify([min, max, values]);
      assert.ok(values.length >= 3 && values.length <= 5, where);
      assert.ok(values.includes(0) && values[0] <= min && values.at(-1) >= max, where);
      for (let k = 1; k < values.length; k++) assert.ok(Math.abs(values[k] - values[k - 1] - step) < step * 1e-9, where);
    }
  });
});

test('wheel zoom and drag of the curve', () => {
  // Zooming in on 8 points stops at an index span of 2, out at all 8 again.
  let view = { start: 0, end: 7 };
  const spans = [];
  for (let i = 0; i < 8; i++) {
    view = DiaryStats.zoom(view.start, view.end, 8, 0.5, -1);
    spans.push(view.end - view.start);
  }
  assert.deepEqual(spans, [6, 5, 4, 3, 2, 2, 2, 2]);
  const out = [];
  for (let i = 0; i < 6; i++) {
    view = DiaryStats.zoom(view.start, view.end, 8, 0.5, 1);
    out.push(view.end - view.start);
  }
  // round(2 × 1.2) = 2 would never widen again.
  assert.deepEqual(out, [3, 4, 5, 6, 7, 7]);
  assert.deepEqual(view, { start: 0, end: 7 });

  // The index under the cursor stays: zoom at the right edge keeps the end.
  assert.deepEqual(DiaryStats.zoom(0, 99, 100, 1, -1), { start: 20, end: 99 });
  assert.deepEqual(DiaryStats.zoom(0, 99, 100, 0, -1), { start: 0, end: 79 });
  assert.deepEqual(DiaryStats.zoom(0, 1, 2, 0.5, -1), { start: 0, end: 1 }, 'too few points: nothing');

  // Dragging right shows earlier days, keeps the span, stops at the ends.
  assert.deepEqual(DiaryStats.pan(50, 60, 100, 100, 200), { start: 45, end: 55 });
  assert.deepEqual(DiaryStats.pan(50, 60, 100, -100, 200), { start: 55, end: 65 });
  assert.deepEqual(DiaryStats.pan(5, 15, 100, 1000, 200), { start: 0, end: 10 });
  assert.deepEqual(DiaryStats.pan(80, 90, 100, -1000, 200), { start: 89, end: 99 });
});

// A small journal across two months and years.
const FIXTURE = [
  closed('dec30', 20, [2025, 12, 30, 9], [2025, 12, 30, 10]),
  closed('jan5a', 15, [2026, 1, 5, 9], [2026, 1, 5, 10]),
  closed('jan5b', -15, [2026, 1, 5, 11], [2026, 1, 5, 12]),   // the day nets exactly 0
  closed('jan7', -8, [2026, 1, 7, 9], [2026, 1, 7, 10]),
  // Entered in one week, closed in the next: counts where it closed.
  closed('span', 30, [2026, 1, 11, 22], [2026, 1, 12, 2]),
  closed('feb', 12, [2026, 2, 20, 9], [2026, 2, 20, 10]),
  closed('y2024', -5, [2024, 6, 1, 9], [2024, 6, 1, 10]),
];

function view(mode, year, month, trades = FIXTURE, currentYear = 2026) {
  withStoredTrades(trades);
  return DiaryCalendar.layout(mode, year, month, DiaryStorage.getDailyStats(), 1000, currentYear);
}

const brief = (c) => [c.name, c.tone, c.pnl, c.info + c.pct].join(' | ');

test('calendar: day mode', () => {
  const v = view('day', 2026, 0);
  assert.equal(v.label, 'Январь 2026');
  assert.deepEqual(v.cells.slice(0, 7).map((c) => c.name), ['Пн', 'Вт', 'Ср', 'Чт', 'Пт', 'Сб', 'Вс']);
  assert.equal(v.cells.length, 7 + 42);
  // 1 January 2026 is a Thursday: three empty cells first.
  assert.deepEqual(v.cells.slice(7, 11).map((c) => c.kind), ['empty', 'empty', 'empty', 'day']);
  const day = (n) => v.cells.find((c) => c.kind === 'day' && c.day === n);
  assert.deepEqual([day(5).tone, day(5).pnl, day(5).pct], ['flat', '$0.00', '0.00%']);
  assert.deepEqual([day(7).tone, day(7).pnl, day(7).pct], ['neg', '-$8.00', '-0.80%']);
  assert.deepEqual(day(7).click, { date: '2026-01-07' });
  assert.deepEqual([day(11).tone, day(11).pnl, day(11).click], ['no-trades', '', null]);
  assert.equal(day(12).pnl, '+$30.00');
  // Cents beside the percentage: 0.20 $ of 1000 $ reads "+$0.20" by "+0.02%", never "$0".
  const small = DiaryCalendar.layout('day', 2026, 0, [{ date: '2026-01-09', pnl: 0.2, trades: 1, wins: 1, losses: 0 }], 1000, 2026)
    .cells.find((c) => c.kind === 'day' && c.day === 9);
  assert.deepEqual([small.tone, small.pnl, small.pct], ['pos', '+$0.20', '+0.02%']);
});

test('calendar: week mode', async (t) => {
  await t.test('January 2026', () => {
    const v = view('week', 2026, 0);
    assert.equal(v.label, 'Янв – Фев 2026');
    assert.equal(v.cells.length, 9);
    assert.deepEqual([v.cells[0].name, v.cells[0].dates], ['Дек W1', '29.12–04.01']);
    assert.deepEqual([v.cells[8].name, v.cells[8].dates], ['Фев W9', '23.02–01.03']);
    assert.deepEqual(v.cells.map(brief).slice(0, 4), [
      'Дек W1 | pos | +$20.00 | 1 сделка · +2.00%',
      'Янв W2 | neg | -$8.00 | 3 сделки · -0.80%',
      'Янв W3 | pos | +$30.00 | 1 сделка · +3.00%',
      'Янв W4 | no-trades |  | ',
    ]);
    assert.deepEqual(v.cells[0].click, { from: '2025-12-29', to: '2026-01-04', title: 'Неделя 1 · 29.12–04.01' });
    assert.equal(v.cells[3].click, null);
  });
  await t.test('December 2026 spans two years', () => {
    assert.equal(view('week', 2026, 11).label, 'Дек 2026 – Янв 2027');
  });
  await t.test('ISO week numbers', () => {
    for (const [d, w] of [[[2021, 0, 3], 53], [[2021, 0, 4], 1], [[2026, 11, 28], 53], [[2027, 0, 4], 1]]) {
      assert.equal(DiaryCalendar.isoWeek(new Date(...d)), w, d.join('-'));
    }
  });
});

test('calendar: month, quarter and year modes', async (t) => {
  await t.test('months', () => {
    const v = view('month', 2026, 0);
    assert.equal(v.label, '2026');
    assert.equal(v.cells.length, 12);
    assert.deepEqual(v.cells.slice(0, 3).map(brief), [
      'Янв | pos | +$22.00 | 4 сделки · +2.20%',
      'Фев | pos | +$12.00 | 1 сделка · +1.20%',
      'Мар | no-trades |  | ',
    ]);
    assert.deepEqual(v.cells[1].click, { from: '2026-02-01', to: '2026-02-28', title: 'Фев 2026' });
  });
  await t.test('quarters', () => {
    const v = view('quarter', 2026, 0);
    assert.deepEqual(v.cells.map(brief), [
      'Q1 | pos | +$34.00 | 5 сделок · +3.40%', 'Q2 | no-trades |  | ', 'Q3 | no-trades |  | ', 'Q4 | no-trades |  | ',
    ]);
    assert.deepEqual(v.cells[0].click, { from: '2026-01-01', to: '2026-03-31', title: 'Q1 · 2026' });
    assert.deepEqual(v.cells[3].click, null);
  });
  await t.test('years: the current one always, newest first', () => {
    const v = view('year', 2026, 0, FIXTURE.filter((x) => x.id === 'y2024'));
    assert.equal(v.label, 'Все годы');
    assert.equal(v.navHidden, true);
    assert.deepEqual(v.cells.map(brief), ['2026 | no-trades |  | ', '2024 | neg | -$5.00 | 1 сделка · -0.50%']);
    assert.deepEqual(v.cells[1].click, { from: '2024-01-01', to: '2024-12-31', title: '2024 год' });
  });
});

test('a period list counts what its tile sums', () => {
  for (const mode of ['week', 'month', 'quarter', 'year']) {
    const v = view(mode, 2026, 0);
    for (const tile of v.cells.filter((c) => c.click)) {
      const list = DiaryDayTrades.model(tile.click, 1000);
      assert.equal(list.summary.count, tile.sum.trades, mode + ' ' + tile.name);
      assert.ok(Math.abs(list.summary.pnl - tile.sum.pnl) < 1e-9, mode + ' ' + tile.name);
      assert.match(list.note, /по дню закрытия/);
    }
  }
  // The trade of 11–12 January lies in the third week only, not in the second.
  const weeks = view('week', 2026, 0).cells;
  const ids = (tile) => DiaryDayTrades.model(tile.click, 1000).rows.map((r) => r.trade.id);
  assert.deepEqual(ids(weeks[1]), ['jan5a', 'jan5b', 'jan7']);
  assert.deepEqual(ids(weeks[2]), ['span']);
});

// A period's list is taken from an order kept once per cache; it must list
// what filtering the whole journal and sorting by entry gives, ties included.
test('a period list equals a filter and sort of the whole journal', async (t) => {
  const pad = (n) => String(n).padStart(2, '0');
  const dayOf = (ms) => { const d = new Date(ms); return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()); };
  // The day a trade counts on, worked apart from the page's own rule: its exit, else its entry, else its date.
  const countsOn = (t) => (t.exitTime > 1e12 ? dayOf(t.exitTime) : t.entryTime > 1e12 ? dayOf(t.entryTime) : t.date);
  const expected = (trades, from, to) => trades.map((tr, at) => ({ tr, at, day: countsOn(tr), entry: tr.entryTime > 0 ? tr.entryTime : 0 }))
    .filter((x) => x.day >= from && x.day <= to)
    .sort((a, b) => a.entry - b.entry || a.at - b.at).map((x) => x.tr.id);
  const listed = (from, to) => DiaryDayTrades.model({ from, to, title: 'x' }, 1000).rows.map((r) => r.trade.id);

  await t.test('ties, a year\'s boundary in Berlin, an open position, a trade with only a date', () => {
    const noon = local(2026, 1, 2, 12);
    // In the cache's order (newest entry first), ties deliberately not in id order.
    const trades = [
      trade({ id: 'tie-b', entryTime: noon, exitTime: noon + 3600e3 }),
      trade({ id: 'tie-a', entryTime: noon, exitTime: noon + 3600e3 }),
      trade({ id: 'tie-c', entryTime: noon, exitTime: noon + 7200e3 }),
      // 23:30 UTC on 31 December is 00:30 on 1 January in Berlin.
      trade({ id: 'utc-new-year', entryTime: Date.UTC(2025, 11, 31, 20), exitTime: Date.UTC(2025, 11, 31, 23, 30) }),
      trade({ id: 'overnight', entryTime: local(2025, 12, 31, 22), exitTime: local(2026, 1, 1, 1) }),
      trade({ id: 'old-year', entryTime: local(2025, 12, 31, 9), exitTime: local(2025, 12, 31, 23, 59) }),
      trade({ id: 'open', entryTime: local(2025, 12, 20, 9), exitTime: 0, exitPrice: 0, pnl: 0 }),
      trade({ id: 'dated', entryTime: 0, exitTime: 0, date: '2026-01-03' }),
      // Closed on the 2nd, entered long before anything else above.
      trade({ id: 'long', entryTime: local(2025, 11, 1, 9), exitTime: local(2026, 1, 2, 9) }),
    ];
    withStoredTrades(trades);
    assert.deepEqual(listed('2026-01-01', '2026-12-31'), ['dated', 'long', 'utc-new-year', 'overnight', 'tie-b', 'tie-a', 'tie-c']);
    assert.deepEqual(listed('2025-01-01', '2025-12-31'), ['open', 'old-year']);
    assert.deepEqual(listed('2026-01-02', '2026-01-02'), ['long', 'tie-b', 'tie-a', 'tie-c']);
    assert.deepEqual(listed('2026-01-03', '2026-01-01'), []);
    for (const [from, to] of [['2026-01-01', '2026-12-31'], ['2025-01-01', '2025-12-31'], ['2026-01-02', '2026-01-03']]) {
      assert.deepEqual(listed(from, to), expected(trades, from, to), from + '…' + to);
    }
  });

  await t.test('3,000 trades over three years, on the hour, many ties', () => {
    let seed = 7;
    const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
    const trades = [];
    for (let i = 0; i < 3000; i++) {
      // Entries on the hour, exits after 0–60 hours on the hour: equal entries and exits abound.
      const entry = local(2024, 1, 1, Math.floor(next() * 3 * 365) * 24 + Math.floor(next() * 24));
      const exit = next() < 0.02 ? 0 : entry + Math.floor(next() * 60) * 3600e3;
      trades.push(trade({ id: 't' + i, entryTime: entry, exitTime: exit, pnl: Math.round(next() * 200 - 100) }));
    }
    trades.sort((a, b) => b.entryTime - a.entryTime);
    withStoredTrades(trades);
    const ranges = [['2024-01-01', '2024-12-31'], ['2025-01-01', '2025-12-31'], ['2026-01-01', '2026-12-31'],
      ['2025-03-01', '2025-03-31'], ['2025-10-20', '2025-10-26'], ['2024-12-30', '2025-01-05'], ['2026-03-29', '2026-03-29'],
      ['2020-01-01', '2030-12-31'], ['2023-01-01', '2023-12-31']];
    for (const [from, to] of ranges) {
      const want = expected(trades, from, to);
      assert.deepEqual(listed(from, to), want, from + '…' + to);
    }
    // Every year tile's count and sum are the list's.
    for (const tile of view('year', 2026, 0, trades).cells.filter((c) => c.click)) {
      const m = DiaryDayTrades.model(tile.click, 1000);
      assert.equal(m.summary.count, tile.sum.trades, tile.name);
      assert.ok(Math.abs(m.summary.pnl - tile.sum.pnl) < 1e-6, tile.name);
    }
  });

  await t.test('a new cache is listed, not the order kept for the old one', () => {
    withStoredTrades([trade({ id: 'first', entryTime: local(2026, 5, 1, 9), exitTime: local(2026, 5, 1, 10) })]);
    assert.deepEqual(listed('2026-05-01', '2026-05-31'), ['first']);
    state.set('diary_trades', [trade({ id: 'second', entryTime: local(2026, 5, 2, 9), exitTime: local(2026, 5, 2, 10) })]);
    assert.deepEqual(listed('2026-05-01', '2026-05-31'), ['second']);
  });
});

test('the list of one day', async (t) => {
  const trades = [
    closed('overnight', 40, [2026, 3, 1, 22], [2026, 3, 2, 2]),
    closed('morning', -10, [2026, 3, 1, 8], [2026, 3, 1, 9]),
    openPosition('still-open', [2026, 3, 1, 12]),
    // 25 October has 25 hours: 23:30 is still that day.
    closed('late-long-day', 5, [2026, 10, 25, 10], [2026, 10, 25, 23, 30]),
    // 29 March has 23 hours: 00:30 on the 30th is after that day's end.
    closed('short-day', 7, [2026, 3, 29, 20], [2026, 3, 30, 0, 30]),
  ];
  withStoredTrades(trades);
  const list = (date) => DiaryDayTrades.model({ date }, 1000);
  const rows = (m) => m.rows.map((r) => r.trade.id + (r.open ? ' open' : '') + (r.carry ? ' carry' : ''));

  await t.test('open at the day\'s end first, counted without its profit', () => {
    const m = list('2026-03-01');
    assert.equal(m.title, '1 марта 2026');
    assert.equal(m.icon, '📅');
    assert.deepEqual(rows(m), ['still-open open', 'overnight open', 'morning']);
    assert.deepEqual(m.summary, { count: 3, wins: 0, losses: 1, pnl: -10, pct: -1 });
  });
  await t.test('the next day: a carried-over trade with its profit', () => {
    const m = list('2026-03-02');
    assert.deepEqual(rows(m), ['still-open open', 'overnight carry']);
    assert.deepEqual(m.summary, { count: 2, wins: 1, losses: 0, pnl: 40, pct: 4 });
  });
  await t.test('daylight-saving days end at the next local midnight', () => {
    assert.deepEqual(rows(list('2026-10-25')), ['still-open open', 'late-long-day']);
    assert.deepEqual(list('2026-10-25').summary.pnl, 5);
    assert.deepEqual(rows(list('2026-03-29')), ['still-open open', 'short-day open']);
    assert.deepEqual(rows(list('2026-03-30')), ['still-open open', 'short-day carry']);
  });
  await t.test('an empty day', () => {
    withStoredTrades([]);
    assert.deepEqual(list('2026-05-05').rows, []);
    assert.deepEqual(list('2026-05-05').summary, { count: 0, wins: 0, losses: 0, pnl: 0, pct: 0 });
  });
});

// A trade that reads 0.00 is not a loss, on the list nor in the figures.
test('a trade that rounds to zero counts as neither win nor loss', () => {
  const trades = [closed('dust', -0.004, [2026, 3, 1, 8], [2026, 3, 1, 9]), closed('win', 0.006, [2026, 3, 1, 10], [2026, 3, 1, 11])];
  withStoredTrades(trades);
  const m = DiaryDayTrades.model({ date: '2026-03-01' }, 1000);
  assert.deepEqual([m.summary.wins, m.summary.losses], [1, 0]);
  const st = DiaryStorage.getStats();
  assert.deepEqual([st.wins, st.losses], [1, 0]);
  assert.deepEqual(DiaryStorage.getDailyStats().map((d) => [d.wins, d.losses]), [[1, 0]]);
});

// A nine-digit figure must fit a tile or a calendar cell.
test('short amounts for tiles and cells', () => {
  const cases = [
    [9999.4, 0, '$', '+$9,999', 'pos'], [12345.6, 0, '$', '+$12.3k', 'pos'], [-123456789, 0, '$', '-$123M', 'neg'],
    [999999, 0, '$', '+$1.00M', 'pos'], [4.2e9, 0, '$', '+$4.20B', 'pos'], [-0.2, 0, '$', '$0', ''],
    [1234567.891, 2, '%', '+1.23M%', 'pos'],
  ];
  for (const [value, digits, unit, text, tone] of cases) {
    assert.deepEqual(DiaryStorage.shownShort(value, digits, unit), { text, tone }, String(value));
  }
  const tiles = DiaryStats.tiles(DiaryStorage.getStats([trade({ pnl: 123456789 }), trade({ pnl: -45678 })]));
  assert.deepEqual(tiles.filter((x) => /P&L|Avg/.test(x.label)).map((x) => x.text), ['+$123M', '+$123M', '-$45.7k']);
});
