// Page shell: the start-up, the sections and navigation between them, window
// visibility, notices and the header features that belong to no single area.
// Loads last of all page scripts; the lock screen (app-lock.js) runs the
// start-up once the password is checked, the themes are app-themes.js's.

import { Bridge } from './base/bridge.js';
import { Dom } from './base/dom.js';
import { LocalStore } from './base/local-store.js';
import { state } from './services/state.js';
import { UI } from './services/toasts.js';
import { LiveFeed } from './services/live-feed.js';
import { Navigation } from './services/navigation.js';
import { initDeposit, initPosition, initTakeProfit } from './calculators/calculators.js';
import { buildAreas } from './app-areas.js';
import { AppLock } from './app-lock.js';
import { AppThemes as Themes } from './app-themes.js';
import { AppUpdate } from './app-update.js';
import { AppScreenshot } from './app-screenshot.js';
import { publishPageNames } from './app-names.js';
import { createVisibility } from './app-visibility.js';
import { createChartMemory } from './app-chart-memory.js';
import { createLiveCharts } from './app-live-charts.js';
import { FocusTrail } from './app-focus-trail.js';

const doc = globalThis.document;
const { invoke, listen, onFocusChanged, errorText } = Bridge;
const { el } = Dom;
const { valuesOf, forEachChart } = Themes;

// Runs a call into another area; one failing area must not take the others down.
function guarded(tag, fn) {
  try {
    return fn();
  } catch (e) {
    console.error(tag, e);
    return undefined;
  }
}

