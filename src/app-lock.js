// The lock screen: the local password asked for before anything else starts
// (made on the first start, checked on every later one), and the silent
// sound that unlocks the web view's media within the user's gesture.

import { Bridge } from './base/bridge.js';

const doc = globalThis.document;
const { invoke, errorText } = Bridge;

const SILENT_WAV = 'data:audio/wav;base64,UklGRiQAAABXQVZFZm10IBAAAAABAAEARKwAAIhYAQACABAAZGF0YQAAAAA=';

// Kept so the unlocked element is not collected before its sound has played.
let unlockedAudio = null;

function unlockAudio() {
  try {
    unlockedAudio = new globalThis.Audio(SILENT_WAV);
    const played = unlockedAudio.play();
    if (played && typeof played.then === 'function') {
      played.then(() => console.log('[ЗВУК] Аудио-канал разблокирован!'))
        .catch((e) => console.warn('Браузер заблокировал даже пустой звук:', e));
    }
  } catch (e) {
    console.warn('Браузер заблокировал даже пустой звук:', e);
  }
}

function initLockScreen(onUnlock, isUnlocked) {
  const screen = doc.getElementById('lock-screen');
  const text = doc.getElementById('lock-text');
  const pass = doc.getElementById('lock-password-input');
  const confirm = doc.getElementById('lock-confirm-input');
  const submitBtn = doc.getElementById('lock-submit-btn');
  const error = doc.getElementById('lock-error');
  const note = doc.getElementById('lock-note');
  if (!screen || !pass || !confirm || !submitBtn) return;

  let busy = false;

  const showError = (message) => {
    error.textContent = message;
    error.classList.remove('section-hidden');
  };

  let label = submitBtn.textContent;
  const showCreateForm = (create) => {
    text.textContent = create ? 'Создайте пароль для защиты терминала' : 'Введите пароль для входа';
    label = create ? 'Создать пароль' : 'Войти';
    if (!busy) submitBtn.textContent = label;
    confirm.classList.toggle('section-hidden', !create);
    if (note) note.classList.toggle('section-hidden', !create);
  };

  // The check takes about a second (the password hash is slow on purpose):
  // say so on the button, so a second press is not taken for a lost one.
  const setBusy = (on) => {
    busy = on;
    submitBtn.disabled = on;
    submitBtn.classList.toggle('is-busy', on);
    submitBtn.setAttribute('aria-busy', on ? 'true' : 'false');
    submitBtn.textContent = on ? '⏳ Проверка пароля…' : label;
  };

  const unlock = () => {
    screen.classList.add('section-hidden');
    onUnlock();
  };

  async function submit() {
    if (busy || isUnlocked()) return;
    const password = pass.value;
    // An empty field is said, not sent: the press must not look lost.
    if (!password) {
      const creating = !confirm.classList.contains('section-hidden');
      showError(creating ? 'Придумайте пароль: не короче 4 символов' : 'Введите пароль');
      pass.focus();
      return;
    }
    setBusy(true);
    try {
      unlockAudio();
      let isSet;
      try {
        isSet = await invoke('is_password_set');
      } catch (e) {
        return;
      }
      if (!isSet) {
        if (password !== confirm.value) {
          showError('Пароли не совпадают!');
          pass.value = '';
          confirm.value = '';
          pass.focus();
          return;
        }
        try {
          await invoke('create_password', { password });
        } catch (e) {
          showError(errorText(e));
          return;
        }
        unlock();
        return;
      }
      let ok;
      try {
        ok = await invoke('verify_password', { password });
      } catch (e) {
        showError(errorText(e));
        return;
      }
      if (ok === true) {
        unlock();
      } else {
        showError('Неверный пароль!');
        pass.value = '';
        pass.focus();
      }
    } finally {
      setBusy(false);
    }
  }

  pass.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    if (!confirm.classList.contains('section-hidden') && pass.value) confirm.focus();
    else submit();
  });
  confirm.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    submit();
  });
  submitBtn.addEventListener('click', () => submit());

  invoke('is_password_set').then((isSet) => {
    showCreateForm(!isSet);
  }).catch(() => {
    showCreateForm(false);
  }).finally(() => pass.focus());
}

// Shows the lock screen; `onUnlock()` runs once the password is made or checked.
function init(onUnlock) {
  let unlocked = false;
  initLockScreen(() => {
    if (unlocked) return;
    unlocked = true;
    onUnlock();
  }, () => unlocked);
}

export const AppLock = Object.freeze({ init });
