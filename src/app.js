// Page shell: lock screen, start-up, navigation, window visibility, themes and the
// header features that belong to no single area. Loads last of all page scripts.
(function (root) {
  'use strict';

  const doc = root.document;

  const Bridge = root.Bridge;
  const { invoke, listen, onFocusChanged, errorText } = Bridge;
  const LocalStore = root.LocalStore;
  const Areas = root.Areas;
  const { el } = root.Dom;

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

  // Collections of other areas may be arrays, Maps or plain symbol maps.
  function valuesOf(collection) {
    if (!collection) return [];
    if (Array.isArray(collection)) return collection;
    if (typeof collection.values === 'function' && typeof collection.forEach === 'function') {
      return Array.from(collection.values());
    }
    if (typeof collection === 'object') return Object.values(collection);
    return [];
  }

  // --------------------------------------------------------------- colours ----

  function parseHex(color) {
    if (typeof color !== 'string') return null;
    let hex = color.trim().replace(/^#/, '');
    if (/^[0-9a-fA-F]{3}$/.test(hex)) hex = hex.split('').map((c) => c + c).join('');
    if (!/^[0-9a-fA-F]{6}$/.test(hex)) return null;
    return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  }

  const Colors = {
    toRgba(color, alpha) {
      const rgb = parseHex(color);
      if (!rgb) return color;
      return `rgba(${rgb[0]}, ${rgb[1]}, ${rgb[2]}, ${alpha})`;
    },

    shade(color, amount) {
      const rgb = parseHex(color);
      if (!rgb) return color;
      return '#' + rgb.map((c) => {
        // Math.floor(x + 0.5) rounds halves up, also for negative sums.
        const v = Math.min(255, Math.max(0, Math.floor(c + 255 * amount + 0.5)));
        return v.toString(16).padStart(2, '0');
      }).join('');
    },

    luminance(color) {
      const rgb = parseHex(color);
      if (!rgb) return 0;
      const [r, g, b] = rgb.map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    },

    contrast(a, b) {
      const la = Colors.luminance(a);
      const lb = Colors.luminance(b);
      return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
    },

    ensureContrast(color, background, minRatio, darken = true) {
      let c = color;
      for (let i = 0; i < 20; i++) {
        if (Colors.contrast(c, background) >= minRatio) return c;
        c = Colors.shade(c, darken ? -0.035 : 0.035);
      }
      return c;
    },
  };

  // ---------------------------------------------------------------- themes ----

  const THEMES = [
    { key: 'carbon', label: '🛡️ Carbon', kind: 'dark', accent: '#00CED1', positive: '#22c55e', negative: '#ef4444',
      text: ['#e2e8f0', '#94a3b8', '#64748b'], candles: ['#26a69a', '#ef5350'] },
    { key: 'terminal', label: '💻 Terminal Black', kind: 'dark', accent: '#f97316', positive: '#22c55e', negative: '#ef4444',
      text: ['#e2e8f0', '#94a3b8', '#64748b'], candles: ['#22c55e', '#ef4444'] },
    { key: 'rosepine', label: '🌹 Rose Pine', kind: 'dark', accent: '#ebbcba', positive: '#31748f', negative: '#eb6f92',
      text: ['#e0def4', '#908caa', '#6e6a86'], candles: ['#31748f', '#eb6f92'] },
    { key: 'tokyo', label: '🏙️ Tokyo Night', kind: 'dark', accent: '#7aa2f7', positive: '#9ece6a', negative: '#f7768e',
      text: ['#c0caf5', '#a9b1d6', '#565f89'], candles: ['#9ece6a', '#f7768e'] },
    { key: 'dracula', label: '🧛 Dracula', kind: 'dark', accent: '#ff79c6', positive: '#50fa7b', negative: '#ff5555',
      text: ['#f8f8f2', '#bfbfbf', '#6272a4'], candles: ['#50fa7b', '#ff5555'] },
    { key: 'daylight', label: '☀️ Daylight', kind: 'light', accent: '#3b82f6', positive: '#15803d', negative: '#b91c1c',
      text: ['#0f172a', '#334155', '#64748b'], candles: ['#15803d', '#b91c1c'] },
    { key: 'nordicLight', label: '❄️ Nordic Light', kind: 'light', accent: '#2563eb', positive: '#16a34a', negative: '#dc2626',
      text: ['#1e293b', '#475569', '#94a3b8'], candles: ['#16a34a', '#dc2626'] },
    { key: 'solarizedLight', label: '🌾 Solarized Light', kind: 'light', accent: '#b58900', positive: '#859900', negative: '#dc322f',
      text: ['#586e75', '#657b83', '#93a1a1'], candles: ['#859900', '#dc322f'] },
    { key: 'sakura', label: '🌸 Sakura', kind: 'light', accent: '#ec4899', positive: '#16a34a', negative: '#db2777',
      text: ['#4a1a2c', '#7a3851', '#a86a82'], candles: ['#16a34a', '#db2777'] },
    { key: 'mint', label: '🍃 Mint', kind: 'light', accent: '#10b981', positive: '#16a34a', negative: '#dc2626',
      text: ['#14532d', '#3f6f53', '#87a89a'], candles: ['#16a34a', '#dc2626'] },
  ];
  const DEFAULT_THEME = 'terminal';

  // Dark themes share one background set and light themes another, so a theme
  // change only moves text, accent, profit/loss and candle colours.
  const BACKGROUND_SETS = {
    dark: {
      '--bg-main': '#000000', '--bg-primary': '#000000', '--bg-card': '#0a0a0a',
      '--bg-secondary': '#111111', '--chart-bg': '#000000', '--border': '#1a1a1a',
    },
    light: {
      '--bg-main': '#d0d4d8', '--bg-primary': '#d0d4d8', '--bg-card': '#dedfe1',
      '--bg-secondary': '#d8dadd', '--chart-bg': '#dedfe1', '--border': '#bac1c8',
      '--bg-tertiary': '#c9cdd2', '--bg-input': '#c9cdd2', '--bg-input-hover': '#bfc4ca',
      '--border-light': '#a9b1ba',
    },
  };

  function findTheme(key) {
    return THEMES.find((t) => t.key === key) || null;
  }

  // Every custom property any theme sets, computed for one theme; null for an unknown key.
  function themeVariables(key) {
    const theme = findTheme(key);
    if (!theme) return null;
    const light = theme.kind === 'light';
    const set = BACKGROUND_SETS[theme.kind];
    const vars = Object.assign({}, set);
    vars['--bg-tertiary'] = set['--bg-tertiary'] || Colors.shade(set['--bg-card'], 0.07);
    vars['--bg-input'] = set['--bg-input'] || Colors.shade(set['--bg-card'], 0.05);
    vars['--bg-input-hover'] = set['--bg-input-hover'] || Colors.shade(set['--bg-card'], 0.11);
    vars['--border-light'] = set['--border-light'] || Colors.shade(set['--border'], 0.15);

    let accent = theme.accent;
    let [textPrimary, textSecondary, textMuted] = theme.text;
    if (light) {
      textPrimary = Colors.ensureContrast(textPrimary, vars['--bg-input'], 7);
      textSecondary = Colors.ensureContrast(textSecondary, vars['--bg-input'], 4.5);
      textMuted = Colors.ensureContrast(textMuted, vars['--bg-card'], 3);
      accent = Colors.ensureContrast(accent, vars['--bg-card'], 2.4);
    }
    vars['--accent'] = accent;
    vars['--accent-dim'] = Colors.toRgba(accent, 0.15);
    vars['--accent-hover'] = Colors.shade(accent, -0.15);
    vars['--positive'] = theme.positive;
    vars['--negative'] = theme.negative;
    vars['--positive-dim'] = Colors.toRgba(theme.positive, 0.15);
    vars['--negative-dim'] = Colors.toRgba(theme.negative, 0.15);
    vars['--text-primary'] = textPrimary;
    vars['--text-secondary'] = textSecondary;
    vars['--text-muted'] = textMuted;

    const chartColors = {
      bg: set['--chart-bg'],
      axisBg: set['--bg-secondary'],
      textColor: textSecondary,
      gridColor: light ? 'rgba(100, 116, 139, 0.12)' : 'rgba(148, 163, 184, 0.06)',
      accent,
      upColor: theme.candles[0],
      downColor: theme.candles[1],
    };
    return { theme, light, vars, chartColors };
  }

  function forEachChart(fn) {
    const bot = Areas.get('BotFeed');
    if (bot) {
      for (const entry of valuesOf(bot.charts)) {
        if (entry && entry.chart) fn(entry.chart);
      }
    }
    const td = Areas.get('TradeDetail');
    if (td) {
      if (td.chart) fn(td.chart);
      for (const chart of valuesOf(td.multiCharts)) {
        if (chart) fn(chart);
      }
    }
  }

  function applyTheme(themeKey) {
    const computed = themeVariables(themeKey);
    if (!computed) return;
    if (!LocalStore.set('app_theme', themeKey)) console.warn('[THEME] Тема не сохранена: хранилище недоступно');
    const rootStyle = doc.documentElement.style;
    for (const [name, value] of Object.entries(computed.vars)) rootStyle.setProperty(name, value);

    doc.body.classList.toggle('light-theme', computed.light);
    const toggleIcon = doc.querySelector('#themeToggle .icon');
    if (toggleIcon) toggleIcon.textContent = computed.light ? '☀️' : '🌙';

    forEachChart((chart) => {
      try {
        chart.setTheme(Object.assign({}, computed.chartColors));
      } catch (e) {
        console.error('Theme apply error', e);
      }
    });

    doc.querySelectorAll('#theme-popup .theme-opt').forEach((opt) => {
      opt.classList.toggle('active', opt.dataset.theme === themeKey);
    });
  }

  function buildThemePopup() {
    const popup = doc.getElementById('theme-popup');
    const button = doc.getElementById('themeToggle');
    if (!popup || !button) return;
    popup.textContent = '';

    popup.appendChild(el('div', { className: 'theme-opt theme-quick', dataset: { theme: DEFAULT_THEME },
      text: '💻 Быстрый сброс (Terminal Black)' }));
    popup.appendChild(el('div', { className: 'theme-divider' }));
    for (const theme of THEMES) {
      const dot = el('span', { className: 'dot',
        style: { background: theme.accent, borderColor: BACKGROUND_SETS[theme.kind]['--bg-card'] } });
      popup.appendChild(el('div', { className: 'theme-opt', dataset: { theme: theme.key } },
        [dot, el('span', { text: theme.label })]));
    }

    popup.querySelectorAll('.theme-opt').forEach((opt) => {
      opt.addEventListener('click', (e) => {
        e.stopPropagation();
        applyTheme(opt.dataset.theme);
        popup.classList.add('section-hidden');
      });
    });

    button.addEventListener('click', (e) => {
      e.stopPropagation();
      const willShow = popup.classList.contains('section-hidden');
      popup.classList.toggle('section-hidden');
      if (willShow) {
        const rect = button.getBoundingClientRect();
        popup.style.left = (rect.right + 10) + 'px';
        popup.style.top = 'auto';
        popup.style.bottom = (root.innerHeight - rect.bottom) + 'px';
      }
    });

    doc.addEventListener('click', (e) => {
      if (popup.classList.contains('section-hidden')) return;
      if (popup.contains(e.target) || button.contains(e.target)) return;
      popup.classList.add('section-hidden');
    });
  }

  function initThemes() {
    const saved = LocalStore.get('app_theme');
    buildThemePopup();
    applyTheme(findTheme(saved) ? saved : DEFAULT_THEME);
  }

  // ---------------------------------------------------------- notifications --

  const NOTIFICATION_COLORS = { warning: '#f59e0b', success: '#22c55e', error: '#ef4444', info: '#3b82f6' };

  function showAppNotification(title, message, type = 'info') {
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

  root.currentSection = 'dashboard';

  // Brings back the large chart last opened from the screener or the journal.
  // Returns true when the trade view took over the navigation.
  function followMemory(name) {
    if (name !== 'bot' && name !== 'diary') return false;
    const td = Areas.get('TradeDetail');
    const memory = Areas.get('PL_Memory');
    const wantBot = name === 'bot';

    if (root.currentSection === 'tradeDetail') {
      if (td && td.chart && (td.isBotSignal === true) === wantBot && typeof td.close === 'function') {
        td.close(name);
        return true;
      }
      return false;
    }
    if (!memory || !td) return false;
    if (wantBot) {
      if (memory.botSymbol == null || typeof td.openLiveSymbol !== 'function') return false;
      td.openLiveSymbol(memory.botSymbol);
      return true;
    }
    if (memory.diaryTradeId == null || typeof td.open !== 'function') return false;
    td.open(memory.diaryTradeId);
    // A trade no longer in the journal cache opens nothing and is forgotten:
    // then the journal itself is shown.
    return memory.diaryTradeId != null || root.currentSection === 'tradeDetail';
  }

  function switchSection(name) {
    if (followMemory(name)) return;

    root.currentSection = name;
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
        Areas.call('DiaryExchangeSync.autoLoad');
      }, 500);
    }

    doc.querySelectorAll('.nav-item').forEach((item) => {
      item.classList.toggle('active', !!item.dataset.section && item.dataset.section === name);
    });

    const title = doc.getElementById('pageTitle');
    if (title) title.textContent = SECTION_TITLES[name] || '';

    const bot = Areas.get('BotFeed');
    if (name === 'bot' && bot) Areas.call(bot._isInitialized ? 'BotFeed.resume' : 'BotFeed.init');
  }

  // ------------------------------------------------------------- visibility --

  let isHidden = false;

  function pauseAll() {
    if (isHidden) return;
    isHidden = true;
    console.log('[VISIBILITY] Окно скрыто → пауза всех графиков');
    invoke('set_window_active', { active: false }).catch((e) => {
      console.warn('[VISIBILITY] Не удалось сообщить бэкенду о скрытии окна:', e);
    });
    Areas.call('BotFeed.stop');
    forEachChart((chart) => {
      if (typeof chart.pause === 'function') guarded('[VISIBILITY]', () => chart.pause());
    });
  }

  function resumeAll() {
    if (!isHidden) return;
    isHidden = false;
    console.log('[VISIBILITY] Окно показано → resume всех графиков');
    invoke('set_window_active', { active: true }).catch(() => {});
    Areas.call('BotFeed.resume');
    forEachChart((chart) => {
      if (typeof chart.resume === 'function') guarded('[VISIBILITY]', () => chart.resume());
    });
    // The trade view's live charts load the candles the hidden window missed.
    guarded('[VISIBILITY]', () => Areas.call('TradeDetail.resume'));
  }

  function initVisibilityManager() {
    invoke('set_window_active', { active: true }).catch(() => {});
    console.log('[VISIBILITY] Принудительно установлена активность: true');

    doc.addEventListener('visibilitychange', () => {
      if (doc.hidden) pauseAll();
      else resumeAll();
    });

    const subscribed = onFocusChanged((focused) => {
      if (focused && isHidden && !doc.hidden) {
        console.log('[VISIBILITY] Корректировка: окно в фокусе, снимаем паузу');
        resumeAll();
      }
    }).catch((e) => {
      console.warn('[VISIBILITY] Не удалось подписаться на фокус окна:', e);
    });
    console.log('[VISIBILITY] Менеджер активности окна инициализирован');
    return subscribed;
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
            root.open(url, '_blank', 'noopener');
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

  function initEscapeKey() {
    doc.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      if (root.currentSection === 'tradeDetail') {
        Areas.call('TradeDetail.close');
        return;
      }
      if (root.currentSection === 'dayTrades') {
        switchSection('diary');
        return;
      }
      const modal = doc.getElementById('settings-modal');
      if (modal && !modal.classList.contains('section-hidden')) modal.classList.add('section-hidden');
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
        const td = Areas.get('TradeDetail');
        const holder = doc.getElementById('trade-tv-chart');
        if (!td || !td.chart || !holder) return;
        guarded('[SIDEBAR]', () => td.chart.applyOptions({ width: holder.clientWidth, height: holder.clientHeight }));
        Areas.call('DiaryDraw.redraw');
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
    }).catch((e) => {
      console.error('Ошибка получения версии:', e);
    });
  }

  function diagnosticsLine() {
    const mem = root.performance && root.performance.memory;
    const heap = mem && typeof mem.usedJSHeapSize === 'number'
      ? 'Heap: ' + (mem.usedJSHeapSize / 1048576).toFixed(1) + ' MB'
      : 'Heap: N/A';
    const bot = Areas.get('BotFeed') || {};
    const draw = Areas.get('DiaryDraw') || {};
    const td = Areas.get('TradeDetail') || {};
    const drawings = Array.isArray(draw.drawings) ? draw.drawings.length : 0;
    let mainChart = 'n/a';
    if (td.chart) mainChart = td.chart.isPaused ? 'PAUSED' : 'running';
    return '[DIAG] ' + [
      heap,
      'Charts: ' + valuesOf(bot.charts).length,
      'CandlesCache: ' + valuesOf(bot.candleCache).length,
      'Drawings: ' + drawings,
      'MainChart: ' + mainChart,
      'Bot: ' + (bot._isStopped ? 'STOPPED' : 'running'),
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
      if (Areas.has('SettingsApp.close')) Areas.call('SettingsApp.close');
      else modal.classList.add('section-hidden');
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
        const ok = await Areas.get('UI').showConfirm('Сброс', 'Сбросить все значения к дефолтным?', 'Сбросить');
        if (ok) root.state.reset();
      });
    }
    const exportBtn = doc.getElementById('exportBtn');
    if (exportBtn) exportBtn.addEventListener('click', () => Areas.call('AppScreenshot.exportScreenshot'));
    const settingsBtn = doc.getElementById('settingsBtn');
    if (settingsBtn) {
      settingsBtn.addEventListener('click', () => Areas.call('SettingsApp.open'));
    }
  }

  // Calls a start function of another area; a missing one is logged, not skipped silently.
  function startArea(path) {
    if (!Areas.has(path)) {
      console.warn('[START] Область не загружена: ' + path);
      return undefined;
    }
    return Areas.call(path);
  }

  // --------------------------------------------------------------- start-up --

  let started = false;

  function initApp() {
    if (started) return;
    started = true;
    const subscriptions = [];

    subscriptions.push(initVisibilityManager());
    guarded('[THEME]', initThemes);
    initChangelogButtons();
    startArea('AppUpdate.checkChangelog');

    // The live candles go to the screener's grid and to the trade view.
    const live = Areas.get('LiveFeed');
    live.subscribe((candle) => Areas.call('BotFeed._updateChart', candle));
    live.subscribe((candle) => Areas.call('TradeDetail.updateRealtime', candle));
    subscriptions.push(live.start()
      .catch((e) => console.warn('[BOT FEED] Не удалось подписаться на bot_kline_update:', e)));

    initExternalLinks();
    setTimeout(() => startArea('AppUpdate.checkForUpdates'), 60000);
    initPrivacyToggle();
    initEscapeKey();

    subscriptions.push(listen('proximity_alert', (payload) => {
      Areas.call('BotFeed.handleProximityAlert', payload);
    }).catch((e) => console.warn('[ЛОГ ПУШ] Не удалось подписаться на proximity_alert:', e)));
    subscriptions.push(onFocusChanged((focused) => {
      Areas.call('BotFeed.handleAlertFocus', focused);
    }).catch((e) => console.warn('[ЛОГ ПУШ] Не удалось подписаться на фокус окна:', e)));

    doc.querySelectorAll('.nav-item[data-section]').forEach((item) => {
      item.addEventListener('click', () => switchSection(item.dataset.section));
    });

    initHeaderButtons();

    // Stored data the page could not read at load: say what was kept where.
    for (const text of Areas.call('state.takeNotices') || []) Areas.call('UI.toast', text, 'error');

    startArea('initDeposit');
    startArea('initPosition');
    startArea('initTakeProfit');
    startArea('initDiary');
    startArea('SettingsApp.init');
    initSettingsFrame();
    startArea('BotFeed.initNatrChoices');

    startArea('BotFeed.init');

    guarded('[TIMEZONE]', initTimezoneSelect);
    guarded('[SIDEBAR]', initSidebarToggle);

    startArea('BotFeed.initControls');
    startArea('BotFeed.initScreenerSettings');
    startArea('SettingsApp.initPasswordChange');

    setInterval(() => {
      if (!doc.hidden) console.log(diagnosticsLine());
    }, 5000);

    startArea('updateSessionIndicator');
    setInterval(() => Areas.call('updateSessionIndicator'), 1000);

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

  // ------------------------------------------------------------ lock screen --

  const SILENT_WAV = 'data:audio/wav;base64,UklGRiQAAABXQVZFZm10IBAAAAABAAEARKwAAIhYAQACABAAZGF0YQAAAAA=';

  function unlockAudio() {
    try {
      root.unlockedAudio = new root.Audio(SILENT_WAV);
      const played = root.unlockedAudio.play();
      if (played && typeof played.then === 'function') {
        played.then(() => console.log('[ЗВУК] Аудио-канал разблокирован!'))
          .catch((e) => console.warn('Браузер заблокировал даже пустой звук:', e));
      }
    } catch (e) {
      console.warn('Браузер заблокировал даже пустой звук:', e);
    }
  }

  function initLockScreen() {
    const screen = doc.getElementById('lock-screen');
    const text = doc.getElementById('lock-text');
    const pass = doc.getElementById('lock-password-input');
    const confirm = doc.getElementById('lock-confirm-input');
    const submitBtn = doc.getElementById('lock-submit-btn');
    const error = doc.getElementById('lock-error');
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
      initApp();
    };

    async function submit() {
      if (busy || started) return;
      const password = pass.value;
      if (!password) return;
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

  // ------------------------------------------------------------------ boot ----

  root.sections = sections;
  root.switchSection = switchSection;
  root.showAppNotification = showAppNotification;

  if (doc) {
    loadWebFonts();
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', initLockScreen);
    else initLockScreen();
  }

  if (typeof module !== 'undefined' && module.exports) {
    module.exports = { Colors, THEMES, themeVariables, sections, SECTION_TITLES, diagnosticsLine };
  }
})(typeof window !== 'undefined' ? window : globalThis);
