// Trading-session capsule of the screener's top bar: redrawn every second by
// the start-up while the page is visible; each session opening is announced
// once per page load with a desktop notification and the alert sound.
// Defines: BotFeed.
// Uses: Areas, TradingSessions.
(function (root) {
  'use strict';

  const BotFeed = root.BotFeed || (root.BotFeed = {});
  const parts = BotFeed._parts;

  function tradingSessions() {
    return root.Areas.get('TradingSessions') || require('../services/trading-sessions.js');
  }

  function createSessions() {
    const S = { lastSessionNotified: null };

    // Through the page's one sound catalogue and notification switches.
    function announce(session) {
      parts.sounds.sendPush('Открытие торгов: ' + session.name, 'Началась торговая сессия. Возможен рост волатильности!',
        'Push error:');
      try {
        parts.sounds.playAlertSound();
      } catch (e) { /* an unreadable sound list: the capsule is drawn already */ }
    }

    // One tick of the capsule: nothing at all while the page is hidden.
    function updateSessionIndicator() {
      const doc = root.document;
      if (!doc || doc.hidden) return;
      const cap = doc.getElementById('session-indicator');
      const fill = doc.getElementById('session-progress-fill');
      const text = doc.getElementById('session-text');
      if (!cap || !fill || !text) return;
      const s = tradingSessions().at(Date.now());
      tradingSessions().show(cap, fill, text, s);
      if (s.announce && s.key !== S.lastSessionNotified) {
        S.lastSessionNotified = s.key;
        announce(s.session);
      }
    }

    const sessions = { updateSessionIndicator };
    parts.data.delegate(sessions, { updateSessionIndicator: 'updateSessionIndicator' });
    return sessions;
  }

  parts.sessions = createSessions();

  if (typeof module !== 'undefined' && module.exports) module.exports = parts.sessions;
})(typeof window !== 'undefined' ? window : globalThis);
