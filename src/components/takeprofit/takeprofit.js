// Take-profit card: a ladder of limit orders between entry and target, with
// entry and exit fees and the remainder sold at the target. Nothing is stored.
function initTakeProfit() {
  'use strict';
  const container = document.getElementById('takeprofit-section');
  if (!container) return;
  const C = window.Calculator;

  // [id, label, default, unit, min, max, step]
  const FIELDS = [
    ['tpEntryPrice', '💰 Цена входа ($)', 71060, '', 0.01, '', 0.01],
    ['tpTargetPrice', '🎯 Целевая цена ($)', 74000, '', 0.01, '', 0.01],
    ['tpOffset', '📈 Отступ от входа (%)', 0.4, '%', 0, '', 0.1],
    ['tpAmount', '💰 Сумма входа ($)', 850, '', 1, '', 1],
    ['tpOrderSizeUSD', '📏 Размер лимитки ($)', 150, '', 1, '', 10],
    null,
    ['tpFeeEntry', '📉 Комиссия при входе (%)', 0.1, '%', 0, 5, 0.01],
    ['tpFeeExit', '📈 Комиссия при выходе (%)', 0.1, '%', 0, 5, 0.01],
  ];

  const card = document.createElement('div');
  card.className = 'card span-2 calc-card';
  card.id = 'takeProfitCard';
  // Static markup only; the ladder rows are built with textContent below.
  card.innerHTML = `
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
        <div class="result-row"><span>Объем:</span><span id="tpVolume" class="result-value"></span></div>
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
        <thead><tr><th>№</th><th>Цена ($)</th><th>Объем</th><th>Сумма ($)</th><th>Прибыль ($)</th><th>Комиссия ($)</th><th>Чистая ($)</th></tr></thead>
        <tbody id="tpOrdersBody"></tbody>
      </table>
    </div>
    <div id="tpRemainingInfo" class="tp-remaining section-hidden"></div>`;
  container.appendChild(card);

  const grid = card.querySelector('.tp-fields');
  const inputs = {};
  for (const spec of FIELDS) {
    if (!spec) {
      grid.appendChild(document.createElement('div'));
      continue;
    }
    const [id, label, value, unitText, min, max, step] = spec;
    const group = document.createElement('div');
    group.className = 'input-group';
    const lab = document.createElement('label');
    lab.htmlFor = id;
    lab.textContent = label;
    const wrap = document.createElement('div');
    wrap.className = 'input-wrapper';
    const input = document.createElement('input');
    input.type = 'number';
    input.id = id;
    input.min = String(min);
    if (max !== '') input.max = String(max);
    input.step = String(step);
    input.value = String(value);
    wrap.appendChild(input);
    if (unitText) {
      const u = document.createElement('span');
      u.className = 'unit';
      u.textContent = unitText;
      wrap.appendChild(u);
    }
    group.append(lab, wrap);
    grid.appendChild(group);
    inputs[id] = input;
    input.addEventListener('input', compute);
  }

  const $ = (id) => card.querySelector('#' + id);
  const body = $('tpOrdersBody');
  const remaining = $('tpRemainingInfo');
  let direction = 'long';

  function setSigned(el, value) {
    el.textContent = C.signedUsd(value);
    el.className = 'result-value ' + (value >= 0 ? 'positive' : 'negative');
  }

  function zeroResults() {
    $('tpNumOrders').textContent = '0';
    for (const id of ['tpFullProfit', 'tpPartialProfit', 'tpNetProfit']) $(id).textContent = '$0';
    body.replaceChildren();
  }

  function row(cells) {
    const tr = document.createElement('tr');
    for (const [text, cls] of cells) {
      const td = document.createElement('td');
      td.textContent = text;
      if (cls) td.className = cls;
      tr.appendChild(td);
    }
    return tr;
  }

  function signedCell(value) {
    return [C.signedUsd(value), value >= 0 ? 'profit-pos' : 'profit-neg'];
  }

  function compute() {
    const r = C.calcTakeProfit({
      entry: inputs.tpEntryPrice.value,
      target: inputs.tpTargetPrice.value,
      offset: inputs.tpOffset.value,
      amount: inputs.tpAmount.value,
      orderSize: inputs.tpOrderSizeUSD.value,
      feeEntry: inputs.tpFeeEntry.value,
      feeExit: inputs.tpFeeExit.value,
    }, direction);

    $('feeEntryDisplay').textContent = C.fixed(r.feeEntryPct, 2) + '%';
    $('feeExitDisplay').textContent = C.fixed(r.feeExitPct, 2) + '%';

    // A field left empty keeps the last results on screen.
    if (r.status === 'incomplete') return;
    if (r.status === 'oversize') {
      zeroResults();
      remaining.classList.add('section-hidden');
      return;
    }
    if (r.status === 'shortTarget') {
      zeroResults();
      remaining.textContent = '⚠️ Для SHORT целевая цена должна быть ниже цены входа';
      remaining.classList.remove('section-hidden');
      return;
    }

    $('tpVolume').textContent = C.coinQty(r.volume);
    $('tpNumOrders').textContent = String(r.n);
    setSigned($('tpFullProfit'), r.fullProfit);
    setSigned($('tpPartialProfit'), r.partialProfit);
    setSigned($('tpNetProfit'), r.netProfit);
    $('tpFeeEntryAmount').textContent = '$' + C.fixed(r.feeEntryAmount, 2);
    $('tpFeeExitAmount').textContent = '$' + C.fixed(r.feeExitAmount, 2);
    $('tpFeeTotal').textContent = '$' + C.fixed(r.feeTotal, 2);

    const rows = r.orders.map((o, i) => row([
      [String(i + 1)],
      ['$' + C.fixed(o.price, 2)],
      [C.coinQty(o.coins)],
      ['$' + C.fixed(o.size, 2)],
      signedCell(o.profit),
      ['$' + C.fixed(o.fee, 2)],
      signedCell(o.net),
    ]));
    if (r.hiddenRows > 0) {
      // The totals above count every order; only the table stops.
      const tr = document.createElement('tr');
      tr.id = 'tpOrdersMore';
      tr.className = 'tp-more-row';
      const td = document.createElement('td');
      td.colSpan = 7;
      td.textContent = 'Показаны первые ' + r.orders.length + ' из ' + r.n + ' лимиток; ещё ' + r.hiddenRows +
        ' не показаны, итоги учитывают все.';
      tr.appendChild(td);
      rows.push(tr);
    }
    body.replaceChildren(...rows);

    if (!r.remainder) {
      remaining.classList.add('section-hidden');
      return;
    }
    const rest = r.remainder;
    const lines = [
      '📦 Остаток: $' + C.fixed(rest.amount, 2) + ' (' + C.coinQty(rest.coins) + ')',
      'Прибыль без комиссии: ' + C.signedUsd(rest.profit),
      'Комиссия при выходе: $' + C.fixed(rest.fee, 2),
    ];
    const parts = lines.map((text) => {
      const div = document.createElement('div');
      div.textContent = text;
      return div;
    });
    const total = document.createElement('b');
    total.textContent = 'Чистая прибыль с остатком: ' + C.signedUsd(rest.netWithRemainder);
    const last = document.createElement('div');
    last.appendChild(total);
    remaining.replaceChildren(...parts, last);
    remaining.classList.remove('section-hidden');
  }

  function setDirection(next) {
    if (next === direction) return;
    direction = next;
    $('tpLongBtn').classList.toggle('active', next === 'long');
    $('tpShortBtn').classList.toggle('active', next === 'short');
    $('tpDirectionDisplay').textContent = next === 'long' ? 'LONG' : 'SHORT';
    compute();
  }

  $('tpLongBtn').addEventListener('click', () => setDirection('long'));
  $('tpShortBtn').addEventListener('click', () => setDirection('short'));

  compute();
}

if (typeof window !== 'undefined') window.initTakeProfit = initTakeProfit;
