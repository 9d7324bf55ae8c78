// Journal calendar: the day sums by day, week, month, quarter or year; a cell
// or tile with trades opens the list of its trades.
import { Dom } from '../base/dom.js';
import { Focus } from '../base/focus.js';
import { NumberText } from '../base/number-text.js';
import { TRADES, shown, shownShort } from './diary-figures.js';

const MONTHS = ['Январь', 'Февраль', 'Март', 'Апрель', 'Май', 'Июнь', 'Июль', 'Август', 'Сентябрь', 'Октябрь', 'Ноябрь', 'Декабрь'];
const SHORT = ['Янв', 'Фев', 'Мар', 'Апр', 'Май', 'Июн', 'Июл', 'Авг', 'Сен', 'Окт', 'Ноя', 'Дек'];
const WEEKDAYS = ['Пн', 'Вт', 'Ср', 'Чт', 'Пт', 'Сб', 'Вс'];
const MODES = ['day', 'week', 'month', 'quarter', 'year'];
const { el } = Dom;

function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

function dateText(d) {
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
}

function lastDay(year, month) {
  return new Date(year, month + 1, 0).getDate();
}

// ISO 8601 week number of a date (weeks start on Monday; week 1 holds 4 January).
function isoWeek(d) {
  const t = new Date(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()));
  const day = t.getUTCDay() || 7;
  t.setUTCDate(t.getUTCDate() + 4 - day);
  const yearStart = new Date(Date.UTC(t.getUTCFullYear(), 0, 1));
  return Math.ceil(((t - yearStart) / 86400000 + 1) / 7);
}

// With cents, as the percentage beside it has: +0.02% of the deposit is
// "+$0.20", not "$0".
function money(v) {
  return shownShort(v, 2, '$').text;
}

function percent(v, deposit) {
  return shownShort(deposit > 0 ? v / deposit * 100 : 0, 2, '%').text;
}

// The colour follows the sum as shown: a day that reads $0.00 is neither green nor red.
function tone(sum) {
  if (!sum.trades) return 'no-trades';
  return shown(sum.pnl, 2, '$').tone || 'flat';
}

function sumWhere(days, test) {
  const out = { pnl: 0, trades: 0 };
  for (const [date, rec] of days) {
    if (!test(date)) continue;
    out.pnl += rec.pnl;
    out.trades += rec.trades;
  }
  return out;
}

function ddmm(d) {
  return pad2(d.getDate()) + '.' + pad2(d.getMonth() + 1);
}

function tile(name, sum, deposit, click) {
  return {
    kind: 'tile',
    name,
    tone: tone(sum),
    pnl: sum.trades ? money(sum.pnl) : '',
    info: sum.trades ? NumberText.count(sum.trades, TRADES) + ' · ' : '',
    pct: sum.trades ? percent(sum.pnl, deposit) : '',
    click: sum.trades ? click : null,
    sum,
  };
}

// What one mode shows for the shown year and month: a pure description, so
// the rules can be checked without a document.
function layout(mode, year, month, daily, deposit, currentYear) {
  const days = new Map(daily.map((r) => [r.date, r]));
  if (mode === 'week') {
    const second = new Date(year, month + 1, 1);
    const label = year === second.getFullYear()
      ? SHORT[month] + ' – ' + SHORT[second.getMonth()] + ' ' + year
      : SHORT[month] + ' ' + year + ' – ' + SHORT[second.getMonth()] + ' ' + second.getFullYear();
    const first = new Date(year, month, 1);
    const after = dateText(new Date(year, month + 2, 1));
    const monday = new Date(year, month, 1 - ((first.getDay() + 6) % 7));
    const cells = [];
    for (; dateText(monday) < after; monday.setDate(monday.getDate() + 7)) {
      const week = [];
      for (let i = 0; i < 7; i++) week.push(dateText(new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + i)));
      const sunday = new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + 6);
      const inWeek = new Set(week);
      const sum = sumWhere(days, (d) => inWeek.has(d));
      const n = isoWeek(monday);
      const span = ddmm(monday) + '–' + ddmm(sunday);
      const t = tile(SHORT[monday.getMonth()] + ' W' + n, sum, deposit,
        { from: week[0], to: week[6], title: 'Неделя ' + n + ' · ' + span });
      t.dates = span;
      cells.push(t);
    }
    return { mode, label, columns: 4, cells, navHidden: false };
  }
  if (mode === 'month') {
    const cells = SHORT.map((name, m) => {
      const prefix = year + '-' + pad2(m + 1);
      return tile(name, sumWhere(days, (d) => d.startsWith(prefix)), deposit,
        { from: prefix + '-01', to: prefix + '-' + pad2(lastDay(year, m)), title: name + ' ' + year });
    });
    return { mode, label: String(year), columns: 3, cells, navHidden: false };
  }
  if (mode === 'quarter') {
    const cells = [0, 1, 2, 3].map((q) => {
      const months = [1, 2, 3].map((k) => year + '-' + pad2(q * 3 + k));
      const name = 'Q' + (q + 1);
      return tile(name, sumWhere(days, (d) => months.includes(d.slice(0, 7))), deposit,
        { from: months[0] + '-01', to: months[2] + '-' + pad2(lastDay(year, q * 3 + 2)), title: name + ' · ' + year });
    });
    return { mode, label: String(year), columns: 2, cells, navHidden: false };
  }
  if (mode === 'year') {
    const years = new Set([currentYear]);
    for (const r of daily) years.add(parseInt(r.date.slice(0, 4), 10));
    const cells = Array.from(years).sort((a, b) => b - a).map((y) => tile(String(y),
      sumWhere(days, (d) => d.startsWith(y + '-')), deposit,
      { from: y + '-01-01', to: y + '-12-31', title: y + ' год' }));
    return { mode, label: 'Все годы', columns: 3, cells, navHidden: true };
  }
  // day
  const cells = WEEKDAYS.map((name) => ({ kind: 'head', name }));
  const lead = (new Date(year, month, 1).getDay() + 6) % 7;
  for (let i = 0; i < lead; i++) cells.push({ kind: 'empty' });
  for (let d = 1; d <= lastDay(year, month); d++) {
    const date = year + '-' + pad2(month + 1) + '-' + pad2(d);
    const rec = days.get(date);
    const sum = rec ? { pnl: rec.pnl, trades: rec.trades } : { pnl: 0, trades: 0 };
    cells.push({
      kind: 'day', date, day: d, tone: tone(sum),
      pnl: sum.trades ? money(sum.pnl) : '', pct: sum.trades ? percent(sum.pnl, deposit) : '',
      click: sum.trades ? { date } : null, sum,
    });
  }
  while (cells.length < 7 + 42) cells.push({ kind: 'empty' });
  return { mode: 'day', label: MONTHS[month] + ' ' + year, columns: 7, cells, navHidden: false };
}

