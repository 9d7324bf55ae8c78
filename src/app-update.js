// The changelog shown once after an update, and the one update check per page
// load: manifest, offer, hand-over to the back-end's installer.

import { Bridge } from './base/bridge.js';
import { Dom } from './base/dom.js';
import { LocalStore } from './base/local-store.js';
import { UI } from './services/toasts.js';

const doc = globalThis.document;

// Release notes, one markup fragment per list entry (the page's own content).
const CHANGELOG_DATA = {
  '1.0.6': ['Первый публичный выпуск калькулятора позиции.'],
  '1.0.7': ['Исправлен расчёт тейк-профитов при нулевом депозите.'],
  '1.0.8': ['Ускорен запуск приложения.', 'Исправлены мелкие ошибки интерфейса.'],
  '1.0.11': ['🔒 <b>Безопасность:</b> ключи бирж хранятся в зашифрованном виде.'],
  '1.1.0': ['<b>Дневник сделок</b>', 'Синхронизация сделок с Binance и Bybit.', 'Календарь и статистика по дням.'],
  '1.1.1': ['📈 <b>Графики:</b> индикаторы на графике сделки.'],
  '1.1.2': ['Исправлено отображение комиссий в дневнике.'],
  '1.1.3': ['✏️ <b>Рисование:</b> линии и уровни на графике сделки.'],
  '1.1.4': ['<b>Скринер</b>', 'Живые мини-графики монет.', 'Сортировка по объёму и NATR.'],
  '1.1.5': ['🔔 <b>Оповещения:</b> уведомления о приближении цены к уровню.'],
  '1.1.6': ['Исправлены ошибки синхронизации с Bybit.'],
  '1.1.7': ['🎨 <b>Темы:</b> новые цветовые схемы интерфейса.'],
  '1.1.8': ['Ускорена отрисовка графиков.', 'Исправлены мелкие ошибки.'],
  '1.1.9': [
    '📸 <b>Скриншоты:</b> экспорт окна в PNG с предпросмотром.',
    '🚀 <b>Обновления:</b> приложение само предлагает установить новую версию.',
    '<b>Скринер</b>',
    'Плотности стакана на мини-графиках.',
    '',
    '<br><b>Как сохранить скриншот:</b>',
    '1. Откройте меню и нажмите «Экспорт PNG».',
    '2. Нажмите «Сохранить» и выберите место.',
  ],
};
const FALLBACK_ITEMS = ['Исправления и улучшения производительности.'];
const DEFAULT_PLATFORM = 'linux-x86_64';
const LAYER_Z = '100000'; // above every layer of the page, the lock screen included
const { el } = Dom;

// Newer only when the first differing numeric part is greater; missing or
// non-numeric parts count as 0.
function isNewerVersion(candidate, current) {
  const a = String(candidate).split('.');
  const b = String(current).split('.');
  const part = (list, i) => {
    const n = Number(list[i]);
    return Number.isFinite(n) ? n : 0;
  };
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = part(a, i);
    const y = part(b, i);
    if (x !== y) return x > y;
  }
  return false;
}

// The manifest's fields the check needs; throws on a manifest it cannot use.
function readManifest(json, platform) {
  if (!json || typeof json !== 'object' || Array.isArray(json)) throw new Error('манифест не является объектом');
  if (json.version === undefined || json.version === null || String(json.version) === '') {
    throw new Error('в манифесте нет версии');
  }
  const platforms = json.platforms;
  const entry = platforms && typeof platforms === 'object' ? platforms[platform] : undefined;
  if (!entry || typeof entry !== 'object') throw new Error('в манифесте нет платформы ' + platform);
  return {
    version: String(json.version),
    url: typeof entry.url === 'string' ? entry.url : '',
    signature: typeof entry.signature === 'string' ? entry.signature : '',
  };
}

// What the last update could not do (its restart script left word in the
// data folder): said once, at the first unlock after it.
async function reportFailedUpdate() {
  try {
    const text = await Bridge.invoke('take_update_failure');
    if (text) UI.toast(String(text), 'error');
  } catch (e) {
    console.error('Update failure report', e);
  }
}

async function checkChangelog() {
  reportFailedUpdate();
  try {
    const version = String(await Bridge.invoke('get_app_version'));
    const seen = LocalStore.get('last_seen_version');
    if (seen === version) return;
    if (seen === null) {
      LocalStore.set('last_seen_version', version);
      return;
    }
    const modal = doc.getElementById('changelog-modal');
    const title = doc.getElementById('changelog-title');
    const body = doc.getElementById('changelog-body');
    if (!modal || !title || !body) return;
    const items = CHANGELOG_DATA[version] || FALLBACK_ITEMS;
    title.textContent = '🚀 Обновление до версии ' + version;
    const list = el('ul', { style: 'margin:0;padding-left:20px;' });
    items.forEach((html) => {
      const li = list.appendChild(el('li', { style: 'margin-bottom:10px;' }));
      li.innerHTML = html; // our own release notes, never outside text
    });
    body.replaceChildren(list);
    modal.classList.remove('section-hidden');
    LocalStore.set('last_seen_version', version);
  } catch (e) {
    console.error('Changelog error', e);
  }
}

function layer(id, dim) {
  return el('div', { id, style: 'position:fixed;inset:0;display:flex;align-items:center;justify-content:center;'
    + 'background:rgba(0,0,0,' + dim + ');z-index:' + LAYER_Z + ';' });
}

