// Trade view marks: a journal trade's fills and funding payments on its
// candles, and the single chart's overlay hook that paints them with the
// drawings, the funding line and the position calculator. One part of the
// trade view owning the marks; pure rules are exported beside it.
import { TypedNumber } from '../base/typed-number.js';
import { timeframes } from './candle-rules.js';

// ------------------------------------------------------------ pure rules

// A trade record's figures are read as the journal reads them.
const figure = TypedNumber.figure;

// A mark's time in seconds (milliseconds are recognised) at the open of
// its candle of `tf`, on the grid the chart's candles open on (weeks on
// Mondays, months on their first day, three days as the built candles).
function alignTime(t, tf) {
  let s = Number(t);
  if (!Number.isFinite(s)) return NaN;
  if (s > 1e12) s = Math.floor(s / 1000);
  const T = timeframes();
  return T.seconds(tf) ? T.openOf(tf, s) : Math.floor(s / 900) * 900;
}

function tradeFills(trade, storedFills) {
  if (!trade) return [];
  if (Array.isArray(trade.fills) && trade.fills.length) return trade.fills;
  if (Array.isArray(storedFills) && storedFills.length) return storedFills;
  const out = [];
  const long = /long|buy/i.test(String(trade.side || ''));
  const vol = figure(trade.volume);
  const entryPrice = figure(trade.entryPrice), exitPrice = figure(trade.exitPrice);
  if (trade.entryTime && entryPrice) {
    out.push({ time: trade.entryTime, side: long ? 'BUY' : 'SELL', price: entryPrice, qty: vol / entryPrice,
      usdValue: vol, commission: 0, isEntry: true });
  }
  if (trade.exitTime && exitPrice) {
    out.push({ time: trade.exitTime, side: long ? 'SELL' : 'BUY', price: exitPrice, qty: vol / exitPrice,
      usdValue: vol, commission: figure(trade.commission), isEntry: false });
  }
  return out;
}

function fillMarks(fills, tf) {
  const out = [];
  for (const f of fills || []) {
    const price = figure(f && f.price);
    if (!f || !f.time || !(price > 0)) continue;
    const time = alignTime(f.time, tf);
    if (Number.isFinite(time)) out.push({ time, price, side: String(f.side || '').toUpperCase() });
  }
  return out;
}

function fundingMarks(events, tf) {
  const out = [];
  for (const e of events || []) {
    if (!e || !e.time) continue;
    const time = alignTime(e.time, tf);
    if (Number.isFinite(time)) out.push({ time, amount: figure(e.amount) });
  }
  return out;
}

export const rules = Object.freeze({ alignTime, tradeFills, fillMarks, fundingMarks });

// Marks stand on their candle's bar, also across gaps in the candles.
function barX(chart, time) {
  return chart.barTimeToX(time);
}

// `view`: { td (subject, chart and candles read only), parts: { fundingLine,
// positionCalc }, peers: { journal } }; `drawTools()`: the drawing tools (the
// view's peer, or a test's).
export function createOverlays(view, drawTools = () => view.peers.draw) {
  const td = view.td;
  const parts = view.parts;
  let fills = [];
  let funding = [];
  // The drawing tools paint the marks from their own redraw too; the pass
  // token of one hook call lets each mark list paint once.
  let pass = null;

  const part = {
    fills: () => fills,
    funding: () => funding,

    // The fills of a trade: its own, else those stored for it, else made
    // from its entry and exit.
    tradeFills(trade) {
      const t = trade || td.currentTrade;
      if (!t) return [];
      const stored = Array.isArray(t.fills) && t.fills.length ? [] : view.peers.journal.getFills(t.id);
      return tradeFills(t, stored || []);
    },

    // Fill and funding marks for the current timeframe (a live symbol has none).
    prepare() {
      const t = td.currentTrade;
      // Marks align to the candles drawn: a timeframe an exchange does not
      // serve (Bybit's "3d") is drawn as candles built on its own grid.
      const tf = td.currentTf;
      fills = td.isBotSignal ? [] : fillMarks(part.tradeFills(), tf);
      funding = td.isBotSignal || !t ? [] : fundingMarks(t.fundingEvents, tf);
    },

    // The single chart's overlay hook: drawings, fill marks, funding marks,
    // the position calculator. A fault is logged and the frame goes on.
    paintOverlay(ctx, rect) {
      const mine = (pass = {});
      try {
        const draw = drawTools();
        if (draw.chart === td.chart) draw.redraw(ctx, rect);
        part.drawFills(ctx, rect);
        part.drawFunding(ctx, rect);
        parts.positionCalc.draw(ctx, rect, td.chart);
      } catch (e) {
        console.error('[TradeDetail] overlay error', e);
      } finally {
        if (pass === mine) pass = null;
      }
    },

    drawFills(ctx, rect) {
      const chart = td.chart;
      if (pass) { if (pass.fills) return; pass.fills = true; }
      if (!chart || !ctx || !fills.length) return;
      const w = rect.width, h = rect.height;
      ctx.save();
      ctx.lineWidth = 1;
      ctx.strokeStyle = 'rgba(0, 0, 0, 0.4)';
      for (let i = 0; i < fills.length; i++) {
        const m = fills[i];
        const x = barX(chart, m.time), y = chart.priceToY(m.price);
        if (!Number.isFinite(x) || !Number.isFinite(y) || x < -30 || x > w + 30 || y < -30 || y > h + 30) continue;
        ctx.beginPath();
        if (m.side === 'BUY') {
          ctx.fillStyle = '#17bf71';
          ctx.moveTo(x, y - 8); ctx.lineTo(x - 8, y + 6.4); ctx.lineTo(x + 8, y + 6.4);
        } else {
          ctx.fillStyle = '#ff3366';
          ctx.moveTo(x, y + 8); ctx.lineTo(x - 8, y - 6.4); ctx.lineTo(x + 8, y - 6.4);
        }
        ctx.closePath();
        ctx.fill();
        ctx.stroke();
      }
      ctx.restore();
    },

    drawFunding(ctx, rect) {
      const chart = td.chart;
      if (pass) { if (pass.funding) return; pass.funding = true; }
      if (!chart || !ctx) return;
      const w = rect.width, h = rect.height;
      if (funding.length) {
        const candles = td.candlesData || [];
        const letterY = h - 27;
        ctx.save();
        for (let i = 0; i < funding.length; i++) {
          const m = funding[i];
          const x = barX(chart, m.time);
          if (!Number.isFinite(x) || x < -10 || x > w + 10) continue;
          let top = 0;
          for (let k = 0; k < candles.length; k++) {
            if (candles[k].time === m.time) { top = chart.priceToY(candles[k].low); break; }
          }
          ctx.strokeStyle = '#3b82f6';
          ctx.lineWidth = 1;
          ctx.setLineDash([4, 4]);
          ctx.beginPath();
          ctx.moveTo(x, Number.isFinite(top) ? top : 0);
          ctx.lineTo(x, letterY - 22 - 2);
          ctx.stroke();
          ctx.setLineDash([]);
          ctx.fillStyle = '#3b82f6';
          ctx.font = 'bold 22px Inter, sans-serif';
          ctx.textAlign = 'center';
          ctx.textBaseline = 'bottom';
          ctx.fillText('F', x, letterY);
        }
        ctx.restore();
      }
      parts.fundingLine.draw(ctx, rect);
    },

    // Ends what a chart showed: the marks.
    clear() {
      fills = [];
      funding = [];
    },
  };
  return part;
}
