// Short toasts in the bottom-right corner, the titled notices
// (`showAppNotification`) and the one confirm dialog of the page.

import { Dom } from '../base/dom.js';
import { LocalStore } from '../base/local-store.js';
import { Focus } from '../base/focus.js';

const TOAST_COLORS = { info: '#2196f3', success: '#4caf50', error: '#f44336' };
const TOAST_LIFETIME_MS = 3000;
const FADE_MS = 300;

const UI = Object.freeze({
  toast(message, type = 'info') {
    const doc = globalThis.document;
    const container = doc && doc.getElementById('toast-container');
    if (!container) return;

    // Messages often carry back-end or exchange text: the builder sets them as text.
    const el = container.appendChild(Dom.el('div', {
      className: 'toast toast-' + (TOAST_COLORS[type] ? type : 'info'),
      text: message,
      style: { background: TOAST_COLORS[type] || TOAST_COLORS.info, opacity: '0', transition: 'opacity 0.3s' },
    }));

    setTimeout(() => { el.style.opacity = '1'; }, 10);
    setTimeout(() => {
      el.style.opacity = '0';
      setTimeout(() => el.remove(), FADE_MS);
    }, TOAST_LIFETIME_MS);
  },

  showConfirm(title, message, confirmText = 'Подтвердить', isError = false) {
    const doc = globalThis.document;
    const overlay = doc && doc.getElementById('custom-modal-overlay');
    if (!overlay) {
      console.error('Модальное окно не найдено в DOM!');
      return Promise.resolve(false);
    }
    const titleEl = doc.getElementById('modal-title');
    const messageEl = doc.getElementById('modal-message');
    const confirmBtn = doc.getElementById('modal-confirm-btn');
    const cancelBtn = doc.getElementById('modal-cancel-btn');
    if (!titleEl || !messageEl || !confirmBtn || !cancelBtn) {
      console.error('Модальное окно не найдено в DOM!');
      return Promise.resolve(false);
    }

    titleEl.textContent = title === undefined || title === null ? '' : String(title);
    messageEl.textContent = message === undefined || message === null ? '' : String(message);
    confirmBtn.textContent = confirmText === undefined || confirmText === null ? 'Подтвердить' : String(confirmText);
    cancelBtn.style.display = isError ? 'none' : '';
    confirmBtn.style.background = isError ? '#f44336' : '#d32f2f';
    overlay.classList.remove('section-hidden');
    // The question holds the focus until answered. Escape is no answer: it
    // does nothing here, nor on the screen behind.
    const release = Focus.holdFocus(overlay, isError ? confirmBtn : cancelBtn);

    return new Promise((resolve) => {
      const answer = (value) => {
        overlay.classList.add('section-hidden');
        confirmBtn.onclick = null;
        cancelBtn.onclick = null;
        overlay.onkeydown = null;
        release();
        resolve(value);
      };
      confirmBtn.onclick = () => answer(true);
      cancelBtn.onclick = () => answer(false);
      overlay.onkeydown = (e) => {
        if (e.key === 'Escape') e.stopPropagation();
      };
    });
  },
});

// A titled notice in the corner column for 6 s (a click dismisses it).
const NOTIFICATION_COLORS = { warning: '#f59e0b', success: '#22c55e', error: '#ef4444', info: '#3b82f6' };

function showAppNotification(title, message, type = 'info') {
  const doc = globalThis.document;
  const { el } = Dom;
  let column = doc.getElementById('app-notification-container');
  if (!column) {
    column = doc.body.appendChild(el('div', { id: 'app-notification-container' }));
  }
  const color = NOTIFICATION_COLORS[type] || NOTIFICATION_COLORS.info;

  // Titles and messages may carry trade or back-end text: the builder sets them as text.
  const card = column.appendChild(el('div', { className: 'app-notification', style: { borderLeftColor: color } }, [
    el('div', { className: 'app-notification-title', style: { color }, text: title }),
    el('div', { className: 'app-notification-message', text: message }),
  ]));

  let gone = false;
  const dismiss = () => {
    if (gone) return;
    gone = true;
    clearTimeout(timer);
    card.classList.remove('shown');
    setTimeout(() => card.remove(), 300);
  };
  const timer = setTimeout(dismiss, 6000);
  card.addEventListener('click', dismiss);
  setTimeout(() => { if (!gone) card.classList.add('shown'); }, 50);
}

// The page's store says so when the disk stops taking its writes.
LocalStore.onUnsaved((text) => UI.toast(text, 'error'));

export { UI, showAppNotification };
