// The list of one day's or one period's trades (section "dayTrades"); each row
// opens the trade view.
import { Dom } from '../base/dom.js';
import { NumberText } from '../base/number-text.js';
import { Navigation } from '../services/navigation.js';
import { ChartUtil } from '../chart/chart-util.js';
import { num, timeOf } from './diary-figures.js';
import { createListWindow } from './diary-list-window.js';

const MONTHS_GENITIVE = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября',
  'октября', 'ноября', 'декабря'];
const { el } = Dom;
const RANGE_RULE = 'Сделки периода учтены по дню закрытия (открытые — по дню входа), как в календаре';
// A list longer than this draws only the rows near the view.
const WINDOWED_FROM = 150;
const CARRY_NOTE = 'Сделка длилась несколько дней — отображается во всех торговых днях её жизни';

function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

function longDate(date) {
  const [y, m, d] = date.split('-').map((part) => parseInt(part, 10));
  return d + ' ' + MONTHS_GENITIVE[m - 1] + ' ' + y;
}

// The chart's price format: a coin at 0.0000123 keeps its significant digits.
function price(v) {
  const n = num(v);
  if (Number.isNaN(n) || n === 0) return '—';
  return ChartUtil.formatPrice(n);
}

function when(ms) {
  const t = timeOf(ms);
  if (!t) return '—';
  const d = new Date(t);
  return pad2(d.getDate()) + '.' + pad2(d.getMonth() + 1) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

// The trades and summary of a list, without a document.
function model(s, view, deposit) {
  if (view.date) {
    const date = view.date;
    const { end } = s.dayBounds(date);
    const rows = s.getTradesForDate(date).map((t) => {
      const exit = timeOf(t.exitTime);
      // Open at the day's end: no exit yet, or an exit after the next local midnight.
      const open = !exit || !(exit < end);
      const entry = timeOf(t.entryTime);
      const carry = !open && !!entry && s.localDate(entry) !== date;
      return { trade: t, open, carry, pnl: s.netPnl(t) };
    });
    rows.sort((a, b) => (a.open !== b.open ? (a.open ? -1 : 1) : timeOf(a.trade.entryTime) - timeOf(b.trade.entryTime)));
    const summary = { count: 0, wins: 0, losses: 0, pnl: 0 };
    for (const r of rows) {
      if (r.open) {
        summary.count++;
        continue;
      }
      if (s.localDate(timeOf(r.trade.exitTime)) !== date) continue;
      summary.count++;
      summary.pnl += r.pnl;
      const o = s.outcome(r.pnl);
      if (o > 0) summary.wins++; else if (o < 0) summary.losses++;
    }
    summary.pct = deposit > 0 ? summary.pnl / deposit * 100 : 0;
    return { title: longDate(date), icon: '📅', rows, summary, note: '' };
  }
  // A period lists what its calendar tile sums: the trades whose day lies in it.
  const { from, to } = view;
  const listed = s.getPeriodTrades(from, to);
  const rows = new Array(listed.length);
  const summary = { count: listed.length, wins: 0, losses: 0, pnl: 0 };
  for (let i = 0; i < listed.length; i++) {
    const f = listed[i];
    rows[i] = { trade: f.trade, open: false, carry: false, pnl: f.pnl };
    summary.pnl += f.pnl;
    if (f.outcome > 0) summary.wins++; else if (f.outcome < 0) summary.losses++;
  }
  summary.pct = deposit > 0 ? summary.pnl / deposit * 100 : 0;
  return { title: view.title, icon: '📊', rows, summary, note: RANGE_RULE };
}

const SVG_NS = 'http://www.w3.org/2000/svg';
function openIcon() {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', '14');
  svg.setAttribute('height', '14');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '2');
  for (const d of ['M14 4h6v6', 'M20 4l-9 9', 'M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5']) {
    const p = document.createElementNS(SVG_NS, 'path');
    p.setAttribute('d', d);
    svg.appendChild(p);
  }
  return svg;
}

