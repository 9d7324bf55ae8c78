// Trade view provisional candle: while a failed catch-up holds a chart's
// live candles back, the newest stream candle is drawn for the time being.
// The engine gets a copy of the series with that candle last, so the axis's
// last price and countdown follow the market while the series the catch-up
// folds into stays as loaded. Used by the single chart and the grid's cells.
import { timeframes } from './candle-rules.js';

// `h`: { chart() (the engine, or null), series() (the loaded candles),
// tf(), wants(d) (whether the chart takes stream candle `d` at all),
// busy() (optional: a load that must not be drawn over) }.
export function createProvisional(h) {
  let candle = null;

  const part = {
    candle: () => candle,

    // Stream candle `d`, held back, drawn on the engine's copy of the series.
    show(d) {
      const chart = h.chart();
      const series = h.series();
      if (!chart || chart.isDestroyed || (h.busy && h.busy()) || !Array.isArray(series) || !series.length || !h.wants(d)) return;
      const time = timeframes().openOf(h.tf(), d.time);
      const last = series[series.length - 1];
      if (!(time >= last.time)) return;
      const volume = Number.isFinite(d.volume) ? d.volume : 0;
      // A stream candle of the chart's own timeframe carries the whole
      // candle; a finer one widens what the chart's candle held so far.
      const base = d.time === time ? null : candle && candle.time === time ? candle : time === last.time ? last : null;
      candle = base
        ? { time, open: base.open, high: Math.max(base.high, d.high), low: Math.min(base.low, d.low), close: d.close, volume: base.volume, oi: last.oi || 0 }
        : { time, open: d.open, high: d.high, low: d.low, close: d.close, volume, oi: last.oi || 0 };
      if (chart.candles === series) chart.setData(series.slice());
      chart.updateLastCandle(Object.assign({}, candle));
    },

    // The engine shows the series itself again.
    drop() {
      if (!candle) return;
      candle = null;
      const chart = h.chart();
      const series = h.series();
      if (chart && !chart.isDestroyed && Array.isArray(series) && chart.candles !== series) chart.setData(series);
    },

    // The engine was given another series already: nothing to put back.
    forget() { candle = null; },
  };
  return Object.freeze(part);
}
