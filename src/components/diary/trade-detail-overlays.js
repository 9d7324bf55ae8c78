// Trade view overlays and chart tools: fill and funding marks, the line of
// an imminent funding, the return button, the trading-session capsule, the
// chart picture, the indicator menu and the BTC comparison. One part of the
// trade view (`TradeDetailParts.overlays`) owning the marks, the comparison,
// the indicator record and the tools' timers; pure rules are exported beside it.
(function (root) {
  'use strict';

  const parts = root.TradeDetailParts || (root.TradeDetailParts = {});

  function timeframes() {
    if (root.ChartEngine && root.ChartEngine.timeframes) return root.ChartEngine.timeframes;
    return require('./ChartEngine.js').timeframes;
  }

  // ------------------------------------------------------------ pure rules

  // A mark's time in seconds (milliseconds are recognised) at the open of
  // its candle of `tf`.
  function alignTime(t, tf) {
    let s = Number(t);
    if (!Number.isFinite(s)) return NaN;
    if (s > 1e12) s = Math.floor(s / 1000);
    const len = timeframes().seconds(tf) || 900;
    return Math.floor(s / len) * len;
  }

  function tradeFills(trade, storedFills) {
    if (!trade) return [];
    if (Array.isArray(trade.fills) && trade.fills.length) return trade.fills;
    if (Array.isArray(storedFills) && storedFills.length) return storedFills;
    const out = [];
    const long = /long|buy/i.test(String(trade.side || ''));
    const vol = Number(trade.volume) || 0;
    const entryPrice = Number(trade.entryPrice), exitPrice = Number(trade.exitPrice);
    if (trade.entryTime && entryPrice) {
      out.push({ time: trade.entryTime, side: long ? 'BUY' : 'SELL', price: entryPrice, qty: vol / entryPrice,
        usdValue: vol, commission: 0, isEntry: true });
    }
    if (trade.exitTime && exitPrice) {
      out.push({ time: trade.exitTime, side: long ? 'SELL' : 'BUY', price: exitPrice, qty: vol / exitPrice,
        usdValue: vol, commission: Number(trade.commission) || 0, isEntry: false });
    }
    return out;
  }

  function fillMarks(fills, tf) {
    const out = [];
    for (const f of fills || []) {
      const price = Number(f && f.price);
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
      if (Number.isFinite(time)) out.push({ time, amount: Number(e.amount) || 0 });
    }
    return out;
  }

  // The imminent-funding line: within 15 minutes of the funding and with a
  // rate at or above the threshold.
  function upcomingFunding(price, rate, nextMs, threshold, now) {
    const p = Number(price), r = Number(rate);
    if (!(p > 0) || !Number.isFinite(r) || !nextMs) return null;
    const left = nextMs - now;
    if (left < 0 || left > 15 * 60000 || Math.abs(r) < threshold || r === 0) return null;
    return { price: p * (1 + r), color: r > 0 ? '#ef4444' : '#22c55e', rate: r };
  }

  function sessions() {
    return root.TradingSessions || require('../../core/trading-sessions.js');
  }

  // The capsule's state at `now` (epoch ms): { text, fill, alert }; the trade
  // view names the weekend in full.
  function sessionState(now) {
    const s = sessions().at(now, '💤 Выходной (Фонд. рынки закрыты)');
    return { text: s.text, fill: s.fill, alert: s.alert };
  }

  // A download name made of the pair's letters and digits only.
  function screenshotName(pair, nowMs) {
    const safe = String(pair || '').replace(/[^A-Za-z0-9_-]/g, '').slice(0, 40) || 'chart';
    return 'pellomar_' + safe + '_' + Math.floor(Number(nowMs) || 0) + '.png';
  }

  function countdown(ms) {
    if (!(ms > 0)) return '';
    const s = Math.floor(ms / 1000);
    const p = (n) => String(n).padStart(2, '0');
    return p(Math.floor(s / 3600)) + ':' + p(Math.floor((s % 3600) / 60)) + ':' + p(s % 60);
  }

  const rules = { alignTime, tradeFills, fillMarks, fundingMarks, upcomingFunding, sessionState, screenshotName, countdown };

  // Marks stand on their candle's bar, also across gaps in the candles.
  function barX(chart, time) {
    return typeof chart.barTimeToX === 'function' ? chart.barTimeToX(time) : chart.timeToX(time);
  }

  // Asks a chart for a frame after a change of what the overlay hook paints.
  function paint(chart) {
    if (chart && !chart.isDestroyed && typeof chart.requestPaint === 'function') chart.requestPaint();
  }

  function catalogue() {
    return root.ChartIndicators || {};
  }

  const byId = (id) => root.document.getElementById(id);

  function redrawDrawings() {
    const draw = root.DiaryDraw;
    if (draw && typeof draw.redraw === 'function') { try { draw.redraw(); } catch (e) { /* drawing layer */ } }
  }

  function setCompareUi(on) {
    const btn = byId('td-compare-btc-btn');
    if (btn) btn.classList.toggle('active', on);
    const wm = byId('td-btc-watermark');
    if (wm) wm.classList.toggle('section-hidden', !on);
  }

  function updateSession() {
    const fill = byId('td-session-fill');
    const text = byId('td-session-text');
    const cap = byId('td-session-indicator');
    if (!fill || !text || !cap) return;
    const s = sessionState(Date.now());
    fill.style.width = s.fill + '%';
    text.textContent = s.text;
    cap.classList.toggle('session-alert', s.alert);
  }

  // `view`: { td (subject, chart and candles read only), gen(), parts: { data } }.
  function createOverlays(view) {
    const td = view.td;
    const parts = view.parts;
    let fills = [];
    let funding = [];
    let upcoming = null;
    let compare = false;
    let btcCandles = [];
    let btcOffset = 0;
    // Indicator id -> true while the menu put it on the chart; carried to each new chart.
    const activeIndicators = {};
    let sessionTimer = null;
    let proReady = false;
    let screenshotUrl = null;
    // The drawing tools paint the marks from their own redraw too; the pass
    // token of one hook call lets each mark list paint once.
    let pass = null;

    const redraw = () => { redrawDrawings(); paint(td.chart); };

    async function loadBtc() {
      const trade = td.currentTrade;
      if (!trade) return;
      const gen = view.gen(), tf = td.currentTf;
      const list = await parts.data.fetchCandles('BTCUSDT', tf, trade.entryTime, trade.exitTime);
      if (view.gen() !== gen || !compare || td.currentTf !== tf) return;
      btcCandles = list;
      redraw();
    }

    function drawUpcomingFunding(ctx, rect) {
      const chart = td.chart;
      const candles = td._candlesData;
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
      ctx.fillText(countdown((parts.data.nextFundingTime() || 0) - Date.now()), rect.width - 70, y - 4);
      ctx.restore();
    }

    const part = {
      fills: () => fills,
      funding: () => funding,
      upcoming: () => upcoming,
      compareOn: () => compare,
      btcCandles: () => btcCandles,
      btcOffset: () => btcOffset,
      setBtcOffset(v) { btcOffset = Number(v) || 0; },
      activeIndicators: () => activeIndicators,

      // The fills of a trade: its own, else those stored for it, else made
      // from its entry and exit.
      tradeFills(trade) {
        const t = trade || td.currentTrade;
        if (!t) return [];
        let stored = [];
        const ds = root.DiaryStorage;
        if (!(Array.isArray(t.fills) && t.fills.length) && ds && typeof ds.getFills === 'function') {
          try { stored = ds.getFills(t.id) || []; } catch (e) { stored = []; }
        }
        return tradeFills(t, stored);
      },

      // Fill and funding marks for the current timeframe (a live symbol has none).
      prepare() {
        const t = td.currentTrade;
        fills = td.isBotSignal ? [] : fillMarks(part.tradeFills(), td.currentTf);
        funding = td.isBotSignal || !t ? [] : fundingMarks(t.fundingEvents, td.currentTf);
      },

      // The single chart's overlay hook: drawings, fill marks, funding marks,
      // the position calculator. A fault is logged and the frame goes on.
      paintOverlay(ctx, rect) {
        const mine = (pass = {});
        try {
          const draw = root.DiaryDraw;
          if (draw && typeof draw.redraw === 'function' && draw.chart === td.chart) draw.redraw(ctx, rect);
          part.drawFills(ctx, rect);
          part.drawFunding(ctx, rect);
          const pc = root.PositionCalc;
          if (pc && typeof pc.draw === 'function') pc.draw(ctx, rect, td.chart);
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
          const candles = td._candlesData || [];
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
        drawUpcomingFunding(ctx, rect);
      },

      updateFundingLine(price) {
        if (!td.isBotSignal) { upcoming = null; return; }
        upcoming = upcomingFunding(price, parts.data.fundingRate(), parts.data.nextFundingTime(), parts.data.fundingThreshold(), Date.now());
        paint(td.chart);
      },

      // Ends what a chart showed: the comparison and the upcoming funding, the marks.
      clear() {
        compare = false;
        btcCandles = [];
        btcOffset = 0;
        setCompareUi(false);
        upcoming = null;
        fills = [];
        funding = [];
      },

      // ------------------------------------------------ return button

      initZoomButtons() {
        const box = byId('trade-tv-chart');
        if (!box) return;
        const old = byId('td-zoom-controls');
        if (old) old.remove();
        const doc = root.document;
        const wrap = doc.createElement('div');
        wrap.id = 'td-zoom-controls';
        const btn = doc.createElement('button');
        btn.type = 'button';
        btn.id = 'td-zoom-return-btn';
        btn.textContent = 'В';
        btn.title = 'Вернуться к последним свечам';
        btn.addEventListener('click', () => {
          const chart = td.chart;
          if (!chart || chart.isDestroyed || !chart.candles.length) return;
          chart.autoScaleY = true;
          chart.viewport.offset = 0;
          chart.calculatePriceRange();
        });
        wrap.appendChild(btn);
        box.appendChild(wrap);
      },

      // ------------------------------------------------ session capsule

      startSessionTimer() {
        part.stopSessionTimer();
        updateSession();
        sessionTimer = setInterval(updateSession, 1000);
      },

      stopSessionTimer() {
        if (sessionTimer) clearInterval(sessionTimer);
        sessionTimer = null;
      },

      // ------------------------------------- indicator menu, screenshot

      // The menu's choice carries over: each new chart shows the indicators ticked.
      applyIndicators(chart) {
        for (const id of Object.keys(activeIndicators)) {
          try { chart.addIndicator(id); } catch (e) { console.warn('[TradeDetail] indicator', id, e); }
        }
      },

      initProUI() {
        if (proReady) return;
        proReady = true;
        const doc = root.document;
        const menu = doc.createElement('div');
        menu.id = 'klc-ind-menu';
        menu.className = 'section-hidden';
        const cat = catalogue();
        for (const [group, title] of [['main', 'Главные (на графике)'], ['sub', 'Подвал (Осцилляторы)']]) {
          const head = doc.createElement('div');
          head.className = 'klc-ind-group';
          head.textContent = title;
          menu.appendChild(head);
          for (const id of Object.keys(cat)) {
            const entry = cat[id];
            if (!entry || typeof entry !== 'object' || entry.group !== group || typeof entry.calc !== 'function') continue;
            const item = doc.createElement('div');
            item.className = 'klc-ind-item';
            item.dataset.id = id;
            const name = doc.createElement('span');
            name.textContent = entry.name || id;
            const box = doc.createElement('span');
            box.id = 'check_' + id;
            box.className = 'klc-ind-check' + (activeIndicators[id] ? ' checked' : '');
            item.appendChild(name);
            item.appendChild(box);
            item.addEventListener('click', (e) => { e.stopPropagation(); part.toggleIndicator(id); });
            menu.appendChild(item);
          }
        }
        doc.body.appendChild(menu);
        doc.addEventListener('click', () => menu.classList.add('section-hidden'));

        const overlay = doc.createElement('div');
        overlay.id = 'klc-screenshot-overlay';
        overlay.className = 'section-hidden';
        const card = doc.createElement('div');
        card.className = 'klc-shot-card';
        const head = doc.createElement('div');
        head.className = 'klc-shot-head';
        const title = doc.createElement('span');
        title.textContent = 'Скриншот графика';
        const x = doc.createElement('button');
        x.type = 'button';
        x.className = 'klc-shot-close';
        x.textContent = '✕';
        x.addEventListener('click', () => overlay.classList.add('section-hidden'));
        head.appendChild(title);
        head.appendChild(x);
        const img = doc.createElement('img');
        img.id = 'klc-screenshot-img';
        const actions = doc.createElement('div');
        actions.className = 'klc-shot-actions';
        const copy = doc.createElement('button');
        copy.type = 'button';
        copy.id = 'klc-shot-copy';
        copy.textContent = '📋 Копировать';
        copy.addEventListener('click', () => part.copyScreenshot());
        const save = doc.createElement('button');
        save.type = 'button';
        save.id = 'klc-shot-save';
        save.textContent = '💾 Сохранить';
        save.addEventListener('click', () => part.saveScreenshot());
        actions.appendChild(copy);
        actions.appendChild(save);
        card.appendChild(head);
        card.appendChild(img);
        card.appendChild(actions);
        overlay.appendChild(card);
        doc.body.appendChild(overlay);
      },

      toggleIndicatorMenu(btn) {
        part.initProUI();
        const menu = byId('klc-ind-menu');
        if (!menu) return;
        const show = menu.classList.contains('section-hidden');
        if (show && btn) {
          const r = btn.getBoundingClientRect();
          menu.style.top = (r.bottom + 4) + 'px';
          menu.style.left = Math.max(8, r.right - 240) + 'px';
        }
        menu.classList.toggle('section-hidden', !show);
      },

      toggleIndicator(id) {
        const box = byId('check_' + id);
        const chart = td.chart;
        if (activeIndicators[id]) {
          if (chart && !chart.isDestroyed) chart.removeIndicator(id);
          delete activeIndicators[id];
          if (box) box.classList.remove('checked');
          return;
        }
        if (!chart || chart.isDestroyed || !Object.prototype.hasOwnProperty.call(catalogue(), id)) return;
        try {
          chart.addIndicator(id);
          activeIndicators[id] = true;
          if (box) box.classList.add('checked');
        } catch (e) {
          console.error('[TradeDetail] indicator error', id, e);
        }
      },

      takeScreenshot() {
        try {
          const doc = root.document;
          const box = byId('trade-tv-chart');
          if (!box) throw new Error('нет графика');
          const dpr = root.devicePixelRatio || 1;
          const r = box.getBoundingClientRect();
          const out = doc.createElement('canvas');
          out.width = Math.floor(r.width * dpr);
          out.height = Math.floor(r.height * dpr);
          const ctx = out.getContext('2d');
          ctx.fillStyle = doc.body.classList.contains('light-theme') ? '#e8ecf1' : '#0d0d0d';
          ctx.fillRect(0, 0, out.width, out.height);
          for (const cv of box.querySelectorAll('canvas')) {
            const cr = cv.getBoundingClientRect();
            if (!cr.width || !cr.height || !cv.width || !cv.height) continue;
            ctx.drawImage(cv, 0, 0, cv.width, cv.height, (cr.left - r.left) * dpr, (cr.top - r.top) * dpr, cr.width * dpr, cr.height * dpr);
          }
          screenshotUrl = out.toDataURL('image/png');
          part.initProUI();
          byId('klc-screenshot-img').src = screenshotUrl;
          byId('klc-screenshot-overlay').classList.remove('section-hidden');
        } catch (e) {
          if (root.UI) root.UI.toast('Ошибка скриншота: ' + (e && e.message ? e.message : e), 'info');
        }
      },

      async copyScreenshot() {
        try {
          const blob = await (await root.fetch(screenshotUrl)).blob();
          await root.navigator.clipboard.write([new root.ClipboardItem({ 'image/png': blob })]);
          byId('klc-screenshot-overlay').classList.add('section-hidden');
          if (typeof root.showAppNotification === 'function') root.showAppNotification('Скриншот', 'Изображение скопировано в буфер обмена!', 'success');
        } catch (e) {
          if (root.UI) root.UI.toast('Ошибка копирования. Попробуйте сохранить файл.', 'info');
        }
      },

      saveScreenshot() {
        if (!screenshotUrl) return;
        const doc = root.document;
        const a = doc.createElement('a');
        a.href = screenshotUrl;
        a.download = screenshotName(td.currentTrade && td.currentTrade.pair, Date.now());
        doc.body.appendChild(a);
        a.click();
        a.remove();
        byId('klc-screenshot-overlay').classList.add('section-hidden');
      },

      // ------------------------------------------------ BTC comparison

      toggleCompareBtc() {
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
      reloadBtc() {
        if (compare) loadBtc();
      },
    };
    return part;
  }

  parts.overlays = { create: createOverlays, rules };

  if (typeof module !== 'undefined' && module.exports) module.exports = parts.overlays;
})(typeof window !== 'undefined' ? window : globalThis);
