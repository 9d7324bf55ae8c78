// The page's base layer: every bridge failure reaches the caller as a text,
// the local store never throws.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Bridge } from '../../src/base/bridge.js';
import { LocalStore } from '../../src/base/local-store.js';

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
