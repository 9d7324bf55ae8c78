// Trade view overlays and chart tools: fill and funding marks, the line of
// an imminent funding, the return button, the trading-session capsule, the
// chart picture, the indicator menu and the BTC comparison. One part of the
// trade view (`TradeDetailParts.overlays`) owning the marks, the comparison,
// the indicator record and the tools' timers; pure rules are exported beside it.
// Defines: TradeDetailParts, TradeIndicators.
// Uses: Areas, Backoff, ChartEngine, ChartIndicators, DiaryDraw, DiaryStorage, Dom, PositionCalc, TradingSessions, UI, showAppNotification.
(function (root) {
  'use strict';

  // The trade view's part factories, kept off the page-wide names.
  const parts = root.Areas.get('TradeDetailParts') || root.Areas.define('TradeDetailParts', {});
  const { Areas, Backoff, Dom } = root;
  const { el } = Dom;

  function timeframes() {
    const engine = Areas.get('ChartEngine');
    if (engine && engine.timeframes) return engine.timeframes;
    return require('../chart/chart-engine.js').timeframes;
  }

  // ------------------------------------------------------------ pure rules

  const WEEK = 604800;
  // A passed funding's next time is asked for again after 3 s, then twice as long each time, at most a minute.
  const FUNDING_RETRY_MS = 3000, FUNDING_RETRY_MAX_MS = 60000;
  const MONDAY_1970 = 4 * 86400; // 5 January 1970, the first Monday

  // A mark's time in seconds (milliseconds are recognised) at the open of
  // its candle of `tf`.
  function alignTime(t, tf) {
    let s = Number(t);
    if (!Number.isFinite(s)) return NaN;
    if (s > 1e12) s = Math.floor(s / 1000);
    // Weeks open on Mondays (the epoch began on a Thursday) and months on their first day, as the candles do.
    if (tf === '1w') return Math.floor((s - MONDAY_1970) / WEEK) * WEEK + MONDAY_1970;
    if (tf === '1M') {
      const d = new Date(s * 1000);
      return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1) / 1000;
    }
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
    return root.Areas.get('TradingSessions') || require('../services/trading-sessions.js');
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

  const rules = { alignTime, tradeFills, fillMarks, fundingMarks, upcomingFunding, fundingCheckIn, sessionState, screenshotName, countdown };

  // Marks stand on their candle's bar, also across gaps in the candles.
  function barX(chart, time) {
    return typeof chart.barTimeToX === 'function' ? chart.barTimeToX(time) : chart.timeToX(time);
  }

  // Asks a chart for a frame after a change of what the overlay hook paints.
  function paint(chart) {
    if (chart && !chart.isDestroyed && typeof chart.requestPaint === 'function') chart.requestPaint();
  }

  // Only the overlay changed: the upper canvas alone.
  function paintOverlay(chart) {
    if (!chart || chart.isDestroyed) return;
    if (typeof chart.requestOverlayPaint === 'function') chart.requestOverlayPaint();
    else paint(chart);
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

  function catalogue() {
    return Areas.get('ChartIndicators') || {};
  }

  const byId = (id) => root.document.getElementById(id);

  const redrawDrawings = () => Areas.call('DiaryDraw.redraw');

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
    sessions().show(cap, fill, text, sessionState(Date.now()));
  }

  // `view`: { td (subject, chart and candles read only), gen(), parts: { data } }.
  function createOverlays(view) {
    const td = view.td;
    const parts = view.parts;
    let fills = [];
    let funding = [];
    let upcoming = null;
    let fundingTimer = null;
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
      const wait = fundingCheckIn(!!upcoming, parts.data.nextFundingTime(), Date.now());
      if (wait === null) return;
      fundingTimer = setTimeout(fundingTick, wait);
    }

    function fundingTick() {
      fundingTimer = null;
      const chart = td.chart;
      if (!td.isBotSignal || !chart || chart.isDestroyed) return;
      const next = parts.data.nextFundingTime();
      if (next && Date.now() >= next) {
        upcoming = null;
        paintOverlay(chart);
        refreshPassed(0);
        return;
      }
      const candles = td._candlesData;
      const last = candles && candles.length ? candles[candles.length - 1] : null;
      const was = upcoming;
      if (last) upcoming = upcomingFunding(last.close, parts.data.fundingRate(), next, parts.data.fundingThreshold(), Date.now());
      if (upcoming && was) paintOverlay(chart); else if (upcoming || was) paint(chart);
      scheduleFunding();
    }

    // The funding has passed: its next time is loaded. The exchange may still
    // answer the passed time for a few seconds, or fail: it is asked again,
    // less often each time, until a future funding comes.
    function refreshPassed(attempt) {
      const gen = view.gen();
      Promise.resolve(parts.data.refreshFunding()).catch(() => false).then(() => {
        const chart = td.chart;
        if (view.gen() !== gen || !td.isBotSignal || !chart || chart.isDestroyed || fundingTimer) return;
        if (parts.data.nextFundingTime() > Date.now()) { scheduleFunding(); return; }
        const wait = Backoff.delay(attempt + 1, FUNDING_RETRY_MS, FUNDING_RETRY_MAX_MS);
        fundingTimer = setTimeout(() => { fundingTimer = null; refreshPassed(attempt + 1); }, wait);
      });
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
        const stored = Array.isArray(t.fills) && t.fills.length ? [] : Areas.call('DiaryStorage.getFills', t.id);
        return tradeFills(t, stored || []);
      },

      // Fill and funding marks for the current timeframe (a live symbol has none).
      prepare() {
        const t = td.currentTrade;
        // Marks align to the candles the exchange serves for the chart's timeframe.
        const tf = t ? parts.data.rules.servedTf(t.exchange, td.currentTf) : td.currentTf;
        fills = td.isBotSignal ? [] : fillMarks(part.tradeFills(), tf);
        funding = td.isBotSignal || !t ? [] : fundingMarks(t.fundingEvents, tf);
      },

      // The single chart's overlay hook: drawings, fill marks, funding marks,
      // the position calculator. A fault is logged and the frame goes on.
      paintOverlay(ctx, rect) {
        const mine = (pass = {});
        try {
          const draw = Areas.get('DiaryDraw');
          if (draw && typeof draw.redraw === 'function' && draw.chart === td.chart) draw.redraw(ctx, rect);
          part.drawFills(ctx, rect);
          part.drawFunding(ctx, rect);
          const pc = Areas.get('PositionCalc');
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
        if (!td.isBotSignal) { upcoming = null; stopFundingTimer(); return; }
        upcoming = upcomingFunding(price, parts.data.fundingRate(), parts.data.nextFundingTime(), parts.data.fundingThreshold(), Date.now());
        paint(td.chart);
        scheduleFunding();
      },

      // Ends what a chart showed: the comparison and the upcoming funding, the marks.
      clear() {
        compare = false;
        btcCandles = [];
        btcOffset = 0;
        setCompareUi(false);
        upcoming = null;
        stopFundingTimer();
        fills = [];
        funding = [];
      },

      // ------------------------------------------------ return button

      initZoomButtons() {
        const box = byId('trade-tv-chart');
        if (!box) return;
        const old = byId('td-zoom-controls');
        if (old) old.remove();
        const back = () => {
          const chart = td.chart;
          if (!chart || chart.isDestroyed || !chart.candles.length) return;
          chart.autoScaleY = true;
          chart.viewport.offset = 0;
          chart.calculatePriceRange();
        };
        box.appendChild(el('div', { id: 'td-zoom-controls' }, [el('button', {
          type: 'button', id: 'td-zoom-return-btn', text: 'В', title: 'Вернуться к последним свечам', on: { click: back },
        })]));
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
        const menu = el('div', { id: 'klc-ind-menu', className: 'section-hidden' });
        const cat = catalogue();
        for (const [group, title] of [['main', 'Главные (на графике)'], ['sub', 'Подвал (Осцилляторы)']]) {
          menu.appendChild(el('div', { className: 'klc-ind-group', text: title }));
          for (const id of Object.keys(cat)) {
            const entry = cat[id];
            if (!entry || typeof entry !== 'object' || entry.group !== group || typeof entry.calc !== 'function') continue;
            menu.appendChild(el('div', {
              className: 'klc-ind-item', dataset: { id }, on: { click: (e) => { e.stopPropagation(); part.toggleIndicator(id); } },
            }, [
              el('span', { text: entry.name || id }),
              el('span', { id: 'check_' + id, className: 'klc-ind-check' + (activeIndicators[id] ? ' checked' : '') }),
            ]));
          }
        }
        doc.body.appendChild(menu);
        doc.addEventListener('click', () => menu.classList.add('section-hidden'));

        const button = (props, click) => el('button', Object.assign({ type: 'button', on: { click } }, props));
        const overlay = el('div', { id: 'klc-screenshot-overlay', className: 'section-hidden' }, [
          el('div', { className: 'klc-shot-card' }, [
            el('div', { className: 'klc-shot-head' }, [
              el('span', { text: 'Скриншот графика' }),
              button({ className: 'klc-shot-close', text: '✕' }, () => overlay.classList.add('section-hidden')),
            ]),
            el('img', { id: 'klc-screenshot-img' }),
            el('div', { className: 'klc-shot-actions' }, [
              button({ id: 'klc-shot-copy', text: '📋 Копировать' }, () => part.copyScreenshot()),
              button({ id: 'klc-shot-save', text: '💾 Сохранить' }, () => part.saveScreenshot()),
            ]),
          ]),
        ]);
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

      // The chart dropped the indicator (its label's cross): it is off in the menu too.
      indicatorRemoved(id) {
        delete activeIndicators[id];
        const box = byId('check_' + id);
        if (box) box.classList.remove('checked');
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
          const out = el('canvas');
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
          Areas.call('UI.toast', 'Ошибка скриншота: ' + (e && e.message ? e.message : e), 'info');
        }
      },

      async copyScreenshot() {
        try {
          const blob = await (await root.fetch(screenshotUrl)).blob();
          await root.navigator.clipboard.write([new root.ClipboardItem({ 'image/png': blob })]);
          byId('klc-screenshot-overlay').classList.add('section-hidden');
          Areas.call('showAppNotification', 'Скриншот', 'Изображение скопировано в буфер обмена!', 'success');
        } catch (e) {
          Areas.call('UI.toast', 'Ошибка копирования. Попробуйте сохранить файл.', 'info');
        }
      },

      saveScreenshot() {
        if (!screenshotUrl) return;
        const doc = root.document;
        const a = el('a', { href: screenshotUrl, download: screenshotName(td.currentTrade && td.currentTrade.pair, Date.now()) });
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
  // The trade view's own indicator set: empty, its chart takes the engine's
  // indicators (ChartIndicators) from the menu above.
  root.TradeIndicators = {};

  if (typeof module !== 'undefined' && module.exports) module.exports = parts.overlays;
})(typeof window !== 'undefined' ? window : globalThis);