function isHttpUrl(text) {
  if (typeof text !== 'string' || !text) return false;
  try {
    const u = new URL(text);
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch (e) {
    return false;
  }
}

// --------------------------------------------------------------- sections --

const sections = {
  dashboard: ['dashboard-section'],
  takeprofit: ['takeprofit-section'],
  diary: ['diary-section'],
  dayTrades: ['day-trades-section'],
  bot: ['bot-section'],
  tradeDetail: ['trade-detail-section'],
  instruction: ['instruction-section'],
};

const SECTION_TITLES = {
  dashboard: 'Калькулятор РМ',
  takeprofit: 'Тейк-калькулятор',
  diary: 'Дневник трейдера',
  bot: 'Скринер',
  instruction: 'Инструкция',
};

let currentSection = 'dashboard';
const liveCharts = createLiveCharts((shown) => Bridge.liveCharts(shown));
// The page's areas and the chart memory over the trade view: built at boot.
let areas = null;
let chartMemory = null;

// `title`: what the section shows (the day of a day list, a chart's pair),
// in the header instead of the section's own name.
function switchSection(name, title) {
  if (chartMemory.follow(name)) return;

  const from = currentSection;
  FocusTrail.leaving(from, name);
  currentSection = name;
  liveCharts.shown(name);
  doc.body.setAttribute('data-section', name);

  for (const ids of Object.values(sections)) {
    for (const id of ids) {
      const node = doc.getElementById(id);
      if (node) node.classList.add('section-hidden');
    }
  }
  for (const id of sections[name] || sections.dashboard) {
    const node = doc.getElementById(id);
    if (node) node.classList.remove('section-hidden');
  }

  if (name === 'diary') {
    setTimeout(() => {
      guarded('[DiaryExchangeSync.autoLoad]', () => areas.DiaryExchangeSync.autoLoad());
    }, 500);
  }

  doc.querySelectorAll('.nav-item').forEach((item) => {
    item.classList.toggle('active', !!item.dataset.section && item.dataset.section === name);
  });

  const titleNode = doc.getElementById('pageTitle');
  // Back on a day list from its trade's chart, the list names its day again.
  const own = (typeof title === 'string' && title) || (name === 'dayTrades' ? guarded('[DiaryDayTrades.title]', () => areas.DiaryDayTrades.title()) : '');
  if (titleNode) titleNode.textContent = own || SECTION_TITLES[name] || '';

  if (name === 'bot') guarded('[BotFeed]', () => (areas.BotFeed.isInitialized() ? areas.BotFeed.resume() : areas.BotFeed.init()));
  FocusTrail.arrived(from, name, (sections[name] || sections.dashboard).map((id) => doc.getElementById(id)));
}

// ------------------------------------------------------- header features --

function initExternalLinks() {
  const settings = Bridge.settings();
  doc.querySelectorAll('.custom-header-btn').forEach((link) => {
    const configured = settings[link.dataset.link];
    if (isHttpUrl(configured)) link.setAttribute('href', configured);
    link.addEventListener('click', (e) => {
      e.preventDefault();
      const url = link.getAttribute('href');
      if (!isHttpUrl(url)) return;
      Bridge.openUrl(url).catch((err) => {
          console.error('Ошибка открытия ссылки:', err);
          globalThis.open(url, '_blank', 'noopener');
        });
    });
  });
}

function initPrivacyToggle() {
  const btn = doc.getElementById('privacyToggleBtn');
  if (!btn) return;
  btn.addEventListener('click', () => {
    const on = doc.body.classList.toggle('privacy-mode');
    btn.textContent = on ? '🙈' : '👁';
  });
}

// The popups of a screen, each with the button that opens it; an open one
// closes on Escape before anything else, and the focus it held goes back to
// its button.
const POPUPS = {
  bot: [['#bot-color-filter-popup', '#bot-color-filter-btn'], ['#sound-push-popup', '#sound-toggle-btn'],
    ['#bot-funding-popup', '#bot-funding-btn']],
  tradeDetail: [['#klc-ind-menu', '#td-indicators-btn'], ['#td-multichart-menu', '#td-multichart-btn'],
    ['#td-tf-toolbar .td-tf-menu', '#td-tf-toolbar .td-tf-more'], ['#klc-screenshot-overlay', '#td-screenshot-btn']],
};

function closeOpenPopup(section) {
  for (const [popupSel, buttonSel] of POPUPS[section] || []) {
    const popup = doc.querySelector(popupSel);
    if (!popup || popup.classList.contains('section-hidden')) continue;
    const held = popup.contains(doc.activeElement);
    // They close on a click elsewhere, each with its own bookkeeping; one
    // that only its own button closes is hidden here.
    doc.body.click();
    popup.classList.add('section-hidden');
    const button = doc.querySelector(buttonSel);
    if (held && button) button.focus();
    return true;
  }
  return false;
}

function initEscapeKey() {
  doc.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (closeOpenPopup(currentSection)) return;
    if (currentSection === 'bot' && guarded('[BotFeed.collapseExpanded]', () => areas.BotFeed.collapseExpanded())) return;
    if (currentSection === 'tradeDetail') {
      guarded('[TradeDetail.close]', () => areas.TradeDetail.close());
      return;
    }
    if (currentSection === 'dayTrades') {
      switchSection('diary');
      return;
    }
    const modal = doc.getElementById('settings-modal');
    if (modal && !modal.classList.contains('section-hidden')) guarded('[SettingsApp.close]', () => areas.SettingsApp.close());
  });
}

function initSidebarToggle() {
  const sidebar = doc.getElementById('appSidebar');
  const toggle = doc.getElementById('sidebar-toggle');
  if (!sidebar || !toggle) return;
  if (LocalStore.get('sidebar_collapsed') === 'true') {
    doc.body.classList.add('sidebar-collapsed');
    sidebar.classList.add('collapsed');
  }
  toggle.addEventListener('click', () => {
    const collapsed = doc.body.classList.toggle('sidebar-collapsed');
    sidebar.classList.toggle('collapsed', collapsed);
    LocalStore.set('sidebar_collapsed', collapsed ? 'true' : 'false');
    // The grid column animates for 0.2 s; measure the chart after it settles.
    setTimeout(() => {
      const holder = doc.getElementById('trade-tv-chart');
      const chart = areas.TradeDetail.chart;
      if (!chart || !holder) return;
      guarded('[SIDEBAR]', () => chart.applyOptions({ width: holder.clientWidth, height: holder.clientHeight }));
      guarded('[DiaryDraw.redraw]', () => areas.DiaryDraw.redraw());
    }, 220);
  });
}

const TIMEZONES = ['auto', 'UTC', 'Europe/Moscow', 'Asia/Bangkok'];

