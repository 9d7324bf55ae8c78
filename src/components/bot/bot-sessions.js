// Trading-session capsule of the screener's top bar: redrawn every second by
// the start-up while the page is visible; each session opening is announced
// once per page load with a desktop notification and the alert sound.
(function (root) {
  'use strict';

  const BotFeed = root.BotFeed || (root.BotFeed = {});

  function sessions() {
    return root.TradingSessions || require('../../core/trading-sessions.js');
  }

  // Through the page's one sound catalogue and notification switches.
  function announce(session) {
    BotFeed.sendPush('Открытие торгов: ' + session.name, 'Началась торговая сессия. Возможен рост волатильности!',
      'Push error:');
    try {
      BotFeed.playAlertSound();
    } catch (e) { /* an unreadable sound list: the capsule is drawn already */ }
  }

  BotFeed.lastSessionNotified = null;

  // One tick of the capsule: nothing at all while the page is hidden.
  function updateSessionIndicator() {
    const doc = root.document;
    if (!doc || doc.hidden) return;
    const cap = doc.getElementById('session-indicator');
    const fill = doc.getElementById('session-progress-fill');
    const text = doc.getElementById('session-text');
    if (!cap || !fill || !text) return;
    const s = sessions().at(Date.now());
    fill.style.width = s.fill + '%';
    text.textContent = s.text;
    cap.classList.toggle('session-alert', s.alert);
    if (s.announce && s.key !== BotFeed.lastSessionNotified) {
      BotFeed.lastSessionNotified = s.key;
      announce(s.session);
    }
  }

  BotFeed.updateSessionIndicator = updateSessionIndicator;
  root.updateSessionIndicator = updateSessionIndicator;
})(typeof window !== 'undefined' ? window : globalThis);
