// Deposit card: the deposit and the risk per trade that every size is computed from.
import { TypedNumber } from '../base/typed-number.js';
import { Calculator } from '../services/calculator.js';
import { state } from '../services/state.js';

export function initDeposit() {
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
            <input type="text" inputmode="decimal" autocomplete="off" id="depositInput">
            <span class="unit">$</span>
          </div>
          <button type="button" id="incDep" class="btn btn-secondary">+100</button>
          <button type="button" id="decDep" class="btn btn-secondary">−100</button>
        </div>
      </div>
      <div class="input-group">
        <label for="riskPercentInput">⚡ Риск / Просадка</label>
        <div class="input-wrapper">
          <input type="text" inputmode="decimal" autocomplete="off" id="riskPercentInput" class="calc-negative">
          <span class="unit">%</span>
        </div>
      </div>
    </div>`;
  container.appendChild(card);

  const depositInput = card.querySelector('#depositInput');
  const riskInput = card.querySelector('#riskPercentInput');
  depositInput.value = String(state.get('deposit'));
  riskInput.value = String(state.get('riskPercent'));

  // A text that is no deposit (or no risk) marks its field, and nothing is
  // sized on the stored value while the field says something else.
  const bind = (input, key, ok, toStored) => input.addEventListener('input', () => {
    const f = TypedNumber.field(input, ok);
    if (!Number.isNaN(f.value)) {
      Calculator.setUnusable(key, false);
      state.set(key, toStored(f.value));
    } else Calculator.setUnusable(key, true);
  });
  bind(depositInput, 'deposit', (v) => v >= 1, Math.round);
  bind(riskInput, 'riskPercent', (v) => v > 0, (v) => v);

  // The buttons step the stored deposit, and the field shows it again.
  const stepDeposit = (delta) => {
    Calculator.setUnusable('deposit', false);
    TypedNumber.mark(depositInput, false);
    state.set('deposit', Math.max(1, TypedNumber.read(state.get('deposit')) + delta));
    depositInput.value = String(state.get('deposit'));
  };
  card.querySelector('#incDep').addEventListener('click', () => stepDeposit(100));
  card.querySelector('#decDep').addEventListener('click', () => stepDeposit(-100));

  // A typed fraction of the deposit shows as the stored whole number at once;
  // a text that already reads as the stored value ("1 000", "0,5") stays as typed.
  const follow = (input, key) => (v) => {
    if (TypedNumber.read(input.value) === v) return;
    input.value = String(v);
    TypedNumber.mark(input, false);
    Calculator.setUnusable(key, false);
  };
  state.subscribe('deposit', follow(depositInput, 'deposit'));
  state.subscribe('riskPercent', follow(riskInput, 'riskPercent'));
}