function card(width) {
  return el('div', { style: 'width:' + width + 'px;max-width:90vw;background:var(--card-bg,#1e293b);'
    + 'border:1px solid var(--border-color,#334155);border-radius:12px;padding:24px;text-align:center;' });
}

function element(tag, text, css, id) {
  return el(tag, { id, text, style: css || '' });
}

// Resolves true for "Обновить сейчас", false for "Позже".
function showOffer(version) {
  return new Promise((resolve) => {
    const overlay = layer('update-offer-overlay', 0.75);
    const box = card(420);
    const heading = element('h3', '🚀 Доступна новая версия ', 'margin:0 0 12px;');
    // The version comes from the server: text, never markup.
    heading.appendChild(element('span', version, 'color:var(--accent-color,#3b82f6);'));
    box.appendChild(heading);
    box.appendChild(element('p', 'Приложение закроется, установит обновление и запустится заново — это займёт несколько секунд.', 'margin:0 0 18px;'));
    const now = element('button', 'Обновить сейчас', 'display:block;width:100%;padding:10px;margin-bottom:8px;'
      + 'background:#22c55e;color:#0b1220;font-weight:bold;border:none;border-radius:8px;cursor:pointer;',
      'update-now-btn');
    const later = element('button', 'Позже', 'display:block;width:100%;padding:10px;background:transparent;'
      + 'color:inherit;border:1px solid var(--border-color,#334155);border-radius:8px;cursor:pointer;',
      'update-later-btn');
    [now, later].forEach((btn) => { btn.type = 'button'; btn.tabIndex = -1; });
    now.addEventListener('click', () => { overlay.remove(); resolve(true); });
    later.addEventListener('click', () => { overlay.remove(); resolve(false); });
    box.appendChild(now);
    box.appendChild(later);
    overlay.appendChild(box);
    doc.body.appendChild(overlay);
  });
}

function showProgress() {
  const overlay = layer('update-progress-overlay', 0.85);
  const box = card(400);
  box.appendChild(element('h3', '⏳ Обновление...', 'margin:0 0 12px;'));
  box.appendChild(element('p', 'Идет скачивание установщика. Пожалуйста, подождите.', 'margin:0 0 14px;'));
  const bar = element('div', undefined, 'height:10px;border-radius:5px;background:rgba(255,255,255,0.1);overflow:hidden;');
  bar.appendChild(element('div', undefined, 'height:100%;width:30%;background:#22c55e;'));
  box.appendChild(bar);
  const status = element('div', 'Подготовка...', 'margin-top:10px;font-size:12px;', 'update-status');
  box.appendChild(status);
  // Stops the download; the back-end removes what it wrote and the call fails.
  const cancel = element('button', 'Отмена', 'display:block;width:100%;padding:8px;margin-top:14px;'
    + 'background:transparent;color:inherit;border:1px solid var(--border-color,#334155);border-radius:8px;'
    + 'cursor:pointer;', 'update-cancel-btn');
  cancel.type = 'button';
  const progress = { overlay, status, cancelled: false };
  cancel.addEventListener('click', async () => {
    progress.cancelled = true;
    cancel.disabled = true;
    status.textContent = 'Отмена...';
    try {
      // True: the download stopped and the call fails quietly. False:
      // nothing was running yet, so the download goes on as before.
      if (await Bridge.invoke('cancel_update')) return;
      progress.cancelled = false;
      cancel.disabled = false;
      status.textContent = 'Скачивание...';
    } catch (e) {
      // The installer is accepted: the update goes ahead and cannot be stopped.
      progress.cancelled = false;
      cancel.remove();
      status.textContent = 'Обновление устанавливается, приложение перезапустится...';
      console.error('Отмена обновления не принята:', Bridge.errorText(e));
    }
  });
  box.appendChild(cancel);
  overlay.appendChild(box);
  doc.body.appendChild(overlay);
  return progress;
}

let checked = false;

async function checkForUpdates() {
  if (checked) return;
  checked = true;
  let progress = null;
  try {
    const settings = Bridge.settings();
    // No address: this build has no update key and could install nothing.
    if (!settings.update_manifest_url) return;
    const current = String(await Bridge.invoke('get_app_version'));
    const response = await globalThis.fetch(settings.update_manifest_url, { cache: 'no-store' });
    if (!response.ok) return;
    const manifest = readManifest(await response.json(), settings.update_platform || DEFAULT_PLATFORM);
    if (!isNewerVersion(manifest.version, current)) return;
    if (!manifest.url) return;
    if (!(await showOffer(manifest.version))) return;
    progress = showProgress();
    progress.status.textContent = 'Скачивание...';
    // The back-end installs only the version the signature names, and only this one.
    await Bridge.invoke('manual_update', { url: manifest.url, signature: manifest.signature, version: manifest.version });
  } catch (e) {
    // A failed install must not leave the progress view over the page.
    if (progress) progress.overlay.remove();
    // The user's own cancel needs no message.
    if (progress && progress.cancelled) return;
    console.error('Ошибка проверки обновлений:', e);
    globalThis.alert('Ошибка обновления: ' + Bridge.errorText(e));
  }
}

export const AppUpdate = Object.freeze({
  CHANGELOG_DATA,
  isNewerVersion,
  readManifest,
  checkChangelog,
  checkForUpdates,
});
