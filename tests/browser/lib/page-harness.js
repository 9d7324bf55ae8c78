'use strict';
/*
 * The page in headless Chromium with a scripted stand-in for the shell's bridge.
 *
 *   const { openPage } = require('./lib/page-harness');
 *   const browser = fileBrowser();                  // top of the test file (file-browser.js)
 *   const app = await openPage({
 *     browser,                                       // a fresh context in the file's Chromium
 *     storage: { orbanex: '{"deposit":5}' },        // localStorage before any page script
 *     commands: { is_password_set: () => true },     // answers of the fake back-end
 *     clock: { time: Date.UTC(2024, 0, 2) },         // playwright's fake timers, installed before load
 *     timezoneId: 'Europe/Moscow',
 *   });
 *   await app.unlock('secret');                     // the lock screen, as a user would; then the stored journal is read
 *   app.calls                                       // [{ cmd, args }] in call order
 *   await app.waitForToast(/текст/, 'error')        // a toast shown since the page loaded (gone or not)
 *   await app.emit('proximity_alert', {...});       // a back-end event
 *   await app.setFocus(true);                       // the window's focus-changed event
 *   await app.setVisibility('hidden');              // document.visibilityState + visibilitychange
 *   await app.setVisibility('visible', { quiet: true }); // the state only, no event
 *   await app.close();
 *
 * A command handler gets (args, app) and returns the reply (or a promise of it);
 * throwing a string rejects the page's call with exactly that text, as the
 * real bridge does. Calls and replies cross as JSON text, as in the program
 * (an `undefined` member is dropped, a Date arrives as its ISO text).
 * Unknown commands reject like the back-end's command table.
 * Every request that does not go to 127.0.0.1 is refused and listed in
 * app.blocked (its address; an https one by its origin alone). app.close() closes the case's context (and its file server),
 * never the file's browser.
 *
 * Without `browser` (benchmarks) it launches a Chromium of its own, closed
 * by app.close(); a test file always passes its file's browser, and under
 * `node --test` openPage refuses to run without one.
 */
const path = require('path');
const { launchChromium, serveStatic, REPO_ROOT } = require('./chromium');
const { until, WAIT_MS } = require('../../kit/until');
const { refusingProxy, proxyOptions } = require('./refusing-proxy');

const SRC = path.join(REPO_ROOT, 'src');
// A bridge reply longer than this goes by the server: the binding answers
// BULK + the path to fetch it from.
const BULK_OVER = 256 * 1024;
const BULK = 'bulk:';
const BULK_PATH = '/__bridge-reply';

const DEFAULT_SETTINGS = {
  binance_futures_rest: 'http://127.0.0.1:9/binance',
  bybit_rest: 'http://127.0.0.1:9/bybit',
  update_manifest_url: 'http://127.0.0.1:9/latest.json',
  link_terminal_signup: 'https://tarvel.example/signup',
  link_community_chat: 'https://chat.example/pellomar',
  webfont_css: '',
  update_platform: 'linux-x86_64',
};

function defaultCommands() {
  return {
    is_password_set: () => true,
    verify_password: ({ password }) => password === 'secret',
    create_password: ({ password }) => {
      if (String(password).length < 4) throw 'Пароль слишком короткий (мин. 4 символа)';
      return null;
    },
    get_app_version: () => '1.1.9',
    set_window_active: () => null,
    force_restore_window: () => null,
    get_top_coins: () => [],
    get_exchange_keys: () => null,
    // An empty journal database.
    get_trades: () => [],
    get_unopened_keys: () => ({ exchanges: [], unreadable: false }),
    get_sync_start: () => null,
  };
}

// Runs in the page before its own scripts: localStorage seed, visibility
// override and the fake bridge.
function pageInit({ seed, settings, BULK }) {
  // Seed once per tab, so a reload keeps what the page itself stored.
  if (!sessionStorage.getItem('__pellomar_seeded')) {
    sessionStorage.setItem('__pellomar_seeded', '1');
    localStorage.clear();
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
  }

  let visibility = 'visible';
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => visibility });
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => visibility === 'hidden' });
  // quiet: change the state without the event, as a shell that missed one would.
  window.__pellomarSetVisibility = (value, quiet) => {
    visibility = value;
    if (!quiet) document.dispatchEvent(new Event('visibilitychange'));
  };

  const listeners = {};
  const focusListeners = [];
  // JSON text both ways, as the program's bridge carries it. The binding
  // keeps the calls in order; a large reply (a journal of 10,000 trades) is
  // fetched from the harness's server instead, since the binding carries
  // megabytes slowly.
  const call = (msg) => window.__pellomarBridge(JSON.stringify(msg))
    .then((text) => (text.startsWith(BULK) ? fetch(text.slice(BULK.length)).then((res) => res.text()) : text))
    .then((text) => {
      const r = JSON.parse(text);
      return r.ok ? r.value : Promise.reject(r.error);
    });
  window.PellomarShell = {
    invoke: (cmd, args) => call({ op: 'invoke', cmd, args }),
    listen(name, cb) {
      (listeners[name] || (listeners[name] = [])).push(cb);
      return call({ op: 'listen', name }).then(() => () => {
        listeners[name] = listeners[name].filter((f) => f !== cb);
      });
    },
    window: {
      onFocusChanged(cb) {
        focusListeners.push(cb);
        return call({ op: 'focus-subscribe' }).then(() => () => {});
      },
    },
    shell: { open: (url) => call({ op: 'open', url }) },
    settings,
    ready: () => { call({ op: 'ready' }); },
  };
  // Every toast the page shows, kept past its few seconds on screen.
  window.__pellomarToasts = [];
  new MutationObserver((list) => list.forEach((m) => m.addedNodes.forEach((n) => {
    if (n.classList && n.classList.contains('toast')) window.__pellomarToasts.push({ text: n.textContent, className: n.className });
  }))).observe(document, { childList: true, subtree: true });
  window.__pellomarEmit = (name, payload) => (listeners[name] || []).slice().forEach((cb) => cb(payload));
  window.__pellomarFocus = (focused) => focusListeners.slice().forEach((cb) => cb(focused));
}

