// Trade view overlays and chart tools: fill and funding marks, the line of
// an imminent funding, the return button, the trading-session capsule, the
// chart picture, the indicator menu and the BTC comparison. Attaches to
// `TradeDetail`; pure rules are on `TradeDetail.marks`.
(function (root) {
  'use strict';

  const TD = root.TradeDetail || (root.TradeDetail = {});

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

  TD.marks = { alignTime, tradeFills, fillMarks, fundingMarks, upcomingFunding, sessionState, screenshotName, countdown };

  // ------------------------------------------------------------- marks

  // Marks stand on their candle's bar, also across gaps in the candles.
  function barX(chart, time) {
    return typeof chart.barTimeToX === 'function' ? chart.barTimeToX(time) : chart.timeToX(time);
  }

  TD._tradeFills = function (trade) {
    const t = trade || this.currentTrade;
    if (!t) return [];
    let stored = [];
    const ds = root.DiaryStorage;
    if (!(Array.isArray(t.fills) && t.fills.length) && ds && typeof ds.getFills === 'function') {
      try { stored = ds.getFills(t.id) || []; } catch (e) { stored = []; }
    }
    return tradeFills(t, stored);
  };

  TD._prepareFills = function () {
    this.currentFills = this.isBotSignal ? [] : fillMarks(this._tradeFills(), this.currentTf);
  };

  TD._prepareFunding = function () {
    const t = this.currentTrade;
    this.currentFunding = this.isBotSignal || !t ? [] : fundingMarks(t.fundingEvents, this.currentTf);
  };

  TD._drawFills = function (ctx, rect) {
    const chart = this.chart;
    const pass = this._overlayPass;
    if (pass) { if (pass.fills) return; pass.fills = true; }
    const marks = this.currentFills;
    if (!chart || !ctx || !marks || !marks.length) return;
    const w = rect.width, h = rect.height;
    ctx.save();
    ctx.lineWidth = 1;
    ctx.strokeStyle = 'rgba(0, 0, 0, 0.4)';
    for (let i = 0; i < marks.length; i++) {
      const m = marks[i];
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
  };

  TD._drawFunding = function (ctx, rect) {
    const chart = this.chart;
    const pass = this._overlayPass;
    if (pass) { if (pass.funding) return; pass.funding = true; }
    if (!chart || !ctx) return;
    const marks = this.currentFunding;
    const w = rect.width, h = rect.height;
    if (marks && marks.length) {
      const candles = this._candlesData || [];
      const letterY = h - 27;
      ctx.save();
      for (let i = 0; i < marks.length; i++) {
        const m = marks[i];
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
    this._drawUpcomingFunding(ctx, rect);
  };

  TD._drawUpcomingFunding = function (ctx, rect) {
    const up = this._upcomingFundingData;
    const chart = this.chart;
    const candles = this._candlesData;
    if (!up || !chart || !candles || !candles.length) return;
    const last = candles[candles.length - 1];
    const x0 = chart.timeToX(last.time);
    const y = chart.priceToY(up.price);
    if (!Number.isFinite(x0) || !Number.isFinite(y)) return;
    ctx.save();
    ctx.strokeStyle = up.color;
    ctx.lineWidth = 1.5;
    ctx.setLineDash([4, 4]);
    ctx.beginPath();
    ctx.moveTo(x0, y);
    ctx.lineTo(rect.width, y);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.beginPath();
    ctx.arc(x0, chart.priceToY(last.close), 4, 0, Math.PI * 2);
    ctx.fillStyle = up.color;
    ctx.fill();
    ctx.lineWidth = 1;
    ctx.strokeStyle = 'rgba(255, 255, 255, 0.8)';
    ctx.stroke();
    ctx.textAlign = 'right';
    ctx.textBaseline = 'bottom';
    ctx.font = 'bold 14px Inter, sans-serif';
    ctx.fillStyle = up.color;
    ctx.fillText('Ф: ' + (up.rate * 100).toFixed(3) + '%', rect.width - 70, y - 18);
    ctx.font = 'bold 12px Inter, sans-serif';
    ctx.fillStyle = '#94a3b8';
    ctx.fillText(countdown((this.nextFundingTime || 0) - Date.now()), rect.width - 70, y - 4);
    ctx.restore();
  };

  TD._updateFundingLine = function (price) {
    if (!this.isBotSignal) { this._upcomingFundingData = null; return; }
    const thr = typeof this._fundingThreshold === 'function' ? this._fundingThreshold() : 0.005;
    this._upcomingFundingData = upcomingFunding(price, this.currentFundingRate, this.nextFundingTime, thr, Date.now());
    if (this.chart && typeof TD.paint === 'function') TD.paint(this.chart);
  };

  // ------------------------------------------------------- return button

  TD._initZoomButtons = function () {
    const box = root.document.getElementById('trade-tv-chart');
    if (!box) return;
    const old = root.document.getElementById('td-zoom-controls');
    if (old) old.remove();
    const wrap = root.document.createElement('div');
    wrap.id = 'td-zoom-controls';
    const btn = root.document.createElement('button');
    btn.type = 'button';
    btn.id = 'td-zoom-return-btn';
    btn.textContent = 'В';
    btn.title = 'Вернуться к последним свечам';
    btn.addEventListener('click', () => {
      const chart = this.chart;
      if (!chart || chart.isDestroyed || !chart.candles.length) return;
      chart.autoScaleY = true;
      chart.viewport.offset = 0;
      chart.calculatePriceRange();
    });
    wrap.appendChild(btn);
    box.appendChild(wrap);
  };

  // ------------------------------------------------------ session capsule

  TD._updateSession = function () {
    const fill = root.document.getElementById('td-session-fill');
    const text = root.document.getElementById('td-session-text');
    const cap = root.document.getElementById('td-session-indicator');
    if (!fill || !text || !cap) return;
    const s = sessionState(Date.now());
    fill.style.width = s.fill + '%';
    text.textContent = s.text;
    cap.classList.toggle('session-alert', s.alert);
  };

  TD._startSessionTimer = function () {
    this._stopSessionTimer();
    this._updateSession();
    this._sessionTimer = setInterval(() => this._updateSession(), 1000);
  };

  TD._stopSessionTimer = function () {
    if (this._sessionTimer) clearInterval(this._sessionTimer);
    this._sessionTimer = null;
  };

  // ------------------------------------------- indicator menu, screenshot

  TD.activeIndicators = TD.activeIndicators || {};

  function catalogue() {
    return root.ChartIndicators || {};
  }

  TD._initProUI = function () {
    const doc = root.document;
    if (this._proReady) return;
    this._proReady = true;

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
        box.className = 'klc-ind-check' + (this.activeIndicators[id] ? ' checked' : '');
        item.appendChild(name);
        item.appendChild(box);
        item.addEventListener('click', (e) => { e.stopPropagation(); this.toggleIndicator(id); });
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
    copy.addEventListener('click', () => this.copyScreenshot());
    const save = doc.createElement('button');
    save.type = 'button';
    save.id = 'klc-shot-save';
    save.textContent = '💾 Сохранить';
    save.addEventListener('click', () => this.saveScreenshot());
    actions.appendChild(copy);
    actions.appendChild(save);
    card.appendChild(head);
    card.appendChild(img);
    card.appendChild(actions);
    overlay.appendChild(card);
    doc.body.appendChild(overlay);
  };

  TD._toggleIndicatorMenu = function (btn) {
    this._initProUI();
    const menu = root.document.getElementById('klc-ind-menu');
    if (!menu) return;
    const show = menu.classList.contains('section-hidden');
    if (show && btn) {
      const r = btn.getBoundingClientRect();
      menu.style.top = (r.bottom + 4) + 'px';
      menu.style.left = Math.max(8, r.right - 240) + 'px';
    }
    menu.classList.toggle('section-hidden', !show);
  };

  TD.toggleIndicator = function (id) {
    const box = root.document.getElementById('check_' + id);
    if (this.activeIndicators[id]) {
      if (this.chart && !this.chart.isDestroyed) this.chart.removeIndicator(id);
      delete this.activeIndicators[id];
      if (box) box.classList.remove('checked');
      return;
    }
    const cat = catalogue();
    if (!this.chart || this.chart.isDestroyed || !Object.prototype.hasOwnProperty.call(cat, id)) return;
    try {
      this.chart.addIndicator(id);
      this.activeIndicators[id] = true;
      if (box) box.classList.add('checked');
    } catch (e) {
      console.error('[TradeDetail] indicator error', id, e);
    }
  };

  TD._openIndicatorSettings = function (id) {
    const chart = this.chart;
    if (!chart || !chart.activeIndicators || !chart.activeIndicators[id]) return;
    const cat = catalogue();
    if (typeof cat.openSettings === 'function') cat.openSettings(chart, id);
  };

  TD.takeScreenshot = function () {
    try {
      const box = root.document.getElementById('trade-tv-chart');
      if (!box) throw new Error('нет графика');
      const dpr = root.devicePixelRatio || 1;
      const r = box.getBoundingClientRect();
      const out = root.document.createElement('canvas');
      out.width = Math.floor(r.width * dpr);
      out.height = Math.floor(r.height * dpr);
      const ctx = out.getContext('2d');
      ctx.fillStyle = root.document.body.classList.contains('light-theme') ? '#e8ecf1' : '#0d0d0d';
      ctx.fillRect(0, 0, out.width, out.height);
      for (const cv of box.querySelectorAll('canvas')) {
        const cr = cv.getBoundingClientRect();
        if (!cr.width || !cr.height || !cv.width || !cv.height) continue;
        ctx.drawImage(cv, 0, 0, cv.width, cv.height, (cr.left - r.left) * dpr, (cr.top - r.top) * dpr, cr.width * dpr, cr.height * dpr);
      }
      this._screenshotUrl = out.toDataURL('image/png');
      this._initProUI();
      root.document.getElementById('klc-screenshot-img').src = this._screenshotUrl;
      root.document.getElementById('klc-screenshot-overlay').classList.remove('section-hidden');
    } catch (e) {
      if (root.UI) root.UI.toast('Ошибка скриншота: ' + (e && e.message ? e.message : e), 'info');
    }
  };

  TD.copyScreenshot = async function () {
    try {
      const blob = await (await root.fetch(this._screenshotUrl)).blob();
      await root.navigator.clipboard.write([new root.ClipboardItem({ 'image/png': blob })]);
      root.document.getElementById('klc-screenshot-overlay').classList.add('section-hidden');
      if (typeof root.showAppNotification === 'function') root.showAppNotification('Скриншот', 'Изображение скопировано в буфер обмена!', 'success');
    } catch (e) {
      if (root.UI) root.UI.toast('Ошибка копирования. Попробуйте сохранить файл.', 'info');
    }
  };

  TD.saveScreenshot = function () {
    if (!this._screenshotUrl) return;
    const a = root.document.createElement('a');
    a.href = this._screenshotUrl;
    a.download = screenshotName(this.currentTrade && this.currentTrade.pair, Date.now());
    root.document.body.appendChild(a);
    a.click();
    a.remove();
    root.document.getElementById('klc-screenshot-overlay').classList.add('section-hidden');
  };

  // ------------------------------------------------------ BTC comparison

  TD._setCompareUi = function (on) {
    const btn = root.document.getElementById('td-compare-btc-btn');
    if (btn) btn.classList.toggle('active', on);
    const wm = root.document.getElementById('td-btc-watermark');
    if (wm) wm.classList.toggle('section-hidden', !on);
  };

  TD._loadBtcCandles = async function () {
    const trade = this.currentTrade;
    if (!trade) return;
    const gen = this._gen, tf = this.currentTf;
    const candles = await this._fetchCandles('BTCUSDT', tf, trade.entryTime, trade.exitTime);
    if (this._gen !== gen || !this.isCompareBtc || this.currentTf !== tf) return;
    this.btcCandles = candles;
    this._redrawOverlay();
  };

  TD.toggleCompareBtc = function () {
    this.btcPriceOffset = 0;
    if (this.isCompareBtc) {
      this.isCompareBtc = false;
      this.btcCandles = [];
      this._setCompareUi(false);
      this._redrawOverlay();
      return;
    }
    this.isCompareBtc = true;
    this._setCompareUi(true);
    this._loadBtcCandles();
  };

  TD._redrawOverlay = function () {
    const draw = root.DiaryDraw;
    if (draw && typeof draw.redraw === 'function') { try { draw.redraw(); } catch (e) { /* drawing layer */ } }
    if (this.chart && typeof TD.paint === 'function') TD.paint(this.chart);
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = TD;
})(typeof window !== 'undefined' ? window : globalThis);
