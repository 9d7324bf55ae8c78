// Journal dashboard: the layout of the section, the column splitter and the start.
// Defines: DiaryApp, initDiary.
// Uses: Areas, Bridge, DiaryCalendar, DiaryDayTrades, DiaryExchangeSync, DiaryStats, DiaryStorage, Dom, LocalStore, SettingsApp, UI.
(function (root) {
  'use strict';

  const WIDTH_KEY = 'diary_left_width';
  const MIN_WIDTH = 250;
  const MAX_WIDTH = 800;
  const PERIODS = [['1w', '1Н'], ['1m', '1М'], ['3m', '3М'], ['1y', '1Г'], ['all', 'Все']];
  const MODES = [['day', 'День'], ['week', 'Неделя'], ['month', 'Месяц'], ['quarter', 'Квартал'], ['year', 'Год']];
  const { LocalStore, Areas, Bridge, Dom } = root;
  const { el } = Dom;

  function clampWidth(w) {
    return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, w));
  }

  function storedWidth() {
    const text = LocalStore.get(WIDTH_KEY);
    const n = text === null ? NaN : parseFloat(text);
    return Number.isFinite(n) ? clampWidth(n) : 320;
  }

  function guarded(fn) {
    try {
      return fn();
    } catch (e) {
      console.error('[DIARY]', e);
      return undefined;
    }
  }

  const DiaryApp = {
    _built: false,
    _loadError: null,
    _noticeRound: 0,
    clampWidth,

    init() {
      const section = root.document.getElementById('diary-section');
      if (!section) return;
      if (!this._built) {
        this._built = true;
        this._build(section);
      }
      // A cache that did not fit the store last time is read from the back-end.
      const storage = root.Areas.get('DiaryStorage');
      if (storage && storage.needsBackendLoad()) this.loadFromBackend();
      this.showScreen('dashboard');
    },

    // Reads the journal from the back-end; a failure is said on the dashboard
    // with a retry, not left as an empty journal.
    loadFromBackend() {
      return root.Areas.get('DiaryStorage').reloadFromBackend().then(() => {
        this._loadError = null;
      }, (e) => {
        console.error('[DiaryStorage] Не удалось загрузить журнал из базы:', e);
        this._loadError = Bridge.errorText(e);
      }).then(() => {
        guarded(() => root.Areas.get('DiaryStats').render());
        guarded(() => root.Areas.get('DiaryCalendar').render());
        return this.renderNotices();
      });
    },

    // The line above the figures: a failed read with its retry, or, for an
    // empty journal without exchange keys, where the trades come from.
    async renderNotices() {
      const round = ++this._noticeRound;
      let notice = null;
      if (this._loadError !== null) {
        notice = { kind: 'error', text: 'Журнал не загружен из базы: ' + this._loadError, button: 'Повторить',
          action: () => this.loadFromBackend() };
      } else if (!root.Areas.get('DiaryStorage').getAll().length && !(await this._keysStored())) {
        notice = { kind: 'hint', text: 'Журнал заполняется сделками с биржи по API-ключам (только чтение), ' +
          'которые вводятся в Настройках.', button: 'Открыть настройки', action: () => Areas.call('SettingsApp.open') };
      }
      if (round !== this._noticeRound) return;
      const box = root.document.getElementById('diary-notice');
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

    async _keysStored() {
      const ex = Areas.call('SettingsApp.getActiveExchange');
      if (!ex || !Bridge.available()) return false;
      try {
        const keys = await Bridge.invoke('get_exchange_keys', { exchange: ex.key });
        return !!(keys && typeof keys.api_key === 'string' && keys.api_key);
      } catch (e) {
        return false;
      }
    },

    // The journal's own deposit, the base of every percentage of the deposit.
    _onDeposit(input, committed) {
      const storage = root.Areas.get('DiaryStorage');
      // The change at blur repeats what typing stored: redrawing then would
      // swallow the click that took the focus away.
      if (Number(input.value) === storage.getDeposit() && input.value.trim() !== '') return;
      if (storage.setDeposit(input.value)) {
        guarded(() => root.Areas.get('DiaryCalendar').render());
        guarded(() => root.Areas.get('DiaryDayTrades').render());
        return;
      }
      if (!committed) return;
      Areas.call('UI.toast', 'Депозит — число долларов больше нуля; оставлен ' + storage.getDeposit() + ' $', 'error');
      input.value = String(storage.getDeposit());
    },

    showScreen(name) {
      if (name !== 'dashboard') return;
      guarded(() => root.Areas.get('DiaryExchangeSync').renderBadge());
      guarded(() => root.Areas.get('DiaryStats').render());
      guarded(() => root.Areas.get('DiaryCalendar').initModeSwitcher());
      guarded(() => root.Areas.get('DiaryCalendar').render());
      this.renderNotices().catch((e) => console.error('[DIARY]', e));
      if (Areas.call('SettingsApp.isAutoSync') === true) {
        Promise.resolve(guarded(() => root.Areas.get('DiaryExchangeSync').sync())).catch((e) => console.error('[DIARY]', e));
      }
    },

    _build(section) {
      const deposit = el('input', { id: 'diary-deposit-input', type: 'number', min: '0', step: 'any',
        title: 'База процентов «ROI депо», «% к депо» и календаря' });
      deposit.value = String(root.Areas.get('DiaryStorage').getDeposit());
      deposit.addEventListener('input', () => this._onDeposit(deposit, false));
      deposit.addEventListener('change', () => this._onDeposit(deposit, true));
      const left = el('div', { className: 'diary-left-col' }, [
        el('div', { id: 'diary-exchange-badge', className: 'diary-exchange-badge offline' }),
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
      this._bindSplitter(left, splitter);
    },

    _bindSplitter(left, splitter) {
      let drag = null;
      splitter.addEventListener('mousedown', (e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        drag = { x: e.clientX, width: left.getBoundingClientRect().width };
        splitter.classList.add('dragging');
        root.document.body.classList.add('diary-resizing');
      });
      root.addEventListener('mousemove', (e) => {
        if (!drag) return;
        left.style.width = clampWidth(drag.width + e.clientX - drag.x) + 'px';
      });
      root.addEventListener('mouseup', () => {
        if (!drag) return;
        drag = null;
        splitter.classList.remove('dragging');
        root.document.body.classList.remove('diary-resizing');
        const width = clampWidth(parseFloat(left.style.width) || 320);
        if (!LocalStore.set(WIDTH_KEY, String(Math.round(width)))) console.warn('[DIARY] Ширина колонки не сохранена');
        root.dispatchEvent(new Event('resize'));
      });
    },
  };

  function initDiary() {
    DiaryApp.init();
  }

  root.DiaryApp = DiaryApp;
  root.initDiary = initDiary;
  if (typeof module !== 'undefined' && module.exports) module.exports = { DiaryApp, initDiary };
})(typeof window !== 'undefined' ? window : globalThis);
