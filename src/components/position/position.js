// Position card: entry percent, entry amount and stop follow each other from
// the deposit and the risk; the field the user changed leads.
function initPosition() {
  'use strict';
  const container = document.getElementById('dashboard-section');
  if (!container) return;
  const C = window.Calculator;

  const PRESETS = [1, 2, 3, 5, 8, 10, 15, 20, 25, 30, 33, 40, 45, 50, 55, 60, 66, 70, 75, 80, 85, 90, 95, 100];
  const MODE_UNITS = { leverage: 'x' };

  // A number field with its unit and the "−"/"+" buttons that step it.
  const stepField = (id, label, unitText, limits, target, delta, cls) => `
        <div class="input-group">
          <label for="${id}">${label}</label>
          <div class="input-wrapper">
            <input type="number" id="${id}" class="${cls}" ${limits}>
            <span class="unit">${unitText}</span>
            <div class="input-actions">
              <button type="button" data-target="${target}" data-delta="-${delta}">−</button>
              <button type="button" data-target="${target}" data-delta="${delta}">+</button>
            </div>
          </div>
        </div>`;

  const card = document.createElement('div');
  card.className = 'card span-3 calc-card';
  card.id = 'positionCard';
  // Static markup only; stored values go in through the fields' properties.
  card.innerHTML = `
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
        <input type="number" id="riskMultiplier" min="1" max="100" step="1">
        <span class="unit" id="riskUnit"></span>
      </div>
    </div>
    <div class="calc-columns">
      <div class="calc-col">
        ${stepField('posPercent', 'Вход, % от депозита', '%', 'min="0.01" max="100" step="1"', 'percent', 1, '')}
        <div class="calc-caption">Быстрый выбор % входа</div>
        <div class="presets calc-presets" id="percentPresets"></div>
      </div>
      <div class="calc-col">
        ${stepField('posAmount', 'Сумма входа', '$', 'min="2" step="2"', 'amount', 10, '')}
        <div class="calc-zone-box">
          <div class="calc-zone-title">🛑 Стоп-лосс с зоной набора</div>
          <div class="input-group">
            <label for="zonePercent">📏 Зона набора (%)</label>
            <div class="input-wrapper">
              <input type="number" id="zonePercent" class="calc-negative" min="0" step="0.1" value="8">
              <span class="unit">%</span>
            </div>
          </div>
          <div class="calc-caption">Отступ от первой цены</div>
          <div class="calc-figure calc-accent" id="zoneOffsetResult"></div>
          <div class="calc-note">* Если зона = 0% — обычный стоп-лосс</div>
        </div>
      </div>
      <div class="calc-col">
        ${stepField('posStop', 'Стоп-лосс', '%', 'min="0.01" max="100" step="0.1"', 'stop', 0.1, 'calc-negative')}
      </div>
    </div>
    <div class="calc-results">
      <div class="result-row"><span>📏 Стоп-лосс (итоговый)</span><span class="calc-figure calc-negative" id="resStop"></span></div>
      <div class="result-row"><span>⚖️ Риск в долларах</span><span class="calc-figure calc-negative" id="resRisk"></span></div>
      <div class="result-row"><span>📦 Сумма входа (объем)</span><span class="calc-figure calc-accent" id="resAmount"></span></div>
    </div>
    <div class="formula-bar">🧠 Формула: <code>Стоп-лосс = (100 × 0,8) / %входа</code></div>`;
  container.appendChild(card);

  const $ = (id) => card.querySelector('#' + id);
  const fields = { percent: $('posPercent'), amount: $('posAmount'), stop: $('posStop') };
  const storedKey = { percent: 'entryPercent', amount: 'entryAmount', stop: 'stopPercent' };
  const multInput = $('riskMultiplier');
  const unit = $('riskUnit');
  const zoneInput = $('zonePercent');
  const modeButtons = card.querySelectorAll('.btn-toggle[data-mode]');

  for (const key of Object.keys(fields)) fields[key].value = String(state.get(storedKey[key]));
  multInput.value = String(state.get('riskMultiplier'));
  unit.textContent = MODE_UNITS[state.get('riskMode')] || 'плечо';
  modeButtons.forEach((b) => b.classList.toggle('active', b.dataset.mode === state.get('riskMode')));

  const presetButtons = PRESETS.map((value) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'preset-btn';
    b.textContent = value + '%';
    b.addEventListener('click', () => {
      fields.percent.value = String(value);
      recalc('percent');
    });
    $('percentPresets').appendChild(b);
    return { value, b };
  });

  // A figure followed by its unit in the smaller text size.
  function setFigure(el, text, unitText) {
    const small = document.createElement('small');
    small.textContent = unitText;
    el.replaceChildren(text + ' ', small);
  }

  function updateZone() {
    const offset = C.zoneOffset(state.get('stopPercent'), zoneInput.value);
    $('zoneOffsetResult').textContent = C.fixed(offset, 2) + '%';
  }

  function updatePresets() {
    const entry = state.get('entryPercent');
    for (const { value, b } of presetButtons) b.classList.toggle('active', Math.abs(value - entry) < 0.5);
  }

  // Store writes inside a recalculation notify listeners that may ask for
  // another one; those wait for the 30 ms cool-down instead of looping. The
  // latest request is kept and run then, so the last keystroke always counts.
  let busy = false;
  let pending = null;

  function recalc(master) {
    if (busy) {
      pending = master;
      return;
    }
    busy = true;
    try {
      const r = C.recalcPosition(master, fields[master].value, {
        deposit: state.get('deposit'),
        riskPercent: state.get('riskPercent'),
        riskMode: state.get('riskMode'),
        riskMultiplier: state.get('riskMultiplier'),
      });
      state.setMultiple({ entryPercent: r.entryPercent, entryAmount: r.entryAmount, stopPercent: r.stopPercent });
      // The master keeps what the user typed, even when it was clamped.
      for (const key of Object.keys(fields)) {
        if (key !== master) fields[key].value = String(r[storedKey[key]]);
      }
      setFigure($('resStop'), C.fixed(r.stopPercent, 1), '%');
      setFigure($('resRisk'), C.fixed(r.risk, 2), '$');
      setFigure($('resAmount'), C.fixed(r.entryAmount, 2), '$');
      updateZone();
      updatePresets();
    } finally {
      setTimeout(() => {
        busy = false;
        if (pending) {
          const next = pending;
          pending = null;
          recalc(next);
        }
      }, 30);
    }
  }

  for (const key of Object.keys(fields)) fields[key].addEventListener('input', () => recalc(key));

  card.querySelectorAll('.input-actions button[data-target]').forEach((b) => {
    b.addEventListener('click', () => {
      const target = b.dataset.target;
      const field = fields[target];
      const current = parseFloat(field.value);
      const sum = (Number.isNaN(current) ? 0 : current) + parseFloat(b.dataset.delta);
      const next = target === 'amount' ? Math.max(2, sum) : C.clamp(sum, 0.01, 100);
      field.value = String(C.roundTo(next, target === 'stop' ? 1 : 2));
      recalc(target);
    });
  });

  modeButtons.forEach((b) => {
    b.addEventListener('click', () => {
      const mode = b.dataset.mode;
      state.set('riskMode', mode);
      modeButtons.forEach((other) => other.classList.toggle('active', other === b));
      unit.textContent = MODE_UNITS[mode] || 'плечо';
      recalc('percent');
    });
  });

  multInput.addEventListener('input', () => {
    const m = parseInt(multInput.value, 10);
    if (m >= 1) {
      state.set('riskMultiplier', m);
      recalc('percent');
    }
  });

  zoneInput.addEventListener('input', updateZone);
  state.subscribe('deposit', () => recalc('percent'));
  state.subscribe('riskPercent', () => recalc('percent'));
  state.subscribe('stopPercent', updateZone);

  recalc('percent');
}

if (typeof window !== 'undefined') window.initPosition = initPosition;
