// Short toasts in the bottom-right corner and the one confirm dialog of the page.
(function (root) {
  'use strict';

  const TOAST_COLORS = { info: '#2196f3', success: '#4caf50', error: '#f44336' };
  const TOAST_LIFETIME_MS = 3000;
  const FADE_MS = 300;

  const UI = {
    toast(message, type = 'info') {
      const doc = root.document;
      const container = doc && doc.getElementById('toast-container');
      if (!container) return;

      // Messages often carry back-end or exchange text: the builder sets them as text.
      const el = container.appendChild(root.Dom.el('div', {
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
      const doc = root.document;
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

      return new Promise((resolve) => {
        const answer = (value) => {
          overlay.classList.add('section-hidden');
          confirmBtn.onclick = null;
          cancelBtn.onclick = null;
          resolve(value);
        };
        confirmBtn.onclick = () => answer(true);
        cancelBtn.onclick = () => answer(false);
      });
    },
  };

  root.UI = UI;
  // The page's store says so when the disk stops taking its writes.
  if (root.LocalStore) root.LocalStore.onUnsaved((text) => UI.toast(text, 'error'));
  if (typeof module !== 'undefined' && module.exports) module.exports = UI;
})(typeof window !== 'undefined' ? window : globalThis);
