// Settings dialog: the chosen exchange and its API keys, the connection test,
// automatic journal update and the password change. Keys and the password
// live only in the back-end; the page keeps the exchange choice and the switch.
// Defines: SettingsApp.
// Uses: Areas, Bridge, DiaryExchangeSync, Dom, state.
(function (root) {
  'use strict';

  const { Areas, Bridge, Dom } = root;

  const doc = root.document;
  const { invoke, errorText } = Bridge;
  const { el } = Dom;
  const NO_SHELL = 'Ошибка: ' + Bridge.UNAVAILABLE;

  function byId(id) {
    return doc.getElementById(id);
  }

  function storedSettings() {
    const s = Areas.get('state').get('app_settings');
    return s && typeof s === 'object' ? s : {};
  }

  // Settles when the sync it asked for has ended (one under way first, when
  // another exchange's runs).
  function startSync() {
    return Promise.resolve(Areas.call('DiaryExchangeSync.sync')).catch((e) => console.error('[Settings] Синхронизация:', e));
  }

  const SettingsApp = {
    exchanges: [
      { key: 'binance', name: 'Binance', fields: [
        { name: 'apiKey', label: 'API Key', type: 'text' },
        { name: 'apiSecret', label: 'API Secret', type: 'password' },
      ] },
      { key: 'bybit', name: 'Bybit', fields: [
        { name: 'apiKey', label: 'API Key', type: 'text' },
        { name: 'apiSecret', label: 'API Secret', type: 'password' },
      ] },
      { key: 'okx', name: 'OKX', fields: [
        { name: 'apiKey', label: 'API Key', type: 'text' },
        { name: 'apiSecret', label: 'API Secret', type: 'password' },
        { name: 'passphrase', label: 'Passphrase', type: 'password' },
      ] },
    ],

    // Bumped by every rebuild of the key form: a key reply that arrives for an
    // older form belongs to an exchange the user has left, and is dropped.
    _formGeneration: 0,
    _statusTimer: null,
    _bound: false,

    _exchange(key) {
      return this.exchanges.find((e) => e.key === key) || null;
    },

    init() {
      if (!this._bound) {
        this._bound = true;
        const select = byId('exchange-select');
        if (select) select.addEventListener('change', () => this._renderKeyForm());
        const save = byId('exchange-save');
        if (save) save.addEventListener('click', () => this.saveKeys());
        const testBtn = byId('exchange-test');
        if (testBtn) testBtn.addEventListener('click', () => this.testConnection());
        const toggle = byId('auto-sync-toggle');
        if (toggle) {
          toggle.addEventListener('change', () => {
            Areas.get('state').set('app_settings', Object.assign({}, storedSettings(), { autoSync: toggle.checked }));
          });
        }
      }
      return this._loadForm();
    },

    open() {
      const modal = byId('settings-modal');
      if (modal) modal.classList.remove('section-hidden');
      this._loadForm();
    },

    close() {
      const modal = byId('settings-modal');
      if (modal) modal.classList.add('section-hidden');
    },

    getActiveExchange() {
      const key = storedSettings().activeExchange;
      if (typeof key !== 'string' || !key) return null;
      const ex = this._exchange(key);
      return { key, name: ex ? ex.name : key };
    },

    isAutoSync() {
      return storedSettings().autoSync === true;
    },

    _selected() {
      const select = byId('exchange-select');
      return select ? select.value : '';
    },

    _renderKeyForm() {
      this._formGeneration++;
      const form = byId('exchange-keys-form');
      if (!form) return;
      const ex = this._exchange(this._selected());
      if (!ex) {
        form.replaceChildren(el('p', { className: 'settings-hint', text: 'Выберите биржу.' }));
        return;
      }
      form.replaceChildren(...ex.fields.map((f) => el('div', { className: 'input-group' }, [
        el('label', { for: 'key-' + f.name, text: f.label }),
        el('input', { type: f.type, id: 'key-' + f.name, placeholder: f.label, autocomplete: 'off', spellcheck: 'false' }),
      ])));
    },

    async _loadForm() {
      const settings = storedSettings();
      const select = byId('exchange-select');
      const toggle = byId('auto-sync-toggle');
      const chosen = typeof settings.activeExchange === 'string' && this._exchange(settings.activeExchange)
        ? settings.activeExchange : '';
      if (select) select.value = chosen;
      if (toggle) toggle.checked = settings.autoSync === true;
      this._renderKeyForm();
      if (!Bridge.available()) return;
      this._loadKeyNotice();
      if (!chosen) return;

      const generation = this._formGeneration;
      let reply;
      try {
        reply = await invoke('get_exchange_keys', { exchange: chosen });
      } catch (e) {
        console.error('[Settings] Ошибка загрузки:', e);
        return;
      }
      if (generation !== this._formGeneration) return;
      // Only the key is shown; the secret and passphrase never enter the page.
      const apiKey = reply && typeof reply.api_key === 'string' ? reply.api_key : '';
      const field = byId('key-apiKey');
      if (apiKey && field) field.value = apiKey;
    },

    // Stored keys the back-end could not open stay in its file as they were;
    // the user learns which exchange's they are and what brings them back.
    async _loadKeyNotice() {
      const notice = byId('exchange-keys-notice');
      if (!notice) return;
      let reply;
      try {
        reply = await invoke('get_unopened_keys');
      } catch (e) {
        console.error('[Settings] Ошибка проверки ключей:', e);
        return;
      }
      const names = reply && Array.isArray(reply.exchanges)
        ? reply.exchanges.map((key) => { const ex = this._exchange(key); return ex ? ex.name : String(key); })
        : [];
      const lines = [];
      if (names.length) {
        lines.push('Сохранённые ключи не удалось открыть: ' + names.join(', ') + '. Они оставлены в файле как есть '
          + 'и откроются снова, если вернуть файл secret.key из резервной копии; или введите их заново.');
      }
      if (reply && typeof reply.error === 'string') lines.push('Файл ключей keys.json не читается: ' + reply.error);
      if (reply && reply.unreadable) {
        lines.push('Файл ключей keys.json повреждён и не читается. При следующем сохранении он будет отложен '
          + 'под именем keys.json.unreadable.');
      }
      notice.textContent = lines.join(' ');
      notice.classList.toggle('visible', lines.length > 0);
    },

    // `until`: a promise of the work the text speaks of ("Синхронизация...");
    // the text then stays until that work ends instead of its 6 s.
    _status(text, kind, until) {
      const el = byId('exchange-status-msg');
      if (!el) return;
      el.textContent = text;
      el.className = 'settings-status visible ' + kind;
      // The latest message gets its full time on screen.
      clearTimeout(this._statusTimer);
      const seq = (this._statusSeq = (this._statusSeq || 0) + 1);
      const hide = () => { if (this._statusSeq === seq) el.classList.remove('visible'); };
      if (until) until.then(hide, hide);
      else this._statusTimer = setTimeout(hide, 6000);
    },

    async saveKeys() {
      const ex = this._exchange(this._selected());
      if (!ex) {
        this._status('Выберите биржу', 'error');
        return;
      }
      const values = {};
      for (const f of ex.fields) {
        const input = byId('key-' + f.name);
        values[f.name] = input ? input.value.trim() : '';
      }
      if (!values.apiKey || !values.apiSecret) {
        this._status('Заполните API Key и API Secret', 'error');
        return;
      }
      const toggle = byId('auto-sync-toggle');
      // Stored first, so the choice of exchange sticks even when the back-end fails.
      Areas.get('state').set('app_settings', { activeExchange: ex.key, autoSync: !!(toggle && toggle.checked) });
      if (!Bridge.available()) {
        this._status(NO_SHELL, 'error');
        return;
      }
      try {
        await invoke('save_exchange_keys', {
          exchange: ex.key,
          apiKey: values.apiKey,
          apiSecret: values.apiSecret,
          passphrase: values.passphrase ? values.passphrase : null,
        });
      } catch (e) {
        console.error('[Settings] Ошибка:', e);
        this._status('Ошибка: ' + errorText(e), 'error');
        return;
      }
      this._loadKeyNotice();
      this._status('Ключи сохранены. Синхронизация...', 'success', startSync());
    },

    async testConnection() {
      const exchange = this._selected();
      if (!exchange) {
        this._status('Выберите биржу', 'error');
        return;
      }
      if (!Bridge.available()) {
        this._status(NO_SHELL, 'error');
        return;
      }
      this._status('Проверка...', 'info');
      let reply;
      try {
        reply = await invoke('test_exchange_connection', { exchange });
      } catch (e) {
        this._status('Ошибка: ' + errorText(e), 'error');
        return;
      }
      const text = String(reply);
      if (!text.includes('успешно')) {
        this._status(text, 'success');
        return;
      }
      this._status('Подключение успешно! Загружаем историю...', 'success', startSync());
    },

    initPasswordChange() {
      const btn = byId('change-pass-btn');
      if (!btn || btn.dataset.bound) return;
      btn.dataset.bound = '1';
      btn.addEventListener('click', () => this.changePassword());
    },

    async changePassword() {
      const oldInput = byId('old-pass-input');
      const newInput = byId('new-pass-input');
      const status = byId('pass-status-msg');
      const show = (text, ok) => {
        status.textContent = text;
        status.className = 'settings-status visible';
        status.style.color = ok ? 'var(--positive)' : 'var(--negative)';
      };
      // The back-end checks both passwords; the page sends them as typed.
      const oldPass = oldInput.value;
      const newPass = newInput.value;
      status.classList.remove('visible');
      if (!Bridge.available()) {
        show('❌ ' + NO_SHELL, false);
        return;
      }
      try {
        await invoke('change_password', { oldPass, newPass });
      } catch (e) {
        show('❌ Ошибка: ' + errorText(e), false);
        return;
      }
      oldInput.value = '';
      newInput.value = '';
      show('✅ Пароль успешно изменен!', true);
    },
  };

  root.SettingsApp = SettingsApp;
  if (typeof module !== 'undefined' && module.exports) module.exports = SettingsApp;
})(typeof window !== 'undefined' ? window : globalThis);
