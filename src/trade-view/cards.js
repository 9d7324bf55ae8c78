// Trade view cards: the header (pair, side, status, a journal trade's result;
// a live symbol's pair copies itself), the asset card, the table of a trade's
// fills and the button that opens the symbol in the terminal. One part of the
// trade view.
import { Bridge } from '../base/bridge.js';
import { Dom } from '../base/dom.js';
import { NumberText } from '../base/number-text.js';
import { TypedNumber } from '../base/typed-number.js';
import { UI } from '../services/toasts.js';
import { rules, recordFigures } from './metrics.js';

const figure = TypedNumber.figure;

const { el } = Dom;

const byId = (id) => (globalThis.document ? globalThis.document.getElementById(id) : null);
const isLongSide = (side) => /long|buy/i.test(String(side || ''));

function setText(id, text) {
  const e = byId(id);
  if (e) e.textContent = text;
}

function setHeader(pair, side, sideCls, status, statusCls) {
  const p = byId('td-header-pair');
  if (p) {
    p.textContent = pair;
    p.classList.remove('td-copyable');
    p.title = '';
    p.style.color = '';
  }
  const s = byId('td-header-side');
  if (s) { s.textContent = side; s.className = 'td-badge ' + sideCls; }
  const st = byId('td-header-status');
  if (st) { st.textContent = status; st.className = 'td-badge ' + statusCls; }
}

// `view`: { td (subject read only), parts: { marks }, peers: { journal } }.
export function createCards(view) {
  const td = view.td;
  const parts = view.parts;

  function renderHeader() {
    const t = td.currentTrade;
    const long = isLongSide(t.side);
    const closed = Number(t.exitTime) > 0;
    setHeader(t.pair || '—', long ? 'LONG' : 'SHORT', long ? 'long' : 'short', closed ? 'Закрыта' : 'Открыта', closed ? 'closed' : 'open');
    // Written as the journal writes it, and hidden in privacy mode as there;
    // an open position has no result yet.
    const figures = recordFigures(view.peers.journal);
    const pnl = closed ? figures.amount(figures.netPnl(t), 2, '$') : { text: '—', tone: '' };
    const pnlEl = byId('td-header-pnl');
    if (pnlEl) {
      pnlEl.textContent = pnl.text;
      pnlEl.className = ('sensitive-data ' + pnl.tone).trim();
    }
    const roiEl = byId('td-header-roi');
    if (roiEl) {
      roiEl.textContent = closed ? figures.amount(figures.roi(t), 2, '%').text : '—';
      roiEl.className = 'sensitive-data';
    }
  }

  // A live symbol's header: its pair, no result.
  function renderLiveHeader(symbol) {
    setHeader(symbol, 'REAL-TIME', 'long', 'Скринер', 'open');
    for (const id of ['td-header-pnl', 'td-header-roi']) {
      setText(id, '—');
      const e = byId(id);
      if (e) e.className = '';
    }
  }

  function renderAssetCard() {
    const t = td.currentTrade;
    setText('td-asset-pair', t.pair || '—');
    setText('td-asset-side', isLongSide(t.side) ? 'LONG' : 'SHORT');
  }

  function setupPairCopy(symbol) {
    const old = byId('td-header-pair');
    if (!old) return;
    // A fresh node drops the previous subject's handler.
    const p = old.cloneNode(true);
    old.replaceWith(p);
    p.classList.add('td-copyable');
    p.title = 'Нажмите, чтобы скопировать тикер';
    p.addEventListener('click', async () => {
      try {
        await globalThis.navigator.clipboard.writeText(symbol);
        p.textContent = '✅ Скопировано!';
        p.style.color = 'var(--accent-text)';
        setTimeout(() => {
          if (td.currentTrade && td.currentTrade.pair === symbol) { p.textContent = symbol; p.style.color = ''; }
        }, 1000);
      } catch (e) {
        console.error('Ошибка копирования:', e);
      }
    });
  }

  function fillTime(t) {
    let ms = Number(t);
    if (ms && ms < 1e12) ms *= 1000;
    const d = new Date(ms);
    const p = (n) => String(n).padStart(2, '0');
    return [p(d.getDate()) + '.' + p(d.getMonth() + 1), p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds())];
  }

  function renderFills() {
    const body = byId('td-fills-body');
    if (!body) return;
    body.textContent = '';
    const fills = parts.marks.tradeFills(td.currentTrade);
    if (!fills.length) {
      body.appendChild(el('tr', null, [el('td', { colspan: 4, className: 'td-empty', text: 'Нет данных по филлам' })]));
      return;
    }
    // Seven figures a fill in four columns of two lines (time: day and
    // clock; side and type; price and quantity; value and fee), so that the
    // table fits the panel whole. Quantity, value and fee tell the trade's
    // size: hidden in privacy mode.
    const line = (text, className) => el('div', { text, className });
    for (const f of fills) {
      const buy = String(f.side || '').toUpperCase() === 'BUY';
      const [day, clock] = fillTime(f.time);
      body.appendChild(el('tr', null, [
        el('td', null, [line(day), line(clock)]),
        el('td', null, [line(String(f.side || '') + (f.isEntry ? ' (вход)' : ' (выход)'), buy ? 'pos' : 'neg'), line('Лимитка')]),
        // A price is written as the metrics card beside it writes one: no "$".
        el('td', null, [line(rules.tradePrice(figure(f.price))), line(figure(f.qty).toFixed(4), 'sensitive-data')]),
        el('td', null, [line(NumberText.money(figure(f.usdValue)), 'sensitive-data'),
          line(NumberText.money(figure(f.commission)), 'sensitive-data')]),
      ]));
    }
  }

  // ---------------------------------------------------------- terminal

  function setupTarvel(exchange, symbol) {
    const card = byId('tarvel-card');
    if (!card) return;
    const ex = String(exchange || '').toLowerCase();
    const ok = ex === 'binance' || ex === 'bybit' || ex === 'bitget';
    card.classList.toggle('section-hidden', !ok);
    const old = byId('tarvel-open-btn');
    if (!old) return;
    const btn = old.cloneNode(true);
    old.replaceWith(btn);
    btn.addEventListener('click', () => sendToTarvel(ex, 'F', symbol));
  }

  function sendToTarvel(exchange, type, symbol) {
    return Bridge.invoke('open_in_tarvel', { exchange, marketType: type, symbol }).catch(() => {
      UI.toast('Не удалось открыть Tarvel. Убедитесь, что приложение запущено.', 'error');
    });
  }

  return Object.freeze({ renderHeader, renderLiveHeader, renderAssetCard, setupPairCopy, renderFills, setupTarvel, sendToTarvel });
}
