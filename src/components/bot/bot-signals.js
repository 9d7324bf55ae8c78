// Screener signal feed: the signal kind buttons, the back-end's signals
// (notification, sound, the symbol's card moved to the top and enlarged for
// five seconds), the signal list, the card badges and the proximity alerts
// that bring the symbol's chart forward. Attaches to BotFeed.
(function (root) {
  'use strict';

  const BotFeed = root.BotFeed || (root.BotFeed = {});
  const doc = root.document;

  const EXPAND_MS = 5000;
  const ALERT_GAP_MS = 15000;
  const KINDS = ['momentum', 'continuation', 'range', 'breakout'];
  const PUSH_LABELS = { momentum: '🚀 Ускорение', continuation: '🔥 Продолжение', range: '📦 Ренж' };
  // The enlarged card's badge.
  const BADGES = {
    breakout: ['Пробой уровня', '#ef4444'],
    range: ['Ренж', '#a855f7'],
    triangle: ['Треугольник', '#f97316'],
    momentum: ['🚀 Ускорение', '#22c55e'],
    continuation: ['🔥 Продолжение', '#f97316'],
  };
  // The small label of the other cards while the signal list is on.
  const LABELS = {
    momentum: ['🚀', 'Ускорение', '#22c55e'],
    continuation: ['🔥', 'Продолж.', '#f97316'],
    range: ['📦', 'Ренж', '#a855f7'],
    breakout: ['🚪', 'Пробой', '#ef4444'],
  };

  const SIGNAL_CSS = `
.bot-signal-badge { position: absolute; left: 22px; top: 22px; z-index: 9; padding: 2px 8px; border-radius: 4px;
  color: #fff; font-size: 12px; font-weight: 700; pointer-events: none; }
.bot-signal-label { position: absolute; right: 4px; top: 20px; z-index: 9; display: flex; gap: 3px; align-items: center;
  padding: 1px 5px; border-radius: 4px; background: rgba(0, 0, 0, 0.75); font-size: 10px; font-weight: 700; pointer-events: none; }
.crypto-btn.signal-filter-btn:not(.active) { opacity: 0.55; }
.sound-bell-icon { width: 14px; height: 14px; }
.sound-push-row { display: flex; align-items: center; gap: 6px; padding: 4px 2px; cursor: pointer; white-space: nowrap; }
.sig-hint { display: none; position: absolute; top: 100%; left: 50%; transform: translateX(-50%); z-index: 55; width: 340px;
  margin-top: 6px; padding: 10px 12px; font-size: 12px; line-height: 1.45; background: var(--bg-card); color: var(--text-secondary);
  border: 1px solid var(--border-light); border-radius: 8px; box-shadow: var(--shadow); --hint-accent: var(--accent); }
.sig-hint p, .sig-hint ol, .sig-hint ul { margin: 0 0 6px; }
.sig-hint ol, .sig-hint ul { padding-left: 18px; }
.sig-hint b { color: var(--hint-accent); }
.sig-hint-title { font-size: 13px; color: var(--text-primary); }
.sig-hint-sub { font-weight: 700; color: var(--text-primary); }
.sig-hint-dim { opacity: 0.6; }
#boost-hint { --hint-accent: #22c55e; } #trend-hint { --hint-accent: #f97316; } #signals-hint { --hint-accent: #a855f7; }
.crypto-btn-wrap:hover > .sig-hint { display: block; }
.sound-choice { display: flex; gap: 6px; align-items: center; }
.sound-choice select { flex: 1; }
.custom-sound-name { font-size: 12px; color: var(--text-secondary); }
`;

  function el(tag, props, children) { return BotFeed._el(tag, props, children); }

  Object.assign(BotFeed, {
    isSignalFilterActive: false,
    signalSymbolsMap: {},
    _signalSwap: null,
    _expandTimer: null,
    // Proximity alerts: the symbol to open on the next focus and when the last one was announced.
    _alertSymbol: null,
    _lastAlertAt: 0,

    signalKindOn(kind) {
      return this._readKey('signal_' + kind) !== 'false';
    },

    // ---- controls

    initControls() {
      this._injectSignalStyles();
      this._initSignalButtons();
      this._initSoundSwitches();
      const list = doc && doc.getElementById('bot-signals-list-btn');
      if (list && !list.dataset.bound) {
        list.dataset.bound = '1';
        list.addEventListener('click', () => this.toggleSignalsList());
      }
      this._initSoundTab();
    },

    _injectSignalStyles() {
      if (!doc || doc.getElementById('signal-ui-styles')) return;
      const style = doc.createElement('style');
      style.id = 'signal-ui-styles';
      style.textContent = SIGNAL_CSS;
      doc.head.appendChild(style);
    },

    _initSignalButtons() {
      doc.querySelectorAll('#bot-signal-filters .signal-filter-btn[data-filter]').forEach((btn) => {
        const kind = btn.dataset.filter;
        if (!KINDS.includes(kind) || btn.dataset.bound) return;
        btn.dataset.bound = '1';
        btn.classList.toggle('active', this.signalKindOn(kind));
        btn.addEventListener('click', () => {
          const on = !this.signalKindOn(kind);
          root.localStorage.setItem('signal_' + kind, on ? 'true' : 'false');
          btn.classList.toggle('active', on);
        });
      });
    },

    // ---- the back-end's signals

    _onSignal(payload) {
      const p = payload && typeof payload === 'object' ? payload : {};
      const symbol = p.symbol;
      if (typeof symbol !== 'string' || !symbol) {
        console.warn('[BOT FEED] Сигнал без символа отброшен:', payload);
        return;
      }
      const kind = typeof p.kind === 'string' ? p.kind : '';
      const text = typeof p.text === 'string' && p.text ? p.text : 'Сигнал';
      if (!this.signalKindOn(kind)) return;
      if (this.expandedSymbol === symbol && this.currentPage === 1) return;
      this.sendPush(this._baseAsset(symbol) + ' — ' + (PUSH_LABELS[kind] || 'Сигнал'), text, 'Push error:');
      if (this.soundEnabled()) this.playSignalSound(kind);
      this.expandedSignalKind = kind || null;
      // The list is rendered once: by the move when it happens.
      if (!this.triggerSignal(symbol, kind || null)) this._renderMarketList();
    },

    // Undoes the exchange of places of the last signal, while both coins are still listed.
    _undoSignalSwap() {
      const swap = this._signalSwap;
      this._signalSwap = null;
      if (!swap) return;
      const a = this.allCoins.indexOf(swap.topSymbol);
      const b = this.allCoins.indexOf(swap.sigSymbol);
      if (a < 0 || b < 0) return;
      this.allCoins[a] = swap.sigSymbol;
      this.allCoins[b] = swap.topSymbol;
    },

    // Returns whether the market list was rendered.
    triggerSignal(symbol, kind) {
      if (this.expandedSymbol === symbol && !kind) return false;
      if (this._isLoadingGrid) {
        // A grid being built is not moved under its own feet.
        this.expandedSignalKind = kind || null;
        this._renderMarketList();
        return true;
      }
      this._undoSignalSwap();
      if (!this.isSignalFilterActive) {
        this.expandedSymbol = symbol;
        if (kind) this._setExpandedTimer(symbol);
      } else {
        this.expandedSymbol = null;
      }
      const coins = this.allCoins;
      const start = (this.currentPage - 1) * this.pageSize;
      const at = coins.indexOf(symbol);
      if (at >= 0 && (at < start || at >= start + this.pageSize)) {
        if (this.currentPage === 1) {
          coins.splice(at, 1);
          coins.unshift(symbol);
        } else {
          const top = coins[start];
          coins[start] = symbol;
          coins[at] = top;
          this._signalSwap = { topSymbol: top, sigSymbol: symbol };
        }
      } else if (at > start) {
        coins.splice(at, 1);
        coins.splice(start, 0, symbol);
      } else if (at < 0 && this._originalAllCoins.length) {
        coins.splice(start, 0, symbol);
        if (coins.length > start + this.pageSize) coins.splice(start + this.pageSize, 1);
      }
      this._renderGrid();
      this._renderPagination();
      this._renderMarketList();
      return true;
    },

    _setExpandedTimer(symbol) {
      this._cancelExpandTimer();
      this._expandTimer = setTimeout(() => {
        this._expandTimer = null;
        if (this.expandedSymbol !== symbol) return;
        this.expandedSymbol = null;
        this.expandedSignalKind = null;
        this._undoSignalSwap();
        this._renderGrid();
        this._renderPagination();
        this._renderMarketList();
      }, EXPAND_MS);
    },

    _cancelExpandTimer() {
      clearTimeout(this._expandTimer);
      this._expandTimer = null;
    },

    // ---- the signal list

    // Kinds and the order of the symbols of a `get_bot_signals` answer (newest
    // first). Each symbol carries the kind of its newest signal, as the hint
    // promises; the order is that in which the symbols first appear going
    // from the oldest signal to the newest.
    _signalListOf(signals) {
      const kinds = {};
      const order = [];
      const list = Array.isArray(signals) ? signals : [];
      for (let i = list.length - 1; i >= 0; i--) {
        const s = list[i];
        if (!s || typeof s.pair !== 'string' || !s.pair) continue;
        if (!Object.prototype.hasOwnProperty.call(kinds, s.pair)) order.push(s.pair);
        kinds[s.pair] = typeof s.signalType === 'string' ? s.signalType : '';
      }
      return { kinds, order };
    },

    // The grid's coins while the list is on: the snapshot's coins that had a
    // signal (snapshot order), led by the signal symbols the snapshot lacks,
    // latest first met at the front.
    _signalListCoins(snapshot, order) {
      const wanted = new Set(order);
      const coins = snapshot.filter((s) => wanted.has(s));
      const known = new Set(snapshot);
      for (const s of order) if (!known.has(s)) coins.unshift(s);
      return coins;
    },

    async toggleSignalsList() {
      const btn = doc && doc.getElementById('bot-signals-list-btn');
      if (this.isSignalFilterActive) {
        this.isSignalFilterActive = false;
        this.signalSymbolsMap = {};
        if (this._originalAllCoins.length) {
          this.allCoins = this._originalAllCoins.slice();
          this._originalAllCoins = [];
        }
        this._finishSignalsToggle(btn, false);
        return;
      }
      let signals;
      try {
        signals = await this._invoke('get_bot_signals');
      } catch (e) {
        console.error('[BOT FEED] get_bot_signals:', e);
        return;
      }
      const { kinds, order } = this._signalListOf(signals);
      if (!order.length) {
        this._toast('Сигналов пока нет!', 'info');
        return;
      }
      if (!this._originalAllCoins.length) this._originalAllCoins = this.allCoins.slice();
      this.signalSymbolsMap = kinds;
      this.allCoins = this._signalListCoins(this._originalAllCoins, order);
      this.isSignalFilterActive = true;
      this._finishSignalsToggle(btn, true);
    },

    // A pending swap stays: the next signal undoes it where both coins are listed.
    _finishSignalsToggle(btn, on) {
      this.expandedSymbol = null;
      this.expandedSignalKind = null;
      this.currentPage = 1;
      if (btn) btn.classList.toggle('active', on);
      this._renderGrid();
      this._renderMarketList();
      this._renderPagination();
    },

    // ---- card marks

    _decorateCard(card, symbol, expanded) {
      if (expanded) {
        const badge = BADGES[this.expandedSignalKind];
        if (badge) card.appendChild(el('div', { className: 'bot-signal-badge', text: badge[0], style: 'background:' + badge[1] }));
        return;
      }
      if (!this.isSignalFilterActive) return;
      const label = LABELS[this.signalSymbolsMap[symbol]];
      if (!label) return;
      card.appendChild(el('div', { className: 'bot-signal-label', style: 'color:' + label[2] }, [
        el('span', { text: label[0] }), el('span', { text: label[1] }),
      ]));
    },

    // ---- proximity alerts

    _alertPrice(v) {
      const n = typeof v === 'number' ? v : parseFloat(v);
      if (!Number.isFinite(n)) return '—';
      return n > 1 ? n.toFixed(2) : n.toFixed(6);
    },

    // Title and body of an alert's notification.
    _alertTexts(symbol, message, price, currentPrice) {
      if (!message) return { title: '⚠️ ' + symbol + ' подходит к уровню!', body: 'Уровень: $' + this._alertPrice(price) };
      const moving = message.includes('Пробой') || message.includes('Ускорение');
      return {
        title: symbol + ': ' + message,
        body: moving ? 'Текущая цена: $' + this._alertPrice(currentPrice) : 'Уровень: $' + this._alertPrice(price),
      };
    },

    handleProximityAlert(payload) {
      const p = payload && typeof payload === 'object' ? payload : {};
      const symbol = p.symbol;
      if (typeof symbol !== 'string' || !symbol) {
        console.warn('[ЛОГ ПУШ] Алерт без символа отброшен:', payload);
        return;
      }
      const message = typeof p.message === 'string' ? p.message : '';
      console.log('[ЛОГ ПУШ] Получен алерт по ' + symbol, message);
      this._alertSymbol = symbol;
      const now = Date.now();
      if (now - this._lastAlertAt < ALERT_GAP_MS) {
        console.log('[ЛОГ ПУШ] Отклонено (Анти-спам): ' + symbol);
        return;
      }
      this._lastAlertAt = now;
      const { title, body } = this._alertTexts(symbol, message, p.price, p.currentPrice);
      this.sendPush(title, body, '[ЛОГ ПУШ] Уведомление не показано:');
      this.playAlertSound();
    },

    // The window gained focus after an alert: the window to the front, the
    // screener, and the alerted symbol's large chart.
    handleAlertFocus(focused) {
      if (!focused || !this._alertSymbol) return;
      const symbol = this._alertSymbol;
      this._alertSymbol = null;
      this._invoke('force_restore_window').catch((e) => console.error('[ЛОГ ПУШ] force_restore_window:', e));
      if (typeof root.switchSection === 'function') root.switchSection('bot');
      const td = root.TradeDetail;
      if (td && typeof td.openLiveSymbol === 'function') td.openLiveSymbol(symbol);
    },
  });

  if (typeof module !== 'undefined' && module.exports) module.exports = BotFeed;
})(typeof window !== 'undefined' ? window : globalThis);
