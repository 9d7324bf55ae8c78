// Preview of a capture of the main window: copy it to the clipboard or save it
// through the back-end's file dialog.
(function (root) {
  'use strict';

  const doc = root.document;
  let overlay = null;

  function deps() {
    return root.AppScreenshot._deps;
  }

  function toast(message, kind) {
    if (root.UI && typeof root.UI.toast === 'function') root.UI.toast(message, kind);
  }

  function hide() {
    if (overlay) overlay.style.display = 'none';
  }

  function button(id, text) {
    const btn = doc.createElement('button');
    btn.type = 'button';
    btn.id = id;
    btn.className = 'btn';
    btn.textContent = text;
    return btn;
  }

  function copyImage() {
    const img = doc.getElementById('app-screenshot-img');
    try {
      // The item is built while the click is still being handled; the clipboard
      // refuses a write that starts after the user's gesture has ended.
      const blob = root.fetch(img.src).then((r) => r.blob());
      const item = new root.ClipboardItem({ 'image/png': blob });
      return root.navigator.clipboard.write([item]).then(() => {
        toast('Скопировано в буфер обмена!', 'success');
        hide();
      }, (e) => {
        console.error('Copy error:', e);
        toast('Ошибка копирования', 'error');
      });
    } catch (e) {
      console.error('Copy error:', e);
      toast('Ошибка копирования', 'error');
      return Promise.resolve();
    }
  }

  async function saveImage() {
    toast('Выберите место для сохранения...', 'info');
    try {
      const saved = await deps().invoke('save_screenshot', { tempPath: overlay.dataset.tempPath });
      if (saved === true) {
        toast('Файл успешно сохранен!', 'success');
        hide();
      }
    } catch (e) {
      toast('Ошибка сохранения: ' + deps().errorText(e), 'error');
    }
  }

  function build() {
    overlay = doc.createElement('div');
    overlay.id = 'app-screenshot-overlay';
    overlay.style.cssText = 'position:fixed;inset:0;display:none;align-items:center;justify-content:center;'
      + 'background:rgba(0,0,0,0.8);z-index:20000;';
    const card = doc.createElement('div');
    card.style.cssText = 'background:var(--card-bg,#1e293b);padding:20px;border-radius:12px;'
      + 'box-shadow:0 10px 40px rgba(0,0,0,0.5);max-width:90vw;display:flex;flex-direction:column;gap:15px;';
    const header = doc.createElement('div');
    header.style.cssText = 'display:flex;justify-content:space-between;align-items:center;gap:15px;';
    const title = doc.createElement('b');
    title.textContent = 'Предпросмотр скриншота';
    const close = button('app-screenshot-close', '✕');
    close.className = 'btn-icon';
    close.addEventListener('click', hide);
    header.append(title, close);
    const img = doc.createElement('img');
    img.id = 'app-screenshot-img';
    img.alt = '';
    img.style.cssText = 'max-width:80vw;max-height:70vh;border-radius:8px;border:1px solid var(--border-color,#334155);';
    const row = doc.createElement('div');
    row.style.cssText = 'display:flex;justify-content:center;gap:10px;';
    const copy = button('app-screenshot-copy', '📋 Копировать');
    copy.addEventListener('click', copyImage);
    const save = button('app-screenshot-save', '💾 Сохранить');
    save.addEventListener('click', saveImage);
    row.append(copy, save);
    card.append(header, img, row);
    overlay.appendChild(card);
    doc.body.appendChild(overlay);
  }

  async function exportScreenshot() {
    toast('Создаем снимок экрана...', 'info');
    try {
      const result = await deps().invoke('take_app_screenshot');
      if (!overlay) build();
      doc.getElementById('app-screenshot-img').src = String(result.b64);
      overlay.dataset.tempPath = String(result.tempPath);
      overlay.style.display = 'flex';
    } catch (e) {
      console.error('Export PNG error:', e);
      toast('Ошибка экспорта: ' + deps().errorText(e), 'error');
    }
  }

  const AppScreenshot = { exportScreenshot, _deps: null };
  root.AppScreenshot = AppScreenshot;
  if (typeof module !== 'undefined' && module.exports) module.exports = AppScreenshot;
})(typeof window !== 'undefined' ? window : globalThis);
