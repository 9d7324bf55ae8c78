// The page's one way to the shell's script bridge. Every failure reaches the
// caller as a rejection with a text (the back-end's own, or the message of
// whatever was thrown), so callers show it as it comes.

const UNAVAILABLE = 'Оболочка приложения недоступна';

function shell() {
  return globalThis.PellomarShell || null;
}

// The back-end rejects with plain text; anything else shows its message.
function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

function asText(err) {
  return Promise.reject(errorText(err));
}

// Runs one bridge operation; a missing one, a throw and an Error rejection all become texts.
function call(target, method, args, missing) {
  if (!target || typeof target[method] !== 'function') return Promise.reject(missing);
  try {
    return Promise.resolve(target[method](...args)).catch(asText);
  } catch (e) {
    return asText(e);
  }
}

// The page's ready call, made once; `shellReady` settles when it has.
let readyCall = null;
let markReady;
const shellReady = new Promise((resolve) => { markReady = resolve; });

const Bridge = {
  UNAVAILABLE,
  errorText,

  available() {
    const b = shell();
    return !!b && typeof b.invoke === 'function';
  },

  // What the page must know of the configuration; empty without a shell.
  settings() {
    const b = shell();
    return (b && b.settings) || {};
  },

  invoke(cmd, args) {
    return call(shell(), 'invoke', [cmd, args || {}], UNAVAILABLE);
  },

  // Resolves with the shell's unsubscribe function once the listener is in place.
  listen(name, cb) {
    return call(shell(), 'listen', [name, cb], UNAVAILABLE);
  },

  onFocusChanged(cb) {
    const b = shell();
    return call(b && b.window, 'onFocusChanged', [(focused) => cb(focused === true)], 'Событие фокуса недоступно');
  },

  openUrl(url) {
    const b = shell();
    return call(b && b.shell, 'open', [url], UNAVAILABLE);
  },

  // Tells the shell that the page's listeners are in place (it queues events
  // until then, and hands them over before its answer). Said once a page.
  ready() {
    if (!readyCall) {
      readyCall = call(shell(), 'ready', [], UNAVAILABLE);
      readyCall.then(() => markReady(), () => markReady());
    }
    return readyCall;
  },

  // Settles once the page has said it is ready and the shell has answered:
  // every event the back-end sent before then has been delivered.
  whenReady() {
    return shellReady;
  },
};

export { Bridge };
