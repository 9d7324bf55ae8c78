// Position card: entry percent, entry amount and stop follow each other from
// the deposit and the risk; the field the user changed leads.
import { Dom } from '../base/dom.js';
import { TypedNumber } from '../base/typed-number.js';
import { Calculator } from '../services/calculator.js';
import { state } from '../services/state.js';

const PRESETS = [1, 2, 3, 5, 8, 10, 15, 20, 25, 30, 33, 40, 45, 50, 55, 60, 66, 70, 75, 80, 85, 90, 95, 100];
const MODE_UNITS = { leverage: 'x' };
const STORED_KEY = { percent: 'entryPercent', amount: 'entryAmount', stop: 'stopPercent' };
const COOL_DOWN_MS = 30;

// A number field with its unit and the "−"/"+" buttons that step it.
const stepField = (id, label, unitText, target, delta, cls) => `
      <div class="input-group">
        <label for="${id}">${label}</label>
        <div class="input-wrapper">
          <input type="text" inputmode="decimal" autocomplete="off" id="${id}" class="${cls}">
          <span class="unit">${unitText}</span>
          <div class="input-actions">
            <button type="button" data-target="${target}" data-delta="-${delta}">−</button>
            <button type="button" data-target="${target}" data-delta="${delta}">+</button>
          </div>
        </div>
      </div>`;

// Static markup only; stored values go in through the fields' properties.
const CARD_MARKUP = `
  <div class="calc-card-head">
    <h2 class="calc-card-title">⚡ Плечо</h2>
    <div class="calc-card-subtitle">Плечо или объём сделок</div>
  </div>
  <div class="calc-mode-row">
    <div class="toggle-group calc-mode-buttons">
      <button type="button" class="btn-toggle" data-mode="leverage">Плечо (x)<span class="btn-info-icon" data-tooltip="При увеличении плеча сокращается стоп-лосс">i</span></button>
      <button type="button" class="btn-toggle" data-mode="volume">Объём сделок<span class="btn-info-icon" data-tooltip="При увеличении объёма увеличивается риск на сделку">i</span></button>
    </div>
    <div class="input-wrapper calc-mult">
      <input type="text" inputmode="numeric" autocomplete="off" id="riskMultiplier" aria-label="Множитель">
      <span class="unit" id="riskUnit"></span>
    </div>
  </div>
  <div class="calc-columns">
    <div class="calc-col">
      ${stepField('posPercent', 'Вход, % от депозита', '%', 'percent', 1, '')}
      <div class="calc-caption">Быстрый выбор % входа</div>
      <div class="presets calc-presets" id="percentPresets"></div>
    </div>
    <div class="calc-col">
      ${stepField('posAmount', 'Сумма входа', '$', 'amount', 10, '')}
      <div class="calc-zone-box">
        <div class="calc-zone-title">🛑 Стоп-лосс с зоной набора</div>
        <div class="input-group">
          <label for="zonePercent">📏 Зона набора (%)</label>
          <div class="input-wrapper">
            <input type="text" inputmode="decimal" autocomplete="off" id="zonePercent" class="calc-negative" value="8">
            <span class="unit">%</span>
          </div>
        </div>
        <div class="calc-caption">Отступ от первой цены</div>
        <div class="calc-figure calc-accent" id="zoneOffsetResult"></div>
        <div class="calc-note">* Если зона = 0% — обычный стоп-лосс</div>
      </div>
    </div>
    <div class="calc-col">
      ${stepField('posStop', 'Стоп-лосс', '%', 'stop', 0.1, 'calc-negative')}
    </div>
  </div>
  <div class="calc-results">
    <div class="result-row"><span>📏 Стоп-лосс (итоговый)</span><span class="calc-figure calc-negative" id="resStop"></span></div>
    <div class="result-row"><span>⚖️ Риск в долларах</span><span class="calc-figure calc-negative" id="resRisk"></span></div>
    <div class="result-row"><span>📦 Сумма входа (объем)</span><span class="calc-figure calc-accent" id="resAmount"></span></div>
  </div>
  <div class="formula-bar">🧠 Формула: <code>Стоп-лосс = (100 × 0,8) / %входа</code></div>`;

const { el } = Dom;
const C = Calculator;

// The card in the page and the elements the other steps work on.
function buildCard(container) {
  const card = el('div', { className: 'card span-3 calc-card', id: 'positionCard' });
  card.innerHTML = CARD_MARKUP;
  container.appendChild(card);
  const $ = (id) => card.querySelector('#' + id);
  return {
    card,
    $,
    fields: { percent: $('posPercent'), amount: $('posAmount'), stop: $('posStop') },
    mult: $('riskMultiplier'),
    unit: $('riskUnit'),
    zone: $('zonePercent'),
    modeButtons: card.querySelectorAll('.btn-toggle[data-mode]'),
    presets: [],
    blocked: false,
  };
}

function showMode(form, mode) {
  form.modeButtons.forEach((b) => b.classList.toggle('active', b.dataset.mode === mode));
  form.unit.textContent = MODE_UNITS[mode] || 'плечо';
}

function fillStored(form) {
  for (const key of Object.keys(form.fields)) form.fields[key].value = String(state.get(STORED_KEY[key]));
  form.mult.value = String(state.get('riskMultiplier'));
  showMode(form, state.get('riskMode'));
}

