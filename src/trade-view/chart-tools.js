// Trade view chart tools: the return button, the trading-session capsule,
// the indicator menu (its ticks carried to each new chart; the catalogue is
// the engine's, ChartIndicators) and the chart picture (copied or saved). One
// part of the trade view owning the indicator record and the tools' timers;
// pure rules are exported beside it.
import { Dom } from '../base/dom.js';
import { TradingSessions } from '../services/trading-sessions.js';
import { UI, showAppNotification } from '../services/toasts.js';
import { ChartIndicators } from '../chart/indicators.js';


const { el } = Dom;

// The capsule's state at `now` (epoch ms): { text, fill, alert }; the trade
// view names the weekend in full.
function sessionState(now) {
  const s = TradingSessions.at(now, '💤 Выходной (Фонд. рынки закрыты)');
  return { text: s.text, fill: s.fill, alert: s.alert };
}

// A download name made of the pair's letters and digits only.
function screenshotName(pair, nowMs) {
  const safe = String(pair || '').replace(/[^A-Za-z0-9_-]/g, '').slice(0, 40) || 'chart';
  return 'pellomar_' + safe + '_' + Math.floor(Number(nowMs) || 0) + '.png';
}

export const rules = Object.freeze({ sessionState, screenshotName });

const catalogue = () => ChartIndicators;

const byId = (id) => globalThis.document.getElementById(id);

function updateSession() {
  const fill = byId('td-session-fill');
  const text = byId('td-session-text');
  const cap = byId('td-session-indicator');
  if (!fill || !text || !cap) return;
  TradingSessions.show(cap, fill, text, sessionState(Date.now()));
}

// `view`: { td (subject and chart read only) }.
export function createChartTools(view) {
  const td = view.td;
  // Indicator id -> true while the menu put it on the chart; carried to each new chart.
  const activeIndicators = {};
  let sessionTimer = null;
  let proReady = false;
  let screenshotUrl = null;

  const part = {
    activeIndicators: () => activeIndicators,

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
      const doc = globalThis.document;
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
        const doc = globalThis.document;
        const box = byId('trade-tv-chart');
        if (!box) throw new Error('нет графика');
        const dpr = globalThis.devicePixelRatio || 1;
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
        UI.toast('Ошибка скриншота: ' + (e && e.message ? e.message : e), 'info');
      }
    },

    async copyScreenshot() {
      try {
        const blob = await (await globalThis.fetch(screenshotUrl)).blob();
        await globalThis.navigator.clipboard.write([new globalThis.ClipboardItem({ 'image/png': blob })]);
        byId('klc-screenshot-overlay').classList.add('section-hidden');
        showAppNotification('Скриншот', 'Изображение скопировано в буфер обмена!', 'success');
      } catch (e) {
        UI.toast('Ошибка копирования. Попробуйте сохранить файл.', 'info');
      }
    },

    saveScreenshot() {
      if (!screenshotUrl) return;
      const doc = globalThis.document;
      const a = el('a', { href: screenshotUrl, download: screenshotName(td.currentTrade && td.currentTrade.pair, Date.now()) });
      doc.body.appendChild(a);
      a.click();
      a.remove();
      byId('klc-screenshot-overlay').classList.add('section-hidden');
    },
  };
  return part;
}
