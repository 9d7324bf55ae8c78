// Screener signal feed: the signal kind buttons, the back-end's signals
// (notification, sound, the symbol's card moved to the top and enlarged for
// five seconds), the signal list, the card badges and the proximity alerts
// that bring the symbol's chart forward.

const EXPAND_MS = 5000;
const ALERT_GAP_MS = 15000;
// The gap is a span of time: measured on the monotonic clock, so a wall
// clock stepped back does not hold every alert for as long.
const monotonic = () => performance.now();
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


// A back-end payload that names its symbol, or null: one without a symbol
// is logged with `warning` and dropped.
function withSymbol(payload, warning) {
  const p = payload && typeof payload === 'object' ? payload : {};
  if (typeof p.symbol === 'string' && p.symbol) return p;
  console.warn(warning, payload);
  return null;
}

// `data`, `grid`, `sounds` and `peers` (list: read when called) from
// bot-feed.js; `navigation` (go) and `tradeView` (openLiveSymbol) for an
// alert's chart; `clock()` the monotonic ms of the alerts' gap.
export function createSignals({ data, grid, sounds, peers, navigation, tradeView, clock = monotonic }) {
  const { el } = data;
  const doc = globalThis.document;
  const S = {
    isSignalFilterActive: false,
    signalSymbolsMap: {},
    signalSwap: null,
    // The signal list's symbols in the order it puts them, kept for a new full list.
    signalOrder: [],
    // The pending `get_bot_signals` of a click, or null.
    signalsRequest: null,
    expandTimer: null,
    // Proximity alerts: the symbol to open on the next focus and when the
    // last one was announced (monotonic ms).
    alertSymbol: null,
    lastAlertAt: -Infinity,
    // Alerts of the sound's gap, by symbol and line -> payload in order of
    // arrival, announced together when the gap ends.
    heldAlerts: new Map(),
    heldTimer: null,
  };

  const signals = {

    signalKindOn(kind) {
      return data.readKey('signal_' + kind) !== 'false';
    },

    // ---- controls

    initControls() {
      this.initSignalButtons();
      sounds.initSoundSwitches();
      const list = doc && doc.getElementById('bot-signals-list-btn');
      if (list && !list.dataset.bound) {
        list.dataset.bound = '1';
        list.addEventListener('click', () => this.toggleSignalsList());
      }
      sounds.initSoundTab();
    },

    initSignalButtons() {
      doc.querySelectorAll('#bot-signal-filters .signal-filter-btn[data-filter]').forEach((btn) => {
        const kind = btn.dataset.filter;
        if (!KINDS.includes(kind) || btn.dataset.bound) return;
        btn.dataset.bound = '1';
        btn.classList.toggle('active', this.signalKindOn(kind));
        btn.addEventListener('click', () => {
          const on = !this.signalKindOn(kind);
          data.writeKey('signal_' + kind, on ? 'true' : 'false');
          btn.classList.toggle('active', on);
        });
      });
    },

    // ---- the back-end's signals

    onSignal(payload) {
      const p = withSymbol(payload, '[BOT FEED] Сигнал без символа отброшен:');
      if (!p) return;
      const symbol = p.symbol;
      const kind = typeof p.kind === 'string' ? p.kind : '';
      const text = typeof p.text === 'string' && p.text ? p.text : 'Сигнал';
      if (!this.signalKindOn(kind)) return;
      // Enlarged by its own signal on page 1: that one was announced already.
      const enlarged = grid.expanded === symbol && grid.page === 1;
      if (enlarged && grid.expandedKind) return;
      sounds.sendPush(data.baseAsset(symbol) + ' — ' + (PUSH_LABELS[kind] || 'Сигнал'), text, 'Push error:');
      if (sounds.soundEnabled()) sounds.playSignalSound(kind);
      // Enlarged by a double click: announced, but the card stays as the user set it.
      if (enlarged) return;
      // The list is rendered once: by the move when it happens.
      if (!this.triggerSignal(symbol, kind || null)) peers.list.renderMarketList();
    },

    // Undoes the exchange of places of the last signal, while both coins are still listed.
    undoSignalSwap() {
      const swap = S.signalSwap;
      S.signalSwap = null;
      if (!swap) return;
      const coins = data.coins.slice();
      const a = coins.indexOf(swap.topSymbol);
      const b = coins.indexOf(swap.sigSymbol);
      if (a < 0 || b < 0) return;
      coins[a] = swap.sigSymbol;
      coins[b] = swap.topSymbol;
      data.setCoins(coins);
    },

    // Runs a re-order of the list (`fn`) with the pending swap taken back
    // before it, so that the re-order places both coins by itself. With
    // `again`, while the signal's card is still enlarged it is brought back
    // to the page as the signal brought it, and that swap is the one undone
    // when the enlargement ends.
    aroundReorder(fn, again) {
      const swap = S.signalSwap;
      this.undoSignalSwap();
      fn();
      if (!swap || !again || grid.expanded !== swap.sigSymbol) return;
      const coins = data.coins.slice();
      const start = (grid.page - 1) * grid.pageSize;
      const at = coins.indexOf(swap.sigSymbol);
      if (grid.page === 1 || at < 0 || start >= coins.length || (at >= start && at < start + grid.pageSize)) return;
      this.swapToStart(coins, at, start);
      data.setCoins(coins);
    },

    // The coin at `at` exchanges places with the page's first coin; the
    // exchange is remembered, to be undone.
    swapToStart(coins, at, start) {
      const top = coins[start];
      const symbol = coins[at];
      coins[start] = symbol;
      coins[at] = top;
      S.signalSwap = { topSymbol: top, sigSymbol: symbol };
    },

    // Returns whether the market list was rendered.
    triggerSignal(symbol, kind) {
      if (grid.expanded === symbol && !kind) return false;
      if (grid.loading) {
        // A grid being built is not moved under its own feet; the enlarged
        // card keeps its own kind.
        peers.list.renderMarketList();
        return true;
      }
      this.undoSignalSwap();
      if (!S.isSignalFilterActive) {
        grid.setExpanded(symbol, kind);
        if (kind) this.setExpandedTimer(symbol);
      } else {
        grid.setExpanded(null, null);
      }
      const coins = data.coins.slice();
      const start = (grid.page - 1) * grid.pageSize;
      const at = coins.indexOf(symbol);
      if (at >= 0 && (at < start || at >= start + grid.pageSize)) {
        if (grid.page === 1) {
          coins.splice(at, 1);
          coins.unshift(symbol);
        } else {
          this.swapToStart(coins, at, start);
        }
      } else if (at > start) {
        coins.splice(at, 1);
        coins.splice(start, 0, symbol);
      } else if (at < 0 && data.snapshot.length) {
        coins.splice(start, 0, symbol);
        if (coins.length > start + grid.pageSize) coins.splice(start + grid.pageSize, 1);
      }
      data.setCoins(coins);
      grid.renderGrid();
      grid.renderPagination();
      peers.list.renderMarketList();
      return true;
    },

    setExpandedTimer(symbol) {
      this.cancelExpandTimer();
      S.expandTimer = setTimeout(() => {
        S.expandTimer = null;
        if (grid.expanded !== symbol) return;
        grid.setExpanded(null, null);
        this.undoSignalSwap();
        grid.renderGrid();
        grid.renderPagination();
        peers.list.renderMarketList();
      }, EXPAND_MS);
    },

    cancelExpandTimer() {
      clearTimeout(S.expandTimer);
      S.expandTimer = null;
    },

    // ---- the signal list

    // Kinds and the order of the symbols of a `get_bot_signals` answer (newest
    // first). Each symbol carries the kind of its newest signal, as the hint
    // promises; the order is that in which the symbols first appear going
    // from the oldest signal to the newest.
    signalListOf(signals) {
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
    signalListCoins(snapshot, order) {
      const wanted = new Set(order);
      const coins = snapshot.filter((s) => wanted.has(s));
      const known = new Set(snapshot);
      for (const s of order) if (!known.has(s)) coins.unshift(s);
      return coins;
    },

    async toggleSignalsList() {
      const btn = doc && doc.getElementById('bot-signals-list-btn');
      if (S.isSignalFilterActive) {
        // The pending swap is of the list shown: taken back before the full one returns.
        this.undoSignalSwap();
        S.isSignalFilterActive = false;
        S.signalSymbolsMap = {};
        data.releaseSnapshot();
        this.finishSignalsToggle(btn, false);
        return;
      }
      // A second click before the answer takes the first one back.
      if (S.signalsRequest) {
        S.signalsRequest = null;
        return;
      }
      const request = S.signalsRequest = {};
      let signals;
      try {
        signals = await data.invoke('get_bot_signals');
      } catch (e) {
        console.error('[BOT FEED] get_bot_signals:', e);
        if (S.signalsRequest === request) S.signalsRequest = null;
        return;
      }
      if (S.signalsRequest !== request) return;
      S.signalsRequest = null;
      const { kinds, order } = this.signalListOf(signals);
      if (!order.length) {
        data.toast('Сигналов пока нет!', 'info');
        return;
      }
      // Taken back before the list shown is kept as the full one.
      this.undoSignalSwap();
      data.takeSnapshot();
      S.signalSymbolsMap = kinds;
      S.signalOrder = order;
      data.setCoins(this.signalListCoins(data.snapshot, order));
      S.isSignalFilterActive = true;
      this.finishSignalsToggle(btn, true);
    },

    // The full list changed while the signal list is on.
    refilter() {
      if (S.isSignalFilterActive) data.setCoins(this.signalListCoins(data.snapshot, S.signalOrder));
    },

    finishSignalsToggle(btn, on) {
      grid.setExpanded(null, null);
      grid.setPage(1);
      if (btn) btn.classList.toggle('active', on);
      grid.renderGrid();
      peers.list.renderMarketList();
      grid.renderPagination();
    },

    // ---- card marks

    decorateCard(card, symbol, expanded) {
      if (expanded) {
        const badge = BADGES[grid.expandedKind];
        // In the header line, after the coin's name: over the chart it would cover the legend.
        const head = card.querySelector('.bot-card-title');
        if (badge && head) head.after(el('span', { className: 'bot-signal-badge', text: badge[0], style: 'background:' + badge[1] }));
        return;
      }
      if (!S.isSignalFilterActive) return;
      const label = LABELS[S.signalSymbolsMap[symbol]];
      if (!label) return;
      card.appendChild(el('div', { className: 'bot-signal-label', style: 'color:' + label[2] }, [
        el('span', { text: label[0] }), el('span', { text: label[1] }),
      ]));
    },

    // ---- proximity alerts

    alertPrice(v) {
      const n = data.num(v);
      if (!Number.isFinite(n)) return '—';
      return n > 1 ? n.toFixed(2) : n.toFixed(6);
    },

    // Title and body of an alert's notification.
    alertTexts(symbol, message, price, currentPrice) {
      if (!message) return { title: '⚠️ ' + symbol + ' подходит к уровню!', body: 'Уровень: $' + this.alertPrice(price) };
      const moving = message.includes('Пробой') || message.includes('Ускорение');
      return {
        title: symbol + ': ' + message,
        body: moving ? 'Текущая цена: $' + this.alertPrice(currentPrice) : 'Уровень: $' + this.alertPrice(price),
      };
    },

    handleProximityAlert(payload) {
      const p = withSymbol(payload, '[ЛОГ ПУШ] Алерт без символа отброшен:');
      if (!p) return;
      const symbol = p.symbol;
      const message = typeof p.message === 'string' ? p.message : '';
      console.log('[ЛОГ ПУШ] Получен алерт по ' + symbol, message);
      S.alertSymbol = symbol;
      const now = clock();
      // (A time before the last announcement was not read on the clock it was.)
      if (now >= S.lastAlertAt && now - S.lastAlertAt < ALERT_GAP_MS) {
        // The back-end says a level once: an alert dropped here is never
        // heard. It waits for the end of the gap (a symbol's latest alert
        // in the place of its first).
        console.log('[ЛОГ ПУШ] Отложено (Анти-спам): ' + symbol);
        // Each line of a symbol alerts on its own.
        S.heldAlerts.set(symbol + '|' + p.price, { symbol, message, price: p.price, currentPrice: p.currentPrice });
        if (!S.heldTimer) S.heldTimer = setTimeout(() => this.announceHeld(), S.lastAlertAt + ALERT_GAP_MS - now);
        return;
      }
      this.announceAlerts([{ symbol, message, price: p.price, currentPrice: p.currentPrice }]);
    },

    // The alerts held in the gap, in one notification and one sound.
    announceHeld() {
      S.heldTimer = null;
      const held = [...S.heldAlerts.values()];
      S.heldAlerts.clear();
      if (held.length) this.announceAlerts(held);
    },

    // One alert as it is; several with their symbols in the title and each
    // alert's own title a line of the body.
    announceAlerts(alerts) {
      S.lastAlertAt = clock();
      const texts = alerts.map((a) => this.alertTexts(a.symbol, a.message, a.price, a.currentPrice));
      const title = texts.length === 1 ? texts[0].title : '⚠️ Уровни: ' + alerts.map((a) => a.symbol).join(', ');
      const body = texts.length === 1 ? texts[0].body : texts.map((x) => x.title).join('\n');
      sounds.sendPush(title, body, '[ЛОГ ПУШ] Уведомление не показано:');
      sounds.playAlertSound();
    },

    // The window gained focus after an alert: the window to the front, the
    // screener, and the alerted symbol's large chart.
    handleAlertFocus(focused) {
      if (!focused || !S.alertSymbol) return;
      const symbol = S.alertSymbol;
      S.alertSymbol = null;
      data.invoke('force_restore_window').catch((e) => console.error('[ЛОГ ПУШ] force_restore_window:', e));
      navigation.go('bot');
      tradeView.openLiveSymbol(symbol);
    },
  };


  // Read-only views for the page object.
  Object.defineProperties(signals, Object.getOwnPropertyDescriptors({
    get filterActive() { return S.isSignalFilterActive; },
    get pendingSwap() { return S.signalSwap; },
  }));
  return Object.freeze(signals);
}