function buildPresets(form, recalc) {
  const holder = form.$('percentPresets');
  form.presets = PRESETS.map((value) => {
    const b = holder.appendChild(el('button', { type: 'button', className: 'preset-btn', text: value + '%', on: {
      click: () => {
        form.fields.percent.value = String(value);
        recalc('percent');
      },
    } }));
    return { value, b };
  });
}

// Dollars as money is written everywhere ("$8.00"); a percentage with its
// unit after, in the smaller text size.
function setPercent(node, text) {
  node.replaceChildren(text + ' ', el('small', { text: '%' }));
}

// What a result shows when its inputs are no usable numbers.
const NO_FIGURE = '—';

function updateZone(form) {
  const zone = TypedNumber.field(form.zone, (v) => v >= 0);
  const offset = form.blocked ? NaN : C.zoneOffset(state.get('stopPercent'), zone.value);
  form.$('zoneOffsetResult').textContent = Number.isNaN(offset) ? NO_FIGURE : C.fixed(offset, 2) + '%';
}

function updatePresets(form) {
  const entry = state.get('entryPercent');
  for (const { value, b } of form.presets) b.classList.toggle('active', Math.abs(value - entry) < 0.5);
}

// One recalculation led by `master`: the store, the other two fields, the results.
function recalculate(form, master) {
  const typed = TypedNumber.field(form.fields[master], (v) => v > 0);
  const blocked = ['deposit', 'riskPercent', 'riskMultiplier'].some(C.isUnusable);
  const r = blocked ? null : C.recalcPosition(master, typed.value, {
    deposit: state.get('deposit'),
    riskPercent: state.get('riskPercent'),
    riskMode: state.get('riskMode'),
    riskMultiplier: state.get('riskMultiplier'),
  });
  // Nothing is stored or shown from values the fields no longer say.
  form.blocked = !r;
  if (!r) {
    for (const id of ['resStop', 'resRisk', 'resAmount']) form.$(id).replaceChildren(NO_FIGURE);
    updateZone(form);
    return;
  }
  for (const key of Object.keys(form.fields)) TypedNumber.mark(form.fields[key], false);
  state.setMultiple({ entryPercent: r.entryPercent, entryAmount: r.entryAmount, stopPercent: r.stopPercent });
  // The master keeps what the user typed, even when it was clamped.
  for (const key of Object.keys(form.fields)) {
    if (key !== master) form.fields[key].value = String(r[STORED_KEY[key]]);
  }
  setPercent(form.$('resStop'), C.fixed(r.stopPercent, 1));
  form.$('resRisk').textContent = C.usd(r.risk);
  form.$('resAmount').textContent = C.usd(r.entryAmount);
  updateZone(form);
  updatePresets(form);
}

// Store writes inside a recalculation notify listeners that may ask for
// another one; those wait for the cool-down instead of looping. The latest
// request is kept and run then, so the last keystroke always counts.
function withCoolDown(run) {
  let busy = false;
  let pending = null;
  return function request(master) {
    if (busy) {
      pending = master;
      return;
    }
    busy = true;
    try {
      run(master);
    } finally {
      setTimeout(() => {
        busy = false;
        if (pending) {
          const next = pending;
          pending = null;
          request(next);
        }
      }, COOL_DOWN_MS);
    }
  };
}

// The "−"/"+" buttons: a step from the field's value, kept inside the field's limits.
function stepValue(target, value, delta) {
  const current = TypedNumber.read(value);
  const sum = (Number.isNaN(current) ? 0 : current) + delta;
  const next = target === 'amount' ? Math.max(2, sum) : C.clamp(sum, 0.01, 100);
  return C.roundTo(next, target === 'stop' ? 1 : 2);
}

function bindInputs(form, recalc) {
  for (const key of Object.keys(form.fields)) form.fields[key].addEventListener('input', () => recalc(key));
  form.card.querySelectorAll('.input-actions button[data-target]').forEach((b) => {
    b.addEventListener('click', () => {
      const target = b.dataset.target;
      const field = form.fields[target];
      field.value = String(stepValue(target, field.value, TypedNumber.read(b.dataset.delta)));
      recalc(target);
    });
  });
  form.modeButtons.forEach((b) => {
    b.addEventListener('click', () => {
      state.set('riskMode', b.dataset.mode);
      showMode(form, b.dataset.mode);
      recalc('percent');
    });
  });
  // A whole multiplier of 1 or more (the whole part of what was typed);
  // anything else marks the field and leaves the card without figures.
  form.mult.addEventListener('input', () => {
    const m = Math.trunc(TypedNumber.field(form.mult, (v) => Math.trunc(v) >= 1).value);
    C.setUnusable('riskMultiplier', Number.isNaN(m));
    if (!Number.isNaN(m)) state.set('riskMultiplier', m);
    recalc('percent');
  });
  form.zone.addEventListener('input', () => updateZone(form));
}

export function initPosition() {
  const container = document.getElementById('dashboard-section');
  if (!container) return;
  const form = buildCard(container);
  fillStored(form);
  const recalc = withCoolDown((master) => recalculate(form, master));
  buildPresets(form, recalc);
  bindInputs(form, recalc);
  C.onUnusable(() => recalc('percent'));
  state.subscribe('deposit', () => recalc('percent'));
  state.subscribe('riskPercent', () => recalc('percent'));
  state.subscribe('stopPercent', () => updateZone(form));
  recalc('percent');
}

// The stop-loss card's start function: this card carries the stop and its
// zone, so no screen has a card of its own and nothing calls it.
export function initStopLoss() {}
