// The page's colour themes: ten themes, the custom properties each one sets,
// the theme popup beside the sidebar button, and the colours every chart of
// the page is given. Reached by the start-up; `applyTheme` is not page-wide.

const doc = globalThis.document;
import { Dom } from './base/dom.js';
import { LocalStore } from './base/local-store.js';
const { el } = Dom;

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

  // `top` at `alpha` over the opaque `base`, as the browser composites a tint.
  blend(top, alpha, base) {
    const a = parseHex(top);
    const b = parseHex(base);
    if (!a || !b) return base;
    return '#' + a.map((c, i) => Math.round(c * alpha + b[i] * (1 - alpha)).toString(16).padStart(2, '0')).join('');
  },

  // The colour mixed towards black (on light surfaces) or white (on dark
  // ones) in small steps, keeping its hue, only until it reaches the ratio
  // on every one of `surfaces`.
  readableOn(color, surfaces, minRatio, darken) {
    if (!parseHex(color)) return color;
    let c = color;
    for (let step = 1; step <= 100; step++) {
      if (surfaces.every((bg) => Colors.contrast(c, bg) >= minRatio)) return c;
      c = Colors.blend(darken ? '#000000' : '#ffffff', step / 100, color);
    }
    return c;
  },
};

// Small text needs 4.5:1 wherever it is drawn (WCAG AA).
const WARNING = '#f59e0b';
const TEXT_RATIO = 4.5;
// The tint of the accent, profit and loss colours (`--accent-dim` and the
// others) that active items and badges lay under their text.
const TINT_ALPHA = 0.15;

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
    accent = Colors.ensureContrast(accent, vars['--bg-card'], 2.4);
  }
  // Text is drawn on every surface of the set and on the tints of the
  // theme's accent, profit and loss colours over them: each text colour is
  // moved (darker on light surfaces, lighter on dark ones) only as far as
  // the least favourable of them needs.
  const surfaces = ['--bg-primary', '--bg-secondary', '--bg-card', '--bg-tertiary', '--bg-input'].map((name) => vars[name]);
  const tintsOf = (colors) => colors.flatMap((tint) => surfaces.map((base) => Colors.blend(tint, TINT_ALPHA, base)));
  const readable = (color, tints) => Colors.readableOn(color, surfaces.concat(tintsOf(tints)), TEXT_RATIO, light);
  const allTints = [accent, theme.positive, theme.negative];
  textSecondary = readable(textSecondary, allTints);
  textMuted = readable(textMuted, allTints);
  vars['--accent'] = accent;
  vars['--accent-dim'] = Colors.toRgba(accent, 0.15);
  vars['--accent-hover'] = Colors.shade(accent, -0.15);
  vars['--positive'] = theme.positive;
  vars['--negative'] = theme.negative;
  vars['--positive-dim'] = Colors.toRgba(theme.positive, 0.15);
  vars['--negative-dim'] = Colors.toRgba(theme.negative, 0.15);
  // The forms of the accent, profit and loss colours used as text.
  vars['--accent-text'] = readable(accent, [accent]);
  vars['--positive-text'] = readable(theme.positive, [theme.positive]);
  vars['--negative-text'] = readable(theme.negative, [theme.negative]);
  // The amber of a warning (funding close at hand), as text.
  vars['--warning-text'] = readable(WARNING, [WARNING]);
  // Text on a fill of the accent (primary buttons): the page background
  // where it reads, else the theme's main text, black or white.
  const onAccent = [set['--bg-primary'], textPrimary, '#000000', '#ffffff'];
  vars['--on-accent'] = onAccent.find((c) => Colors.contrast(c, accent) >= TEXT_RATIO)
    || onAccent.reduce((a, b) => (Colors.contrast(b, accent) > Colors.contrast(a, accent) ? b : a));
  vars['--text-primary'] = textPrimary;
  vars['--text-secondary'] = textSecondary;
  vars['--text-muted'] = textMuted;

  const chartColors = {
    bg: set['--chart-bg'],
    axisBg: set['--bg-secondary'],
    textColor: textSecondary,
    textStrong: textPrimary,
    gridColor: light ? 'rgba(100, 116, 139, 0.12)' : 'rgba(148, 163, 184, 0.06)',
    accent,
    upColor: theme.candles[0],
    downColor: theme.candles[1],
  };
  return { theme, light, vars, chartColors };
}

// The areas whose charts and equity curve take the theme: { BotFeed,
// TradeDetail, DiaryStats }, handed in by the shell when it starts the themes.
let areas = null;

function forEachChart(fn) {
  if (!areas) return;
  const { BotFeed, TradeDetail } = areas;
  for (const entry of valuesOf(BotFeed.charts)) {
    if (entry && entry.chart) fn(entry.chart);
  }
  if (TradeDetail.chart) fn(TradeDetail.chart);
  for (const chart of valuesOf(TradeDetail.multiCharts)) {
    if (chart) fn(chart);
  }
}

