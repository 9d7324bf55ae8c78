// Journal synchronisation: one account sync of the chosen exchange, then the
// cache is read again from the back-end and the dashboard redrawn.
(function (root) {
  'use strict';

  const TWO_YEARS_MS = 2 * 365 * 24 * 3600 * 1000;
  const COMMANDS = { binance: 'sync_binance', bybit: 'sync_bybit' };

  function bridge() {
    const b = root.PellomarShell;
    return b && typeof b.invoke === 'function' ? b : null;
  }

  function invoke(cmd, args) {
    const b = bridge();
    if (!b) return Promise.reject('Оболочка приложения недоступна');
    try {
      return Promise.resolve(b.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // The back-end rejects with plain text; an Error shows its message.
  function errorText(err) {
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  function toast(message, kind) {
    if (root.UI && typeof root.UI.toast === 'function') root.UI.toast(message, kind);
  }

  function activeExchange() {
    const app = root.SettingsApp;
    return app && typeof app.getActiveExchange === 'function' ? app.getActiveExchange() : null;
  }

  function redraw() {
    for (const name of ['DiaryCalendar', 'DiaryStats']) {
      const area = root[name];
      if (!area || typeof area.render !== 'function') continue;
      try {
        area.render();
      } catch (e) {
        console.error('[DiaryExchangeSync] Ошибка перерисовки:', e);
      }
    }
  }

  const DiaryExchangeSync = {
    _isSyncing: false,

    // The dashboard's badge stays empty.
    renderBadge() {},

    async sync() {
      if (this._isSyncing) return;
      const ex = activeExchange();
      if (!ex || !bridge()) {
        toast('Биржа не выбрана', 'error');
        return;
      }
      this._isSyncing = true;
      try {
        toast('Синхронизация с ' + ex.name + ' (за 365 дней)...', 'info');
        console.log('[DiaryExchangeSync] Синхронизация с', ex.name);
        const command = COMMANDS[ex.key];
        if (!command) {
          toast('Биржа не поддерживается', 'error');
          return;
        }
        // The back-end decides how far back it really goes.
        const endTime = Date.now();
        const startTime = endTime - TWO_YEARS_MS;
        const answer = await invoke(command, { startTime, endTime });
        const count = Array.isArray(answer) ? answer.length : 0;
        console.log('[DiaryExchangeSync] Получено трейдов:', count);

        try {
          await root.DiaryStorage.reloadFromBackend();
          console.log('[DiaryExchangeSync] Данные перезагружены в локальное хранилище');
        } catch (e) {
          console.error('[DiaryExchangeSync] Ошибка чтения из БД после синхронизации:', e);
        }
        redraw();
        if (count > 0) toast('Успешно синхронизировано ' + count + ' сделок!', 'success');
        else toast('Новых сделок не найдено', 'info');
      } catch (e) {
        console.error('[DiaryExchangeSync] Ошибка:', e);
        toast('Ошибка синхронизации: ' + errorText(e), 'error');
      } finally {
        this._isSyncing = false;
      }
    },

    // The journal's first load, each time its section is shown: an empty
    // cache with keys stored for the chosen exchange starts one sync.
    async autoLoad() {
      const storage = root.DiaryStorage;
      // A start-up read of a cache too large for the store goes first.
      if (storage && typeof storage.whenLoaded === 'function') await storage.whenLoaded();
      if (!storage || storage.getAll().length > 0 || root.PL_Syncing === true) return;
      root.PL_Syncing = true;
      try {
        const ex = activeExchange();
        if (!ex) return;
        const keys = await invoke('get_exchange_keys', { exchange: ex.key });
        if (!keys || typeof keys.api_key !== 'string' || !keys.api_key) return;
        console.log('[AutoLoad] Сделок нет. Пробуем загрузить с ' + ex.key + '...');
        await this.sync();
      } catch (e) {
        console.warn('[AutoLoad] Ключи не найдены или ошибка:', e);
      } finally {
        root.PL_Syncing = false;
      }
    },
  };

  root.DiaryExchangeSync = DiaryExchangeSync;
  if (typeof module !== 'undefined' && module.exports) module.exports = DiaryExchangeSync;
})(typeof window !== 'undefined' ? window : globalThis);
