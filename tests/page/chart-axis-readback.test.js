// What the chart's axes write, read back off the canvas: each label's text
// against the pixels of what it names. A price or pane label must read as
// the value at its height, by the fit of the candles (or the MACD line,
// computed here on its own) that the same frame drew; a time label must
// name the candle it stands under, by that candle's wick.
import test from 'node:test';
import assert from 'node:assert/strict';
import { engine, wicks, strokes } from './chart-fixtures.js';

const fontPx = (font) => Number(/(\d+)px/.exec(font || '11px')[1]);
// Courier New's advance is 0.6 of its size.
const charW = (font) => 0.6 * fontPx(font);
const ops = (ctx, op) => ctx.calls.filter((c) => c.op === op);

// Least squares y = a + b v over [v, y] pairs, with its worst residual.
function fit(pairs) {
  const n = pairs.length;
  const mv = pairs.reduce((s, p) => s + p[0], 0) / n, my = pairs.reduce((s, p) => s + p[1], 0) / n;
  let sxy = 0, sxx = 0;
  for (const [v, y] of pairs) { sxy += (v - mv) * (y - my); sxx += (v - mv) ** 2; }
  const b = sxy / sxx, a = my - b * mv;
  const worst = Math.max(...pairs.map(([v, y]) => Math.abs(a + b * v - y)));
  return { y: (v) => a + b * v, perUnit: Math.abs(b), worst };
}

// The texts of the price-axis column between two heights.
const columnTexts = (ctx, x, y0, y1) => ops(ctx, 'fillText').filter((c) => c.args[1] >= x && c.args[2] >= y0 && c.args[2] <= y1);

// A label's value and the half unit of its last digit ("1.2e-8" reads 1.2e-8 ± 0.05e-8).
function readLabel(text) {
  const v = Number(text);
  const m = /^-?\d+(?:\.(\d+))?(?:e([-+]\d+))?$/.exec(text);
  if (!m || !Number.isFinite(v)) return null;
  const decimals = m[1] ? m[1].length : 0;
  return { v, half: 0.5 * Math.pow(10, -decimals + (m[2] ? Number(m[2]) : 0)) };
}

// MACD of the closes, worked here: both averages seeded with the first close.
function macdOf(closes, fast = 12, slow = 26, signal = 9) {
  const ema = (xs, n) => { const k = 2 / (n + 1); let e = xs[0]; return xs.map((x, i) => (e = i ? x * k + e * (1 - k) : x)); };
  const f = ema(closes, fast), s = ema(closes, slow);
  const value = closes.map((_, i) => f[i] - s[i]);
  const sig = ema(value, signal);
  return { value, signal: sig };
}

function coin(n, mid, swing, step = 3600) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const c = mid * (1 + swing * Math.sin(i / 7) + swing * 0.3 * Math.sin(i / 2.3));
    const o = i ? out[i - 1].close : c;
    out.push({ time: 1_780_000_000 - (1_780_000_000 % step) + i * step, open: o, close: c,
      high: Math.max(o, c) * (1 + swing / 10), low: Math.min(o, c) * (1 - swing / 10), volume: 100 + (i % 7) });
  }
  return out;
}

