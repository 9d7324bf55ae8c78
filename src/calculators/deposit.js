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
  // sized on the stored value while the field says something else. The
  // deposit is stored as typed: "1234,56" sizes on 1234.56 dollars.
  const bind = (input, key, ok) => input.addEventListener('input', () => {
    const f = TypedNumber.field(input, ok);
    if (!Number.isNaN(f.value)) {
      Calculator.setUnusable(key, false);
      state.set(key, f.value);
    } else Calculator.setUnusable(key, true);
  });
  bind(depositInput, 'deposit', Calculator.isDeposit);
  bind(riskInput, 'riskPercent', (v) => v > 0);

  // A stored deposit no account holds (an earlier build kept 1e+23) is not
  // shown in exponent notation nor sized on: the field waits for a deposit.
  if (!Calculator.isDeposit(TypedNumber.read(state.get('deposit')))) {
    depositInput.value = '';
    TypedNumber.mark(depositInput, true);
    Calculator.setUnusable('deposit', true);
  }

  // The buttons step the stored deposit, and the field shows it again.
  const stepDeposit = (delta) => {
    Calculator.setUnusable('deposit', false);
    TypedNumber.mark(depositInput, false);
    const current = TypedNumber.read(state.get('deposit'));
    const base = Calculator.isDeposit(current) ? current : 1;
    // To the cent: 1234.56 + 100 is 1334.5600000000001 in binary.
    state.set('deposit', Math.min(Calculator.MAX_DEPOSIT, Math.max(1, Calculator.roundTo(base + delta, 2))));
    depositInput.value = String(state.get('deposit'));
  };
  card.querySelector('#incDep').addEventListener('click', () => stepDeposit(100));
  card.querySelector('#decDep').addEventListener('click', () => stepDeposit(-100));

  // Stored values that change elsewhere (the buttons, the header's reset)
  // show in the fields; the field being typed in is never rewritten under
  // the caret, and a text that reads as the stored value ("1 000", "0,5")
  // stays as typed.
  const follow = (input, key) => (v) => {
    if (document.activeElement === input || TypedNumber.read(input.value) === v) return;
    input.value = String(v);
    TypedNumber.mark(input, false);
    Calculator.setUnusable(key, false);
  };
  state.subscribe('deposit', follow(depositInput, 'deposit'));
  state.subscribe('riskPercent', follow(riskInput, 'riskPercent'));
}
