// The page's sound catalogue and its switches: which sound a value names, the
// volume, the alert sound, desktop notifications, the screener's bell button
// and the settings dialog's sound tab. Every sound of the page is resolved
// here, so a choice means the same thing wherever it plays.

import { TypedNumber } from '../base/typed-number.js';
import { screenerRules } from './bot-feed-data.js';

const DEFAULT_SOUNDS = [
  ['Стандартный 1', 'sounds/default1.mp3'],
  ['Стандартный 2', 'sounds/default2.mp3'],
  ['Стандартный 3', 'sounds/default3.mp3'],
];
// Storage key -> the sound played while nothing is stored, which is also
// what the sound tab shows then: a fresh install hears what the tab says.
const SOUND_DEFAULTS = {
  sound_momentum: 'sounds/default1.mp3',
  sound_breakout: 'sounds/default2.mp3',
  sound_range: 'sounds/default3.mp3',
};
// Select id -> [storage key, what the tab shows while nothing is stored].
const SOUND_SELECTS = {
  'sound-momentum-select': ['sound_momentum', SOUND_DEFAULTS.sound_momentum],
  'sound-breakout-select': ['sound_breakout', SOUND_DEFAULTS.sound_breakout],
  'sound-range-select': ['sound_range', SOUND_DEFAULTS.sound_range],
};

const { readKey: read, writeKey: write, el, readNumber } = screenerRules;

// A sound choice: the stored value, else its default (none for a key without one).
function soundChoice(key) {
  const stored = read(key);
  if (stored !== null) return stored;
  return Object.prototype.hasOwnProperty.call(SOUND_DEFAULTS, key) ? SOUND_DEFAULTS[key] : null;
}

