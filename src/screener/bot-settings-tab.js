// Screener tab of the settings dialog: the scanned exchange, the scanner's
// thresholds, the grid size and the screener's filters. Everything but the
// grid size waits for the save button; the save checks the form, lets the
// back-end accept the thresholds, and only then stores the form and restarts
// the screener, so a refused save changes nothing. The pure rules are the
// module's exports besides the tab's factory.

import { LocalStore } from '../base/local-store.js';
import { TypedNumber } from '../base/typed-number.js';

const EXCHANGES = ['binance', 'bybit'];
const MAX_COLS = 5;
const MAX_ROWS = 4;

// Sliders: element id, stored key, limits, default and shown decimals.
export const SLIDERS = Object.freeze([
  { id: 'screener-range-pct', key: 'screener_range_pct', min: 0.1, max: 5, def: 0.8, digits: 1, param: 'rangeMinPct',
    label: 'Мин. % Ренжа' },
  { id: 'screener-accel-pct', key: 'screener_accel_pct', min: 0.1, max: 10, def: 0.3, digits: 1, param: 'accelPct',
    label: 'Мин. ускорение' },
  { id: 'screener-delta-pct', key: 'screener_delta_pct', min: 0.1, max: 3, def: 0.3, digits: 1, param: 'deltaPct',
    label: 'Дельта импульса' },
  { id: 'screener-accel-lookback', key: 'screener_accel_lookback', min: 1, max: 15, def: 5, digits: 0,
    param: 'accelLookback', label: 'Окно ускорения', integer: true },
  { id: 'screener-funding-pct', key: 'screener_funding_pct', min: 0.01, max: 2, def: 0.5, digits: 2,
    label: 'Мин. фандинг' },
].map(Object.freeze));

// Thresholds of older versions that were tuned for other candles.
const MIGRATION = [
  { key: 'screener_range_pct', from: 1.5, to: '0.8' },
  { key: 'screener_accel_pct', from: 1.0, to: '0.3' },
  { key: 'screener_delta_pct', from: 0.7, to: '0.3' },
];

// The raw storage: a refused write must reach the save, which reports it.
const storage = LocalStore.area;

function getItem(store, key) {
  try { return store ? store.getItem(key) : null; } catch (e) { return null; }
}

function setItem(store, key, value) {
  if (store) store.setItem(key, String(value));
}

function storedNumber(store, key, fallback) {
  const raw = getItem(store, key);
  const n = TypedNumber.read(raw);
  return Number.isFinite(n) ? n : fallback;
}

// Runs once per profile: too high thresholds of older versions are reset.
export function migrate(store) {
  if (!store || getItem(store, 'screener_1m_migrated') !== null) return;
  for (const m of MIGRATION) {
    const raw = getItem(store, m.key);
    const n = TypedNumber.read(raw);
    if (Number.isFinite(n) && n >= m.from) setItem(store, m.key, m.to);
  }
  setItem(store, 'screener_1m_migrated', '1');
}

// The stored grid size, read as at most 5 columns and 4 rows.
export function storedGrid(store) {
  const clamp = (v, max, def) => {
    const n = Math.trunc(storedNumber(store, v, def));
    return n >= 1 ? Math.min(n, max) : def;
  };
  return { cols: clamp('screener_cols', MAX_COLS, 5), rows: clamp('screener_rows', MAX_ROWS, 4) };
}

export function formatSlider(s, value) {
  return TypedNumber.read(value).toFixed(s.digits);
}

// The text of a number field as a number, or NaN ("20abc" and "" are not numbers).
const fieldNumber = (text) => TypedNumber.read(text);

// Checks the form's texts. A missing slider counts as its default.
// { ok: true, params, values } or { ok: false, error }.
export function validate(form) {
  if (!EXCHANGES.includes(form.exchange)) return { ok: false, error: 'Выберите биржу для сканирования' };
  const volume = fieldNumber(form.volume);
  if (!Number.isFinite(volume) || volume < 5 || !Number.isFinite(volume * 1e6)) {
    return { ok: false, field: 'screener-volume-input', error: 'Мин. объем 24ч: введите число не меньше 5 (млн $)' };
  }
  const values = {};
  const params = { volume: volume * 1e6 };
  for (const s of SLIDERS) {
    const raw = form.sliders ? form.sliders[s.id] : undefined;
    const v = raw === undefined || raw === null ? s.def : fieldNumber(raw);
    if (!Number.isFinite(v) || v < s.min || v > s.max || (s.integer && !Number.isInteger(v))) {
      return { ok: false, error: s.label + ': допустимо от ' + s.min + ' до ' + s.max };
    }
    values[s.key] = v;
    if (s.param) params[s.param] = v;
  }
  const density = fieldNumber(form.densityVol);
  if (!Number.isFinite(density) || density < 10000) {
    return { ok: false, field: 'screener-density-vol', error: 'Мин. объем плотности: введите число не меньше 10000 ($)' };
  }
  return { ok: true, params, values, volume, densityVol: density };
}