test('the MACD pane writes values that read back at their heights, on their grid lines, for coins of every size', () => {
  const cases = [
    // name, price, relative swing, chart size
    ['a coin at 0.00001234', 0.00001234, 0.01, [800, 400]],
    ['a coin at $0.30', 0.3, 0.02, [800, 400]],
    ['BTC', 97_000, 0.005, [800, 400]],
    ['a coin at 0.00001234 in a small cell', 0.00001234, 0.01, [420, 260]],
  ];
  for (const [name, mid, swing, [W, H]] of cases) {
    const candles = coin(200, mid, swing);
    const { e, main } = engine({ width: W, height: H, candles, charWidth: charW });
    e.addIndicator('MACD');
    main.calls.length = 0;
    e.render();
    const d = e.layoutDims();
    const candleColours = [e.theme.upColor, e.theme.downColor];
    const bars = wicks(main, candleColours);
    assert.ok(bars.length > 30, `${name}: ${bars.length} candles drawn`);
    // The MACD line's points, each named by the wick it stands on (the newest wick is the newest candle).
    const n = candles.length;
    const indexAt = new Map(bars.map((b, k) => [b.x, n - bars.length + k]));
    const { value } = macdOf(candles.map((c) => c.close));
    const pairs = [];
    for (const sg of strokes(main)) {
      if (sg.colour !== '#3b82f6' || sg.width !== 1.5) continue;
      for (const [x, y] of [[sg.x0, sg.y0], [sg.x1, sg.y1]]) {
        const i = indexAt.get(Math.round(x));
        if (i !== undefined) pairs.push([value[i], y]);
      }
    }
    assert.ok(pairs.length > 20, `${name}: ${pairs.length} points of the MACD line named`);
    const line = fit(pairs);
    assert.ok(line.worst < 0.01, `${name}: the MACD line is not the MACD (off by ${line.worst} px)`);

    const labels = columnTexts(main, d.chartWidth, d.subPaneTop, d.fullChartHeight);
    assert.ok(labels.length >= (H < 300 ? 2 : 3), `${name}: ${labels.length} pane labels`);
    const texts = labels.map((c) => c.args[0]);
    assert.equal(new Set(texts).size, texts.length, `${name}: labels alike: ${texts}`);
    const grid = new Set(strokes(main).filter((sg) => sg.x0 === 0 && sg.y0 === sg.y1 && sg.x1 >= d.chartWidth).map((sg) => sg.y0));
    for (const c of labels) {
      const text = c.args[0], y = c.args[2];
      assert.doesNotMatch(text, /^-0(\.0*)?(e.*)?$/, `${name}: "${text}" is a zero with a sign`);
      const r = readLabel(text);
      assert.ok(r, `${name}: "${text}" is no number`);
      // The label's value stands at its height, within its rounding and a pixel.
      const at = line.y(r.v);
      assert.ok(Math.abs(at - y) <= r.half * line.perUnit + 1, `${name}: "${text}" at y ${y}, the line puts it at ${at.toFixed(1)} (${texts})`);
      assert.ok(grid.has(Math.round(y) + 0.5), `${name}: "${text}" at y ${y} stands on no grid line`);
      const w = [...text].length * charW(c.font);
      assert.ok(c.args[1] + w <= W, `${name}: "${text}" runs out of the column`);
      assert.ok(y - fontPx(c.font) / 2 >= d.subPaneTop && y + fontPx(c.font) / 2 <= d.fullChartHeight, `${name}: "${text}" leaves the pane`);
    }
  }
});

test('the price column of a coin at 0.00001028 writes one notation, its ticks reading back at their heights', () => {
  for (const [W, H, axis] of [[900, 500, 60], [900, 500, 45], [420, 220, 45]]) {
    const name = `${W}x${H}, a ${axis} px column`;
    const candles = coin(160, 0.00001028, 0.02);
    const { e, main } = engine({ width: W, height: H, candles, charWidth: charW });
    e.RIGHT_AXIS_WIDTH = axis;
    main.calls.length = 0;
    e.render();
    const d = e.layoutDims();
    const bars = wicks(main, [e.theme.upColor, e.theme.downColor]);
    const n = candles.length;
    const pairs = [];
    bars.forEach((b, k) => { const c = candles[n - bars.length + k]; pairs.push([c.high, b.top], [c.low, b.bottom]); });
    const prices = fit(pairs);
    assert.ok(prices.worst <= 1, `${name}: wicks off the fit by ${prices.worst}`);
    // The countdown under the last price is no price.
    const texts = columnTexts(main, d.chartWidth, 0, d.priceAreaHeight).filter((c) => !/:/.test(c.args[0]));
    const last = texts.filter((c) => c.font.includes('bold'));
    assert.ok(last.length === 1, `${name}: the last-price label among ${texts.map((c) => c.args[0])}`);
    const ticks = texts.filter((c) => !c.font.includes('bold'));
    assert.ok(ticks.length >= 3, `${name}: ${ticks.length} ticks`);
    const exp = texts.map((c) => /e/.test(c.args[0]));
    assert.ok(exp.every((x) => x === exp[0]), `${name}: two notations in one column: ${texts.map((c) => c.args[0])}`);
    for (const c of ticks) {
      const r = readLabel(c.args[0]);
      assert.ok(r, `${name}: "${c.args[0]}" is no number`);
      assert.ok(Math.abs(prices.y(r.v) - c.args[2]) <= r.half * prices.perUnit + 1, `${name}: "${c.args[0]}" at y ${c.args[2]}`);
      assert.ok(c.args[1] + [...c.args[0]].length * charW(c.font) <= W, `${name}: "${c.args[0]}" runs out of the column`);
    }
    const lp = readLabel(last[0].args[0]);
    assert.ok(lp && Math.abs(lp.v - candles[n - 1].close) <= lp.half, `${name}: the last price reads "${last[0].args[0]}"`);
  }
});

// ------------------------------------------------------------ time axis

