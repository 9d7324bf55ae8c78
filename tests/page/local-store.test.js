// The page's store when the browser does not keep its writes: the page goes
// on from memory and the user is told once, whether the write fails at once,
// reads back otherwise, or the back-end finds the store's disk full.
import test from 'node:test';
import assert from 'node:assert/strict';

const SCRIPT = new URL('../../src/base/local-store.js', import.meta.url).href;
let instance = 0;

// A fresh store over `storage` (a module instance of its own), with the
// back-end's answer to its check through the shell's bridge.
async function fresh(storage, pageStore = { ok: true }) {
  Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true, writable: true });
  const checks = [];
  globalThis.PellomarShell = { invoke: async (cmd) => { checks.push(cmd); return pageStore; } };
  const { LocalStore: store } = await import(`${SCRIPT}?instance=${++instance}`);
  const said = [];
  store.onUnsaved((text) => said.push(text));
  return { store, said, checks };
}

function storage({ drops = false, throws = false } = {}) {
  const items = new Map();
  return {
    items,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => {
      if (throws) throw new Error('QuotaExceededError');
      if (!drops) items.set(k, String(v));
    },
    removeItem: (k) => items.delete(k),
  };
}

test('a store that does not keep writes', async (t) => {
  t.after(() => { delete globalThis.localStorage; delete globalThis.PellomarShell; });
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const cases = [
    { name: 'a write that throws', storage: storage({ throws: true }), answer: false },
    { name: 'a write that does not read back', storage: storage({ drops: true }), answer: false },
    { name: 'a write the back-end cannot save', storage: storage(), pageStore: { ok: false, reason: 'no room' }, answer: true },
  ];
  for (const c of cases) {
    const { store, said, checks } = await fresh(c.storage, c.pageStore);
    assert.equal(store.set('smoke_marker', 'one'), c.answer, c.name);
    assert.equal(store.setJSON('notes', { stars: 5 }), c.answer, c.name);
    t.mock.timers.tick(1000);
    await new Promise((r) => setImmediate(r));
    assert.equal(said.length, 1, c.name);
    assert.match(said[0], /^Изменения не сохраняются: на диске нет места/);
    // The page reads what it wrote, from memory.
    assert.equal(store.get('smoke_marker'), 'one', c.name);
    assert.deepEqual(store.getJSON('notes'), { stars: 5 }, c.name);
    store.set('smoke_marker', 'two');
    t.mock.timers.tick(1000);
    await new Promise((r) => setImmediate(r));
    assert.equal(store.get('smoke_marker'), 'two', c.name);
    assert.equal(said.length, 1, `${c.name}: told twice`);
    if (c.pageStore) assert.deepEqual(checks, ['check_page_store']);
  }

  // A store that keeps its writes says nothing.
  const { store, said, checks } = await fresh(storage());
  assert.equal(store.set('smoke_marker', 'kept'), true);
  t.mock.timers.tick(1000);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(said, []);
  assert.deepEqual(checks, ['check_page_store']);
  assert.equal(store.get('smoke_marker'), 'kept');
});