function initTimezoneSelect() {
  const select = doc.getElementById('timezone-select');
  if (!select) return;
  const stored = LocalStore.get('userTimezone');
  select.value = TIMEZONES.includes(stored) ? stored : 'auto';
  select.addEventListener('change', () => {
    LocalStore.set('userTimezone', select.value);
  });
}

function loadVersion() {
  const label = doc.getElementById('app-version');
  invoke('get_app_version').then((version) => {
    if (label) label.textContent = 'Версия приложения ' + String(version);
    // One version text everywhere: the brand and the title name the same one.
    const name = 'Pellomar v' + String(version);
    const brand = doc.querySelector('.brand-text');
    if (brand) brand.textContent = name;
    doc.title = name;
  }).catch((e) => {
    console.error('Ошибка получения версии:', e);
  });
}

function diagnosticsLine() {
  const mem = globalThis.performance && globalThis.performance.memory;
  const heap = mem && typeof mem.usedJSHeapSize === 'number'
    ? 'Heap: ' + (mem.usedJSHeapSize / 1048576).toFixed(1) + ' MB'
    : 'Heap: N/A';
  const drawings = Array.isArray(areas.DiaryDraw.drawings) ? areas.DiaryDraw.drawings.length : 0;
  const chart = areas.TradeDetail.chart;
  let mainChart = 'n/a';
  if (chart) mainChart = chart.isPaused ? 'PAUSED' : 'running';
  return '[DIAG] ' + [
    heap,
    'Charts: ' + valuesOf(areas.BotFeed.charts).length,
    'CandlesCache: ' + valuesOf(areas.BotFeed.candleCache).length,
    'Drawings: ' + drawings,
    'MainChart: ' + mainChart,
    'Bot: ' + (areas.BotFeed.isStopped() ? 'STOPPED' : 'running'),
  ].join(' | ');
}

// Web fonts come from a configured style sheet; the locally installed
// families stand in whenever it cannot be reached.
function loadWebFonts() {
  const href = Bridge.settings().webfont_css;
  if (!isHttpUrl(href) || !doc.head) return;
  doc.head.appendChild(el('link', { rel: 'stylesheet', href }));
}

function initChangelogButtons() {
  const modal = doc.getElementById('changelog-modal');
  const hide = () => modal && modal.classList.add('section-hidden');
  ['changelog-close-btn', 'changelog-ok-btn'].forEach((id) => {
    const btn = doc.getElementById(id);
    if (btn) btn.addEventListener('click', hide);
  });
}

function initSettingsFrame() {
  const modal = doc.getElementById('settings-modal');
  if (!modal) return;
  const close = () => {
    guarded('[SettingsApp.close]', () => areas.SettingsApp.close());
  };
  const closeBtn = doc.getElementById('settings-close-btn');
  if (closeBtn) closeBtn.addEventListener('click', close);
  const backdrop = modal.querySelector('.modal-backdrop');
  if (backdrop) backdrop.addEventListener('click', close);
  modal.querySelectorAll('.settings-tab-btn').forEach((btn) => {
    btn.addEventListener('click', () => {
      modal.querySelectorAll('.settings-tab-btn, .settings-tab-content').forEach((node) => node.classList.remove('active'));
      btn.classList.add('active');
      const content = doc.getElementById('tab-' + btn.dataset.tab);
      if (content) content.classList.add('active');
    });
  });
}

function initHeaderButtons() {
  const reset = doc.getElementById('resetBtn');
  if (reset) {
    reset.addEventListener('click', async () => {
      const ok = await UI.showConfirm('Сброс', 'Сбросить все значения к дефолтным?', 'Сбросить');
      if (ok) state.reset();
    });
  }
  const exportBtn = doc.getElementById('exportBtn');
  if (exportBtn) exportBtn.addEventListener('click', () => guarded('[SCREENSHOT]', () => AppScreenshot.exportScreenshot()));
  const settingsBtn = doc.getElementById('settingsBtn');
  if (settingsBtn) {
    settingsBtn.addEventListener('click', () => guarded('[SettingsApp.open]', () => areas.SettingsApp.open()));
  }
}