function cell(c, DiaryDayTrades) {
  if (c.kind === 'head') return el('div', { className: 'dcal-head', text: c.name });
  if (c.kind === 'empty') return el('div', { className: 'dcal-empty' });
  if (c.kind === 'day') {
    const day = el('div', {
      className: 'dcal-day ' + c.tone,
      dataset: { date: c.date },
      on: c.click ? { click: () => DiaryDayTrades.open(c.date) } : {},
    }, [
      el('div', { className: 'dcal-num', text: String(c.day) }),
      c.click && el('div', { className: 'dcal-pnl sensitive-data', text: c.pnl }),
      c.click && el('div', { className: 'dcal-pct sensitive-data', text: c.pct }),
    ]);
    // A day with trades opens from the keyboard as by a click.
    return c.click ? Focus.activatable(day) : day;
  }
  const r = c.click;
  const tile = el('div', {
    className: 'dcal-tile ' + c.tone,
    on: r ? { click: () => DiaryDayTrades.openRange(r.from, r.to, r.title) } : {},
  }, [
    el('div', { className: 'dcal-tile-name', text: c.name }),
    c.dates && el('div', { className: 'dcal-tile-dates', text: c.dates }),
    r && el('div', { className: 'dcal-month-pnl', text: c.pnl }),
    // The percentage of the deposit tells the amount: hidden with it.
    r && el('div', { className: 'dcal-tile-info' }, [c.info, el('span', { className: 'sensitive-data', text: c.pct })]),
  ]);
  return r ? Focus.activatable(tile) : tile;
}

// The calendar and what it shows: the mode and the shown year and month,
// the current ones when the page loads. `storage`: the journal cache;
// `dayTrades`: the list a day or a tile opens.
export function createCalendar({ storage: DiaryStorage, dayTrades: DiaryDayTrades }) {
  const now = new Date();
  const S = { mode: 'day', year: now.getFullYear(), month: now.getMonth() };

  function initModeSwitcher() {
    const doc = document;
    doc.querySelectorAll('.dcal-mode-btn').forEach((btn) => {
      // Assigned, not added: a second call replaces the handlers.
      btn.onclick = () => {
        doc.querySelectorAll('.dcal-mode-btn').forEach((b) => b.classList.toggle('active', b === btn));
        S.mode = btn.dataset.mode;
        render();
      };
    });
    const prev = doc.getElementById('cal-prev');
    const next = doc.getElementById('cal-next');
    if (prev) prev.onclick = () => step(-1);
    if (next) next.onclick = () => step(1);
  }

  function step(dir) {
    if (S.mode === 'year') return;
    if (S.mode === 'month' || S.mode === 'quarter') {
      S.year += dir;
    } else {
      const d = new Date(S.year, S.month + dir * (S.mode === 'week' ? 2 : 1), 1);
      S.year = d.getFullYear();
      S.month = d.getMonth();
    }
    render();
  }

  // Shows the month `month` (0–11) of `year` in the current mode.
  function showMonth(year, month) {
    const d = new Date(year, month, 1);
    S.year = d.getFullYear();
    S.month = d.getMonth();
    render();
  }

  function render() {
    if (typeof document === 'undefined') return;
    const doc = document;
    const grid = doc.getElementById('diary-calendar');
    if (!grid) return;
    const view = layout(S.mode, S.year, S.month, DiaryStorage.getDailyStats(), DiaryStorage.getDeposit(), new Date().getFullYear());
    const label = doc.getElementById('cal-label');
    if (label) label.textContent = view.label;
    for (const id of ['cal-prev', 'cal-next']) {
      const b = doc.getElementById(id);
      if (b) b.style.visibility = view.navHidden ? 'hidden' : '';
    }
    grid.className = 'diary-calendar dcal-mode-' + view.mode;
    // A redraw (a sync, a new deposit) keeps the keyboard focus on its cell.
    const focusedAt = [...grid.children].findIndex((c) => c.contains(doc.activeElement));
    grid.replaceChildren(...view.cells.map((c) => cell(c, DiaryDayTrades)));
    const again = focusedAt === -1 ? null : grid.children[focusedAt];
    if (again && again.tabIndex === 0) again.focus();
  }

  const calendar = { MODES, layout, isoWeek, initModeSwitcher, step, showMonth, render };
  // Read only: what is shown.
  for (const key of ['mode', 'year', 'month']) Object.defineProperty(calendar, key, { enumerable: true, get: () => S[key] });
  return Object.freeze(calendar);
}
