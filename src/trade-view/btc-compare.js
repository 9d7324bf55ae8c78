// Trade view BTC comparison: BTC's candles of the chart's timeframe and
// span drawn over the chart (by the drawing tools, which can drag the line up
// and down), switched by its toolbar button. One part of the trade view
// owning the comparison's candles and offset.

const byId = (id) => globalThis.document.getElementById(id);

function setCompareUi(on) {
  const btn = byId('td-compare-btc-btn');
  if (btn) btn.classList.toggle('active', on);
  const wm = byId('td-btc-watermark');
  if (wm) wm.classList.toggle('section-hidden', !on);
}

// `view`: { td (subject, chart and timeframe read only), gen(), parts: { data } }.
export function createBtcCompare(view) {
  const td = view.td;
  const parts = view.parts;
  let compare = false;
  let btcCandles = [];
  let btcOffset = 0;

  const redraw = () => {
    view.peers.draw.redraw();
    const chart = td.chart;
    if (chart && !chart.isDestroyed) chart.requestPaint();
  };

  async function loadBtc() {
    const trade = td.currentTrade;
    if (!trade) return;
    const gen = view.gen(), tf = td.currentTf;
    const list = await parts.data.fetchCandles('BTCUSDT', tf, trade.entryTime, trade.exitTime);
    if (view.gen() !== gen || !compare || td.currentTf !== tf) return;
    btcCandles = list;
    redraw();
  }

  const part = {
    on: () => compare,
    candles: () => btcCandles,
    offset: () => btcOffset,
    setOffset(v) { btcOffset = Number(v) || 0; },

    toggle() {
      btcOffset = 0;
      if (compare) {
        compare = false;
        btcCandles = [];
        setCompareUi(false);
        redraw();
        return;
      }
      compare = true;
      setCompareUi(true);
      loadBtc();
    },

    // After paging or a timeframe change the comparison follows the chart.
    reload() {
      if (compare) loadBtc();
    },

    // Ends a chart's comparison.
    clear() {
      compare = false;
      btcCandles = [];
      btcOffset = 0;
      setCompareUi(false);
    },
  };
  return part;
}