// --------------------------------------------------------------- start-up --

let started = false;

function initApp() {
  if (started) return;
  started = true;
  const subscriptions = [];

  const visibility = createVisibility({
    doc, invoke, onFocusChanged, screener: areas.BotFeed, tradeView: areas.TradeDetail, forEachChart,
  });
  subscriptions.push(visibility.start());
  liveCharts.shown(currentSection);
  guarded('[THEME]', () => Themes.init(areas));
  initChangelogButtons();
  guarded('[UPDATE]', () => AppUpdate.checkChangelog());

  // The live candles: the screener and the trade view subscribe themselves.
  subscriptions.push(LiveFeed.start()
    .catch((e) => console.warn('[BOT FEED] Не удалось подписаться на bot_kline_update:', e)));

  initExternalLinks();
  setTimeout(() => guarded('[UPDATE]', () => AppUpdate.checkForUpdates()), 60000);
  initPrivacyToggle();
  initEscapeKey();

  subscriptions.push(listen('proximity_alert', (payload) => {
    guarded('[BotFeed.handleProximityAlert]', () => areas.BotFeed.handleProximityAlert(payload));
  }).catch((e) => console.warn('[ЛОГ ПУШ] Не удалось подписаться на proximity_alert:', e)));
  subscriptions.push(onFocusChanged((focused) => {
    guarded('[BotFeed.handleAlertFocus]', () => areas.BotFeed.handleAlertFocus(focused));
  }).catch((e) => console.warn('[ЛОГ ПУШ] Не удалось подписаться на фокус окна:', e)));

  doc.querySelectorAll('.nav-item[data-section]').forEach((item) => {
    item.addEventListener('click', () => switchSection(item.dataset.section));
  });

  initHeaderButtons();

  // Stored data the page could not read at load: say what was kept where.
  for (const text of guarded('[state.takeNotices]', () => state.takeNotices()) || []) guarded('[UI.toast]', () => UI.toast(text, 'error'));

  guarded('[START initDeposit]', () => initDeposit());
  guarded('[START initPosition]', () => initPosition());
  guarded('[START initTakeProfit]', () => initTakeProfit());
  guarded('[START initDiary]', () => areas.initDiary());
  guarded('[START SettingsApp.init]', () => areas.SettingsApp.init());
  initSettingsFrame();
  guarded('[START BotFeed.initNatrChoices]', () => areas.BotFeed.initNatrChoices());

  guarded('[START BotFeed.init]', () => areas.BotFeed.init());

  guarded('[TIMEZONE]', initTimezoneSelect);
  guarded('[SIDEBAR]', initSidebarToggle);

  guarded('[START BotFeed.initControls]', () => areas.BotFeed.initControls());
  guarded('[START BotFeed.initScreenerSettings]', () => areas.BotFeed.initScreenerSettings());
  guarded('[START SettingsApp.initPasswordChange]', () => areas.SettingsApp.initPasswordChange());

  setInterval(() => {
    if (!doc.hidden) console.log(diagnosticsLine());
  }, 5000);

  guarded('[START BotFeed.updateSessionIndicator]', () => areas.BotFeed.updateSessionIndicator());
  setInterval(() => guarded('[BotFeed.updateSessionIndicator]', () => areas.BotFeed.updateSessionIndicator()), 1000);

  loadVersion();
  switchSection('dashboard');

  // The shell holds back events until the page says its listeners are in place.
  Promise.allSettled(subscriptions).then(announceReady);
}

let readyAnnounced = false;
function announceReady() {
  if (readyAnnounced) return;
  readyAnnounced = true;
  Bridge.ready().catch((e) => console.warn('[SHELL]', e));
}

// ------------------------------------------------------------------ boot ----

Navigation.register({ show: switchSection, current: () => currentSection });

if (doc) {
  areas = buildAreas();
  chartMemory = createChartMemory({ tradeView: areas.TradeDetail, memory: areas.PL_Memory, current: () => currentSection });
  publishPageNames(areas, { sections, switchSection, currentSection: () => currentSection });
  loadWebFonts();
  const lock = () => AppLock.init(initApp);
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', lock);
  else lock();
}
