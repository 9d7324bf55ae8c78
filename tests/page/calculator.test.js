// Calculator arithmetic: rounding, the risk modes, the position card's
// recalculation by master field and the take-profit ladder.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Calculator as C } from '../../src/services/calculator.js';

const STORE = { deposit: 1000, riskPercent: 0.8, riskMode: 'leverage', riskMultiplier: 1 };

test('rounding rules', async (t) => {
  await t.test('amounts are whole even dollars, at least 2', () => {
    const cases = [[500, 500], [333, 332], [3.9, 2], [0.1, 2], [-40, 2], [1001.99, 1000]];
    for (const [x, want] of cases) assert.equal(C.roundAmount(x), want, String(x));
  });
  await t.test('stored decimals take halves upwards', () => {
    assert.equal(C.roundStopPercent(0.05), 0.1);
    assert.equal(C.roundStopPercent(0.32), 0.3);
    assert.equal(C.roundStopPercent(2.4024), 2.4);
    assert.equal(C.roundPercent(33.335), 33.34);
    assert.equal(C.roundTo(-2.5, 0), -2);
  });
  await t.test('texts', () => {
    const cases = [
      [C.signedUsd(17.02), '+$17.02'], [C.signedUsd(-3.4), '-$3.40'], [C.signedUsd(0), '$0.00'], [C.signedUsd(71344.24), '+$71,344.24'],
      [C.coinQty(0.0009), '0.00090000'], [C.coinQty(0.001407), '0.001407'], [C.coinQty(0.99), '0.990000'],
      [C.coinQty(1), '1.0000'], [C.coinQty(12.34567), '12.3457'],
      [C.fixed(2.5, 0), '3'], [C.fixed(-2.5, 0), '-3'],
    ];
    for (const [got, want] of cases) assert.equal(got, want);
  });
});

test('risk modes', () => {
  assert.deepEqual(C.applyRiskMode(500, 1.6, 'leverage', 5), { amount: 2500, stop: 0.32 });
  assert.deepEqual(C.applyRiskMode(500, 1.6, 'volume', 3), { amount: 1500, stop: 1.6 });
  // Any other mode text behaves as volume.
  assert.deepEqual(C.applyRiskMode(500, 1.6, 'margin', 3), { amount: 1500, stop: 1.6 });
  assert.deepEqual(C.getBaseValues(2500, 0.32, 'leverage', 5), { baseAmount: 500, baseStop: 1.6 });
  assert.deepEqual(C.getBaseValues(1500, 1.6, 'volume', 3), { baseAmount: 500, baseStop: 1.6 });
});

test('sizing from one value', () => {
  assert.deepEqual(C.calcFromPercent(1000, 50, 0.8), { amount: 500, stop: 1.6 });
  // The stop comes from the unrounded amount of 0.10, not from the minimum of 2.
  assert.deepEqual(C.calcFromPercent(1000, 0.01, 0.8), { amount: 2, stop: 8000 });
  assert.deepEqual(C.calcFromAmount(1000, 333, 0.8), { percent: 33.3, stop: 2.4 });
  assert.deepEqual(C.calcFromStop(1000, 2, 0.8), { amount: 400, percent: 40 });
  assert.deepEqual(C.calcFromStop(1000, 0.05, 0.8), { amount: 16000, percent: 1600 });
});

