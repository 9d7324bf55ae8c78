// Journal dashboard: the layout of the section, the column splitter and the
// start. The journal's entry: what other areas and the shell use of the
// journal is exported here.
import { Bridge } from '../base/bridge.js';
import { Dom } from '../base/dom.js';
import { LocalStore } from '../base/local-store.js';
import { TypedNumber } from '../base/typed-number.js';
import { UI } from '../services/toasts.js';
import { createCalendar } from './diary-calendar.js';
import { createDayTrades } from './diary-day-trades.js';
import { createExchangeSync, redrawEach } from './diary-exchange.js';
import { createStats } from './diary-stats.js';
import { createStorage } from './diary-storage.js';

export { PL_Syncing } from './diary-exchange.js';

const WIDTH_KEY = 'diary_left_width';
const MIN_WIDTH = 250;
const MAX_WIDTH = 800;
const PERIODS = [['1w', '1Н'], ['1m', '1М'], ['3m', '3М'], ['1y', '1Г'], ['all', 'Все']];
const MODES = [['day', 'День'], ['week', 'Неделя'], ['month', 'Месяц'], ['quarter', 'Квартал'], ['year', 'Год']];
const { el } = Dom;

function clampWidth(w) {
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, w));
}

function storedWidth() {
  const text = LocalStore.get(WIDTH_KEY);
  const n = text === null ? NaN : TypedNumber.read(text);
  return Number.isFinite(n) ? clampWidth(n) : 320;
}

function privacyOn() {
  return document.body.classList.contains('privacy-mode');
}

function guarded(fn) {
  try {
    return fn();
  } catch (e) {
    console.error('[DIARY]', e);
    return undefined;
  }
}

