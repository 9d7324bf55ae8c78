// Screener live updates: the back-end's kline events folded into the
// candle cache, the cards' prices, the list's daily changes and the mini
// charts, in one visual pass at most once a second; paused behind a hidden
// window or another screen, and the candles a gap missed refilled.

// One live pass (card prices, the list's changes, the mini charts) at most
// this often, whatever the event rate: in software painting each visual
// update of the screener costs the page's thread 16-30 ms, and a price that
// changes faster cannot be read anyway.
const LIVE_PASS_MS = 1000;

// `data`, `grid` and `peers` (list, feed: read when called) from bot-feed.js.
export function createLive({ data, grid, peers }) {
  const { guard } = data;
  const doc = globalThis.document;

  // Another screen covers the screener: its section is hidden, the window shown.
  function covered() {
    const section = doc && doc.getElementById('bot-section');
    return !!section && section.classList.contains('section-hidden');
  }

  const S = {
    domQueue: {},
    // Symbols whose list change waits for the frame after a pass.
    listQueue: {},
    listFrameAsked: false,
    pendingCanvasData: {},
    canvasThrottleTimer: null,
    lastCanvasUpdate: 0,
  };

  const live = {
    // A candle of the live feed (its figures numbers, its prices positive).
    updateChart(k) {
      if ((doc && doc.hidden) || peers.feed.isStopped || !k) return;
      const bar = { time: k.time, open: k.open, high: k.high, low: k.low, close: k.close, volume: k.volume };
      // Only candles of the chart timeframe are folded.
      if (bar.time % data.tfSeconds(data.tf) !== 0) return;
      const symbol = k.symbol;
      const wasStale = data.isStale(symbol);
      if (data.foldLive(symbol, bar)) S.pendingCanvasData[symbol] = true;
      // Across a gap: the chart shown waits for the candles the feed missed.
      const entry = grid.charts[symbol];
      if (!wasStale && data.isStale(symbol) && entry && entry.chart) this.refillChart(symbol, entry.chart);
      peers.list.foldChange(symbol, bar.close, bar.time);
      S.domQueue[symbol] = bar;
      // Behind another screen the latest payload per symbol and the charts'
      // pending candles wait for the screener to be shown (resumeLive).
      if (!covered()) this.queuePass();
    },

    // The queued payloads' texts: the card prices and the list's daily
    // changes. With `listLater` (a live pass) the list follows a frame
    // later: the grid and the list are layout boundaries of their own, and
    // when both change in one frame WebKit lays out the whole page and
    // repaints the whole screener instead of what changed. The cards' texts
    // and charts are painted in the coming frame, whose callbacks ask for
    // the one after it.
    applyTexts(listLater) {
      const queue = S.domQueue;
      S.domQueue = {};
      for (const symbol of Object.keys(queue)) {
        const bar = queue[symbol];
        const price = doc.getElementById('bot-price-' + symbol);
        if (price) grid.paintPrice(price, bar);
        S.listQueue[symbol] = true;
      }
      if (!listLater) { this.applyListTexts(); return; }
      if (S.listFrameAsked) return;
      S.listFrameAsked = true;
      grid.frame(() => grid.frame(() => { S.listFrameAsked = false; this.applyListTexts(); }));
    },

    applyListTexts() {
      const symbols = Object.keys(S.listQueue);
      S.listQueue = {};
      for (const symbol of symbols) peers.list.showChange(symbol);
    },

    // The first payload after a quiet period is shown at once, later ones
    // with the pass at the end of the period.
    queuePass() {
      if (S.canvasThrottleTimer) return;
      const since = Date.now() - S.lastCanvasUpdate;
      if (since >= LIVE_PASS_MS) {
        this.livePass();
      } else {
        S.canvasThrottleTimer = setTimeout(() => {
          S.canvasThrottleTimer = null;
          this.livePass();
        }, LIVE_PASS_MS - since);
      }
    },

    // Texts and canvases together: one visual update of the screener.
    livePass() {
      if (!doc || covered()) return;
      S.lastCanvasUpdate = Date.now();
      this.applyTexts(true);
      this.flushCanvas();
    },

    // Charts get copies: the cache's last candle changes in place with every
    // payload, which a sleeping chart would never notice. A chart gets every
    // cached candle from its own last one on, so that a candle that closed
    // since the last pass (behind another screen, or within one period)
    // shows its final values.
    flushCanvas() {
      if (covered()) return;
      const pending = S.pendingCanvasData;
      S.pendingCanvasData = {};
      for (const symbol of Object.keys(pending)) {
        const entry = grid.charts[symbol];
        const cache = data.cached(symbol);
        if (!entry || !entry.chart || !cache || !cache.length) continue;
        // Behind since a hidden window: its chart waits for the missed candles.
        if (data.isStale(symbol)) { S.pendingCanvasData[symbol] = true; continue; }
        const chart = entry.chart;
        const shown = chart.candles;
        let i = cache.length - 1;
        if (shown.length) {
          const from = shown[shown.length - 1].time;
          while (i > 0 && cache[i - 1].time >= from) i--;
        }
        for (; i < cache.length; i++) {
          const c = cache[i];
          guard(() => chart.updateLastCandle(Object.assign({}, c)));
        }
      }
    },

    // The window is hidden: queued texts and canvas updates are dropped.
    stopLive() {
      clearTimeout(S.canvasThrottleTimer);
      S.canvasThrottleTimer = null;
      S.pendingCanvasData = {};
      S.domQueue = {};
      grid.eachChart((chart) => chart.pause());
    },

    // Shown again (the window, or the screener after another screen): the
    // folded texts and candles at once, the next payload paints at once; the
    // charts take their size anew and, after a hidden window (`reload`), the
    // candles it missed.
    resumeLive(reload) {
      if (reload) this.refillStale();
      S.lastCanvasUpdate = 0;
      clearTimeout(S.canvasThrottleTimer);
      S.canvasThrottleTimer = null;
      // What the feed brought while another screen covered the screener, at once.
      this.applyTexts();
      this.flushCanvas();
      grid.frame(() => {
        grid.layOutPending();
        grid.eachChart((chart) => { chart.resume(); chart.resize(); });
      });
      grid.eachChart((chart, symbol) => grid.attachMiniDrawings(symbol, chart));
    },

    // The feed missed candles (a hidden window, an outage): every cached
    // series is behind from its last candle. The page's charts get the
    // missed candles as live ones, in order, or the whole new history after
    // a long gap; the others when they are next shown.
    refillStale() {
      data.markStale();
      grid.eachChart((chart, symbol) => this.refillChart(symbol, chart));
    },

    // A stale series loaded up to now and shown: its chart, its card's
    // price and the day's change follow its newest close.
    refillChart(symbol, chart) {
      // No answer when every series was dropped meanwhile (a new timeframe).
      return data.refill(symbol).then((done) => {
        if (!done) return;
        const last = data.lastCached(symbol);
        if (last) {
          peers.list.foldChange(symbol, last.close, last.time);
          S.domQueue[symbol] = last;
        }
        if (!data.chartShows(symbol, chart)) return;
        if (done.whole) {
          guard(() => { chart.setData(data.cached(symbol).map((c) => Object.assign({}, c))); chart.fitContent(); });
          grid.attachMiniDrawings(symbol, chart);
        } else {
          S.pendingCanvasData[symbol] = true;
        }
        if (!covered()) this.queuePass();
      });
    },
  };

  return Object.freeze(live);
}
