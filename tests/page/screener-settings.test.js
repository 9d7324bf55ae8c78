// The screener tab's rules without a DOM: the one-time migration of older
// thresholds, the stored grid size and the check of the form before a save.
import test from 'node:test';
import assert from 'node:assert/strict';

import { migrate, storedGrid, validate, formatSlider, SLIDERS } from '../../src/screener/bot-settings-tab.js';
import kit from '../kit/storage.js';

const memoryStore = kit.makeStorage;

test('one-time migration of older thresholds', async (t) => {
  await t.test('too high values are reset, others stay, and it runs once', () => {
    const s = memoryStore({ screener_range_pct: '1.5', screener_accel_pct: '2.0', screener_delta_pct: '0.69' });
    migrate(s);
    assert.equal(s.getItem('screener_range_pct'), '0.8');
    assert.equal(s.getItem('screener_accel_pct'), '0.3');
    assert.equal(s.getItem('screener_delta_pct'), '0.69');
    assert.equal(s.getItem('screener_1m_migrated'), '1');
    // A later high value is the user's own choice.
    s.setItem('screener_accel_pct', '5');
    migrate(s);
    assert.equal(s.getItem('screener_accel_pct'), '5');
  });
  await t.test('absent and unreadable values are left alone', () => {
    const s = memoryStore({ screener_accel_pct: 'abc', screener_delta_pct: '0.9' });
    migrate(s);
    assert.equal(s.getItem('screener_accel_pct'), 'abc');
    assert.equal(s.getItem('screener_range_pct'), null);
    assert.equal(s.getItem('screener_delta_pct'), '0.3');
    const kept = memoryStore({ screener_accel_pct: '0.9' });
    migrate(kept);
    assert.equal(kept.getItem('screener_accel_pct'), '0.9');
  });
});

test('stored grid size is read as at most 5 x 4', () => {
  const cases = [
    [{}, { cols: 5, rows: 4 }],
    [{ screener_cols: '3', screener_rows: '2' }, { cols: 3, rows: 2 }],
    [{ screener_cols: '9', screener_rows: '7' }, { cols: 5, rows: 4 }],
    [{ screener_cols: '0', screener_rows: '-1' }, { cols: 5, rows: 4 }],
    [{ screener_cols: 'x', screener_rows: '2.7' }, { cols: 5, rows: 2 }],
  ];
  for (const [seed, want] of cases) assert.deepEqual(storedGrid(memoryStore(seed)), want, JSON.stringify(seed));
});

test('the form is checked before anything is sent', async (t) => {
  const sliders = (over = {}) => Object.assign({
    'screener-range-pct': '0.8', 'screener-accel-pct': '0.3', 'screener-delta-pct': '0.3',
    'screener-accel-lookback': '5', 'screener-funding-pct': '0.5',
  }, over);
  const form = (over = {}) => Object.assign({ exchange: 'bybit', volume: '25', densityVol: '100000', sliders: sliders() }, over);

  await t.test('a good form gives the command arguments and the stored values', () => {
    const r = validate(form({ volume: ' 7.5 ' }));
    assert.equal(r.ok, true);
    assert.deepEqual(r.params, { volume: 7500000, rangeMinPct: 0.8, accelPct: 0.3, deltaPct: 0.3, accelLookback: 5 });
    assert.ok(Number.isInteger(r.params.accelLookback));
    assert.equal(r.values.screener_funding_pct, 0.5);
  });

  await t.test('missing sliders count as their defaults', () => {
    const r = validate(form({ sliders: {} }));
    assert.equal(r.ok, true);
    assert.deepEqual(r.params, { volume: 25000000, rangeMinPct: 0.8, accelPct: 0.3, deltaPct: 0.3, accelLookback: 5 });
  });

  await t.test('bad values are refused with their reason', () => {
    const cases = [
      [{ volume: '' }, 'Мин. объем 24ч'],
      [{ volume: '4.9' }, 'Мин. объем 24ч'],
      [{ volume: '20abc' }, 'Мин. объем 24ч'],
      [{ volume: '1e400' }, 'Мин. объем 24ч'],
      [{ volume: '1e303' }, 'Мин. объем 24ч'],
      [{ exchange: 'bitget' }, 'Выберите биржу'],
      [{ exchange: '' }, 'Выберите биржу'],
      [{ sliders: sliders({ 'screener-range-pct': '0' }) }, 'Мин. % Ренжа'],
      [{ sliders: sliders({ 'screener-accel-pct': '10.1' }) }, 'Мин. ускорение'],
      [{ sliders: sliders({ 'screener-delta-pct': 'NaN' }) }, 'Дельта импульса'],
      [{ sliders: sliders({ 'screener-accel-lookback': '2.5' }) }, 'Окно ускорения'],
      [{ sliders: sliders({ 'screener-funding-pct': '' }) }, 'Мин. фандинг'],
      [{ densityVol: '9999' }, 'Мин. объем плотности'],
      [{ densityVol: '' }, 'Мин. объем плотности'],
    ];
    for (const [over, start] of cases) {
      const r = validate(form(over));
      assert.equal(r.ok, false, JSON.stringify(over));
      assert.ok(r.error.startsWith(start), r.error);
    }
  });
});

test('slider labels show their decimals', () => {
  const byId = Object.fromEntries(SLIDERS.map((s) => [s.id, s]));
  assert.equal(formatSlider(byId['screener-range-pct'], '1'), '1.0');
  assert.equal(formatSlider(byId['screener-funding-pct'], '0.5'), '0.50');
  assert.equal(formatSlider(byId['screener-accel-lookback'], '7'), '7');
});
