'use strict';
// The page's base layer: every bridge failure reaches the caller as a text,
// the local store never throws, a missing or failing area takes no caller down.
const test = require('node:test');
const assert = require('node:assert/strict');
require('./page-base.js');
const { Bridge, LocalStore, Areas } = globalThis;

async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('expected a rejection');
}

test('bridge calls reject with a text whatever goes wrong', async (t) => {
  t.after(() => { delete globalThis.PellomarShell; });
  const cases = [
    ['no shell at all', undefined, 'Оболочка приложения недоступна'],
    ['a shell without invoke', { listen() {} }, 'Оболочка приложения недоступна'],
    ['the back-end rejects with its text', { invoke: () => Promise.reject('Ключи не найдены') }, 'Ключи не найдены'],
    ['the transport rejects with an Error', { invoke: () => Promise.reject(new Error('socket closed')) }, 'socket closed'],
    ['invoke throws a TypeError', { invoke() { return null.x; } }, "Cannot read properties of null (reading 'x')"],
    ['a rejection with something else', { invoke: () => Promise.reject(42) }, '42'],
  ];
  for (const [name, shell, text] of cases) {
    globalThis.PellomarShell = shell;
    const err = await rejection(Bridge.invoke('get_trades'));
    assert.equal(typeof err, 'string', name);
    assert.equal(err, text, name);
  }
  globalThis.PellomarShell = undefined;
  for (const call of [() => Bridge.listen('x', () => {}), () => Bridge.openUrl('https://a.b'), () => Bridge.ready()]) {
    assert.equal(await rejection(call()), 'Оболочка приложения недоступна');
  }
  assert.equal(await rejection(Bridge.onFocusChanged(() => {})), 'Событие фокуса недоступно');
});

test('bridge calls pass the command, default arguments and the reply through', async (t) => {
  t.after(() => { delete globalThis.PellomarShell; });
  const seen = [];
  const focus = [];
  globalThis.PellomarShell = {
    invoke: (cmd, args) => { seen.push([cmd, args]); return 7; },
    window: { onFocusChanged: (cb) => { cb(true); cb(1); cb(false); return 'unsub'; } },
    settings: { webfont_css: 'https://f' },
  };
  assert.equal(await Bridge.invoke('a'), 7);
  await Bridge.invoke('b', { x: 1 });
  assert.deepEqual(seen, [['a', {}], ['b', { x: 1 }]]);
  // Only a real true counts as focused.
  assert.equal(await Bridge.onFocusChanged((f) => focus.push(f)), 'unsub');
  assert.deepEqual(focus, [true, false, false]);
  assert.equal(Bridge.available(), true);
  assert.deepEqual(Bridge.settings(), { webfont_css: 'https://f' });
  delete globalThis.PellomarShell;
  assert.equal(Bridge.available(), false);
  assert.deepEqual(Bridge.settings(), {});
});

test('the local store never throws', (t) => {
  const saved = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
  t.after(() => {
    if (saved) Object.defineProperty(globalThis, 'localStorage', saved);
    else delete globalThis.localStorage;
  });
  const items = new Map();
  const working = {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
    removeItem: (k) => items.delete(k),
  };
  Object.defineProperty(globalThis, 'localStorage', { value: working, configurable: true, writable: true });
  assert.equal(LocalStore.set('n', 5), true);
  assert.equal(LocalStore.get('n'), '5');
  assert.equal(LocalStore.get('absent'), null);
  assert.equal(LocalStore.setJSON('j', { a: [1] }), true);
  assert.deepEqual(LocalStore.getJSON('j'), { a: [1] });
  LocalStore.set('bad', '{nope');
  assert.deepEqual(LocalStore.getJSON('bad', []), []);
  assert.deepEqual(LocalStore.getJSON('absent', 'dflt'), 'dflt');
  assert.equal(LocalStore.remove('n'), true);
  assert.equal(LocalStore.get('n'), null);

  const full = Object.assign({}, working, { setItem() { throw new Error('QuotaExceededError'); } });
  Object.defineProperty(globalThis, 'localStorage', { value: full, configurable: true, writable: true });
  assert.equal(LocalStore.set('x', 'y'), false);
  assert.equal(LocalStore.setJSON('x', 1), false);
  assert.equal(items.has('x'), false);

  // A web view without storage access throws on the property itself.
  Object.defineProperty(globalThis, 'localStorage', { get() { throw new Error('SecurityError'); }, configurable: true });
  assert.equal(LocalStore.area(), null);
  assert.equal(LocalStore.get('j'), null);
  assert.equal(LocalStore.set('j', 1), false);
  assert.equal(LocalStore.remove('j'), false);
  assert.equal(LocalStore.getJSON('j', 'fallback'), 'fallback');
});

test('reaching another area', (t) => {
  t.after(() => { delete globalThis.AreaA; delete globalThis.startThing; });
  const logged = [];
  const original = console.error;
  console.error = (...args) => logged.push(args.map(String).join(' '));
  t.after(() => { console.error = original; });

  globalThis.AreaA = {
    n: 2,
    twice(x) { return this.n * x; },
    broken() { throw new Error('boom'); },
  };
  globalThis.startThing = () => 'started';
  assert.equal(Areas.get('AreaA'), globalThis.AreaA);
  assert.equal(Areas.get('Missing'), null);
  assert.equal(Areas.call('AreaA.twice', 21), 42); // bound to its object
  assert.equal(Areas.call('startThing'), 'started');
  assert.equal(Areas.has('AreaA.twice'), true);
  for (const path of ['Missing', 'Missing.init', 'AreaA.n', 'AreaA.absent']) {
    assert.equal(Areas.has(path), false, path);
    assert.equal(Areas.call(path), undefined, path);
  }
  assert.deepEqual(logged, []);
  assert.equal(Areas.call('AreaA.broken'), undefined);
  assert.equal(logged.length, 1);
  assert.match(logged[0], /^\[AreaA\.broken\] Error: boom/);
});

test('a helper kept in Areas is reached by name and stays off the page-wide names', () => {
  const helper = { half(x) { return x / 2; } };
  assert.equal(Areas.define('HelperB', helper), helper);
  assert.equal('HelperB' in globalThis, false);
  assert.equal(Areas.get('HelperB'), helper);
  assert.equal(Areas.call('HelperB.half', 42), 21);
  assert.equal(Areas.has('HelperB.absent'), false);
});
