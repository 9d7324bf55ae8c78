// Take-profit card: a ladder of limit orders between entry and target, with
// entry and exit fees and the remainder sold at the target. Nothing is stored.
import { Dom } from '../base/dom.js';
import { NumberText } from '../base/number-text.js';
import { TypedNumber } from '../base/typed-number.js';
import { Calculator } from '../services/calculator.js';

// [id, label, default, unit, form key]; null leaves a grid cell empty.
const FIELDS = [
  ['tpEntryPrice', '💰 Цена входа ($)', 71060, '', 'entry'],
  ['tpTargetPrice', '🎯 Целевая цена ($)', 74000, '', 'target'],
  ['tpOffset', '📈 Отступ от входа (%)', 0.4, '%', 'offset'],
  ['tpAmount', '💰 Сумма входа ($)', 850, '', 'amount'],
  ['tpOrderSizeUSD', '📏 Размер лимитки ($)', 150, '', 'orderSize'],
  null,
  ['tpFeeEntry', '📉 Комиссия при входе (%)', 0.1, '%', 'feeEntry'],
  ['tpFeeExit', '📈 Комиссия при выходе (%)', 0.1, '%', 'feeExit'],
];

// Static markup only; the fields and the ladder rows are built as elements.
const CARD_MARKUP = `
  <div class="calc-card-head"><h2 class="calc-card-title">📈 Калькулятор Take Profit (с комиссией)</h2></div>
  <div class="toggle-group">
    <button type="button" id="tpLongBtn" class="btn-toggle active">📈 Long</button>
    <button type="button" id="tpShortBtn" class="btn-toggle">📉 Short</button>
  </div>
  <div class="tp-fields"></div>
  <div class="tp-info-strip">Комиссия при входе: <span id="feeEntryDisplay"></span> | Комиссия при выходе: <span id="feeExitDisplay"></span> | Направление: <span id="tpDirectionDisplay">LONG</span></div>
  <div class="tp-panels">
    <div class="tp-panel">
      <h3>📊 Результат (без комиссии)</h3>
      <div class="result-row"><span>Объём:</span><span id="tpVolume" class="result-value"></span></div>
      <div class="result-row"><span>Кол-во лимиток:</span><span id="tpNumOrders" class="result-value"></span></div>
      <div class="result-row"><span>Полная продажа:</span><span id="tpFullProfit" class="result-value"></span></div>
      <div class="result-row"><span>Частичная фиксация:</span><span id="tpPartialProfit" class="result-value"></span></div>
    </div>
    <div class="tp-panel">
      <h3>📊 Результат (с комиссией)</h3>
      <div class="result-row"><span>Комиссия при входе:</span><span id="tpFeeEntryAmount" class="result-value"></span></div>
      <div class="result-row"><span>Комиссия при выходе:</span><span id="tpFeeExitAmount" class="result-value"></span></div>
      <div class="result-row"><span>Итого комиссия:</span><span id="tpFeeTotal" class="result-value"></span></div>
      <div class="result-row"><span>Чистая прибыль:</span><span id="tpNetProfit" class="result-value"></span></div>
    </div>
  </div>
  <div class="table-scroll-box">
    <table class="data-table compact-table">
      <thead><tr><th>№</th><th>Цена ($)</th><th>Объём</th><th>Сумма ($)</th><th>Прибыль ($)</th><th>Комиссия ($)</th><th>Чистая ($)</th></tr></thead>
      <tbody id="tpOrdersBody"></tbody>
    </table>
  </div>
  <div id="tpRemainingInfo" class="tp-remaining section-hidden"></div>`;

const { el } = Dom;
const C = Calculator;

function buildCard(container) {
  const card = el('div', { className: 'card span-2 calc-card', id: 'takeProfitCard' });
  card.innerHTML = CARD_MARKUP;
  container.appendChild(card);
  return card;
}

// The number fields in their grid; answers them by id.
function buildFields(grid, onInput) {
  const inputs = {};
  for (const spec of FIELDS) {
    if (!spec) {
      grid.appendChild(el('div'));
      continue;
    }
    const [id, label, value, unitText, key] = spec;
    const input = el('input', Object.assign({}, TypedNumber.FIELD_ATTRS, { id, value, on: { input: onInput } }));
    input.dataset.key = key;
    grid.appendChild(el('div', { className: 'input-group' }, [
      el('label', { for: id, text: label }),
      el('div', { className: 'input-wrapper' }, [input, unitText ? el('span', { className: 'unit', text: unitText }) : null]),
    ]));
    inputs[id] = input;
  }
  return inputs;
}

// The seven field texts by form key; a text that is no number of 0 or more marks its field.
function readForm(inputs) {
  const form = {};
  for (const input of Object.values(inputs)) {
    TypedNumber.field(input, (v) => v >= 0);
    form[input.dataset.key] = input.value;
  }
  return form;
}

function setSigned(node, value) {
  node.textContent = C.signedUsd(value);
  node.className = 'result-value ' + (value >= 0 ? 'positive' : 'negative');
}

function signedCell(value) {
  return [C.signedUsd(value), value >= 0 ? 'profit-pos' : 'profit-neg'];
}

