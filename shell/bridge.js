// The page's only way to the shell: window.PellomarShell. Injected before the
// page's own scripts, in the top frame only. One script, two transports:
// WebKit's script-message channel in the program, a loopback WebSocket in the
// test host. Calls settle with the shell's JSON value or reject with its plain
// text; events arrive as JSON frames {event, payload}.
(function () {
  'use strict';

  // Start values, put in by the shell: {transport, channel, token, origin, settings}.
  const boot = /*@BOOT@*/null;
  if (!boot || window.top !== window || window.PellomarShell) return;
  if (boot.origin && location.protocol + '//' + location.host !== boot.origin) return;

  const FOCUS_EVENT = 'window:focus-changed';
  const listeners = new Map();  // event name -> Set of callbacks
  const focusListeners = new Set();

  function safely(cb, payload) {
    try {
      cb(payload);
    } catch (e) {
      console.error('[SHELL] an event listener failed:', e);
    }
  }

  function deliver(frame) {
    if (!frame || typeof frame.event !== 'string') return;
    if (frame.event === FOCUS_EVENT) {
      for (const cb of Array.from(focusListeners)) safely(cb, frame.payload === true);
      return;
    }
    const set = listeners.get(frame.event);
    if (set) for (const cb of Array.from(set)) safely(cb, frame.payload);
  }

  function textOf(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  // send(cmd, args) -> Promise of the value; rejects with the shell's text.
  let send;
  let announced = null;  // the page's ready call, once made

  if (boot.transport === 'webkit') {
    // Taken now, before any page script could replace it.
    const handlers = window.webkit && window.webkit.messageHandlers;
    const channel = handlers && handlers[boot.channel];
    const post = channel && channel.postMessage.bind(channel);
    send = (cmd, args) => {
      if (!post) return Promise.reject('the shell bridge is not available');
      return post(JSON.stringify({ token: boot.token, cmd, args })).then(
        (text) => {
          const reply = JSON.parse(text);
          if (reply.ok) return reply.value;
          throw reply.error;
        },
        (err) => { throw textOf(err); });
    };
    // Event batches, one per frame: a JSON text of [{event, payload}, ...].
    Object.defineProperty(window, '__pellomarDeliver', {
      value(batch) {
        for (const frame of JSON.parse(batch)) deliver(frame);
      },
      enumerable: false, writable: false, configurable: false,
    });
  } else {
    const query = new URLSearchParams(location.search);
    let token = query.get('token') || '';
    try {
      // A reload without the query (the page's own location.reload keeps it,
      // links may not) still reaches the bridge.
      if (token) sessionStorage.setItem('shell_bridge_token', token);
      else token = sessionStorage.getItem('shell_bridge_token') || '';
    } catch (e) { /* storage off: the query is all there is */ }
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    const address = scheme + location.host + '/bridge?page=1&token=' + encodeURIComponent(token);
    const pending = new Map();
    const outbox = [];
    let nextId = 1;
    let ws = null;
    let opened = false;
    let retryMs = 100;
    // A closed connection (a frame the host refused, the host restarting)
    // is opened again. Calls made meanwhile wait for the next one; calls on
    // a connection that closes are rejected, never sent later.
    const connect = () => {
      ws = new WebSocket(address);
      ws.onopen = () => {
        retryMs = 100;
        // The host holds a new connection's events until the page is ready.
        if (opened && announced) ws.send(JSON.stringify({ id: nextId++, cmd: 'plugin:bridge|ready', args: {} }));
        opened = true;
        for (const text of outbox.splice(0)) ws.send(text);
      };
      ws.onmessage = (message) => {
        let frame;
        try { frame = JSON.parse(message.data); } catch (e) { return; }
        if (frame && typeof frame.event === 'string') { deliver(frame); return; }
        const call = frame && pending.get(frame.id);
        if (!call) return;
        pending.delete(frame.id);
        if (frame.ok) call.resolve(frame.value);
        else call.reject(frame.error);
      };
      ws.onclose = () => {
        for (const call of pending.values()) call.reject('the shell bridge is closed');
        pending.clear();
        outbox.length = 0;
        setTimeout(connect, retryMs);
        retryMs = Math.min(retryMs * 2, 5000);
      };
    };
    connect();
    send = (cmd, args) => new Promise((resolve, reject) => {
      const id = nextId++;
      const text = JSON.stringify({ id, cmd, args });
      pending.set(id, { resolve, reject });
      if (ws.readyState === WebSocket.OPEN) ws.send(text);
      else outbox.push(text);
    });
  }

  // Saves the shell is still answering: the window's close waits for them.
  const saving = new Set();

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('the command name must be a text');
    const a = args === undefined || args === null ? {} : args;
    if (typeof a !== 'object' || Array.isArray(a)) return Promise.reject('the command arguments must be an object');
    let call;
    try {
      call = send(cmd, a);
    } catch (e) {
      return Promise.reject(textOf(e));
    }
    if (cmd.startsWith('save_')) {
      const settled = call.then(() => {}, () => {});
      saving.add(settled);
      settled.then(() => saving.delete(settled));
    }
    return call;
  }

  // The shell calls this when the window is asked to close, and closes it
  // when the answer comes (or after a bound of its own): the page gets its
  // pagehide, as when it is left, so what waits out a delay (a comment being
  // typed, drawings) is saved, and then the saves sent meanwhile are awaited.
  Object.defineProperty(window, '__pellomarBeforeClose', {
    value() {
      try {
        window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }));
      } catch (e) {
        console.error('[SHELL] the page could not save before closing:', e);
      }
      return Promise.all(Array.from(saving)).then(() => true);
    },
    enumerable: false, writable: false, configurable: false,
  });

  function listen(name, cb) {
    if (typeof name !== 'string' || typeof cb !== 'function') return Promise.reject('listen needs an event name and a callback');
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    // Registered at once: an event that arrives while the shell answers is not lost.
    set.add(cb);
    return invoke('plugin:event|listen', { event: name }).then(
      () => () => {
        set.delete(cb);
        return invoke('plugin:event|unlisten', { event: name }).catch(() => {});
      },
      (err) => { set.delete(cb); throw err; });
  }

  function onFocusChanged(cb) {
    if (typeof cb !== 'function') return Promise.reject('onFocusChanged needs a callback');
    focusListeners.add(cb);
    return invoke('plugin:window|on_focus_changed', {}).then(
      () => () => { focusListeners.delete(cb); },
      (err) => { focusListeners.delete(cb); throw err; });
  }

  const shell = Object.freeze({
    invoke,
    listen,
    window: Object.freeze({ onFocusChanged }),
    shell: Object.freeze({ open: (url) => invoke('plugin:shell|open', { path: String(url) }) }),
    settings: Object.freeze(Object.assign({}, boot.settings || {})),
    // The page calls this once its listeners are registered; the shell holds
    // events back until then.
    ready() {
      if (!announced) announced = invoke('plugin:bridge|ready', {});
      return announced;
    },
    // The page says whether it shows a live chart: the shell gathers live
    // candles for longer while it shows none.
    liveCharts(shown) {
      return invoke('plugin:bridge|live_charts', { shown: shown === true });
    },
  });
  Object.defineProperty(window, 'PellomarShell', { value: shell, enumerable: true, writable: false, configurable: false });
})();
