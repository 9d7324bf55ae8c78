// Trade view catch-up stall: a catch-up after a hidden window that keeps
// failing is said over each chart it holds back (the single chart, or a grid
// cell): the time to its next try, a retry at once, and the live price the
// held-back stream candles bring meanwhile. Used by the single chart and the
// grid.
import { Dom } from '../base/dom.js';
import { ChartUtil } from '../chart/chart-util.js';

const TEXT = 'Догружаю свечи за паузу… повтор через ';

// The line over the candles in `box` (a stall of createCatchUpStall's show(); null takes it away).
export function renderCatchUpStall(box, stall) {
  if (!box) return;
  let banner = box.querySelector(':scope > .td-chart-stall');
  if (!stall) { if (banner) banner.remove(); return; }
  if (!banner) {
    const { el } = Dom;
    banner = el('div', { className: 'td-chart-banner td-chart-stall' }, [
      el('span', { className: 'td-chart-banner-text' }),
      el('span', { className: 'td-chart-stall-price' }),
      el('button', { type: 'button', className: 'td-chart-retry', text: 'Повторить' }),
    ]);
    box.appendChild(banner);
  }
  banner.querySelector('button').onclick = stall.retry;
  const text = banner.querySelector('.td-chart-banner-text');
  if (text.textContent !== stall.text) text.textContent = stall.text;
  const price = banner.querySelector('.td-chart-stall-price');
  const p = Number.isFinite(stall.price) ? 'Цена: ' + ChartUtil.formatPrice(stall.price) : '';
  if (price.textContent !== p) price.textContent = p;
}

// One chart's (or grid's) stall: show({ text, price, retry } | null) puts
// it where it belongs, retry() tries the catch-up at once.
export function createCatchUpStall(show, retry) {
  let until = 0, ticker = null, price = null;
  const paint = () => show({ text: TEXT + Math.max(0, Math.ceil((until - Date.now()) / 1000)) + ' с', price, retry });
  return Object.freeze({
    on: () => !!ticker,
    // A try failed and the next comes in `waitMs`; `last` is the price
    // shown until the stream brings one.
    failed(waitMs, last) {
      until = Date.now() + waitMs;
      if (price === null && Number.isFinite(last)) price = last;
      paint();
      if (!ticker) ticker = setInterval(paint, 1000);
    },
    // The price of a stream candle held back meanwhile.
    price(p) {
      if (!ticker || !Number.isFinite(p) || p === price) return;
      price = p;
      paint();
    },
    end() {
      if (!ticker) return;
      clearInterval(ticker);
      ticker = null;
      price = null;
      show(null);
    },
  });
}