function row(cells) {
  return el('tr', null, cells.map(([text, cls]) => el('td', { text, className: cls })));
}

// The ladder's table rows, with a closing row when the table stops early.
function orderRows(r) {
  const rows = r.orders.map((o, i) => row([
    [String(i + 1)],
    ['$' + C.priceText(o.price)],
    [C.coinQty(o.coins)],
    [C.usd(o.size)],
    signedCell(o.profit),
    [C.usd(o.fee)],
    signedCell(o.net),
  ]));
  if (r.hiddenRows > 0) {
    // The totals above count every order; only the table stops.
    rows.push(el('tr', { id: 'tpOrdersMore', className: 'tp-more-row' }, [
      el('td', { colspan: 7, text: 'Показаны первые ' + r.orders.length + ' из ' + r.n + ' '
        + NumberText.plural(r.n, ['лимитки', 'лимиток', 'лимиток']) + '; ещё '
        + r.hiddenRows + ' не показаны, итоги учитывают все.' }),
    ]));
  }
  return rows;
}

function remainderLines(rest) {
  return [
    el('div', { text: '📦 Остаток: ' + C.usd(rest.amount) + ' (' + C.coinQty(rest.coins) + ')' }),
    el('div', { text: 'Прибыль без комиссии: ' + C.signedUsd(rest.profit) }),
    el('div', { text: 'Комиссия при выходе: ' + C.usd(rest.fee) }),
    el('div', null, [el('b', { text: 'Чистая прибыль с остатком: ' + C.signedUsd(rest.netWithRemainder) })]),
  ];
}

function showRemainder(remaining, lines) {
  if (!lines) {
    remaining.classList.add('section-hidden');
    return;
  }
  remaining.replaceChildren(...lines);
  remaining.classList.remove('section-hidden');
}

const NO_FIGURE = '—';
const RESULT_IDS = ['tpVolume', 'tpNumOrders', 'tpFullProfit', 'tpPartialProfit', 'tpFeeEntryAmount',
  'tpFeeExitAmount', 'tpFeeTotal', 'tpNetProfit'];

// No figure anywhere: a field is empty or not a number, or a price or an
// amount is 0; what was shown for earlier texts would mislead.
function noResults($) {
  for (const id of RESULT_IDS) {
    $(id).textContent = NO_FIGURE;
    $(id).className = 'result-value';
  }
  $('tpOrdersBody').replaceChildren();
  showRemainder($('tpRemainingInfo'), null);
}

function zeroResults($) {
  $('tpNumOrders').textContent = '0';
  for (const id of ['tpFullProfit', 'tpPartialProfit', 'tpNetProfit']) $(id).textContent = C.usd(0);
  $('tpOrdersBody').replaceChildren();
}

// One calculation's answer on the card.
function showResults($, r) {
  const pct = (v) => (Number.isFinite(v) ? C.fixed(v, 2) + '%' : NO_FIGURE);
  $('feeEntryDisplay').textContent = pct(r.feeEntryPct);
  $('feeExitDisplay').textContent = pct(r.feeExitPct);
  const remaining = $('tpRemainingInfo');

  if (r.status === 'incomplete' || r.status === 'unreadable') {
    noResults($);
    return;
  }
  if (r.status === 'oversize') {
    zeroResults($);
    showRemainder(remaining, null);
    return;
  }
  if (r.status === 'shortTarget') {
    zeroResults($);
    showRemainder(remaining, ['⚠️ Для SHORT целевая цена должна быть ниже цены входа']);
    return;
  }

  $('tpVolume').textContent = C.coinQty(r.volume);
  $('tpNumOrders').textContent = String(r.n);
  setSigned($('tpFullProfit'), r.fullProfit);
  setSigned($('tpPartialProfit'), r.partialProfit);
  setSigned($('tpNetProfit'), r.netProfit);
  $('tpFeeEntryAmount').textContent = C.usd(r.feeEntryAmount);
  $('tpFeeExitAmount').textContent = C.usd(r.feeExitAmount);
  $('tpFeeTotal').textContent = C.usd(r.feeTotal);
  $('tpOrdersBody').replaceChildren(...orderRows(r));
  showRemainder(remaining, r.remainder ? remainderLines(r.remainder) : null);
}

export function initTakeProfit() {
  const container = document.getElementById('takeprofit-section');
  if (!container) return;
  const card = buildCard(container);
  const $ = (id) => card.querySelector('#' + id);
  let direction = 'long';
  const compute = () => showResults($, C.calcTakeProfit(readForm(inputs), direction));
  const inputs = buildFields(card.querySelector('.tp-fields'), compute);

  const setDirection = (next) => {
    if (next === direction) return;
    direction = next;
    $('tpLongBtn').classList.toggle('active', next === 'long');
    $('tpShortBtn').classList.toggle('active', next === 'short');
    $('tpDirectionDisplay').textContent = next === 'long' ? 'LONG' : 'SHORT';
    compute();
  };
  $('tpLongBtn').addEventListener('click', () => setDirection('long'));
  $('tpShortBtn').addEventListener('click', () => setDirection('short'));
  compute();
}