test('position card recalculation by master field', () => {
  const cases = [
    { name: 'defaults', master: 'percent', text: '50', store: {},
      want: { entryPercent: 50, entryAmount: 500, stopPercent: 1.6 }, risk: '8.00' },
    { name: 'leverage 5', master: 'percent', text: '50', store: { riskMultiplier: 5 },
      want: { entryPercent: 50, entryAmount: 2500, stopPercent: 0.3 }, risk: '7.50' },
    { name: 'volume 3', master: 'percent', text: '50', store: { riskMode: 'volume', riskMultiplier: 3 },
      want: { entryPercent: 50, entryAmount: 1500, stopPercent: 1.6 }, risk: '24.00' },
    { name: 'stop 2', master: 'stop', text: '2', store: {},
      want: { entryPercent: 40, entryAmount: 400, stopPercent: 2 }, risk: '8.00' },
    { name: 'amount 333 is not evened', master: 'amount', text: '333', store: {},
      want: { entryPercent: 33.3, entryAmount: 333, stopPercent: 2.4 }, risk: '7.99' },
    { name: 'percent 150 is stored as 100', master: 'percent', text: '150', store: {},
      want: { entryPercent: 100, entryAmount: 1000, stopPercent: 0.8 }, risk: '8.00' },
    { name: 'percent 0.01 gives the minimum amount', master: 'percent', text: '0.01', store: {},
      want: { entryPercent: 0.01, entryAmount: 2, stopPercent: 8000 }, risk: '160.00' },
    { name: 'stop 0.05 is stored as 0.1', master: 'stop', text: '0.05', store: {},
      want: { entryPercent: 1600, entryAmount: 16000, stopPercent: 0.1 }, risk: '16.00' },
    { name: 'a decimal comma', master: 'stop', text: '0,5', store: {},
      want: { entryPercent: 160, entryAmount: 1600, stopPercent: 0.5 }, risk: '8.00' },
    { name: 'a risk typed with a comma', master: 'percent', text: '50', store: { riskPercent: '0,5' },
      want: { entryPercent: 50, entryAmount: 500, stopPercent: 1 }, risk: '5.00' },
    { name: 'amount below 2 per unit of leverage', master: 'amount', text: '1', store: { riskMultiplier: 5 },
      want: { entryPercent: 0.2, entryAmount: 10, stopPercent: 80 }, risk: '8.00' },
    { name: 'leverage stop 0.3 goes back to a base stop of 1.5', master: 'stop', text: '0.3', store: { riskMultiplier: 5 },
      want: { entryPercent: 53.33, entryAmount: 2660, stopPercent: 0.3 }, risk: '7.98' },
    { name: 'leverage stop clamps the base stop to 100', master: 'stop', text: '40', store: { riskMultiplier: 5 },
      want: { entryPercent: 0.8, entryAmount: 40, stopPercent: 20 }, risk: '8.00' },
    { name: 'volume amount divides by the multiplier', master: 'amount', text: '1500', store: { riskMode: 'volume', riskMultiplier: 3 },
      want: { entryPercent: 50, entryAmount: 1500, stopPercent: 1.6 }, risk: '24.00' },
  ];
  for (const c of cases) {
    const r = C.recalcPosition(c.master, c.text, Object.assign({}, STORE, c.store));
    assert.notEqual(r, null, c.name);
    assert.deepEqual({ entryPercent: r.entryPercent, entryAmount: r.entryAmount, stopPercent: r.stopPercent }, c.want, c.name);
    assert.equal(C.fixed(r.risk, 2), c.risk, c.name);
  }
});

test('no figures from a value the fields do not hold', () => {
  // Once an empty, zero or unreadable master, or an unusable deposit or risk,
  // fell back to a default and sized the position on it.
  const cases = [
    ['percent', '', {}], ['amount', '0', {}], ['stop', 'abc', {}], ['stop', '1e3', {}], ['percent', '-5', {}],
    ['percent', '50', { riskPercent: 'abc' }], ['percent', '50', { deposit: 0 }], ['percent', '50', { riskPercent: NaN }],
  ];
  for (const [master, text, store] of cases) {
    assert.equal(C.recalcPosition(master, text, Object.assign({}, STORE, store)), null, master + ' ' + text + ' ' + JSON.stringify(store));
  }
});

test('zone offset', () => {
  assert.equal(C.fixed(C.zoneOffset(1.6, '8'), 2), '5.60');
  assert.equal(C.fixed(C.zoneOffset(1.6, '2,5'), 2), '2.85');
  for (const zone of ['', 'abc', '-1']) assert.ok(Number.isNaN(C.zoneOffset(2, zone)), zone);
  // A missing stop counts as the default 1.6.
  assert.equal(C.zoneOffset(0, '0'), 1.6);
  assert.equal(C.zoneOffset(undefined, '1'), 2.1);
});

const TP = { entry: '71060', target: '74000', offset: '0.4', amount: '850', orderSize: '150', feeEntry: '0.1', feeExit: '0.1' };

function ladderTexts(r) {
  return r.orders.map((o) => [C.fixed(o.price, 2), C.coinQty(o.coins), C.fixed(o.size, 2),
    C.signedUsd(o.profit), C.fixed(o.fee, 2), C.signedUsd(o.net)]);
}