// A candle's local day, month, hours and minutes in a zone, by Intl.
function localParts(sec, timeZone) {
  const f = new Intl.DateTimeFormat('en-GB', { timeZone, day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  const p = Object.fromEntries(f.formatToParts(new Date(sec * 1000)).map((x) => [x.type, x.value]));
  return { date: p.day + '.' + p.month, day: p.year + p.month + p.day, time: p.hour + ':' + p.minute, year: p.year };
}

const HOUR = 3600;
// Hourly candles from 2 May 2026 to 10 May (00:00 UTC), without 6 May 10:00
// to 22:00 in the zone's local time: the bar after the gap is an hour
// before the 7th's first; and another series across New York's change to
// summer time (8 March 2026).
function withGap(timeZone) {
  const out = [];
  for (let t = Date.UTC(2026, 4, 2) / 1000; t < Date.UTC(2026, 4, 10) / 1000; t += HOUR) {
    const p = localParts(t, timeZone);
    const h = Number(p.time.slice(0, 2));
    if (p.day === '20260506' && h >= 10 && h <= 22) continue;
    out.push(t);
  }
  return out;
}
const acrossDst = () => Array.from({ length: 24 * 8 }, (_, i) => Date.UTC(2026, 2, 4) / 1000 + i * HOUR);

test('every time label names the candle it stands under, after a gap, at every zoom, in every time zone', () => {
  const zones = ['UTC', 'America/New_York', 'Asia/Kolkata', 'Australia/Adelaide', 'Europe/Moscow'];
  const saved = process.env.TZ;
  const faults = [];
  try {
    for (const timeZone of zones) {
      process.env.TZ = timeZone;
      for (const [series, times] of [['gap', withGap(timeZone)], ['summer time', acrossDst()]]) {
        const candles = times.map((time, i) => ({ time, open: 100, close: 100 + (i % 3), high: 104, low: 98, volume: 5 }));
        for (const spacing of [1.5, 3, 5, 8, 12, 20, 33]) {
          for (const offset of [0, 17, 60]) {
            const { e, main } = engine({ width: 1100, height: 420, candles, charWidth: 7 });
            e.barStep = HOUR;
            e.viewport.barSpacing = spacing;
            e.viewport.offset = offset;
            e.calculatePriceRange();
            main.calls.length = 0;
            e.render();
            const d = e.layoutDims();
            const bars = wicks(main, [e.theme.upColor, e.theme.downColor]);
            // The newest wick drawn is the bar at the window's end.
            const lastIdx = Math.min(candles.length - 1, Math.ceil(candles.length - 1 - offset + Math.ceil(d.chartWidth * 0.2 / spacing) + 5));
            const indexAt = new Map(bars.map((b, k) => [b.x, lastIdx - (bars.length - 1 - k)]));
            const where = `${timeZone} ${series} at ${spacing} px, offset ${offset}`;
            const labels = ops(main, 'fillText').filter((c) => c.args[2] > d.fullChartHeight);
            if (labels.length < 3) faults.push(`${where}: ${labels.length} time labels`);
            let dates = 0;
            for (const c of labels) {
              const [text, x] = c.args;
              const i = indexAt.get(x);
              if (i === undefined) { faults.push(`${where}: "${text}" at x ${x} stands under no candle`); continue; }
              const p = localParts(candles[i].time, timeZone);
              const before = i > 0 ? localParts(candles[i - 1].time, timeZone) : null;
              if (/^\d\d:\d\d$/.test(text)) {
                if (text !== p.time) faults.push(`${where}: "${text}" under the candle of ${p.date} ${p.time}`);
              } else if (/^\d\d\.\d\d$/.test(text)) {
                dates++;
                if (text !== p.date) faults.push(`${where}: "${text}" under the candle of ${p.date} ${p.time}`);
                else if (before && before.day === p.day) faults.push(`${where}: "${text}" under ${p.time}, not the day's first candle`);
              } else if (/^\d{4}$/.test(text)) {
                if (text !== p.year || (before && before.year === p.year)) faults.push(`${where}: "${text}" under the candle of ${p.date}.${p.year}`);
              } else faults.push(`${where}: "${text}" is no time`);
            }
            // A view of several days dates them.
            if (spacing <= 12 && dates === 0) faults.push(`${where}: no date among ${labels.map((c) => c.args[0])}`);
          }
        }
      }
    }
  } finally {
    if (saved === undefined) delete process.env.TZ; else process.env.TZ = saved;
  }
  assert.equal(faults.length, 0, `${faults.length} faults, the first:\n${faults.slice(0, 25).join('\n')}`);
});
