// Trading-session capsule of the screener's top bar: redrawn every second by
// the start-up while the page is visible; each session opening is announced
// once per page load with a desktop notification and the alert sound.

import { TradingSessions } from '../services/trading-sessions.js';

// `sounds`: the page's sound catalogue and notification switches.
export function createSessions({ sounds }) {
  const S = { lastSessionNotified: null };

  function announce(session) {
    sounds.sendPush('Открытие торгов: ' + session.name, 'Началась торговая сессия. Возможен рост волатильности!',
      'Push error:');
    try {
      sounds.playAlertSound();
    } catch (e) { /* an unreadable sound list: the capsule is drawn already */ }
  }

  // One tick of the capsule: nothing at all while the page is hidden.
  function updateSessionIndicator() {
    const doc = globalThis.document;
    if (!doc || doc.hidden) return;
    const cap = doc.getElementById('session-indicator');
    const fill = doc.getElementById('session-progress-fill');
    const text = doc.getElementById('session-text');
    if (!cap || !fill || !text) return;
    const s = TradingSessions.at(Date.now());
    TradingSessions.show(cap, fill, text, s);
    if (s.announce && s.key !== S.lastSessionNotified) {
      S.lastSessionNotified = s.key;
      announce(s.session);
    }
  }

  return Object.freeze({ updateSessionIndicator });
}