// `invoke(cmd, args)`: the back-end's commands (sounds, notifications).
export function createSounds({ invoke }) {
  const doc = globalThis.document;
  const sounds = {
    DEFAULT_SOUNDS,

    soundEnabled() { return read('sound_enabled') !== 'false'; },
    pushEnabled() { return read('push_enabled') !== 'false'; },

    // The stored custom sounds; a damaged list counts as none.
    customSounds() {
      try {
        const list = JSON.parse(read('custom_sounds_list') || '[]');
        return Array.isArray(list) ? list.filter((x) => x && typeof x === 'object' && typeof x.id === 'string') : [];
      } catch (e) {
        console.warn('[ЗВУК] Список своих звуков повреждён:', e);
        return [];
      }
    },

    // What `play_native_sound` gets for a sound value, or null for silence:
    // "none" and empty are silent, a custom id becomes its data URL (an id
    // with no entry is silent too), anything else names a default sound.
    resolveSound(value) {
      if (value === null || value === undefined) return null;
      const v = String(value);
      if (!v || v === 'none') return null;
      if (v.startsWith('custom_')) {
        const entry = this.customSounds().find((x) => x.id === v);
        if (!entry || typeof entry.data !== 'string' || !entry.data) {
          console.warn('[ЗВУК] Свой звук не найден, ничего не играет:', v);
          return null;
        }
        return entry.data;
      }
      return v;
    },

    soundVolume() {
      return readNumber('sound_volume', 0.5);
    },

    // Plays a sound value at the stored volume without waiting for it.
    // Returns whether a sound was requested.
    playSoundValue(value) {
      const src = this.resolveSound(value);
      if (!src) return false;
      invoke('play_native_sound', { audioSrc: src, volume: this.soundVolume() })
        .catch((e) => console.error('[ЗВУК] Ошибка:', e));
      return true;
    },

    // The alert sound: proximity alerts, session openings, a new signal line
    // (that one plays whatever the switch says: `always`).
    playAlertSound(options) {
      const always = !!(options && options.always);
      if (!always && !this.soundEnabled()) return false;
      return this.playSoundValue(soundChoice('sound_breakout'));
    },

    // A signal kind's sound.
    playSignalSound(kind) {
      return this.playSoundValue(soundChoice(kind === 'continuation' ? 'sound_momentum' : 'sound_' + kind));
    },

    // A desktop notification when they are switched on; not awaited.
    sendPush(title, body, errorTag) {
      if (!this.pushEnabled()) return false;
      invoke('send_proximity_push', { title: String(title), body: String(body) })
        .catch((e) => console.error(errorTag || 'Push error:', e));
      return true;
    },

    // ---- the bell button and its popup

    updateBellIcon() {
      const sound = doc.getElementById('sound-enabled-check');
      const push = doc.getElementById('push-enabled-check');
      const icon = doc.getElementById('sound-bell-icon');
      const btn = doc.getElementById('sound-toggle-btn');
      const popup = doc.getElementById('sound-push-popup');
      const on = !!((sound && sound.checked) || (push && push.checked));
      if (icon) icon.setAttribute('src', on ? 'icons/bell-on.png' : 'icons/bell-off.png');
      const open = !!(popup && !popup.classList.contains('section-hidden'));
      if (btn) btn.classList.toggle('active', on || open);
    },

    initSoundSwitches() {
      const btn = doc && doc.getElementById('sound-toggle-btn');
      const popup = doc && doc.getElementById('sound-push-popup');
      const sound = doc && doc.getElementById('sound-enabled-check');
      const push = doc && doc.getElementById('push-enabled-check');
      if (!btn || !popup || btn.dataset.bound) return;
      btn.dataset.bound = '1';
      if (sound) sound.checked = this.soundEnabled();
      if (push) push.checked = this.pushEnabled();
      const bind = (box, key) => {
        if (!box) return;
        box.addEventListener('change', () => {
          write(key, box.checked ? 'true' : 'false');
          this.updateBellIcon();
        });
      };
      bind(sound, 'sound_enabled');
      bind(push, 'push_enabled');
      btn.addEventListener('click', (e) => {
        e.stopPropagation();
        popup.classList.toggle('section-hidden');
        this.updateBellIcon();
      });
      doc.addEventListener('click', (e) => {
        if (popup.classList.contains('section-hidden') || popup.contains(e.target) || btn.contains(e.target)) return;
        popup.classList.add('section-hidden');
        this.updateBellIcon();
      });
      this.updateBellIcon();
    },

    // ---- the sound tab

    // Refills the three selects, each showing its stored value again.
    fillSoundSelects() {
      const customs = this.customSounds();
      for (const [id, [key, shown]] of Object.entries(SOUND_SELECTS)) {
        const select = doc.getElementById(id);
        if (!select) continue;
        select.textContent = '';
        const add = (label, value) => select.appendChild(el('option', { value, text: label }));
        add('Выключить', 'none');
        for (const [label, value] of DEFAULT_SOUNDS) add(label, value);
        for (const c of customs) add(typeof c.name === 'string' && c.name ? c.name : c.id, c.id);
        const stored = read(key);
        const value = stored === null ? shown : stored;
        // A chosen custom sound whose entry is gone shows as missing; the save stores the default.
        if (this.missingCustom(value, customs)) select.appendChild(el('option', { value, text: 'Свой звук не найден' }));
        select.value = value;
      }
    },

    // The three choices as the tab shows them, stored by the screener tab's save.
    storeSoundChoices() {
      const customs = this.customSounds();
      for (const [id, [key, shown]] of Object.entries(SOUND_SELECTS)) {
        const select = doc && doc.getElementById(id);
        if (select && select.value) write(key, this.missingCustom(select.value, customs) ? shown : select.value);
      }
    },

    missingCustom(value, customs) {
      return String(value).startsWith('custom_') && !customs.some((c) => c.id === value);
    },

    initSoundTab() {
      const slider = doc && doc.getElementById('sound-volume-slider');
      if (!slider || slider.dataset.bound) return;
      slider.dataset.bound = '1';
      const label = doc.getElementById('sound-volume-label');
      const show = (v) => { if (label) label.textContent = Math.round(v) + '%'; };
      slider.value = String(this.soundVolume() * 100);
      show(TypedNumber.read(slider.value));
      slider.addEventListener('input', () => {
        const v = TypedNumber.read(slider.value);
        show(v);
        if (!write('sound_volume', v / 100)) console.warn('[ЗВУК] Громкость не сохранена');
      });

      this.fillSoundSelects();
      doc.querySelectorAll('.sound-preview-btn').forEach((btn) => {
        btn.addEventListener('click', () => {
          const select = doc.getElementById(btn.dataset.target);
          if (select) this.playSoundValue(select.value);
        });
      });

      const addBtn = doc.getElementById('add-custom-sound-btn');
      const input = doc.getElementById('custom-sound-input');
      if (addBtn && input) {
        addBtn.addEventListener('click', () => input.click());
        input.addEventListener('change', () => {
          const file = input.files && input.files[0];
          input.value = '';
          if (file) this.addCustomSound(file);
        });
      }
    },

    // Reads the file as a data URL and appends it to the list. A list the
    // storage refuses (over its quota) adds nothing: the status keeps the
    // loading text.
    addCustomSound(file) {
      const status = doc.getElementById('custom-sound-name');
      const name = String(file.name || '');
      if (status) status.textContent = 'Загрузка: ' + name + '...';
      const reader = new globalThis.FileReader();
      reader.onload = () => {
        const data = typeof reader.result === 'string' ? reader.result : '';
        const list = this.customSounds();
        list.push({ id: 'custom_' + Date.now(), name, data });
        if (!write('custom_sounds_list', JSON.stringify(list))) {
          console.warn('[ЗВУК] Свой звук не сохранён (хранилище переполнено?)');
          return;
        }
        if (status) status.textContent = 'Добавлен: ' + name;
        this.fillSoundSelects();
      };
      reader.onerror = () => console.warn('[ЗВУК] Файл не прочитан:', reader.error);
      reader.readAsDataURL(file);
    },
  };

  return Object.freeze(sounds);
}
