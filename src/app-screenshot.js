// Preview of a capture of the main window: copy it to the clipboard or save it
// through the back-end's file dialog.

import { Bridge } from './base/bridge.js';
import { Dom } from './base/dom.js';
import { UI } from './services/toasts.js';

const doc = globalThis.document;
let overlay = null;
const { el } = Dom;

function toast(message, kind) {
  UI.toast(message, kind);
}

function hide() {
  if (overlay) overlay.style.display = 'none';
}

function button(id, text, onClick, className = 'btn') {
  return el('button', { type: 'button', id, className, text, on: { click: onClick } });
}

function copyImage() {
  const img = doc.getElementById('app-screenshot-img');
  try {
    // The item is built while the click is still being handled; the clipboard
    // refuses a write that starts after the user's gesture has ended.
    const blob = globalThis.fetch(img.src).then((r) => r.blob());
    const item = new globalThis.ClipboardItem({ 'image/png': blob });
    return globalThis.navigator.clipboard.write([item]).then(() => {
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
    const saved = await Bridge.invoke('save_screenshot', { tempPath: overlay.dataset.tempPath });
    if (saved === true) {
      toast('Файл успешно сохранен!', 'success');
      hide();
    }
  } catch (e) {
    toast('Ошибка сохранения: ' + Bridge.errorText(e), 'error');
  }
}

function build() {
  const header = el('div', { style: 'display:flex;justify-content:space-between;align-items:center;gap:15px;' }, [
    el('b', { text: 'Предпросмотр скриншота' }),
    button('app-screenshot-close', '✕', hide, 'btn-icon'),
  ]);
  const img = el('img', { id: 'app-screenshot-img', alt: '',
    style: 'max-width:80vw;max-height:70vh;border-radius:8px;border:1px solid var(--border-color,#334155);' });
  const row = el('div', { style: 'display:flex;justify-content:center;gap:10px;' }, [
    button('app-screenshot-copy', '📋 Копировать', copyImage),
    button('app-screenshot-save', '💾 Сохранить', saveImage),
  ]);
  const card = el('div', { style: 'background:var(--card-bg,#1e293b);padding:20px;border-radius:12px;'
    + 'box-shadow:0 10px 40px rgba(0,0,0,0.5);max-width:90vw;display:flex;flex-direction:column;gap:15px;' },
  [header, img, row]);
  overlay = doc.body.appendChild(el('div', { id: 'app-screenshot-overlay',
    style: 'position:fixed;inset:0;display:none;align-items:center;justify-content:center;'
      + 'background:rgba(0,0,0,0.8);z-index:20000;' }, [card]));
}

// The page's own message layers (toasts, notices) are hidden while the
// screen is captured: the picture is of the screen, not of "Создаем снимок
// экрана...". Two frames let the window repaint without them first.
const MESSAGE_LAYERS = ['toast-container', 'app-notification-container'];

function hideMessages() {
  const hidden = [];
  for (const id of MESSAGE_LAYERS) {
    const e = doc.getElementById(id);
    if (!e || e.style.visibility === 'hidden') continue;
    hidden.push([e, e.style.visibility]);
    e.style.visibility = 'hidden';
  }
  return () => { for (const [e, was] of hidden) e.style.visibility = was; };
}

// A frame, or 50 ms where none comes (a hidden window paints none).
const nextFrame = () => new Promise((resolve) => {
  if (typeof globalThis.requestAnimationFrame === 'function') globalThis.requestAnimationFrame(() => resolve());
  setTimeout(resolve, 50);
});

async function exportScreenshot() {
  toast('Создаем снимок экрана...', 'info');
  const restore = hideMessages();
  try {
    await nextFrame();
    await nextFrame();
    let result;
    try {
      result = await Bridge.invoke('take_app_screenshot');
    } finally {
      restore();
    }
    if (!overlay) build();
    doc.getElementById('app-screenshot-img').src = String(result.b64);
    overlay.dataset.tempPath = String(result.tempPath);
    overlay.style.display = 'flex';
  } catch (e) {
    console.error('Export PNG error:', e);
    toast('Ошибка экспорта: ' + Bridge.errorText(e), 'error');
  }
}

export const AppScreenshot = Object.freeze({ exportScreenshot });
