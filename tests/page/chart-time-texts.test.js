// The chart's time texts west of UTC (New York), where a daily candle opens
// at 19:00 the evening before: the legend, the crosshair and the time axis.
process.env.TZ = 'America/New_York';
import test from 'node:test';
import assert from 'node:assert/strict';
import { ChartUtil } from '../../src/chart/chart-util.js';

const { formatLegendTime, formatAxisTime, timeAxisLabels } = ChartUtil;

const DAY = 86400;
const utc = (y, m, d, h = 0) => Date.UTC(y, m - 1, d, h) / 1000;
const bars = (first, step, n) => Array.from({ length: n }, (_, i) => ({ time: first + i * step }));
// 7 px a character, the label text's width.
const measure = (t) => t.length * 7;

test('a daily or longer candle is its UTC day, week or month, without an hour', () => {
  const dec1 = utc(2026, 12, 1); // 30.11 19:00 in New York
  const cases = [
    // [open time, bar length, legend, crosshair]
    [dec1, DAY, '01.12.2026', '01.12.2026'],
    [dec1, 7 * DAY, '01.12.2026', '01.12.2026'],
    [dec1, 30 * DAY, '12.2026', '12.2026'],
    [utc(2026, 12, 1, 15), 3600, '01.12.2026, 10:00', '01.12 10:00'],
    [dec1, 3600, '30.11.2026, 19:00', '30.11 19:00'],
  ];
  for (const [t, step, legend, cross] of cases) {
    assert.equal(formatLegendTime(t, step), legend, `legend of ${step}`);
    assert.equal(formatAxisTime(t, step), cross, `crosshair of ${step}`);
  }
});

test('time-axis labels stand a measured width and a gap apart, their form chosen by the span', () => {
  const minPx = measure('00.00') + 16;
  const cases = [
    // [name, candles, bar px, every label's form, labels that must be there]
    ['an hour of 1m bars: times', bars(utc(2026, 12, 15, 14), 60, 60), 10, /^\d\d:\d\d$/, []],
    ['five days of 1h bars: times, each day by its date', bars(utc(2026, 12, 12, 5), 3600, 120), 8, /^(\d\d:\d\d|\d\d\.\d\d)$/,
      ['13.12', '14.12', '15.12', '16.12']],
    ['daily bars across the new year: UTC dates and the year', bars(utc(2026, 12, 1), DAY, 60), 12, /^(\d\d\.\d\d|2027)$/,
      ['2027']],
    ['weekly bars, wide: dates of Mondays', bars(utc(2026, 1, 5), 7 * DAY, 40), 60, /^(\d\d\.\d\d|2027)$/, ['05.01']],
    ['monthly bars: month names and the year', Array.from({ length: 30 }, (_, i) => ({ time: utc(2025 + Math.floor(i / 12), (i % 12) + 1, 1) })),
      12, /^(Янв|Фев|Мар|Апр|Май|Июн|Июл|Авг|Сен|Окт|Ноя|Дек|\d{4})$/, ['2026', '2027']],
  ];
  for (const [name, c, px, form, must] of cases) {
    const step = c.length > 1 ? c[1].time - c[0].time : 60;
    const right = c.length * px;
    const xOf = (i) => i * px + px / 2;
    const labels = timeAxisLabels(c, 0, c.length - 1, xOf, step, px, minPx, right, measure);
    assert.ok(labels.length >= 2, `${name}: ${labels.length} labels`);
    for (const l of labels) assert.match(l.text, form, name);
    for (let k = 1; k < labels.length; k++) {
      const a = labels[k - 1], b = labels[k];
      const gap = (b.x - measure(b.text) / 2) - (a.x + measure(a.text) / 2);
      assert.ok(gap >= 16 - 1e-9, `${name}: "${a.text}" and "${b.text}" ${gap} px apart`);
    }
    for (const l of labels) assert.ok(l.x - measure(l.text) / 2 >= 0 && l.x + measure(l.text) / 2 <= right, `${name}: "${l.text}" cut`);
    for (const text of must) assert.ok(labels.some((l) => l.text === text), `${name}: no "${text}" in ${labels.map((l) => l.text)}`);
  }
});

test('labels stay on their bars while the view pans', () => {
  const c = bars(utc(2026, 12, 12, 5), 3600, 200);
  const px = 8;
  const minPx = measure('00.00') + 16;
  const at = (shift) => timeAxisLabels(c, 40 + shift, 150 + shift, (i) => (i - shift) * px, 3600, px, minPx, 2000, measure)
    .map((l) => c[l.i].time);
  const a = at(0), b = at(12);
  const both = a.filter((t) => t >= c[52].time + 3600 * 4 && t <= c[150].time - 3600 * 4);
  for (const t of both) assert.ok(b.includes(t), `the label at ${new Date(t * 1000).toISOString()} moved`);
});