// The list of one day or of a range; which one is shown lives here.
// `storage`: the journal cache; `tradeView()`: the trade view, which opens a
// row's trade (built after the journal, so read when a row is opened).
export function createDayTrades({ storage: DiaryStorage, tradeView }) {
  const S = { view: null, list: null };
  const dayTrades = {
    model: (view, deposit) => model(DiaryStorage, view, deposit),

    open(date) {
      S.view = { date };
      this.render();
      Navigation.go('dayTrades', this.title());
    },

    openRange(from, to, title) {
      S.view = { from, to, title };
      this.render();
      Navigation.go('dayTrades', this.title());
    },

    // The header's title of the list shown: "Сделки · 15 декабря 2026".
    title() {
      if (!S.view) return '';
      return 'Сделки · ' + (S.view.date ? longDate(S.view.date) : S.view.title);
    },

    close() {
      Navigation.go('diary');
    },

    // Only the stars change: they are redrawn in place, not the whole list
    // (whose redraw costs a layout of every row).
    toggleFav(id) {
      const s = DiaryStorage;
      s.toggleFavorite(id);
      const current = s.resolveId(id);
      const fav = s.getFavorites().includes(current);
      const box = document.getElementById('day-trades-content');
      const stars = box ? box.querySelectorAll('.dt-table .dt-star') : [];
      // A row drawn before a sync renumbered its trade: the whole list is stale.
      if (!stars.length || current !== id) return this.render();
      for (const star of stars) {
        if (star.dataset.tradeId !== String(id)) continue;
        star.classList.toggle('fav', fav);
        star.textContent = fav ? '★' : '☆';
      }
    },

    render() {
      const box = document.getElementById('day-trades-content');
      if (!box || !S.view) return;
      const s = DiaryStorage;
      const deposit = s.getDeposit();
      const m = model(DiaryStorage, S.view, deposit);
      let favourites = new Set(s.getFavorites());
      if (S.list) S.list.stop();
      S.list = null;

      const head = el('div', { className: 'dt-header' });
      const back = el('button', { className: 'btn btn-secondary dt-back', text: '← Назад к дневнику' });
      back.type = 'button';
      back.addEventListener('click', () => this.close());
      head.append(el('h2', { className: 'dt-title', text: m.icon + ' ' + m.title }), back);

      const sum = m.summary;
      const line = el('div', { className: 'dt-summary' });
      const count = el('b', { text: String(sum.count) });
      const shownPnl = s.shown(sum.pnl, 2, '$');
      const total = el('span', { className: 'sensitive-data ' + shownPnl.tone, text: shownPnl.text });
      // The percentage of the deposit tells the amount: hidden with it.
      const pct = el('span', { className: 'sensitive-data', text: s.shown(sum.pct, 2, '% к депо').text });
      line.append('Сделок: ', count, ' · Win: ' + sum.wins + ' · Loss: ' + sum.losses + ' · Итог: ', total, ' (', pct, ')');
      const parts = [head, line];
      if (m.note) parts.push(el('div', { className: 'dt-note', text: m.note }));

      if (!m.rows.length) {
        parts.push(el('div', { className: 'dt-empty', text: 'Нет сделок за этот период' }));
        box.replaceChildren(...parts);
        return;
      }

      const table = el('table', { className: 'dt-table' });
      const hr = el('tr');
      // The favourites column is named by its star.
      for (const h of ['★', 'Монета', 'Сторона', 'Вход → Выход', 'Объём', 'P&L', 'ROI сделки', 'ROI депо', 'Фандинг', 'Время откр.', 'Время закр.']) {
        hr.appendChild(el('th', { text: h }));
      }
      const thead = el('thead');
      thead.appendChild(hr);
      const tbody = el('tbody');
      const rowsOf = (r) => {
        const rows = [this._row(r, favourites, deposit)];
        if (r.carry) {
          const note = el('tr', { className: 'dt-carry-note' });
          const td = el('td', { text: CARRY_NOTE });
          td.colSpan = 11;
          note.appendChild(td);
          rows.push(note);
        }
        return rows;
      };
      const windowed = m.rows.length > WINDOWED_FROM;
      if (!windowed) for (const r of m.rows) tbody.append(...rowsOf(r));
      table.append(thead, tbody);
      parts.push(table);

      const legend = el('div', { className: 'dt-legend' });
      const item = (mark, text) => {
        const i = el('span', { className: 'dt-legend-item' });
        i.append(mark, text);
        return i;
      };
      const icon = el('span', { className: 'dt-legend-icon' });
      icon.appendChild(openIcon());
      legend.append(item(el('span', { className: 'dt-star fav', text: '★' }), ' — избранное'),
        item(el('span', { className: 'dt-box dt-box-open' }), ' — открытая позиция'),
        item(el('span', { className: 'dt-box dt-box-carry' }), ' — долгая сделка (перенос)'),
        item(icon, ' — открыть детали сделки'));
      parts.push(legend);
      box.replaceChildren(...parts);
      if (windowed) {
        S.list = createListWindow({ box, tbody, count: m.rows.length, columns: 11,
          // Stars set since the list opened are read when a row is drawn.
          drawItem: (i) => { favourites = new Set(s.getFavorites()); return rowsOf(m.rows[i]); } });
        S.list.draw();
        S.list.schedule();
      }
    },

    _row(r, favourites, deposit) {
      const s = DiaryStorage;
      const t = r.trade;
      const tr = el('tr', { className: r.open ? 'row-open' : r.carry ? 'row-carry' : '' });
      // The row takes the focus and opens its trade by Enter or Space, as its icon does by a click.
      tr.tabIndex = 0;
      tr.dataset.tradeId = String(t.id);
      const td = (cls, text) => {
        const c = el('td', { className: cls, text });
        tr.appendChild(c);
        return c;
      };
      const fav = favourites.has(t.id);
      const star = el('span', { className: 'dt-star' + (fav ? ' fav' : ''), text: fav ? '★' : '☆' });
      star.dataset.tradeId = String(t.id);
      star.addEventListener('click', () => this.toggleFav(t.id));
      td('dt-fav').appendChild(star);

      const pairCell = td('dt-pair');
      const open = el('span', { className: 'td-open-detail' });
      open.dataset.tradeId = String(t.id);
      open.title = 'Открыть детали сделки';
      open.appendChild(openIcon());
      pairCell.append(open, ' ' + (t.pair ? String(t.pair) : '—'));

      const long = s.isLong(t.side);
      td('').appendChild(el('span', { className: 'dt-side ' + (long ? 'long' : 'short'), text: long ? 'LONG' : 'SHORT' }));
      td('dt-prices', price(t.entryPrice) + ' → ' + (r.open ? '—' : price(t.exitPrice)));
      const volume = num(t.volume);
      td('sensitive-data', Number.isNaN(volume) || volume === 0 ? '—' : NumberText.money(volume, 0));

      // Amounts and the percentages that tell them are hidden in privacy mode.
      const figure = (v, unit) => {
        if (Number.isNaN(v)) return td('', '—');
        const f = s.shown(v, 2, unit);
        return td('sensitive-data ' + f.tone, f.text);
      };
      const pnlOk = !r.open && Number.isFinite(r.pnl);
      figure(pnlOk ? r.pnl : NaN, '$');
      figure(pnlOk && volume > 0 ? r.pnl / volume * 100 : NaN, '%');
      figure(pnlOk && deposit > 0 ? r.pnl / deposit * 100 : NaN, '%');
      const funding = Number.isNaN(num(t.funding)) ? NaN : s.fundingIncome(t);
      if (Number.isNaN(funding) || funding === 0) td('', '—');
      else {
        const f = s.shown(funding, 2, '$');
        td('sensitive-data ' + f.tone, f.text);
      }
      td('dt-time', when(t.entryTime));
      if (r.open) td('dt-time').appendChild(el('span', { className: 'dt-open-badge', text: 'Открыта' }));
      else td('dt-time', when(t.exitTime));
      return tr;
    },
  };
  // Read only: the day or range shown.
  Object.defineProperty(dayTrades, 'view', { enumerable: true, get: () => S.view });

  // One listener for every open icon of the page (none under node).
  if (typeof document !== 'undefined') {
    document.addEventListener('click', (e) => {
      const target = e.target && typeof e.target.closest === 'function' ? e.target.closest('.td-open-detail') : null;
      if (!target || !target.dataset.tradeId) return;
      tradeView().open(target.dataset.tradeId);
    });
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      const row = e.target;
      if (!row || row.tagName !== 'TR' || !row.dataset.tradeId || !row.closest('.dt-table')) return;
      e.preventDefault();
      tradeView().open(row.dataset.tradeId);
    });
  }
  return Object.freeze(dayTrades);
}