// The dashboard's layout and start; whether it is built, the last failed
// read of the journal and the notice round live here. It works with the
// journal's other parts and `settings()`, the settings dialog.
function createApp({
  storage: DiaryStorage, calendar: DiaryCalendar, dayTrades: DiaryDayTrades, stats: DiaryStats, sync: DiaryExchangeSync, settings,
}) {
  const S = { built: false, loadError: null, noticeRound: 0, pressed: false };

  // A change at blur comes between the press and the click that moved the
  // focus away: redrawing then would replace what is being clicked, so the
  // redraw waits until that press has ended.
  function afterPress(fn) {
    if (!S.pressed) fn();
    else window.addEventListener('mouseup', () => setTimeout(fn, 0), { once: true, capture: true });
  }

  async function keysStored() {
    const ex = settings().getActiveExchange();
    if (!ex || !Bridge.available()) return false;
    try {
      const keys = await Bridge.invoke('get_exchange_keys', { exchange: ex.key });
      return !!(keys && typeof keys.api_key === 'string' && keys.api_key);
    } catch (e) {
      return false;
    }
  }

  // The journal's own deposit, the base of every percentage of the deposit:
  // checked as it is typed, stored once the entry is done (Enter, or the
  // focus leaving the field). It tells the account's size, so privacy mode
  // masks it while the field is not being edited.
  function bindDeposit(input) {
    const show = () => {
      input.value = privacyOn() && document.activeElement !== input ? '***' : String(DiaryStorage.getDeposit());
    };
    const mark = (bad) => input.setAttribute('aria-invalid', bad ? 'true' : 'false');
    input.addEventListener('focus', show);
    input.addEventListener('blur', show);
    // An empty field is being typed into; anything else that is no deposit is marked.
    input.addEventListener('input', () => mark(!TypedNumber.isBlank(input.value) && DiaryStorage.parseDeposit(input.value) === null));
    input.addEventListener('change', () => {
      mark(false);
      const deposit = DiaryStorage.parseDeposit(input.value);
      // Not a deposit: back to the one stored, which the field held before the edit.
      if (deposit === null) {
        UI.toast('Депозит — число долларов больше нуля и до триллиона; оставлен ' + DiaryStorage.getDeposit() + ' $', 'error');
        show();
        return;
      }
      if (deposit === DiaryStorage.getDeposit() || !DiaryStorage.setDeposit(deposit)) return;
      afterPress(() => {
        guarded(() => DiaryCalendar.render());
        guarded(() => DiaryDayTrades.render());
      });
    });
    // Privacy mode switched: the field follows, unless it is being edited.
    new MutationObserver(() => { if (document.activeElement !== input) show(); })
      .observe(document.body, { attributes: true, attributeFilter: ['class'] });
    mark(false);
    show();
  }

  function build(section) {
    const deposit = el('input', { id: 'diary-deposit-input', type: 'text', inputmode: 'decimal', autocomplete: 'off',
      title: 'База процентов «ROI депо», «% к депо» и календаря' });
    const left = el('div', { className: 'diary-left-col' }, [
      el('div', { id: 'diary-exchange-badge', className: 'diary-exchange-badge offline' }),
      // Filled by the sync while one runs (DiaryExchangeSync).
      el('div', { id: 'diary-sync-line', className: 'diary-sync-line section-hidden', role: 'status' }),
      el('div', { id: 'diary-notice', className: 'diary-notice section-hidden' }),
      el('label', { className: 'diary-deposit' }, ['Депозит, $', deposit]),
      el('div', { id: 'diary-stats', className: 'diary-stats' }),
      el('div', { className: 'diary-equity-box' }, [
        el('div', { className: 'diary-equity-head' }, [
          el('span', { className: 'diary-equity-title', text: '📈 Equity Curve' }),
          el('div', { className: 'diary-periods' }, PERIODS.map(([key, label]) => el('button', {
            type: 'button', className: 'diary-period-btn' + (key === '1m' ? ' active' : ''), 'data-period': key, text: label,
          }))),
        ]),
        el('canvas', { id: 'diary-equity-canvas' }),
      ]),
    ]);
    left.style.width = storedWidth() + 'px';
    const splitter = el('div', { id: 'diary-vsplitter', className: 'diary-vsplitter', title: 'Тяните для изменения размера' });
    const right = el('div', { className: 'diary-right-col' }, [
      el('div', { className: 'diary-calendar-box' }, [
        el('div', { className: 'dcal-modes' }, MODES.map(([key, label]) => el('button', {
          type: 'button', className: 'dcal-mode-btn' + (key === 'day' ? ' active' : ''), 'data-mode': key, text: label,
        }))),
        el('div', { className: 'dcal-nav' }, [
          el('button', { type: 'button', id: 'cal-prev', className: 'dcal-arrow', text: '‹' }),
          el('span', { id: 'cal-label' }),
          el('button', { type: 'button', id: 'cal-next', className: 'dcal-arrow', text: '›' }),
        ]),
        el('div', { id: 'diary-calendar', className: 'diary-calendar' }),
      ]),
    ]);
    section.replaceChildren(el('div', { className: 'diary-layout' }, [left, splitter, right]));
    bindDeposit(deposit);
    bindSplitter(left, splitter);
  }

  function bindSplitter(left, splitter) {
    let drag = null;
    splitter.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      const width = left.getBoundingClientRect().width;
      drag = { x: e.clientX, start: width, width };
      splitter.classList.add('dragging');
      document.body.classList.add('diary-resizing');
    });
    window.addEventListener('mousemove', (e) => {
      if (!drag) return;
      drag.width = clampWidth(drag.start + e.clientX - drag.x);
      left.style.width = drag.width + 'px';
    });
    window.addEventListener('mouseup', () => {
      if (!drag) return;
      const width = clampWidth(drag.width);
      drag = null;
      splitter.classList.remove('dragging');
      document.body.classList.remove('diary-resizing');
      if (!LocalStore.set(WIDTH_KEY, String(Math.round(width)))) console.warn('[DIARY] Ширина колонки не сохранена');
      window.dispatchEvent(new Event('resize'));
    });
  }

  const app = {
    clampWidth,

    init() {
      const section = document.getElementById('diary-section');
      if (!section) return;
      if (!S.built) {
        S.built = true;
        window.addEventListener('mousedown', () => { S.pressed = true; }, true);
        window.addEventListener('mouseup', () => { S.pressed = false; }, true);
        build(section);
      }
      this.showScreen('dashboard');
      // A start without a cached journal (none stored, refused by the store,
      // given way to the trader's data, unreadable) reads it from the back-end.
      DiaryStorage.loadCache().then(() => {
        if (DiaryStorage.needsBackendLoad()) return this.loadFromBackend();
        guarded(() => DiaryStats.render());
        guarded(() => DiaryCalendar.render());
        return this.renderNotices();
      }).catch((e) => console.error('[DIARY]', e));
    },

    // Reads the journal from the back-end; a failure is said on the dashboard
    // with a retry, not left as an empty journal.
    loadFromBackend() {
      return DiaryStorage.reloadFromBackend().then(() => {
        S.loadError = null;
      }, (e) => {
        console.error('[DiaryStorage] Не удалось загрузить журнал из базы:', e);
        S.loadError = Bridge.errorText(e);
      }).then(() => {
        guarded(() => DiaryStats.render());
        guarded(() => DiaryCalendar.render());
        return this.renderNotices();
      });
    },

    // The line above the figures: a failed read with its retry, or, for an
    // empty journal without exchange keys, where the trades come from.
    async renderNotices() {
      const round = ++S.noticeRound;
      let notice = null;
      if (S.loadError !== null) {
        notice = { kind: 'error', text: 'Журнал не загружен из базы: ' + S.loadError, button: 'Повторить',
          action: () => this.loadFromBackend() };
      } else if (!DiaryStorage.getAll().length && !(await keysStored())) {
        notice = { kind: 'hint', text: 'Сделки приходят с биржи по API-ключу только для чтения — добавьте его в Настройках.',
          button: 'Открыть настройки', action: () => settings().open() };
      }
      if (round !== S.noticeRound) return;
      const box = document.getElementById('diary-notice');
      if (!box) return;
      if (!notice) {
        box.className = 'diary-notice section-hidden';
        box.replaceChildren();
        return;
      }
      box.className = 'diary-notice ' + notice.kind;
      box.replaceChildren(el('span', { className: 'diary-notice-text', text: notice.text }),
        el('button', { type: 'button', className: 'btn btn-secondary diary-notice-btn', text: notice.button,
          on: { click: notice.action } }));
    },

    showScreen(name) {
      if (name !== 'dashboard') return;
      guarded(() => DiaryExchangeSync.renderBadge());
      guarded(() => DiaryStats.render());
      guarded(() => DiaryCalendar.initModeSwitcher());
      guarded(() => DiaryCalendar.render());
      this.renderNotices().catch((e) => console.error('[DIARY]', e));
      if (settings().isAutoSync()) {
        Promise.resolve(guarded(() => DiaryExchangeSync.sync())).catch((e) => console.error('[DIARY]', e));
      }
    },
  };
  return Object.freeze(app);
}

// The journal, once per page. `tradeView()` and `settings()`: the trade
// view and the settings dialog, built after the journal and read when used.
export function createJournal({ tradeView, settings }) {
  const storage = createStorage();
  const dayTrades = createDayTrades({ storage, tradeView });
  const calendar = createCalendar({ storage, dayTrades });
  const stats = createStats({ storage });
  const sync = createExchangeSync({
    storage,
    activeExchange: () => settings().getActiveExchange(),
    redraw: () => redrawEach([
      ['DiaryCalendar.render', () => calendar.render()],
      ['DiaryStats.render', () => stats.render()],
      ['DiaryDayTrades.render', () => dayTrades.render()],
      ['DiaryApp.renderNotices', () => app.renderNotices()],
      ['TradeDetail.refreshTrade', () => tradeView().refreshTrade()],
    ]),
  });
  const app = createApp({ storage, calendar, dayTrades, stats, sync, settings });
  return Object.freeze({
    DiaryApp: app,
    DiaryCalendar: calendar,
    DiaryDayTrades: dayTrades,
    DiaryExchangeSync: sync,
    DiaryStats: stats,
    DiaryStorage: storage,
    initDiary: () => app.init(),
  });
}
