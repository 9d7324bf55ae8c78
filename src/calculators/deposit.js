// Deposit card: the deposit and the risk per trade that every size is computed from.
// Defines: initDeposit.
// Uses: state.
function initDeposit() {
  'use strict';
  const container = document.getElementById('dashboard-section');
  if (!container) return;

  const card = document.createElement('div');
  card.className = 'card span-3 calc-card';
  card.id = 'depositCard';
  // Static markup only; stored values go in through the fields' properties.
  card.innerHTML = `
    <div class="calc-card-head"><h2 class="calc-card-title">💰 Депозит</h2></div>
    <div class="calc-deposit-row">
      <div class="input-group">
        <label for="depositInput">Сумма депозита</label>
        <div class="calc-deposit-field">
          <div class="input-wrapper">
            <input type="number" id="depositInput" min="1" step="1">
            <span class="unit">$</span>
          </div>
          <button type="button" id="incDep" class="btn btn-secondary">+100</button>
          <button type="button" id="decDep" class="btn btn-secondary">−100</button>
        </div>
      </div>
      <div class="input-group">
        <label for="riskPercentInput">⚡ Риск / Просадка</label>
        <div class="input-wrapper">
          <input type="number" id="riskPercentInput" class="calc-negative" min="0.01" max="100" step="0.1">
          <span class="unit">%</span>
        </div>
      </div>
    </div>`;
  container.appendChild(card);

  const depositInput = card.querySelector('#depositInput');
  const riskInput = card.querySelector('#riskPercentInput');
  depositInput.value = String(state.get('deposit'));
  riskInput.value = String(state.get('riskPercent'));

  depositInput.addEventListener('input', () => {
    const v = parseFloat(depositInput.value);
    if (v >= 1) state.set('deposit', Math.round(v));
  });
  riskInput.addEventListener('input', () => {
    const v = parseFloat(riskInput.value);
    if (v > 0) state.set('riskPercent', v);
  });

  card.querySelector('#incDep').addEventListener('click', () => {
    state.set('deposit', Number(state.get('deposit')) + 100);
    depositInput.value = String(state.get('deposit'));
  });
  card.querySelector('#decDep').addEventListener('click', () => {
    state.set('deposit', Math.max(1, Number(state.get('deposit')) - 100));
    depositInput.value = String(state.get('deposit'));
  });

  // A typed fraction of the deposit shows as the stored whole number at once.
  state.subscribe('deposit', (v) => { depositInput.value = String(v); });
  state.subscribe('riskPercent', (v) => { riskInput.value = String(v); });
}

if (typeof window !== 'undefined') window.initDeposit = initDeposit;
