// Journal synchronisation: one account sync of the chosen exchange, then the
// cache is read again from the back-end and the dashboard redrawn.
import { Bridge } from '../base/bridge.js';
import { NumberText } from '../base/number-text.js';
import { UI } from '../services/toasts.js';
import { TRADES } from './diary-figures.js';

const DAY_MS = 24 * 3600 * 1000;
const TWO_YEARS_MS = 2 * 365 * DAY_MS;
const COMMANDS = { binance: 'sync_binance', bybit: 'sync_bybit' };

// The exchange's own words in a refusal: the message of an error object
// written out as JSON inside the text, and a request address without its
// query, which carries the request's signature.
function errorText(err) {
  let text = Bridge.errorText(err);
  const at = text.indexOf('{');
  if (at >= 0) {
    try {
      const obj = JSON.parse(text.slice(at));
      const own = obj && (obj.msg || obj.retMsg || obj.message);
      if (typeof own === 'string' && own) text = text.slice(0, at) + own;
    } catch (e) {
      // Not an object written out: the text stands as it is.
    }
  }
  return text.replace(/(\b(?:https?|wss?):\/\/[^\s?#)]*)\?[^\s#)]*/g, '$1');
}

function ddmmyyyy(ms) {
  const d = new Date(ms);
  const p = (n) => (n < 10 ? '0' : '') + n;
  return p(d.getDate()) + '.' + p(d.getMonth() + 1) + '.' + d.getFullYear();
}

// Where the back-end's run really begins, as the back-end, which holds the
// rule for both exchanges, answers; null when it cannot say.
async function syncStart(key, startTime, endTime) {
  try {
    const at = await Bridge.invoke('get_sync_start', { exchange: key, startTime, endTime });
    return typeof at === 'number' && Number.isFinite(at) ? at : null;
  } catch (e) {
    console.warn('[DiaryExchangeSync] Начало синхронизации не известно:', e);
    return null;
  }
}

// Draws each of `views` ([name, draw] pairs) again: an open day list and
// trade view too, as their rows and trade carry the ids the sync may have
// renumbered. A view that fails to draw is logged and the others are still
// drawn.
export function redrawEach(views) {
  for (const [name, draw] of views) {
    try {
      draw();
    } catch (e) {
      console.error('[' + name + ']', e);
    }
  }
}

// Which history a month is said of: the account's own (no kind) or one more
// kind of its income read after it.
const HISTORY_OF = { funding: 'История фандинга', commission: 'История комиссий', insurance: 'История ликвидационных сборов' };

// How far the back-end's run has come, from its "sync_progress" event: the
// symbols read of those to read, or the month its history has reached.
function progressText(p) {
  if (!p || typeof p !== 'object') return '';
  if (Number.isFinite(p.done) && Number.isFinite(p.total)) return 'Монет прочитано: ' + p.done + ' из ' + p.total + '.';
  if (typeof p.month !== 'string' || !/^\d{4}-\d{2}$/.test(p.month)) return '';
  const history = p.kind === undefined ? 'История' : Object.hasOwn(HISTORY_OF, p.kind) ? HISTORY_OF[p.kind] : '';
  return history ? history + ' прочитана до ' + p.month + '.' : '';
}

function journalSyncLine() {
  return typeof document === 'undefined' ? null : document.getElementById('diary-sync-line');
}

const RUNNING = 'Синхронизация уже идёт';
// A sync the back-end still runs (the page was loaded again meanwhile) is
// asked again at these pauses until it has ended, for WAIT_RUNNING_MS at most.
const RETRY_MS = [1000, 2000, 4000, 8000];
const WAIT_RUNNING_MS = 15 * 60 * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The page-wide flag: an automatic first load of the journal is under way.
export let PL_Syncing = false;

// One synchronisation at a time: the one under way and the one waiting
// for it live in the closure. What it works with comes in (a test passes
// stand-ins): the journal cache, the toast, the chosen exchange ({key, name}
// or null), the redraw of the journal's views after a sync, the journal's
// sync line (null when there is none), and the back-end's events.
export function createExchangeSync({
  storage,
  toast = (message, kind) => UI.toast(message, kind),
  activeExchange,
  redraw,
  syncLine = journalSyncLine,
  listen = (name, cb) => Bridge.listen(name, cb),
} = {}) {
  let running = null; // { ex, promise, text }
  let queued = null; // { ex, promise, resolve }

  // The journal's line while a sync runs: which exchange, from when, and
  // what waits after it; hidden otherwise.
  function showProgress(text) {
    const line = syncLine();
    if (!line) return;
    line.textContent = text || '';
    line.classList.toggle('section-hidden', !text);
  }

  function progress() {
    if (!running) return showProgress('');
    showProgress('⏳ ' + running.text + (queued ? ' Затем: ' + queued.ex.name + '.' : ''));
  }

  // The command's answer; a run the back-end is still busy with (started
  // before the page was loaded again) is waited for and then asked again,
  // which reads what it stored.
  async function ask(run, command, args) {
    const started = Date.now();
    for (let i = 0; ; i++) {
      try {
        return await Bridge.invoke(command, args);
      } catch (e) {
        if (Bridge.errorText(e) !== RUNNING || Date.now() - started > WAIT_RUNNING_MS) throw e;
        if (!run.waiting) {
          run.waiting = true;
          run.text = 'Синхронизация с ' + run.ex.name + ' уже идёт — ждём её окончания…';
          progress();
        }
        await sleep(RETRY_MS[Math.min(i, RETRY_MS.length - 1)]);
      }
    }
  }

  // Shows the run's progress events of exchange `key` through `show` until
  // the answered function is called.
  async function follow(key, show) {
    try {
      const unlisten = await listen('sync_progress', (p) => {
        const text = p && p.exchange === key ? progressText(p) : '';
        if (text) show(text);
      });
      return typeof unlisten === 'function' ? unlisten : () => {};
    } catch (e) {
      console.warn('[DiaryExchangeSync] Ход синхронизации не показать:', e);
      return () => {};
    }
  }

  async function runOne(run) {
    const ex = run.ex;
    try {
      const command = COMMANDS[ex.key];
      const endTime = Date.now();
      const startTime = endTime - TWO_YEARS_MS;
      // The toast names the range the back-end really reads.
      const from = command ? await syncStart(ex.key, startTime, endTime) : null;
      const range = from === null ? '' : ' (с ' + ddmmyyyy(from) + ')';
      toast('Синхронизация с ' + ex.name + range + '...', 'info');
      console.log('[DiaryExchangeSync] Синхронизация с', ex.name);
      if (!command) {
        toast('Биржа не поддерживается', 'error');
        return;
      }
      const head = 'Синхронизация с ' + ex.name + range + '…';
      run.text = head + ' История загружается, это может занять несколько минут.';
      progress();
      const stop = await follow(ex.key, (text) => {
        run.text = head + ' ' + text;
        progress();
      });
      let answer;
      try {
        answer = await ask(run, command, { startTime, endTime });
      } finally {
        stop();
      }
      console.log('[DiaryExchangeSync] Получено трейдов:', Array.isArray(answer) ? answer.length : 0);
      // A run rebuilds the trades of its whole range: count only what the
      // journal did not hold. After waiting for a run of an earlier page,
      // that run's trades are in the journal, not in this answer.
      let count = storage.countChanged(answer);
      if (run.waiting) {
        try {
          count = Math.max(count, storage.countChanged(await Bridge.invoke('get_trades', {})));
        } catch (e) {
          console.warn('[DiaryExchangeSync] Журнал не прочитан:', e);
        }
      }

      let readError = null;
      try {
        // After waiting for another run, this answer is not all that changed.
        if (run.waiting) await storage.reloadFromBackend();
        else await storage.reloadAfterSync(ex.key, from, answer);
        console.log('[DiaryExchangeSync] Данные перезагружены в локальное хранилище');
      } catch (e) {
        readError = e;
        console.error('[DiaryExchangeSync] Ошибка чтения из БД после синхронизации:', e);
      }
      redraw();
      if (readError) toast('Сделки синхронизированы, но журнал не прочитан из базы: ' + errorText(readError), 'error');
      // "синхронизирована 1 сделка", "синхронизировано 3 сделки", "… 5 сделок".
      else if (count > 0) {
        const verb = NumberText.plural(count, ['синхронизирована', 'синхронизировано', 'синхронизировано']);
        toast('Успешно ' + verb + ' ' + NumberText.count(count, TRADES) + '!', 'success');
      }
      else toast('Новых сделок не найдено', 'info');
    } catch (e) {
      console.error('[DiaryExchangeSync] Ошибка:', e);
      toast('Ошибка синхронизации: ' + errorText(e), 'error');
    }
  }

  function start(ex) {
    const run = { ex, text: 'Синхронизация с ' + ex.name + '…', waiting: false, promise: null };
    running = run;
    progress();
    run.promise = runOne(run).finally(() => {
      running = null;
      const next = queued;
      queued = null;
      progress();
      if (next) start(next.ex).promise.then(next.resolve);
    });
    return run;
  }

  const exchangeSync = {
    // The dashboard's badge stays empty.
    renderBadge() {},

    // Settles when the sync asked for has ended. While one runs, a sync of
    // the same exchange is that one; another exchange's waits for it (the
    // exchange chosen last, when several are asked for meanwhile).
    sync() {
      const ex = activeExchange();
      if (running) {
        if (!ex || ex.key === running.ex.key) return running.promise;
        if (queued) {
          queued.ex = ex;
        } else {
          let resolve;
          const promise = new Promise((r) => { resolve = r; });
          queued = { ex, promise, resolve };
        }
        toast('Синхронизация с ' + ex.name + ' начнётся после текущей (' + running.ex.name + ')', 'info');
        progress();
        return queued.promise;
      }
      if (!ex || !Bridge.available()) {
        toast('Биржа не выбрана', 'error');
        return Promise.resolve();
      }
      return start(ex).promise;
    },

    // The journal's first load, each time its section is shown: an empty
    // cache with keys stored for the chosen exchange starts one sync.
    async autoLoad() {
      // A start-up read of a cache too large for the store goes first.
      await storage.whenLoaded();
      if (storage.getAll().length > 0 || PL_Syncing) return;
      PL_Syncing = true;
      try {
        const ex = activeExchange();
        if (!ex) return;
        const keys = await Bridge.invoke('get_exchange_keys', { exchange: ex.key });
        if (!keys || typeof keys.api_key !== 'string' || !keys.api_key) return;
        console.log('[AutoLoad] Сделок нет. Пробуем загрузить с ' + ex.key + '...');
        await exchangeSync.sync();
      } catch (e) {
        console.warn('[AutoLoad] Ключи не найдены или ошибка:', e);
      } finally {
        PL_Syncing = false;
      }
    },
  };
  // Read only: a synchronisation is under way.
  Object.defineProperty(exchangeSync, 'isSyncing', { enumerable: true, get: () => running !== null });
  return Object.freeze(exchangeSync);
}