test('take-profit ladder', async (t) => {
  await t.test('defaults: long with a remainder', () => {
    const r = C.calcTakeProfit(TP, 'long');
    assert.equal(r.status, 'ok');
    assert.equal(C.coinQty(r.volume), '0.011962');
    assert.equal(r.n, 5);
    assert.deepEqual(ladderTexts(r), [
      ['71344.24', '0.002111', '150.00', '+$0.60', '0.15', '+$0.45'],
      ['72008.18', '0.002111', '150.00', '+$2.00', '0.15', '+$1.85'],
      ['72672.12', '0.002111', '150.00', '+$3.40', '0.15', '+$3.25'],
      ['73336.06', '0.002111', '150.00', '+$4.80', '0.15', '+$4.65'],
      ['74000.00', '0.002111', '150.00', '+$6.21', '0.15', '+$6.06'],
    ]);
    // The last order sits on the target exactly, not at a rounding of it.
    assert.equal(r.orders[4].price, 74000);
    assert.deepEqual(
      [C.signedUsd(r.fullProfit), C.signedUsd(r.partialProfit), C.fixed(r.feeEntryAmount, 2),
        C.fixed(r.feeExitAmount, 2), C.fixed(r.feeTotal, 2), C.signedUsd(r.netProfit)],
      ['+$35.17', '+$17.02', '0.85', '0.75', '1.60', '+$15.42']);
    const rest = r.remainder;
    assert.deepEqual(
      [C.fixed(rest.amount, 2), C.coinQty(rest.coins), C.signedUsd(rest.profit), C.fixed(rest.fee, 2),
        C.signedUsd(rest.netWithRemainder)],
      ['100.00', '0.001407', '+$4.14', '0.10', '+$19.45']);
  });

  await t.test('a long ladder builds a bounded table and keeps the totals of every order', () => {
    const fields = Object.assign({}, TP, { amount: '100000', orderSize: '10', offset: '0.4', feeExit: '0.07' });
    for (const dir of ['long', 'short']) {
      const f = Object.assign({}, fields, { target: dir === 'long' ? '74000' : '68000' });
      const r = C.calcTakeProfit(f, dir);
      assert.equal(r.n, 10000);
      assert.equal(r.orders.length, C.MAX_LADDER_ROWS);
      assert.equal(r.hiddenRows, 10000 - C.MAX_LADDER_ROWS);
      // The reference: every order priced and summed one by one.
      const entry = 71060; const target = Number(f.target); const coins = 10 / entry;
      const first = dir === 'long' ? entry * 1.004 : entry * 0.996;
      let profit = 0;
      for (let i = 0; i < 10000; i++) {
        const price = i === 9999 ? target : first + (target - first) * i / 9999;
        profit += (dir === 'long' ? price - entry : entry - price) * coins;
      }
      assert.ok(Math.abs(r.partialProfit - profit) < 1e-6, `${r.partialProfit} vs ${profit}`);
      assert.equal(C.fixed(r.feeExitAmount, 2), '70.00');
      assert.equal(C.fixed(r.netProfit, 2), C.fixed(profit - 100 - 70, 2));
      // The rows shown are the first orders, priced as in the full ladder.
      assert.equal(r.orders[0].price, first);
      assert.equal(C.fixed(r.orders[199].price, 6), C.fixed(first + (target - first) * 199 / 9999, 6));
    }
    // Far more orders than memory holds rows for: the same bounded table.
    const huge = C.calcTakeProfit(Object.assign({}, TP, { amount: '1 000 000 000 000', orderSize: '1' }), 'long');
    assert.equal(huge.orders.length, C.MAX_LADDER_ROWS);
    assert.equal(huge.n, 1e12);
    assert.ok(Number.isFinite(huge.netProfit));
    // A short ladder shows all its rows and says nothing of hidden ones.
    assert.equal(C.calcTakeProfit(TP, 'long').hiddenRows, 0);
  });

  await t.test('short to 68000', () => {
    const r = C.calcTakeProfit(Object.assign({}, TP, { target: '68000' }), 'short');
    assert.deepEqual(r.orders.map((o) => C.fixed(o.price, 2)),
      ['70775.76', '70081.82', '69387.88', '68693.94', '68000.00']);
    assert.deepEqual([C.signedUsd(r.fullProfit), C.signedUsd(r.partialProfit), C.signedUsd(r.netProfit)],
      ['+$36.60', '+$17.65', '+$16.05']);
  });

  await t.test('one order lies half-way whatever the offset', () => {
    for (const [offset, dir, target] of [['0.4', 'long', '74000'], ['0', 'long', '74000'], ['30', 'short', '68000']]) {
      const r = C.calcTakeProfit(Object.assign({}, TP, { orderSize: '850', offset, target }), dir);
      assert.equal(r.n, 1);
      assert.equal(r.orders[0].price, (71060 + Number(target)) / 2, offset + dir);
      assert.equal(r.remainder, null);
    }
  });

  await t.test('an offset past the target spreads the orders between entry and target', () => {
    const r = C.calcTakeProfit(Object.assign({}, TP, { offset: '10' }), 'long');
    const step = (74000 - 71060) / 6;
    r.orders.forEach((o, i) => assert.ok(Math.abs(o.price - (71060 + step * (i + 1))) < 1e-9));
  });

  await t.test('a long with a target below the entry shows the losses', () => {
    const r = C.calcTakeProfit(Object.assign({}, TP, { target: '70000' }), 'long');
    assert.equal(r.status, 'ok');
    assert.ok(r.fullProfit < 0 && r.partialProfit < 0);
    assert.ok(r.orders.every((o) => o.price < 71060 && o.price > 70000));
  });

  await t.test('stops before the ladder', () => {
    const cases = [
      { name: 'short target above the entry', fields: {}, dir: 'short', status: 'shortTarget' },
      { name: 'short target at the entry', fields: { target: '71060' }, dir: 'short', status: 'shortTarget' },
      { name: 'order size above the amount', fields: { orderSize: '900' }, dir: 'long', status: 'oversize' },
      { name: 'zero amount', fields: { amount: '0' }, dir: 'long', status: 'incomplete' },
      // Below the field's minimum an order size would split the amount into
      // hundreds of thousands of rows; it counts as not filled in.
      { name: 'order size 0.001', fields: { orderSize: '0.001' }, dir: 'long', status: 'incomplete' },
      { name: 'empty entry', fields: { entry: '' }, dir: 'long', status: 'unreadable', field: 'entry' },
      { name: 'non-numeric target', fields: { target: 'x' }, dir: 'long', status: 'unreadable', field: 'target' },
      { name: 'negative order size', fields: { orderSize: '-150' }, dir: 'long', status: 'unreadable', field: 'orderSize' },
      { name: 'empty fee', fields: { feeEntry: '' }, dir: 'long', status: 'unreadable', field: 'feeEntry' },
      { name: 'negative fee', fields: { feeExit: '-0.1' }, dir: 'long', status: 'unreadable', field: 'feeExit' },
      { name: 'empty offset', fields: { offset: '' }, dir: 'long', status: 'unreadable', field: 'offset' },
    ];
    for (const c of cases) {
      const r = C.calcTakeProfit(Object.assign({}, TP, c.fields), c.dir);
      assert.equal(r.status, c.status, c.name);
      assert.equal(r.orders, undefined, c.name);
      assert.equal(r.field, c.field, c.name);
      // The fee strip is written whenever the fee reads.
      if (c.field !== 'feeEntry') assert.equal(r.feeEntryPct, 0.1, c.name);
    }
  });

  await t.test('an order size of exactly the minimum still builds the ladder', () => {
    const r = C.calcTakeProfit(Object.assign({}, TP, { amount: '3.5', orderSize: '1' }), 'long');
    assert.equal(r.n, 3);
    assert.equal(C.fixed(r.remainder.amount, 2), '0.50');
  });

  await t.test('fees and offset typed with a decimal comma count', () => {
    // "0,05" once read as 0 and overstated the net profit by the entry fee.
    const r = C.calcTakeProfit(Object.assign({}, TP, { feeEntry: '0,05', feeExit: '0', offset: '0' }), 'long');
    assert.equal(C.fixed(r.feeEntryAmount, 4), '0.4250');
    assert.equal(C.fixed(r.netProfit, 4), C.fixed(r.partialProfit - 0.425, 4));
    // Without an offset the first order sits at the entry.
    assert.equal(r.orders[0].price, 71060);
  });
});
