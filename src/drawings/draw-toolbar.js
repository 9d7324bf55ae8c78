// Drawing tools, controls: the tool panel at the chart's left edge, its tool
// tips, the style bar (colour, width, style, signal bell, font size), the
// per-tool defaults and the delete-all dialog. The fold timer, the page-wide
// click listener and the bell's hidden flag are this part's own; it is handed
// the tools' port (`toolsPort` in draw-tools.js): the state it shows, read as it
// is now, and the operations it may call.

import { Dom } from '../base/dom.js';
import { Focus } from '../base/focus.js';
import { LocalStore } from '../base/local-store.js';
import { TypedNumber } from '../base/typed-number.js';

const doc = () => (typeof document !== 'undefined' ? document : null);

export const DEFAULT_PREFS = {
  ray: { color: '#22c55e', width: 2, style: 'solid' },
  trendline: { color: '#ef4444', width: 2, style: 'solid' },
  level: { color: '#ef4444', width: 1, style: 'solid' },
  ruler: { color: '#38bdf8', width: 1, style: 'solid' },
  rect: { color: '#2266c5', width: 1, style: 'solid' },
  fib: { color: '#2266c5', width: 1, style: 'solid' },
  cursor: { color: '#ffffff', width: 1, style: 'solid' },
};

const PALETTE = [
  '#FFFFFF', '#E8E8E8', '#C0C0C0', '#A0A0A0', '#808080', '#606060', '#404040', '#202020',
  '#FF5252', '#FFAB40', '#FFD740', '#69F0AE', '#40C4FF', '#448AFF', '#E040FB', '#FF4081',
  '#FF8A80', '#FFCC80', '#FFE57F', '#B9F6CA', '#80D8FF', '#82B1FF', '#EA80FC', '#FF80AB',
  '#D32F2F', '#F57C00', '#FBC02D', '#388E3C', '#0097A7', '#1976D2', '#7B1FA2', '#C2185B',
  '#f3b33d', '#22c55e', '#ef4444', '#3b82f6', '#a855f7', '#06b6d4', '#f97316', '#14b8a6',
];
const WIDTHS = [1, 2, 3, 4, 5, 6];
const STYLES = [['solid', '— Сплошная'], ['dashed', '- - - Штриховая'], ['dotted', '··· Точечная']];
export const FONT_SIZES = [12, 14, 16, 18, 20];
const SIGNAL_TOOLS = ['ray', 'trendline', 'level', 'hray'];

const svg = (size, body) => '<svg width="' + size + '" height="' + size + '" viewBox="0 0 24 24" fill="none" ' +
  'stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">' + body + '</svg>';
const EYE_OPEN = svg(18, '<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>');
const EYE_SHUT = svg(18, '<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><line x1="3" y1="3" x2="21" y2="21"/>');
const ICONS = {
  magnet: svg(18, '<path d="M6 3v8a6 6 0 0 0 12 0V3"/><line x1="6" y1="7" x2="10" y2="7"/><line x1="14" y1="7" x2="18" y2="7"/>'),
  cursor: svg(18, '<path d="M5 3l14 8-6 1.5L10 19z"/>'),
  trendline: svg(18, '<line x1="5" y1="19" x2="19" y2="5"/><circle cx="5" cy="19" r="2"/><circle cx="19" cy="5" r="2"/>'),
  ray: svg(28, '<line x1="4" y1="18" x2="22" y2="6"/><circle cx="4" cy="18" r="1.6"/><circle cx="11" cy="13.3" r="1.6"/>'),
  level: svg(22, '<line x1="2" y1="12" x2="22" y2="12" stroke-dasharray="3 2"/><circle cx="12" cy="12" r="2"/>'),
  hray: svg(20, '<line x1="3" y1="12" x2="20" y2="12" stroke-dasharray="3 2"/><path d="M16 8l4 4-4 4"/>'),
  rect: svg(20, '<rect x="5" y="6" width="14" height="12"/><circle cx="5" cy="6" r="1" stroke-dasharray="1 1"/>' +
    '<circle cx="19" cy="18" r="1"/>'),
  fib: svg(20, '<line x1="3" y1="6" x2="21" y2="6"/><line x1="3" y1="12" x2="21" y2="12"/>' +
    '<line x1="3" y1="18" x2="21" y2="18"/><line x1="4" y1="19" x2="20" y2="5"/>'),
  parallel: svg(20, '<line x1="3" y1="8" x2="21" y2="8"/><line x1="3" y1="16" x2="21" y2="16"/>'),
  ruler: svg(18, '<rect x="2" y="8" width="20" height="8" rx="1"/><line x1="6" y1="8" x2="6" y2="11"/>' +
    '<line x1="10" y1="8" x2="10" y2="12"/><line x1="14" y1="8" x2="14" y2="11"/><line x1="18" y1="8" x2="18" y2="12"/>'),
  flag: svg(18, '<line x1="5" y1="21" x2="5" y2="3"/><path d="M5 4h12l-3 4 3 4H5"/>'),
  visibility: EYE_OPEN,
  clear: svg(18, '<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13"/>'),
  handle: svg(16, '<line x1="4" y1="7" x2="20" y2="7"/><line x1="4" y1="12" x2="20" y2="12"/><line x1="4" y1="17" x2="20" y2="17"/>'),
  bell: svg(18, '<path d="M6 16V11a6 6 0 0 1 12 0v5l2 2H4z"/><path d="M10 20a2 2 0 0 0 4 0"/>'),
};
const GROUPS = [['magnet'], ['cursor'], ['trendline', 'ray', 'level', 'hray'], ['rect', 'fib', 'parallel'],
  ['ruler', 'flag'], ['visibility', 'clear']];

