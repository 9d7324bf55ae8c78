// The three charts behind one interface, each drawing candles and volume:
//   Bench.make(kind, w, h, candles, { fit, mini }) -> { destroy() }
(function () {
  'use strict';
  const UP = '#22c55e', DOWN = '#ef4444';

  function box(w, h) {
    const el = document.createElement('div');
    el.className = 'box';
    el.style.width = w + 'px';
    el.style.height = h + 'px';
    document.getElementById('stage').appendChild(el);
    return el;
  }

  // Handles: { destroy(), shown() -> candles in view, startPan(bars), panStep() }.
  function engine(w, h, candles, { fit, mini, everyFrame }) {
    const el = box(w, h);
    const a = document.createElement('canvas'), b = document.createElement('canvas');
    a.className = b.className = 'ce';
    el.append(a, b);
    const chart = new ChartEngine(a, b);
    if (mini) Object.assign(chart, { RIGHT_AXIS_WIDTH: 45, BOTTOM_AXIS_HEIGHT: 18, rightOffsetRatio: 0.18, clampViewport: true });
    if (everyFrame) chart.repaintEveryFrame = true;
    chart.resize();
    chart.setData(candles);
    // fitContent stops at 1 px a bar; the whole of a longer series needs the
    // spacing written directly (as callers may), so every candle is drawn.
    const spacing = (bars) => { chart.viewport.barSpacing = chart.model.plotWidth() / bars; chart.viewport.offset = 0; chart.calculatePriceRange(); };
    if (fit) spacing(candles.length + 1);
    let x = 0;
    return {
      chart,
      destroy() { chart.destroy(); el.remove(); },
      shown() { const r = chart.getVisibleRange(); return r.toIndex - Math.max(0, Math.ceil(r.from - 1e-9)) + 1; },
      startPan(bars) { spacing(bars); x = 100; chart.model.pointerPress(x, 100, 0); },
      panStep() { x += chart.viewport.barSpacing; chart.model.pointerMove(x, 100); }, // the pointer's own pan: one bar older
    };
  }

  function lightweight(w, h, candles, { fit }) {
    const el = box(w, h);
    const LW = window.LightweightCharts;
    const chart = LW.createChart(el, {
      width: w, height: h,
      layout: { background: { color: '#000000' }, textColor: '#94a3b8' },
      grid: { vertLines: { color: 'rgba(148, 163, 184, 0.06)' }, horzLines: { color: 'rgba(148, 163, 184, 0.06)' } },
      timeScale: { timeVisible: true, minBarSpacing: 0.0001 }, // lets fitContent show every candle
    });
    const s = chart.addSeries(LW.CandlestickSeries, { upColor: UP, downColor: DOWN, wickUpColor: UP, wickDownColor: DOWN, borderVisible: false });
    const v = chart.addSeries(LW.HistogramSeries, { priceScaleId: '', priceFormat: { type: 'volume' } });
    chart.priceScale('').applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } });
    s.setData(candles.map((c) => ({ time: c.time, open: c.open, high: c.high, low: c.low, close: c.close })));
    v.setData(candles.map((c) => ({ time: c.time, value: c.volume, color: c.close >= c.open ? UP + 'B3' : DOWN + 'B3' })));
    if (fit) chart.timeScale().fitContent();
    const n = candles.length;
    let from = 0, width = n;
    return {
      destroy() { chart.remove(); el.remove(); },
      shown() { const r = chart.timeScale().getVisibleLogicalRange(); return Math.min(n - 1, Math.floor(r.to)) - Math.max(0, Math.ceil(r.from)) + 1; },
      startPan(bars) { width = bars; from = n - bars; chart.timeScale().setVisibleLogicalRange({ from, to: from + width - 1 }); },
      panStep() { from -= 1; chart.timeScale().setVisibleLogicalRange({ from, to: from + width - 1 }); },
    };
  }

  // uPlot has no candle series: candles and volume are drawn in its draw hook,
  // the way its own OHLC example does.
  function uplot(w, h, candles) {
    const el = box(w, h);
    const cols = [[], [], [], [], [], []];
    for (const c of candles) {
      cols[0].push(c.time); cols[1].push(c.open); cols[2].push(c.high);
      cols[3].push(c.low); cols[4].push(c.close); cols[5].push(c.volume);
    }
    const none = () => null;
    let volMax = 0;
    for (const v of cols[5]) if (v > volMax) volMax = v;
    function drawCandles(u) {
      const ctx = u.ctx;
      const [i0, i1] = [u.series[0].idxs[0], u.series[0].idxs[1]];
      const bw = Math.max(1, Math.floor(((u.bbox.width / (i1 - i0 + 1)) * 0.7) / devicePixelRatio) * devicePixelRatio);
      const volTop = u.bbox.top + u.bbox.height * 0.8;
      const volH = u.bbox.height * 0.2;
      ctx.save();
      for (let pass = 0; pass < 2; pass++) {
        const up = pass === 0;
        ctx.beginPath();
        for (let i = i0; i <= i1; i++) {
          if ((cols[4][i] >= cols[1][i]) !== up) continue;
          const x = Math.round(u.valToPos(cols[0][i], 'x', true));
          ctx.moveTo(x, Math.round(u.valToPos(cols[2][i], 'y', true)));
          ctx.lineTo(x, Math.round(u.valToPos(cols[3][i], 'y', true)));
        }
        ctx.strokeStyle = up ? UP : DOWN;
        ctx.stroke();
        ctx.beginPath();
        for (let i = i0; i <= i1; i++) {
          if ((cols[4][i] >= cols[1][i]) !== up) continue;
          const x = Math.round(u.valToPos(cols[0][i], 'x', true));
          const yo = Math.round(u.valToPos(cols[1][i], 'y', true)), yc = Math.round(u.valToPos(cols[4][i], 'y', true));
          ctx.rect(x - bw / 2, Math.min(yo, yc), bw, Math.max(1, Math.abs(yo - yc)));
          const vh = Math.max(1, Math.round((cols[5][i] / volMax) * volH));
          ctx.rect(x - bw / 2, volTop + volH - vh, bw, vh);
        }
        ctx.fillStyle = up ? UP : DOWN;
        ctx.fill();
      }
      ctx.restore();
    }
    const u = new uPlot({
      width: w, height: h,
      scales: { x: { time: true } },
      legend: { show: false },
      cursor: { points: { show: false } },
      axes: [{ stroke: '#94a3b8', grid: { stroke: 'rgba(148, 163, 184, 0.06)' } },
        { stroke: '#94a3b8', side: 1, grid: { stroke: 'rgba(148, 163, 184, 0.06)' } }],
      series: [{}, { paths: none, points: { show: false } }, { paths: none, points: { show: false } },
        { paths: none, points: { show: false } }, { paths: none, points: { show: false } }, { show: false }],
      hooks: { draw: [drawCandles] },
    }, cols, el);
    const n = candles.length;
    let i0 = 0, span = n - 1;
    return {
      destroy() { u.destroy(); el.remove(); },
      shown() { return u.series[0].idxs[1] - u.series[0].idxs[0] + 1; },
      startPan(bars) { span = bars - 1; i0 = n - bars; u.setScale('x', { min: cols[0][i0], max: cols[0][i0 + span] }); },
      panStep() { i0 -= 1; u.setScale('x', { min: cols[0][i0], max: cols[0][i0 + span] }); },
    };
  }

  // References: bare 1200 x 600 canvas layers filled once, to show the fixed
  // cost of each layer a chart keeps.
  function bareCanvases(count) {
    return (w, h) => {
      const el = box(w, h);
      for (let i = 0; i < count; i++) {
        const c = document.createElement('canvas');
        c.className = 'ce';
        c.width = w;
        c.height = h;
        el.appendChild(c);
        const ctx = c.getContext('2d');
        ctx.fillStyle = '#000';
        ctx.fillRect(0, 0, w, h);
      }
      return { destroy() { el.remove(); } };
    };
  }

  const kinds = { engine, lightweight, uplot, canvas1: bareCanvases(1), canvas2: bareCanvases(2) };
  window.Bench = {
    make(kind, w, h, candles, opts = {}) { return kinds[kind](w, h, candles, opts); },
    // Forces pending canvas work to be rasterised now.
    flush() { for (const c of document.querySelectorAll('canvas')) c.getContext('2d').getImageData(0, 0, 1, 1); },
    frames(n) {
      return new Promise((resolve) => {
        const tick = () => (--n <= 0 ? resolve() : requestAnimationFrame(tick));
        requestAnimationFrame(tick);
      });
    },
  };
})();