// `charts(fn)`: calls fn for every chart to recolour (every chart shown, by default).
function applyTheme(themeKey, charts = forEachChart) {
  const computed = themeVariables(themeKey);
  if (!computed) return;
  if (!LocalStore.set('app_theme', themeKey)) console.warn('[THEME] Тема не сохранена: хранилище недоступно');
  const rootStyle = doc.documentElement.style;
  for (const [name, value] of Object.entries(computed.vars)) rootStyle.setProperty(name, value);

  doc.body.classList.toggle('light-theme', computed.light);
  const toggleIcon = doc.querySelector('#themeToggle .icon');
  if (toggleIcon) toggleIcon.textContent = computed.light ? '☀️' : '🌙';

  charts((chart) => {
    try {
      chart.setTheme(Object.assign({}, computed.chartColors));
    } catch (e) {
      console.error('Theme apply error', e);
    }
  });

  // The journal's equity curve takes its text colours from the theme too.
  if (areas && doc.getElementById('diary-equity-canvas')) areas.DiaryStats.render();

  doc.querySelectorAll('#theme-popup .theme-opt').forEach((opt) => {
    opt.classList.toggle('active', opt.dataset.theme === themeKey);
  });
}

function buildThemePopup() {
  const popup = doc.getElementById('theme-popup');
  const button = doc.getElementById('themeToggle');
  if (!popup || !button) return;
  popup.textContent = '';
  // A menu: the options take the focus one at a time, moved by the arrows.
  popup.setAttribute('role', 'menu');
  popup.setAttribute('aria-label', 'Тема');
  button.setAttribute('aria-haspopup', 'menu');
  button.setAttribute('aria-expanded', 'false');

  const option = (props, children) => el('div', Object.assign({ role: 'menuitem', tabindex: '-1' }, props), children);
  popup.appendChild(option({ className: 'theme-opt theme-quick', dataset: { theme: DEFAULT_THEME },
    text: '💻 Быстрый сброс (Terminal Black)' }));
  popup.appendChild(el('div', { className: 'theme-divider', role: 'separator' }));
  for (const theme of THEMES) {
    const dot = el('span', { className: 'dot',
      style: { background: theme.accent, borderColor: BACKGROUND_SETS[theme.kind]['--bg-card'] } });
    popup.appendChild(option({ className: 'theme-opt', dataset: { theme: theme.key } },
      [dot, el('span', { text: theme.label })]));
  }
  const options = () => [...popup.querySelectorAll('.theme-opt')];
  const isOpen = () => !popup.classList.contains('section-hidden');

  // `refocus`: the focus goes back to the button (always after a key; after
  // a click only when the menu held it).
  const hide = (refocus) => {
    if (!isOpen()) return;
    const held = popup.contains(doc.activeElement);
    popup.classList.add('section-hidden');
    button.setAttribute('aria-expanded', 'false');
    if (refocus || held) button.focus();
  };
  const show = () => {
    popup.classList.remove('section-hidden');
    button.setAttribute('aria-expanded', 'true');
    const rect = button.getBoundingClientRect();
    popup.style.left = (rect.right + 10) + 'px';
    popup.style.top = 'auto';
    popup.style.bottom = (globalThis.innerHeight - rect.bottom) + 'px';
    // The applied theme's entry first (the list's, not the quick one).
    const all = options();
    const active = all.filter((o) => o.classList.contains('active'));
    (active[active.length - 1] || all[0]).focus();
  };
  const choose = (opt) => {
    applyTheme(opt.dataset.theme);
    hide(true);
  };

  options().forEach((opt) => {
    opt.addEventListener('click', (e) => {
      e.stopPropagation();
      choose(opt);
    });
  });

  popup.addEventListener('keydown', (e) => {
    const all = options();
    const at = all.indexOf(doc.activeElement);
    const move = { ArrowDown: 1, ArrowUp: -1 }[e.key];
    if (move) {
      all[(at + move + all.length) % all.length].focus();
    } else if (e.key === 'Home' || e.key === 'End') {
      all[e.key === 'Home' ? 0 : all.length - 1].focus();
    } else if ((e.key === 'Enter' || e.key === ' ') && at !== -1) {
      choose(all[at]);
    } else if (e.key === 'Escape' || e.key === 'Tab') {
      hide(true);
    } else {
      return;
    }
    // The page's own keys (Escape steps back a screen) are not for the menu's.
    e.preventDefault();
    e.stopPropagation();
  });

  button.addEventListener('click', (e) => {
    e.stopPropagation();
    if (isOpen()) hide(false);
    else show();
  });

  doc.addEventListener('click', (e) => {
    if (!isOpen()) return;
    if (popup.contains(e.target) || button.contains(e.target)) return;
    hide(false);
  });
}

function initThemes(pageAreas) {
  areas = pageAreas;
  const saved = LocalStore.get('app_theme');
  buildThemePopup();
  applyTheme(findTheme(saved) ? saved : DEFAULT_THEME);
}

export const AppThemes = Object.freeze({ Colors, THEMES, DEFAULT_THEME, themeVariables, applyTheme, init: initThemes, forEachChart, valuesOf });
