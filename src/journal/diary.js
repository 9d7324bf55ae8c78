// Journal dashboard: the layout of the section, the column splitter and the start.
// Defines: DiaryApp, initDiary.
// Uses: Areas, Bridge, DiaryCalendar, DiaryDayTrades, DiaryExchangeSync, DiaryStats, DiaryStorage, Dom, LocalStore, SettingsApp, TypedNumber, UI.
(function (root) {
  'use strict';

  const WIDTH_KEY = 'diary_left_width';
  const MIN_WIDTH = 250;
  const MAX_WIDTH = 800;
  const PERIODS = [['1w', '1Н'], ['1m', '1М'], ['3m', '3М'], ['1y', '1Г'], ['all', 'Все']];
  const MODES = [['day', 'День'], ['week', 'Неделя'], ['month', 'Месяц'], ['quarter', 'Квартал'], ['year', 'Год']];
  const { LocalStore, Areas, Bridge, Dom, TypedNumber } = root;
  const { el } = Dom;

  function clampWidth(w) {
    return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, w));
  }

  function storedWidth() {
    const text = LocalStore.get(WIDTH_KEY);
    const n = text === null ? NaN : parseFloat(text);
    return Number.isFinite(n) ? clampWidth(n) : 320;
  }

  function privacyOn() {
    return root.document.body.classList.contains('privacy-mode');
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
  // read of the journal and the notice round live here.
  function createApp() {
    const S = { built: false, loadError: null, noticeRound: 0, pressed: false };
    root.addEventListener('mousedown', () => { S.pressed = true; }, true);
    root.addEventListener('mouseup', () => { S.pressed = false; }, true);

    // A change at blur comes between the press and the click that moved the
    // focus away: redrawing then would replace what is being clicked, so the
    // redraw waits until that press has ended.
    function afterPress(fn) {
      if (!S.pressed) fn();
      else root.addEventListener('mouseup', () => setTimeout(fn, 0), { once: true, capture: true });
    }

    const app = {
      clampWidth,

      init() {
        const section = root.document.getElementById('diary-section');
        if (!section) return;
        if (!S.built) {
          S.built = true;
          this._build(section);
        }
        // A start without a cached journal (none stored, too large for the
        // store, given way to the trader's data, unreadable) reads it from the back-end.
        const storage = root.Areas.get('DiaryStorage');
        if (storage && storage.needsBackendLoad()) this.loadFromBackend();
        this.showScreen('dashboard');
      },

      // Reads the journal from the back-end; a failure is said on the dashboard
      // with a retry, not left as an empty journal.
      loadFromBackend() {
        return root.Areas.get('DiaryStorage').reloadFromBackend().then(() => {
          S.loadError = null;
        }, (e) => {
          console.error('[DiaryStorage] Не удалось загрузить журнал из базы:', e);
          S.loadError = Bridge.errorText(e);
        }).then(() => {
          guarded(() => root.Areas.get('DiaryStats').render());
          guarded(() => root.Areas.get('DiaryCalendar').render());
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
        } else if (!root.Areas.get('DiaryStorage').getAll().length && !(await this._keysStored())) {
          notice = { kind: 'hint', text: 'Журнал заполняется сделками с биржи по API-ключам (только чтение), ' +
            'которые вводятся в Настройках.', button: 'Открыть настройки', action: () => Areas.call('SettingsApp.open') };
        }
        if (round !== S.noticeRound) return;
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

      // The journal's own deposit, the base of every percentage of the deposit:
      // checked as it is typed, stored once the entry is done (Enter, or the
      // focus leaving the field). It tells the account's size, so privacy mode
      // masks it while the field is not being edited.
      _bindDeposit(input) {
        const storage = root.Areas.get('DiaryStorage');
        const show = () => {
          input.value = privacyOn() && root.document.activeElement !== input ? '***' : String(storage.getDeposit());
        };
        const mark = (bad) => input.setAttribute('aria-invalid', bad ? 'true' : 'false');
        input.addEventListener('focus', show);
        input.addEventListener('blur', show);
        // An empty field is being typed into; anything else that is no deposit is marked.
        input.addEventListener('input', () => mark(!TypedNumber.isBlank(input.value) && storage.parseDeposit(input.value) === null));
        input.addEventListener('change', () => {
          mark(false);
          const deposit = storage.parseDeposit(input.value);
          // Not a deposit: back to the one stored, which the field held before the edit.
          if (deposit === null) {
            Areas.call('UI.toast', 'Депозит — число долларов больше нуля; оставлен ' + storage.getDeposit() + ' $', 'error');
            show();
            return;
          }
          if (deposit === storage.getDeposit() || !storage.setDeposit(deposit)) return;
          afterPress(() => {
            guarded(() => root.Areas.get('DiaryCalendar').render());
            guarded(() => root.Areas.get('DiaryDayTrades').render());
          });
        });
        if (typeof root.MutationObserver === 'function') {
          // Privacy mode switched: the field follows, unless it is being edited.
          new root.MutationObserver(() => { if (root.document.activeElement !== input) show(); })
            .observe(root.document.body, { attributes: true, attributeFilter: ['class'] });
        }
        mark(false);
        show();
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
        this._bindDeposit(deposit);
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
    return Object.freeze(app);
  }

  const DiaryApp = createApp();

  function initDiary() {
    DiaryApp.init();
  }

  root.DiaryApp = DiaryApp;
  root.initDiary = initDiary;
  if (typeof module !== 'undefined' && module.exports) module.exports = { DiaryApp, initDiary };
})(typeof window !== 'undefined' ? window : globalThis);