const TIPS = {
  magnet: ['🧲 Магнит', 'Прилипание к свечам. Когда включён — точки ставятся ровно по high/low/close свечи, а не «между». Удобно, чтобы уровень лёг точно по цене.', 'Ничего не рисует — удалять нечего. Нажмите ещё раз, чтобы выключить.'],
  cursor: ['🖱 Курсор', 'Обычный режим. Ничего не создаёт: выбирает готовые фигуры, даёт двигать их за точки и менять цвет.', 'Кликните по фигуре → правый клик удалит именно её. Или правый клик прямо по фигуре без выделения. Отменить удаление: <b>Ctrl+Z</b>.'],
  trendline: ['📈 Трендовая линия', 'Отрезок между двумя точками. Показывает направление движения — по нему видно, куда цена идёт.', '<b>Правый клик</b> по линии (или сначала выделить кликом, потом правый клик). Отменить: <b>Ctrl+Z</b>.'],
  ray: ['➡️ Луч', 'Как трендовая, но продолжается вправо до конца графика. Удобно для наклонных уровней, которые важны в будущем.', '<b>Правый клик</b> по лучу. Отменить: <b>Ctrl+Z</b>.'],
  level: ['➖ Уровень', 'Горизонтальная линия на одной цене. Так отмечают поддержку и сопротивление — места, где цена разворачивалась.', '<b>Правый клик</b> по линии. Отменить: <b>Ctrl+Z</b>.'],
  hray: ['↦ Горизонтальный луч', 'Горизонтальная линия, которая начинается в точке и уходит вправо до конца графика. Показывает уровень «отсюда и дальше».', '<b>Правый клик</b> по линии. Отменить: <b>Ctrl+Z</b>.'],
  rect: ['▭ Прямоугольник', 'Зона между двумя точками по цене и времени. Обводят скопление свечей, консолидацию или зону интереса.', '<b>Правый клик</b> внутри прямоугольника или по его рамке. Отменить: <b>Ctrl+Z</b>.'],
  fib: ['📐 Фибоначчи', 'Сетка уровней между двумя точками (0%, 23.6%, 38.2%, 50%, 61.8% …). По ней ищут, где цена может откатиться.', '<b>Правый клик</b> по любой линии сетки. Отменить: <b>Ctrl+Z</b>.'],
  parallel: ['⫽ Параллельный канал', 'Коридор из двух параллельных линий, в котором движется цена. Три клика: первая точка → вторая (задаёт наклон) → третья (задаёт ширину). Канал может быть наклонным.', '<b>Правый клик</b> по любой из двух линий канала. Отменить: <b>Ctrl+Z</b>.'],
  ruler: ['📏 Линейка', 'Измеряет расстояние между двумя точками: сколько процентов прошла цена. Кликабельна вся её площадь, а не только уголки.', '<b>Правый клик</b> в любом месте линейки. Отменить: <b>Ctrl+Z</b>.'],
  flag: ['🚩 Флаг / Заметка', 'Метка с текстом прямо на графике. Ставьте, чтобы запомнить: «здесь был вход», «новости», «не торговать».', '<b>Правый клик</b> по флажку. Отменить: <b>Ctrl+Z</b>.'],
  visibility: ['👁 Скрыть / Показать', 'Убирает все фигуры с экрана, но не удаляет их — они вернутся по повторному нажатию. Не влияет на сохранённое.', 'Ничего не удаляет. Это только режим просмотра.'],
  clear: ['🗑 Удалить все', 'Стирает все фигуры с этого графика сразу. Сначала спросит подтверждение.', 'Нажмите кнопку → «Удалить». Если передумали — <b>Ctrl+Z</b> вернёт всё обратно.'],
};

