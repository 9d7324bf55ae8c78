// The page's one gate for GET requests to the exchanges' public market-data
// REST interfaces: a weight budget per fixed minute window, a high and a low
// queue served by at most ten concurrent workers, a hold on the low queue
// while a large chart loads, and a long wait on the exchanges' ban answers.

const WINDOW_MS = 60000;
const BUDGET_EXTRA_MS = 100;
const BAN_WAIT_MS = 120000;

// `deps` replaces the platform: { now() -> epoch ms, sleep(ms) -> promise,
// fetch(url) -> promise of a response }. Tests pass a fake clock.
function createApiManager(deps) {
  const d = deps || {};
  const now = d.now || (() => Date.now());
  const sleep = d.sleep || ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
  const platformFetch = d.fetch || ((url) => globalThis.fetch(url));

  const manager = {
    MAX_WEIGHT_PER_MIN: 2400,
    SAFETY_BUFFER: 2000,
    currentWeight: 0,
    windowStart: now(),
    highQueue: [],
    lowQueue: [],
    activeWorkers: 0,
    maxConcurrency: 10,
    lowPaused: false,
    // Epoch ms until which the exchange limited requests (after a 429 or 418): no worker sends before it.
    limitedUntil: 0,
    _limitListeners: [],

    fetch(url, weight = 1, priority = 'low') {
      return new Promise((resolve, reject) => {
        const request = { url, weight: this._weightOf(weight), priority, resolve, reject };
        this._queueOf(request).push(request);
        this._processQueue();
      });
    },

    pauseLow() {
      this.lowPaused = true;
      console.log('[API MANAGER] Low-очередь на паузе. High продолжает работать.');
    },

    resumeLow() {
      this.lowPaused = false;
      console.log('[API MANAGER] Low-очередь возобновлена. Задач в очереди:', this.lowQueue.length);
      this._processQueue();
    },

    isLimited() {
      return this.limitedUntil > now();
    },

    // `fn(true)` when a rate-limit wait starts, `fn(false)` when it is over; returns the unsubscribe.
    onLimitChange(fn) {
      this._limitListeners.push(fn);
      return () => { this._limitListeners = this._limitListeners.filter((f) => f !== fn); };
    },

    _announceLimit(on) {
      for (const fn of this._limitListeners.slice()) {
        try { fn(on); } catch (e) { console.warn('[API MANAGER] limit listener', e); }
      }
    },

    _processQueue() {
      while (this.activeWorkers < this.maxConcurrency && this._takeable()) {
        this.activeWorkers++;
        this._worker();
      }
    },

    // A weight above the budget could never be sent: it would wait for a
    // fresh window forever. Such a request spends a whole window instead.
    _weightOf(weight) {
      const w = Number(weight);
      if (!Number.isFinite(w) || w < 0) return 1;
      return Math.min(w, this.SAFETY_BUFFER);
    },

    _queueOf(request) {
      return request.priority === 'high' ? this.highQueue : this.lowQueue;
    },

    _takeable() {
      return this.highQueue.length > 0 || (!this.lowPaused && this.lowQueue.length > 0);
    },

    async _worker() {
      try {
        while (this._takeable()) {
          // A rate-limit answer holds every worker: sending on is what turns it into an IP ban.
          const banned = this.limitedUntil - now();
          if (banned > 0) {
            await sleep(banned);
            if (this.limitedUntil && now() >= this.limitedUntil) {
              this.limitedUntil = 0;
              this.currentWeight = 0;
              this.windowStart = now();
              this._announceLimit(false);
            }
            continue;
          }
          const t = now();
          if (t - this.windowStart >= WINDOW_MS) {
            this.currentWeight = 0;
            this.windowStart = t;
          }
          const queue = this.highQueue.length ? this.highQueue : this.lowQueue;
          const request = queue.shift();

          if (this.currentWeight + request.weight > this.SAFETY_BUFFER) {
            const wait = WINDOW_MS - (t - this.windowStart) + BUDGET_EXTRA_MS;
            console.warn('[API MANAGER] Лимит достигнут. Ждем ' + Math.round(wait / 1000) + 'сек.');
            await sleep(wait);
            this.currentWeight = 0;
            this.windowStart = now();
            this._queueOf(request).unshift(request);
            continue;
          }

          this.currentWeight += request.weight;
          let response;
          try {
            response = await platformFetch(request.url);
          } catch (err) {
            request.reject(err);
            response = null;
          }
          if (response && (response.status === 429 || response.status === 418)) {
            console.error('[API MANAGER] BAN! Ждем 2 мин.');
            this._queueOf(request).unshift(request);
            const first = !this.isLimited();
            this.limitedUntil = Math.max(this.limitedUntil, now() + BAN_WAIT_MS);
            if (first) this._announceLimit(true);
            continue;
          }
          if (response) request.resolve(response);

          const usage = this.currentWeight / this.MAX_WEIGHT_PER_MIN;
          // A zero wait still yields, so a long queue never starves the page.
          await sleep(usage < 0.5 ? 0 : usage < 0.8 ? 20 : 100);
        }
      } finally {
        this.activeWorkers--;
      }
    },
  };
  return manager;
}

// The page's one manager; tests make their own with createApiManager.
const ApiManager = createApiManager();

export { ApiManager, createApiManager };
