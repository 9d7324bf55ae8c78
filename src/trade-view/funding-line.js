// Trade view funding line: a live symbol's imminent funding (within 15
// minutes, at or above the threshold) as a dashed line at the price after it,
// with its rate and a countdown ticking once a second; once the funding has
// passed the next one is loaded, asked again less often each time while the
// exchange still answers the passed one. One part of the trade view owning
// the line and its timer.
import { Backoff } from '../base/backoff.js';

// A passed funding's next time is asked for again after 3 s, then twice as long each time, at most a minute.
const FUNDING_RETRY_MS = 3000, FUNDING_RETRY_MAX_MS = 60000;

// The imminent-funding line: within 15 minutes of the funding and with a
// rate at or above the threshold.
function upcomingFunding(price, rate, nextMs, threshold, now) {
  const p = Number(price), r = Number(rate);
  if (!(p > 0) || !Number.isFinite(r) || !nextMs) return null;
  const left = nextMs - now;
  if (left < 0 || left > 15 * 60000 || Math.abs(r) < threshold || r === 0) return null;
  return { price: p * (1 + r), color: r > 0 ? '#ef4444' : '#22c55e', rate: r };
}

function countdown(ms) {
  if (!(ms > 0)) return '';
  const s = Math.floor(ms / 1000);
  const p = (n) => String(n).padStart(2, '0');
  return p(Math.floor(s / 3600)) + ':' + p(Math.floor((s % 3600) / 60)) + ':' + p(s % 60);
}

// When the funding line must be looked at again: the next second of its
// countdown while shown, else the moment the funding comes within its
// 15 minutes; null when no funding is known.
function fundingCheckIn(shown, nextMs, now) {
  if (!(nextMs > 0)) return null;
  const left = nextMs - now;
  if (shown) return left > 0 ? (left % 1000) + 1 : 0;
  const until = left - 15 * 60000;
  return until > 0 ? Math.min(until + 1, 2147483647) : null;
}

export const rules = Object.freeze({ upcomingFunding, fundingCheckIn, countdown });

// Asks a chart for a frame after a change of what the overlay hook paints.
function paint(chart) {
  if (chart && !chart.isDestroyed) chart.requestPaint();
}

// Only the overlay changed: the upper canvas alone.
function paintOverlay(chart) {
  if (chart && !chart.isDestroyed) chart.requestOverlayPaint();
}

// `view`: { td (subject, chart and candles read only), gen(), parts: { metrics } }.
export function createFundingLine(view) {
  const td = view.td;
  const parts = view.parts;
  let upcoming = null;
  let fundingTimer = null;
  // The price the line was last looked at with (the mark price of the
  // metrics, a live candle's close); the countdown's tick keeps it.
  let price = null;

  function stopFundingTimer() {
    clearTimeout(fundingTimer);
    fundingTimer = null;
  }

  // The countdown ticks once a second, and the line is looked at again
  // without a live candle (the stream's candles of another timeframe never
  // reach this chart): it goes when its funding has passed, and the next
  // funding is loaded.
  function scheduleFunding() {
    stopFundingTimer();
    if (!td.isBotSignal) return;
    const wait = fundingCheckIn(!!upcoming, parts.metrics.nextFundingTime(), Date.now());
    if (wait === null) return;
    fundingTimer = setTimeout(fundingTick, wait);
  }

  function fundingTick() {
    fundingTimer = null;
    const chart = td.chart;
    if (!td.isBotSignal || !chart || chart.isDestroyed) return;
    const next = parts.metrics.nextFundingTime();
    if (next && Date.now() >= next) {
      upcoming = null;
      paintOverlay(chart);
      refreshPassed(0);
      return;
    }
    const candles = td.candlesData;
    const last = candles && candles.length ? candles[candles.length - 1] : null;
    const at = Number.isFinite(price) ? price : last && last.close;
    const was = upcoming;
    if (last) upcoming = upcomingFunding(at, parts.metrics.fundingRate(), next, parts.metrics.fundingThreshold(), Date.now());
    if (upcoming && was) paintOverlay(chart); else if (upcoming || was) paint(chart);
    scheduleFunding();
  }

  // The funding has passed: its next time is loaded. The exchange may still
  // answer the passed time for a few seconds, or fail: it is asked again,
  // less often each time, until a future funding comes.
  function refreshPassed(attempt) {
    const gen = view.gen();
    Promise.resolve(parts.metrics.refreshFunding()).catch(() => false).then(() => {
      const chart = td.chart;
      if (view.gen() !== gen || !td.isBotSignal || !chart || chart.isDestroyed || fundingTimer) return;
      if (parts.metrics.nextFundingTime() > Date.now()) { scheduleFunding(); return; }
      const wait = Backoff.delay(attempt + 1, FUNDING_RETRY_MS, FUNDING_RETRY_MAX_MS);
      fundingTimer = setTimeout(() => { fundingTimer = null; refreshPassed(attempt + 1); }, wait);
    });
  }

  function drawUpcomingFunding(ctx, rect) {
    const chart = td.chart;
    const candles = td.candlesData;
    if (!upcoming || !chart || !candles || !candles.length) return;
    const last = candles[candles.length - 1];
    const x0 = chart.timeToX(last.time);
    const y = chart.priceToY(upcoming.price);
    if (!Number.isFinite(x0) || !Number.isFinite(y)) return;
    ctx.save();
    ctx.strokeStyle = upcoming.color;
    ctx.lineWidth = 1.5;
    ctx.setLineDash([4, 4]);
    ctx.beginPath();
    ctx.moveTo(x0, y);
    ctx.lineTo(rect.width, y);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.beginPath();
    ctx.arc(x0, chart.priceToY(last.close), 4, 0, Math.PI * 2);
    ctx.fillStyle = upcoming.color;
    ctx.fill();
    ctx.lineWidth = 1;
    ctx.strokeStyle = 'rgba(255, 255, 255, 0.8)';
    ctx.stroke();
    ctx.textAlign = 'right';
    ctx.textBaseline = 'bottom';
    ctx.font = 'bold 14px Inter, sans-serif';
    ctx.fillStyle = upcoming.color;
    ctx.fillText('Ф: ' + (upcoming.rate * 100).toFixed(3) + '%', rect.width - 70, y - 18);
    ctx.font = 'bold 12px Inter, sans-serif';
    ctx.fillStyle = '#94a3b8';
    ctx.fillText(countdown((parts.metrics.nextFundingTime() || 0) - Date.now()), rect.width - 70, y - 4);
    ctx.restore();
  }

  const part = {
    upcoming: () => upcoming,

    // The last price moved (or the funding was loaded): the line follows it,
    // and stays there until the next price (the countdown's tick moves it
    // no more, or it would jump between the mark price and the close).
    update(at) {
      if (!td.isBotSignal) { upcoming = null; price = null; stopFundingTimer(); return; }
      price = at;
      upcoming = upcomingFunding(at, parts.metrics.fundingRate(), parts.metrics.nextFundingTime(), parts.metrics.fundingThreshold(), Date.now());
      paint(td.chart);
      scheduleFunding();
    },

    draw: drawUpcomingFunding,

    clear() {
      upcoming = null;
      price = null;
      stopFundingTimer();
    },
  };
  return part;
}
