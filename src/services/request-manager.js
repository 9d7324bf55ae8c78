// The page's one gate for GET requests to the exchanges' public market-data
// REST interfaces: a weight budget per fixed minute window, a high and a low
// queue served by at most ten concurrent workers, a hold on the low queue
// while a large chart loads, and a long wait on the exchanges' ban answers.

const WINDOW_MS = 60000;
const BUDGET_EXTRA_MS = 100;
const BAN_WAIT_MS = 120000;

// `deps` replaces the platform: { now() -> epoch ms, sleep(ms) -> promise,
// fetch(url) -> promise of a response }, and may set `maxConcurrency`.
// Tests pass a fake clock. The manager handed out is frozen: its budget,
// queues and limit change only through its own work, and its fields
// (`currentWeight`, the queues, ...) only read them.
function createApiManager(deps) {
  const d = deps || {};
  const now = d.now || (() => Date.now());
  const sleep = d.sleep || ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
  const platformFetch = d.fetch || ((url) => globalThis.fetch(url));
  const MAX_WEIGHT_PER_MIN = 2400;
  const SAFETY_BUFFER = 2000;
  const maxConcurrency = d.maxConcurrency || 10;

  let currentWeight = 0;
  let windowStart = now();
  const highQueue = [];
  const lowQueue = [];
  let activeWorkers = 0;
  let lowPaused = false;
  // Epoch ms until which the exchange limited requests (after a 429 or 418): no worker sends before it.
  let limitedUntil = 0;
  let limitListeners = [];

  function fetch(url, weight = 1, priority = 'low') {
    return new Promise((resolve, reject) => {
      const request = { url, weight: weightOf(weight), priority, resolve, reject };
      queueOf(request).push(request);
      processQueue();
    });
  }

  function pauseLow() {
    lowPaused = true;
    console.log('[API MANAGER] Low-очередь на паузе. High продолжает работать.');
  }

  function resumeLow() {
    lowPaused = false;
    console.log('[API MANAGER] Low-очередь возобновлена. Задач в очереди:', lowQueue.length);
    processQueue();
  }

  function isLimited() {
    return limitedUntil > now();
  }

  // `fn(true)` when a rate-limit wait starts, `fn(false)` when it is over; returns the unsubscribe.
  function onLimitChange(fn) {
    limitListeners.push(fn);
    return () => { limitListeners = limitListeners.filter((f) => f !== fn); };
  }

  function announceLimit(on) {
    for (const fn of limitListeners.slice()) {
      try { fn(on); } catch (e) { console.warn('[API MANAGER] limit listener', e); }
    }
  }

  function processQueue() {
    while (activeWorkers < maxConcurrency && takeable()) {
      activeWorkers++;
      worker();
    }
  }

  // A weight above the budget could never be sent: it would wait for a
  // fresh window forever. Such a request spends a whole window instead.
  function weightOf(weight) {
    const w = Number(weight);
    if (!Number.isFinite(w) || w < 0) return 1;
    return Math.min(w, SAFETY_BUFFER);
  }

  function queueOf(request) {
    return request.priority === 'high' ? highQueue : lowQueue;
  }

  function takeable() {
    return highQueue.length > 0 || (!lowPaused && lowQueue.length > 0);
  }

  async function worker() {
    try {
      while (takeable()) {
        // A rate-limit answer holds every worker: sending on is what turns it into an IP ban.
        const banned = limitedUntil - now();
        if (banned > 0) {
          await sleep(banned);
          if (limitedUntil && now() >= limitedUntil) {
            limitedUntil = 0;
            currentWeight = 0;
            windowStart = now();
            announceLimit(false);
          }
          continue;
        }
        const t = now();
        if (t - windowStart >= WINDOW_MS) {
          currentWeight = 0;
          windowStart = t;
        }
        const queue = highQueue.length ? highQueue : lowQueue;
        const request = queue.shift();

        if (currentWeight + request.weight > SAFETY_BUFFER) {
          const wait = WINDOW_MS - (t - windowStart) + BUDGET_EXTRA_MS;
          console.warn('[API MANAGER] Лимит достигнут. Ждем ' + Math.round(wait / 1000) + 'сек.');
          await sleep(wait);
          currentWeight = 0;
          windowStart = now();
          queueOf(request).unshift(request);
          continue;
        }

        currentWeight += request.weight;
        let response;
        try {
          response = await platformFetch(request.url);
        } catch (err) {
          request.reject(err);
          response = null;
        }
        if (response && (response.status === 429 || response.status === 418)) {
          console.error('[API MANAGER] BAN! Ждем 2 мин.');
          queueOf(request).unshift(request);
          const first = !isLimited();
          limitedUntil = Math.max(limitedUntil, now() + BAN_WAIT_MS);
          if (first) announceLimit(true);
          continue;
        }
        if (response) request.resolve(response);

        const usage = currentWeight / MAX_WEIGHT_PER_MIN;
        // A zero wait still yields, so a long queue never starves the page.
        await sleep(usage < 0.5 ? 0 : usage < 0.8 ? 20 : 100);
      }
    } finally {
      activeWorkers--;
    }
  }

  // The queues are read as copies: a request enters only through fetch.
  const listed = (queue) => Object.freeze(queue.map(({ url, weight, priority }) => ({ url, weight, priority })));

  return Object.freeze({
    MAX_WEIGHT_PER_MIN, SAFETY_BUFFER, maxConcurrency,
    get currentWeight() { return currentWeight; },
    get windowStart() { return windowStart; },
    get highQueue() { return listed(highQueue); },
    get lowQueue() { return listed(lowQueue); },
    get activeWorkers() { return activeWorkers; },
    get lowPaused() { return lowPaused; },
    get limitedUntil() { return limitedUntil; },
    fetch, pauseLow, resumeLow, isLimited, onLimitChange,
  });
}

// The page's one manager; tests make their own with createApiManager.
const ApiManager = createApiManager();

export { ApiManager, createApiManager };