function byId(id) {
  return globalThis.document ? globalThis.document.getElementById(id) : null;
}

function errorText(err) {
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// `data` and `peers` (feed, sounds: read when called) from bot-feed.js;
// `densities` start anew and `drawings` (showMiniDrawings,
// forgetMiniDrawings) ask again under a saved form.
export function createSettingsTab({ data, peers, densities, drawings }) {
  const S = {
    saving: false,
    // The grid size last chosen in the selector.
    gridChoice: null,
  };

  const tab = {

    // The NATR choices are loaded with the dialog's frame.
    initNatrChoices() {
      const store = storage();
      const tf = byId('screener-natr-tf');
      const limit = byId('screener-natr-limit');
      if (tf) tf.value = getItem(store, 'screener_natr_tf') || '5m';
      if (limit) limit.value = getItem(store, 'screener_natr_limit') || '14';
      if (tf && !tf.value) tf.value = '5m';
      if (limit && !limit.value) limit.value = '14';
    },

    initScreenerSettings() {
      const store = storage();
      try { migrate(store); } catch (e) { console.warn('[Settings] Перенос настроек скринера:', e); }
      const set = (id, fn) => { const el = byId(id); if (el) fn(el); };
      const exchange = getItem(store, 'screener_exchange');
      set('screener-exchange-select', (el) => { el.value = EXCHANGES.includes(exchange) ? exchange : 'binance'; });
      const volume = getItem(store, 'screener_volume');
      set('screener-volume-input', (el) => { el.value = volume === null ? '20' : volume; });
      set('screener-show-stocks', (el) => { el.checked = getItem(store, 'screener_show_stocks') !== 'false'; });
      set('screener-show-commodities', (el) => { el.checked = getItem(store, 'screener_show_commodities') !== 'false'; });
      set('screener-show-densities', (el) => { el.checked = getItem(store, 'screener_show_densities') === 'true'; });
      const density = getItem(store, 'screener_density_vol');
      set('screener-density-vol', (el) => { el.value = density === null ? '100000' : density; });
      // Typing marks a text that is no number at once; the save checks the ranges.
      for (const id of ['screener-volume-input', 'screener-density-vol']) {
        set(id, (el) => {
          if (!el.dataset.bound) el.addEventListener('input', () => TypedNumber.field(el));
          el.dataset.bound = '1';
        });
      }
      set('screener-show-drawings', (el) => { el.checked = drawings.showMiniDrawings(); });
      for (const s of SLIDERS) {
        const slider = byId(s.id);
        if (!slider) continue;
        slider.value = String(storedNumber(store, s.key, s.def));
        const label = byId(s.id + '-label');
        const show = () => { if (label) label.textContent = formatSlider(s, slider.value); };
        show();
        if (!slider.dataset.bound) slider.addEventListener('input', show);
        slider.dataset.bound = '1';
      }
      this.initGridSelector();
      const save = byId('screener-save-btn');
      if (save && !save.dataset.bound) {
        save.dataset.bound = '1';
        save.addEventListener('click', () => this.saveScreenerSettings());
      }
    },

    // The 5 x 4 field: hovering previews a size, a click stores it at once.
    initGridSelector() {
      const field = byId('grid-selector');
      const label = byId('grid-selector-label');
      if (!field) return;
      const chosen = storedGrid(storage());
      S.gridChoice = chosen;
      const paint = (cols, rows) => {
        for (const cell of field.children) {
          const c = parseInt(cell.dataset.col, 10), r = parseInt(cell.dataset.row, 10);
          cell.classList.toggle('highlight', c <= cols && r <= rows);
        }
        if (label) label.textContent = cols + 'x' + rows;
      };
      if (!field.children.length) {
        for (let r = 1; r <= MAX_ROWS; r++) {
          for (let c = 1; c <= MAX_COLS; c++) {
            const cell = data.el('div', { className: 'grid-selector-cell', dataset: { col: String(c), row: String(r) } });
            cell.addEventListener('mouseenter', () => paint(c, r));
            cell.addEventListener('click', () => {
              S.gridChoice = { cols: c, rows: r };
              const store = storage();
              try {
                setItem(store, 'screener_cols', c);
                setItem(store, 'screener_rows', r);
              } catch (e) { console.error('[Settings] Сетка графиков:', e); }
              paint(c, r);
            });
            field.appendChild(cell);
          }
        }
        field.addEventListener('mouseleave', () => paint(S.gridChoice.cols, S.gridChoice.rows));
      }
      paint(chosen.cols, chosen.rows);
    },

    readScreenerForm() {
      const value = (id) => { const el = byId(id); return el ? el.value : undefined; };
      const sliders = {};
      for (const s of SLIDERS) sliders[s.id] = value(s.id);
      return { exchange: value('screener-exchange-select'), volume: value('screener-volume-input'),
        densityVol: value('screener-density-vol'), sliders };
    },

    // Check, let the back-end take the thresholds, then store and restart.
    // A check that fails or a refusal by the back-end stores and sends nothing more.
    async saveScreenerSettings() {
      if (S.saving) return false;
      const checked = validate(this.readScreenerForm());
      for (const id of ['screener-volume-input', 'screener-density-vol']) {
        TypedNumber.mark(byId(id), !checked.ok && checked.field === id);
      }
      if (!checked.ok) {
        data.toast(checked.error, 'error');
        return false;
      }
      S.saving = true;
      try {
        await data.invoke('update_screener_params', checked.params);
      } catch (e) {
        console.error('Ошибка:', e);
        data.toast('Настройки скринера не сохранены: ' + errorText(e), 'error');
        return false;
      } finally {
        S.saving = false;
      }
      try {
        this.storeScreenerForm(checked);
      } catch (e) {
        // A full or refused localStorage: the back-end has the thresholds already.
        console.error('[Settings] Ошибка сохранения:', e);
        data.toast('Настройки скринера не сохранены: ' + errorText(e), 'error');
        return false;
      }
      peers.feed.restart();
      data.toast('Настройки скринера сохранены!', 'success');
      return true;
    },

    storeScreenerForm(checked) {
      const store = storage();
      const el = (id) => byId(id);
      const checkedBox = (id, fallback) => { const b = el(id); return b ? b.checked : fallback; };
      const exchange = el('screener-exchange-select').value;
      // What the fields read as ("20,5" is 20.5), in the form the readers of these keys take.
      setItem(store, 'screener_volume', checked.volume);
      setItem(store, 'screener_show_stocks', checkedBox('screener-show-stocks', true));
      setItem(store, 'screener_show_commodities', checkedBox('screener-show-commodities', true));
      setItem(store, 'screener_exchange', exchange);
      data.invoke('set_active_exchange', { exchange }).catch((e) => console.error('[Settings] set_active_exchange:', e));

      for (const s of SLIDERS) setItem(store, s.key, checked.values[s.key]);
      const grid = S.gridChoice || storedGrid(store);
      setItem(store, 'screener_cols', grid.cols);
      setItem(store, 'screener_rows', grid.rows);
      for (const [id, key] of [['screener-natr-tf', 'screener_natr_tf'], ['screener-natr-limit', 'screener_natr_limit']]) {
        const sel = el(id);
        if (sel && sel.value) setItem(store, key, sel.value);
      }

      // The mini charts ask for their drawings again under the new switch.
      const drawOn = checkedBox('screener-show-drawings', true);
      setItem(store, 'screener_show_drawings_v2', drawOn ? 'on' : 'off');
      setItem(store, 'screener_show_drawings', drawOn);
      drawings.forgetMiniDrawings();

      const densitiesOn = checkedBox('screener-show-densities', false);
      setItem(store, 'screener_show_densities', densitiesOn);
      setItem(store, 'screener_density_vol', checked.densityVol);
      // A changed minimum applies at once: the densities start from nothing.
      densities.reset();

      peers.sounds.storeSoundChoices();
    },
  };

  return Object.freeze(tab);
}
