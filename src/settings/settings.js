// Settings dialog: the chosen exchange and its API keys, the connection test,
// automatic journal update and the password change. Keys and the password
// live only in the back-end; the page keeps the exchange choice and the switch.
import { Bridge } from '../base/bridge.js';
import { Dom } from '../base/dom.js';
import { Focus } from '../base/focus.js';
import { state } from '../services/state.js';

const { invoke, errorText } = Bridge;
const { el } = Dom;
const NO_SHELL = 'Ошибка: ' + Bridge.UNAVAILABLE;

function byId(id) {
  return document.getElementById(id);
}

function storedSettings() {
  const s = state.get('app_settings');
  return s && typeof s === 'object' ? s : {};
}

// Settles when the sync it asked for has ended (one under way first, when
// another exchange's runs).
function startSync(journalSync) {
  return journalSync.sync().catch((e) => console.error('[Settings] Синхронизация:', e));
}

function deepFreeze(list) {
  for (const ex of list) Object.freeze(Object.assign(ex, { fields: Object.freeze(ex.fields.map(Object.freeze)) }));
  return Object.freeze(list);
}

const EXCHANGES = deepFreeze([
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
]);

// The dialog; the state of its form lives in the closure. `journalSync`: the
// journal's synchronisation, which a saved key or the switch starts.
export function createSettings({ journalSync }) {
  // formGeneration: bumped by every rebuild of the key form: a key reply that
  // arrives for an older form belongs to an exchange the user has left, and
  // is dropped.
  const S = { formGeneration: 0, formKey: null, statusTimer: null, statusSeq: 0, bound: false, releaseFocus: null };

  function exchangeOf(key) {
    return EXCHANGES.find((e) => e.key === key) || null;
  }

  function init() {
    if (!S.bound) {
      S.bound = true;
      const select = byId('exchange-select');
      // A keyboard choice may come as input before (or without) a change:
      // the form follows whichever comes first, once per choice.
      const follow = () => { if (selected() !== S.formKey) renderKeyForm(); };
      if (select) {
        select.addEventListener('input', follow);
        select.addEventListener('change', follow);
      }
      const save = byId('exchange-save');
      if (save) save.addEventListener('click', () => saveKeys());
      const testBtn = byId('exchange-test');
      if (testBtn) testBtn.addEventListener('click', () => testConnection());
      const toggle = byId('auto-sync-toggle');
      if (toggle) {
        toggle.addEventListener('change', () => {
          state.set('app_settings', Object.assign({}, storedSettings(), { autoSync: toggle.checked }));
        });
      }
    }
    return loadForm();
  }

  function open() {
    const modal = byId('settings-modal');
    if (modal && modal.classList.contains('section-hidden')) {
      modal.classList.remove('section-hidden');
      // Keys typed for the dialog go into it, never into the screen behind.
      const tab = modal.querySelector('.settings-tab-content.active');
      S.releaseFocus = Focus.holdFocus(modal, tab && Focus.focusables(tab)[0]);
    }
    loadForm();
  }

  function close() {
    const modal = byId('settings-modal');
    if (modal) modal.classList.add('section-hidden');
    if (S.releaseFocus) {
      const release = S.releaseFocus;
      S.releaseFocus = null;
      release();
    }
  }

  function getActiveExchange() {
    const key = storedSettings().activeExchange;
    if (typeof key !== 'string' || !key) return null;
    const ex = exchangeOf(key);
    return { key, name: ex ? ex.name : key };
  }

  function isAutoSync() {
    return storedSettings().autoSync === true;
  }

  function selected() {
    const select = byId('exchange-select');
    return select ? select.value : '';
  }

  function renderKeyForm() {
    S.formGeneration++;
    S.formKey = selected();
    const form = byId('exchange-keys-form');
    if (!form) return;
    const ex = exchangeOf(selected());
    if (!ex) {
      form.replaceChildren(el('p', { className: 'settings-hint', text: 'Выберите биржу.' }));
      return;
    }
    form.replaceChildren(...ex.fields.map((f) => el('div', { className: 'input-group' }, [
      el('label', { for: 'key-' + f.name, text: f.label }),
      el('input', { type: f.type, id: 'key-' + f.name, placeholder: f.label, autocomplete: 'off', spellcheck: 'false' }),
    ])));
  }

  async function loadForm() {
    const settings = storedSettings();
    const select = byId('exchange-select');
    const toggle = byId('auto-sync-toggle');
    const chosen = typeof settings.activeExchange === 'string' && exchangeOf(settings.activeExchange)
      ? settings.activeExchange : '';
    if (select) select.value = chosen;
    if (toggle) toggle.checked = settings.autoSync === true;
    renderKeyForm();
    if (!Bridge.available()) return;
    loadKeyNotice();
    if (!chosen) return;

    const generation = S.formGeneration;
    let reply;
    try {
      reply = await invoke('get_exchange_keys', { exchange: chosen });
    } catch (e) {
      console.error('[Settings] Ошибка загрузки:', e);
      return;
    }
    if (generation !== S.formGeneration) return;
    // Only the key is shown; the secret and passphrase never enter the page.
    const apiKey = reply && typeof reply.api_key === 'string' ? reply.api_key : '';
    const field = byId('key-apiKey');
    if (apiKey && field) field.value = apiKey;
  }

  // Stored keys the back-end could not open stay in its file as they were;
  // the user learns which exchange's they are and what brings them back.
  async function loadKeyNotice() {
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
      ? reply.exchanges.map((key) => { const ex = exchangeOf(key); return ex ? ex.name : String(key); })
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
  }

  // `until`: a promise of the work the text speaks of ("Синхронизация...");
  // the text then stays until that work ends instead of its 6 s.
  function showStatus(text, kind, until) {
    const el = byId('exchange-status-msg');
    if (!el) return;
    el.textContent = text;
    el.className = 'settings-status visible ' + kind;
    // The latest message gets its full time on screen.
    clearTimeout(S.statusTimer);
    const seq = ++S.statusSeq;
    const hide = () => { if (S.statusSeq === seq) el.classList.remove('visible'); };
    if (until) until.then(hide, hide);
    else S.statusTimer = setTimeout(hide, 6000);
  }

  async function saveKeys() {
    const ex = exchangeOf(selected());
    if (!ex) {
      showStatus('Выберите биржу', 'error');
      return;
    }
    const values = {};
    for (const f of ex.fields) {
      const input = byId('key-' + f.name);
      values[f.name] = input ? input.value.trim() : '';
    }
    if (!values.apiKey || !values.apiSecret) {
      showStatus('Заполните API Key и API Secret', 'error');
      return;
    }
    const toggle = byId('auto-sync-toggle');
    // Stored first, so the choice of exchange sticks even when the back-end fails.
    state.set('app_settings', { activeExchange: ex.key, autoSync: !!(toggle && toggle.checked) });
    if (!Bridge.available()) {
      showStatus(NO_SHELL, 'error');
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
      showStatus('Ошибка: ' + errorText(e), 'error');
      return;
    }
    loadKeyNotice();
    showStatus('Ключи сохранены. Синхронизация...', 'success', startSync(journalSync));
  }

  async function testConnection() {
    const exchange = selected();
    if (!exchange) {
      showStatus('Выберите биржу', 'error');
      return;
    }
    if (!Bridge.available()) {
      showStatus(NO_SHELL, 'error');
      return;
    }
    showStatus('Проверка...', 'info');
    let reply;
    try {
      reply = await invoke('test_exchange_connection', { exchange });
    } catch (e) {
      showStatus('Ошибка: ' + errorText(e), 'error');
      return;
    }
    const text = String(reply);
    if (!text.includes('успешно')) {
      showStatus(text, 'success');
      return;
    }
    showStatus('Подключение успешно! Загружаем историю...', 'success', startSync(journalSync));
  }

  function initPasswordChange() {
    const btn = byId('change-pass-btn');
    if (!btn || btn.dataset.bound) return;
    btn.dataset.bound = '1';
    btn.addEventListener('click', () => changePassword());
  }

  async function changePassword() {
    const oldInput = byId('old-pass-input');
    const newInput = byId('new-pass-input');
    const status = byId('pass-status-msg');
    const show = (text, ok) => {
      status.textContent = text;
      status.className = 'settings-status visible';
      status.style.color = ok ? 'var(--positive-text)' : 'var(--negative-text)';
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
  }

  return Object.freeze({
    exchanges: EXCHANGES, init, open, close, getActiveExchange, isAutoSync, saveKeys, testConnection,
    initPasswordChange, changePassword,
  });
}