const TITLE_MANUAL = 'Ручной режим: панель закреплена. Нажмите, чтобы включить авто-скрытие';
const TITLE_AUTO = 'Авто-режим: панель прячется сама. Нажмите, чтобы закрепить';


const { el } = Dom;

// The stored per-tool defaults: an object of tool name to { color, width, style }.
function storedPrefs() {
  const all = LocalStore.getJSON('td_draw_prefs', {});
  return all && typeof all === 'object' && !Array.isArray(all) ? all : {};
}

const container = () => doc() && doc().getElementById('trade-tv-chart');
const panel = () => doc() && doc().getElementById('td-vtoolbar');
const styleBar = () => doc() && doc().getElementById('j-drawing-toolbar');

// The controls of one set of tools: the panel, the style bar and the dialog
// in the page, and this part's own timer, listener mark and bell flag.
export function createToolbar() {
  // A fold of the panel waiting out its delay after the pointer left it.
  let foldTimer = null;
  // The page-wide click that closes the style bar's drop-downs, added once.
  let docClickBound = false;
  // Set by a click on empty chart: the bell stays hidden until a drawing or a tool is chosen.
  let bellHidden = false;

  // ---- tool panel

  function initPanel(tools) {
    const box = container();
    if (!box || doc().getElementById('td-vtoolbar')) return;
    const bar = el('div', { id: 'td-vtoolbar', className: 'td-vtoolbar' });
    const handle = el('div', { id: 'td-vtoolbar-handle', className: 'td-vtoolbar-handle' });
    handle.innerHTML = ICONS.handle;
    handle.addEventListener('click', (e) => {
      e.stopPropagation();
      setMode(tools, storedMode() === 'manual' ? 'auto' : 'manual');
    });
    // The handle folds and unfolds the panel from the keyboard too; folded,
    // it is the panel's one control.
    Focus.activatable(handle, 'Инструменты рисования');
    bar.appendChild(handle);
    GROUPS.forEach((group, gi) => {
      if (gi) bar.appendChild(el('div', { className: 'divider' }));
      for (const tool of group) {
        const btn = el('button', { type: 'button', className: 'td-tool-btn', 'data-tool': tool });
        btn.innerHTML = tool === 'visibility' && tools.drawingsVisible === false ? EYE_SHUT : ICONS[tool];
        btn.addEventListener('click', () => tools.setTool(tool));
        bar.appendChild(btn);
      }
    });
    bar.addEventListener('mouseenter', () => {
      clearTimeout(foldTimer);
      foldTimer = null;
      bar.classList.remove('collapsed');
    });
    bar.addEventListener('mouseleave', () => {
      clearTimeout(foldTimer);
      if (!canFold(tools)) return;
      foldTimer = setTimeout(() => {
        foldTimer = null;
        if (canFold(tools)) bar.classList.add('collapsed');
      }, 1200);
    });
    box.appendChild(bar);
    applyMode(tools);
    initToolTips(bar);
    updateToolMarks(tools);
  }

  function storedMode() {
    return LocalStore.get('diary_toolbar_mode') === 'manual' ? 'manual' : 'auto';
  }

  function setMode(tools, mode) {
    LocalStore.set('diary_toolbar_mode', mode === 'manual' ? 'manual' : 'auto'); // else kept in memory only
    applyMode(tools, mode === 'manual' ? 'manual' : 'auto');
  }

  function applyMode(tools, mode) {
    const bar = panel();
    if (!bar) return;
    const manual = (mode || storedMode()) === 'manual';
    bar.classList.toggle('manual', manual);
    if (manual) bar.classList.remove('collapsed');
    else if (tools.activeTool === 'cursor' && !tools.building) bar.classList.add('collapsed');
    const handle = bar.querySelector('.td-vtoolbar-handle');
    if (handle) {
      handle.classList.toggle('active', manual);
      handle.title = manual ? TITLE_MANUAL : TITLE_AUTO;
    }
  }


  function canFold(tools) {
    if (storedMode() === 'manual' || tools.activeTool !== 'cursor' || tools.building) return false;
    if (tools.selectedIndex !== null && tools.selectedIndex !== undefined) return false;
    return !(doc() && doc().querySelector('#j-drawing-toolbar .dt-pro-dropdown.open'));
  }

  function initToolTips(bar) {
    let tip = doc().getElementById('td-tool-tip');
    if (!tip) {
      tip = el('div', { id: 'td-tool-tip', className: 'td-tool-tip' });
      doc().body.appendChild(tip);
      const hide = () => tip.classList.remove('show');
      window.addEventListener('scroll', hide, true);
      window.addEventListener('blur', hide);
    }
    const hide = () => tip.classList.remove('show');
    for (const btn of bar.querySelectorAll('.td-tool-btn')) {
      const t = TIPS[btn.dataset.tool];
      if (!t) continue;
      btn.addEventListener('mouseenter', () => {
        const r = btn.getBoundingClientRect();
        if (!r.width || !r.height) return;
        tip.replaceChildren();
        const title = el('div', { className: 'tt-title' });
        title.innerHTML = t[0];
        const what = el('div', { className: 'tt-what' });
        what.innerHTML = t[1];
        const del = el('div', { className: 'tt-del' });
        del.innerHTML = '<b>Как удалить:</b> ' + t[2];
        tip.append(title, what, del);
        tip.classList.add('show');
        const tw = tip.offsetWidth, th = tip.offsetHeight;
        let left = r.right + 12;
        if (left + tw > window.innerWidth - 8) left = r.left - 12 - tw;
        left = Math.max(8, left);
        const tipTop = Math.max(8, Math.min(r.top + r.height / 2 - th / 2, window.innerHeight - 8 - th));
        tip.style.left = left + 'px';
        tip.style.top = tipTop + 'px';
      });
      btn.addEventListener('mouseleave', hide);
      btn.addEventListener('click', hide);
    }
  }

  // Marks of the panel: the active tool (or the cursor), the two switches.
  function updateToolMarks(tools) {
    const bar = panel();
    if (!bar) return;
    const hidden = tools.drawingsVisible === false;
    for (const btn of bar.querySelectorAll('.td-tool-btn')) {
      const t = btn.dataset.tool;
      let on;
      if (t === 'magnet') on = !!tools.magnetEnabled;
      else if (t === 'visibility') on = hidden;
      else if (t === 'clear') on = false;
      else on = t === tools.activeTool;
      btn.classList.toggle('active', on);
      if (t === 'visibility') {
        const icon = hidden ? EYE_SHUT : EYE_OPEN;
        if (btn.dataset.icon !== icon.length + ':' + hidden) {
          btn.innerHTML = icon;
          btn.dataset.icon = icon.length + ':' + hidden;
        }
      }
    }
    if (tools.activeTool !== 'cursor') bar.classList.remove('collapsed');
  }

  // ---- style bar

  function createStyleBar(tools) {
    const box = container();
    if (!box) return null;
    let bar = styleBar();
    if (bar) return bar;
    bar = el('div', { id: 'j-drawing-toolbar', className: 'td-toolbar-container' });
    // Low on the chart, right of the tool panel: the top left holds the
    // chart's legend and its indicators' label rows.
    Object.assign(bar.style, { display: 'none', position: 'absolute', bottom: '36px', left: '50px', zIndex: '200', userSelect: 'none' });
    const mk = (key, title, inner) => {
      const wrap = el('div', { className: 'dt-pro-wrap' });
      wrap.style.position = 'relative';
      const btn = el('button', { type: 'button', className: 'dt-pro-btn', 'data-dt': key, title });
      btn.innerHTML = inner;
      wrap.appendChild(btn);
      bar.appendChild(wrap);
      return { wrap, btn };
    };
    const color = mk('color', 'Цвет', '<span class="dt-swatch-preview" style="display:block;width:18px;height:18px;border-radius:3px;border:1px solid rgba(255,255,255,0.2)"></span>');
    const width = mk('width', 'Толщина', '<svg width="20" height="20"><line class="dt-width-preview" x1="2" y1="10" x2="18" y2="10" stroke="currentColor"/></svg>');
    const style = mk('style', 'Стиль', '<svg width="20" height="20"><line class="dt-style-preview" x1="2" y1="10" x2="18" y2="10" stroke="currentColor" stroke-width="2"/></svg>');
    const alert = mk('alert', 'Оповещение', ICONS.bell);
    const fontsize = mk('fontsize', 'Размер шрифта', '<b style="font-size:15px">A</b>');
    alert.wrap.style.display = 'none';
    fontsize.wrap.style.display = 'none';

    const dropdown = (wrap, cls, minWidth) => {
      const menu = el('div', { className: 'dt-pro-dropdown ' + cls });
      menu.style.minWidth = minWidth + 'px';
      wrap.appendChild(menu);
      return menu;
    };
    const palette = dropdown(color.wrap, 'dt-palette-dd', 180);
    const grid = el('div', { className: 'dt-palette' });
    for (const c of PALETTE) {
      const sw = el('div', { className: 'dt-swatch dt-pro-choice', 'data-value': c, title: c });
      sw.style.background = c;
      grid.appendChild(sw);
    }
    palette.appendChild(grid);
    const widths = dropdown(width.wrap, 'dt-widths', 120);
    for (const w of WIDTHS) {
      const row = el('div', { className: 'dt-pro-opt dt-pro-choice', 'data-value': String(w) });
      const barEl = el('span');
      Object.assign(barEl.style, { display: 'inline-block', width: '40px', height: w + 'px', background: 'currentColor' });
      row.append(barEl, el('span', { text: w + 'px' }));
      widths.appendChild(row);
    }
    const styles = dropdown(style.wrap, 'dt-styles', 160);
    for (const [value, label] of STYLES) {
      const row = el('div', { className: 'dt-pro-opt dt-pro-choice', 'data-value': value });
      const cut = label.lastIndexOf(' ');
      row.append(el('b', { text: label.slice(0, cut) }), el('span', { text: label.slice(cut + 1) }));
      styles.appendChild(row);
    }
    const sizes = dropdown(fontsize.wrap, 'dt-fontsizes', 100);
    for (const fs of FONT_SIZES) {
      const row = el('div', { className: 'dt-pro-opt dt-pro-choice', 'data-value': String(fs) });
      const a = el('b', { text: 'A' });
      a.style.fontSize = fs + 'px';
      row.append(a, el('span', { text: fs + 'px' }));
      sizes.appendChild(row);
    }
    const apply = { color: (v) => tools.setDrawColor(v), width: (v) => tools.setDrawWidth(Number(v)),
      style: (v) => tools.setDrawStyle(v), fontsize: (v) => tools.setFontSize(Number(v)) };
    for (const [key, part, menu] of [['color', color, palette], ['width', width, widths], ['style', style, styles], ['fontsize', fontsize, sizes]]) {
      part.btn.addEventListener('click', (e) => {
        e.stopPropagation();
        const open = menu.classList.contains('open');
        closeDropdowns();
        if (!open) menu.classList.add('open');
      });
      menu.addEventListener('click', (e) => {
        e.stopPropagation();
        const opt = e.target.closest('.dt-pro-choice');
        if (!opt) return;
        apply[key](opt.dataset.value);
        closeDropdowns();
      });
    }
    alert.btn.addEventListener('click', (e) => { e.stopPropagation(); tools.toggleNotify(); });
    fontsize.btn.addEventListener('click', (e) => e.stopPropagation());
    if (!docClickBound) {
      docClickBound = true;
      doc().addEventListener('click', closeDropdowns);
    }
    box.appendChild(bar);
    return bar;
  }

  function closeDropdowns() {
    if (!doc()) return;
    for (const menu of doc().querySelectorAll('#j-drawing-toolbar .dt-pro-dropdown.open')) menu.classList.remove('open');
  }

  function showStyleBar(tools) {
    const bar = createStyleBar(tools);
    if (!bar) return;
    bar.style.display = 'flex';
    updatePreviews(tools);
    updateStyleBar(tools);
  }

  function hideStyleBar() {
    const bar = styleBar();
    if (!bar) return;
    closeDropdowns();
    bar.style.display = 'none';
  }

  function updatePreviews(tools) {
    const bar = styleBar();
    if (!bar) return;
    const sw = bar.querySelector('.dt-swatch-preview');
    if (sw) sw.style.background = tools.drawColor;
    const wl = bar.querySelector('.dt-width-preview');
    if (wl) wl.setAttribute('stroke-width', String(tools.drawWidth));
    const sl = bar.querySelector('.dt-style-preview');
    if (sl) {
      const dash = tools.drawStyle === 'dashed' ? '4 4' : tools.drawStyle === 'dotted' ? '2 4' : '';
      if (dash) sl.setAttribute('stroke-dasharray', dash); else sl.removeAttribute('stroke-dasharray');
    }
  }

  // The bell (live charts, line tools) and the font size (flags).
  function updateStyleBar(tools) {
    const bar = styleBar();
    if (!bar) return;
    const sel = tools.selectedShape;
    const tool = sel ? sel.tool : tools.activeTool;
    const live = tools.live;
    const alertBtn = bar.querySelector('[data-dt="alert"]');
    if (alertBtn) {
      alertBtn.parentElement.style.display = live && !bellHidden && SIGNAL_TOOLS.includes(tool) ? '' : 'none';
      alertBtn.classList.toggle('active', sel ? sel.notify === true : !!tools.pendingNotify);
    }
    const fsBtn = bar.querySelector('[data-dt="fontsize"]');
    if (fsBtn) fsBtn.parentElement.style.display = tool === 'flag' ? '' : 'none';
  }

  // ---- per-tool defaults

  function loadPrefs(tools, tool) {
    const name = tool || tools.activeTool || 'ray';
    const base = DEFAULT_PREFS[name] || DEFAULT_PREFS.ray;
    const stored = storedPrefs()[name];
    const pick = (k) => (stored && stored[k] !== undefined && stored[k] !== null && stored[k] !== '' ? stored[k] : base[k]);
    tools.setDrawDefaults({ color: pick('color'), width: TypedNumber.read(pick('width')) || base.width, style: pick('style') });
    updatePreviews(tools);
  }

  function savePrefs(tools) {
    if (tools.activeTool === 'cursor') return;
    const all = storedPrefs();
    all[tools.activeTool] = { color: tools.drawColor, width: tools.drawWidth, style: tools.drawStyle };
    LocalStore.setJSON('td_draw_prefs', all); // a failed write keeps the defaults
  }

  // ---- delete-all dialog

  function confirmClear(tools) {
    if (!doc() || doc().getElementById('j-clear-confirm-modal')) return;
    const host = container() || doc().body;
    const overlay = el('div', { id: 'j-clear-confirm-modal' });
    Object.assign(overlay.style, { position: host === doc().body ? 'fixed' : 'absolute', inset: '0', background: 'rgba(0,0,0,0.6)',
      zIndex: '500', display: 'flex', alignItems: 'center', justifyContent: 'center' });
    const card = el('div');
    Object.assign(card.style, { background: 'var(--bg-card)', color: 'var(--text-primary)', padding: '20px 24px',
      borderRadius: '10px', boxShadow: '0 10px 30px rgba(0,0,0,0.5)', border: '1px solid rgba(255,255,255,0.1)',
      textAlign: 'center', minWidth: '280px' });
    const q = el('div', { text: 'Удалить все линии с графика?' });
    Object.assign(q.style, { fontSize: '16px', fontWeight: '600', marginBottom: '16px' });
    const row = el('div');
    Object.assign(row.style, { display: 'flex', gap: '12px', justifyContent: 'center' });
    const yes = el('button', { type: 'button', id: 'j-clear-yes', text: 'Удалить' });
    Object.assign(yes.style, { background: '#ef4444', color: '#fff', fontWeight: 'bold', padding: '8px 20px',
      borderRadius: '6px', border: 'none', cursor: 'pointer' });
    const no = el('button', { type: 'button', id: 'j-clear-no', text: 'Отмена' });
    Object.assign(no.style, { background: 'var(--bg-tertiary)', color: 'var(--text-primary)', padding: '8px 20px',
      borderRadius: '6px', border: '1px solid var(--border)', cursor: 'pointer' });
    yes.addEventListener('click', () => {
      tools.deleteAll();
      overlay.remove();
    });
    no.addEventListener('click', () => overlay.remove());
    row.append(yes, no);
    card.append(q, row);
    overlay.appendChild(card);
    host.appendChild(overlay);
  }

  return Object.freeze({
    initPanel,
    initToolTips,
    setMode,
    updateToolMarks,
    createStyleBar,
    showStyleBar,
    hideStyleBar,
    updatePreviews,
    updateStyleBar,
    setBellHidden(hidden) { bellHidden = !!hidden; },
    loadPrefs,
    savePrefs,
    confirmClear,
  });
}