async function openPage(options = {}) {
  if (!options.browser && process.env.NODE_TEST_CONTEXT) {
    throw new Error("openPage in a test takes the file's browser: const browser = fileBrowser() at the top of the file, then openPage({ browser, ... })");
  }
  const blocked = [];
  const refuser = await refusingProxy(blocked);
  const contextOptions = { viewport: options.viewport || { width: 1400, height: 900 }, proxy: proxyOptions(refuser) };
  if (options.timezoneId) contextOptions.timezoneId = options.timezoneId;
  if (options.deviceScaleFactor) contextOptions.deviceScaleFactor = options.deviceScaleFactor;
  const context = options.browser ? await options.browser.newContext(null, contextOptions) : await launchChromium(contextOptions);
  // Replies too large for the binding, each fetched once by the page.
  const bulk = new Map();
  let nextBulk = 1;
  // The page as the program serves it: index.html and its modules, each
  // file with its type.
  const server = await serveStatic({ '/': SRC }, {
    [BULK_PATH]: (query) => {
      const text = bulk.get(query.get('n'));
      bulk.delete(query.get('n'));
      return text;
    },
  });

  const app = {
    context,
    server,
    calls: [],
    opened: [],
    readyCount: 0,
    subscriptions: [],
    blocked,
    console: [],
    pageErrors: [],
    commands: Object.assign(defaultCommands(), options.commands || {}),
    openHandler: options.openHandler || (() => null),
  };

  await context.exposeBinding('__pellomarBridge', async (_source, text) => {
    const reply = JSON.stringify(await answer(JSON.parse(text)));
    if (reply.length <= BULK_OVER) return reply;
    const n = String(nextBulk++);
    bulk.set(n, reply);
    return BULK + `${BULK_PATH}?n=${n}`;
  });
  async function answer(msg) {
    try {
      switch (msg.op) {
        case 'invoke': {
          app.calls.push({ cmd: msg.cmd, args: msg.args });
          const handler = app.commands[msg.cmd];
          if (!handler) throw `command ${msg.cmd} not found`;
          const value = await handler(msg.args || {}, app);
          return { ok: true, value: value === undefined ? null : value };
        }
        case 'open':
          app.opened.push(msg.url);
          await app.openHandler(msg.url);
          return { ok: true, value: null };
        case 'ready':
          app.readyCount++;
          return { ok: true, value: null };
        default:
          app.subscriptions.push(msg.op === 'listen' ? msg.name : msg.op);
          return { ok: true, value: null };
      }
    } catch (err) {
      return { ok: false, error: typeof err === 'string' ? err : String(err && err.message || err) };
    }
  }

  const page = options.page || await context.newPage();
  app.page = page;
  page.on('console', (m) => app.console.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => app.pageErrors.push(String(e)));

  await page.addInitScript(pageInit, {
    seed: options.storage || {},
    settings: Object.assign({}, DEFAULT_SETTINGS, options.settings || {}),
    BULK,
  });
  if (options.initScript) await page.addInitScript(options.initScript);
  if (options.clock) await page.clock.install(options.clock);

  app.url = server.url + '/index.html';
  await page.goto(app.url);

  app.callsOf = (cmd) => app.calls.filter((c) => c.cmd === cmd);
  app.emit = (name, payload) => page.evaluate(([n, p]) => window.__pellomarEmit(n, p), [name, payload]);
  app.setFocus = (focused) => page.evaluate((f) => window.__pellomarFocus(f), focused);
  app.setVisibility = (value, { quiet = false } = {}) =>
    page.evaluate(([v, q]) => window.__pellomarSetVisibility(v, q), [value, quiet]);
  app.waitFor = (predicate, what = 'condition', timeoutMs = WAIT_MS) => until(what, predicate, timeoutMs);
  app.toasts = () => page.evaluate(() => window.__pellomarToasts);
  // The text of the first toast of `kind` ('info', 'success', 'error'; any when
  // omitted) whose text matches `re`, once there is one.
  app.waitForToast = async (re, kind, timeoutMs = WAIT_MS) => {
    let hit;
    await until(`a toast matching ${re}`, async () => {
      hit = (await app.toasts()).find((x) => re.test(x.text) && (!kind || x.className.split(' ').includes('toast-' + kind)));
      return hit;
    }, timeoutMs);
    return hit.text;
  };
  // Types the password (and its confirmation on the create form) and waits for the start-up.
  app.unlock = async (password = 'secret', confirm = password) => {
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'lock-password-input');
    await page.fill('#lock-password-input', password);
    if (await page.isVisible('#lock-confirm-input')) await page.fill('#lock-confirm-input', confirm);
    await page.click('#lock-submit-btn');
    await page.waitForSelector('#lock-screen', { state: 'hidden' });
    // The journal's stored cache is read from the page's database after the
    // start: a case reads the journal once it is in (a reload from the
    // back-end a case holds back is not waited for).
    await page.evaluate(() => window.DiaryStorage && window.DiaryStorage.loadCache());
  };
  app.close = async () => {
    await context.close();
    await server.close();
    await refuser.close();
  };
  return app;
}

module.exports = { openPage, DEFAULT_SETTINGS, SRC };
