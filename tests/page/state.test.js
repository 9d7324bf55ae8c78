// The page store: reading the stored blob, saving, listeners and the reset.
import test from 'node:test';
import assert from 'node:assert/strict';
import { makeStorage } from '../kit/storage.js';
import { state as pageState, createState } from '../../src/services/state.js';

const DEFAULTS = {
  deposit: 1000, riskPercent: 0.8, riskMode: 'leverage', riskMultiplier: 1,
  entryPercent: 50, entryAmount: 500, stopPercent: 1.6, theme: 'dark',
};

function withWarnings(fn) {
  const warnings = [];
  const original = console.warn;
  console.warn = (...args) => warnings.push(args.map(String).join(' '));
  try { fn(); } finally { console.warn = original; }
  return warnings;
}

// Each case reads its storage with a store of its own, as a page start does.
let state;
function start(storage) {
  globalThis.localStorage = storage;
  state = createState();
  return withWarnings(() => state.init());
}

function freshState(initial) {
  const warnings = start(makeStorage(initial));
  return { storage: globalThis.localStorage, warnings };
}

// What the store holds under `keys`, the keys it lacks left out.
function held(keys) {
  return Object.fromEntries(keys.map((k) => [k, state.get(k)]).filter(([, v]) => v !== undefined));
}
// What a blob's damage could leave behind: a list's or a text's indices.
const STRAY = ['0', '1', '2', 'length'];

// Every area shares the page's store: a write into it (its data, its
// listeners, a method) would skip the save and the listeners, or silence them.
test('the page store cannot be written into', () => {
  assert.ok(Object.isFrozen(pageState));
  const writes = [
    ['its data', () => { pageState._data = {}; }],
    ['its listeners', () => { pageState._listeners = {}; }],
    ['a method', () => { pageState.get = () => 1; }],
    ['the defaults', () => { pageState.DEFAULTS.deposit = 1; }],
  ];
  for (const [name, write] of writes) assert.throws(write, TypeError, name);
  assert.equal(pageState.DEFAULTS.deposit, 1000);
  assert.equal(typeof pageState.get, 'function');
});

test('reading the stored blob', async (t) => {
  const damaged = 'Сохранённые настройки повреждены';
  const unreadable = 'Не удалось прочитать сохранённые настройки';
  const cases = [
    { name: 'nothing stored', stored: undefined, want: DEFAULTS, warn: null },
    { name: 'a full blob wins over the defaults',
      stored: JSON.stringify({ ...DEFAULTS, deposit: 2500, riskMode: 'volume' }),
      want: { ...DEFAULTS, deposit: 2500, riskMode: 'volume' }, warn: null },
    { name: 'missing keys come from the defaults, unknown keys stay',
      stored: JSON.stringify({ deposit: 300, diary_favorites: ['bn_1'], app_settings: { autoSync: true } }),
      want: { ...DEFAULTS, deposit: 300, diary_favorites: ['bn_1'], app_settings: { autoSync: true } }, warn: null },
    { name: 'a list', stored: '[1,2,3]', want: DEFAULTS, warn: damaged },
    { name: 'null', stored: 'null', want: DEFAULTS, warn: damaged },
    { name: 'a number', stored: '42', want: DEFAULTS, warn: damaged },
    { name: 'a text', stored: '"deposit"', want: DEFAULTS, warn: damaged },
    { name: 'not JSON', stored: '{deposit: 5', want: DEFAULTS, warn: unreadable },
    { name: 'empty text', stored: '', want: DEFAULTS, warn: unreadable },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { storage, warnings } = freshState(c.stored === undefined ? {} : { orbanex: c.stored });
      assert.deepEqual(held([...Object.keys(c.want), ...STRAY]), c.want);
      if (c.warn) {
        assert.equal(warnings.length, 2);
        assert.match(warnings[0], new RegExp('^\\[state\\] ' + c.warn));
      } else {
        assert.deepEqual(warnings, []);
      }
      // Reading never rewrites the blob; an unusable one is copied aside first.
      assert.equal(storage.writes, c.warn ? 1 : 0);
      if (c.stored !== undefined) assert.equal(storage.getItem('orbanex'), c.stored);
      assert.equal(storage.getItem('orbanex_unreadable'), c.warn ? c.stored : null);
    });
  }
});

test('a storage that cannot be read leaves the defaults', () => {
  const warnings = start({ getItem() { throw new Error('SecurityError'); }, setItem() {} });
  assert.deepEqual(held(Object.keys(DEFAULTS)), DEFAULTS);
  assert.equal(warnings.length, 1);
});

test('set saves the whole blob before the listeners run, also when unchanged', () => {
  const { storage } = freshState({ orbanex: JSON.stringify({ keep: 'me' }) });
  const seen = [];
  state.subscribe('deposit', (v) => seen.push(['first', v, JSON.parse(storage.getItem('orbanex')).deposit]));
  state.subscribe('deposit', (v) => seen.push(['second', v]));
  state.subscribe('riskPercent', () => seen.push(['wrong key']));

  state.set('deposit', 2000);
  state.set('deposit', 2000);
  assert.deepEqual(seen, [['first', 2000, 2000], ['second', 2000], ['first', 2000, 2000], ['second', 2000]]);
  assert.equal(storage.writes, 2);
  const saved = JSON.parse(storage.getItem('orbanex'));
  assert.equal(saved.keep, 'me');
  assert.equal(saved.riskMode, 'leverage');
});

test('setMultiple saves once, then notifies key by key; nested sets run first', () => {
  const { storage } = freshState();
  const order = [];
  state.subscribe('deposit', (v) => {
    order.push('deposit=' + v);
    state.set('entryAmount', v / 2);
  });
  state.subscribe('entryAmount', (v) => order.push('entryAmount=' + v));
  state.subscribe('stopPercent', (v) => order.push('stopPercent=' + v));

  state.setMultiple({ deposit: 800, stopPercent: 2 });
  assert.deepEqual(order, ['deposit=800', 'entryAmount=400', 'stopPercent=2']);
  assert.equal(storage.writes, 2); // one for setMultiple, one for the nested set
  assert.equal(JSON.parse(storage.getItem('orbanex')).entryAmount, 400);
});

test('get hands out the held object itself', () => {
  freshState({ orbanex: JSON.stringify({ diary_favorites: ['a'] }) });
  state.get('diary_favorites').push('b');
  assert.deepEqual(state.get('diary_favorites'), ['a', 'b']);
  assert.equal(state.get('no_such_key'), undefined);
});

test('a full storage loses the save, not the value', () => {
  const { storage } = freshState({ orbanex: JSON.stringify({ deposit: 100 }) });
  storage.failWrites = true;
  const notified = [];
  state.subscribe('deposit', (v) => notified.push(v));
  const warnings = withWarnings(() => state.set('deposit', 777));
  assert.equal(state.get('deposit'), 777);
  assert.deepEqual(notified, [777]);
  assert.equal(warnings.length, 1);
  assert.match(warnings[0], /^\[state\] Не удалось сохранить настройки \(переполнено хранилище\?\):/);
  assert.equal(JSON.parse(storage.getItem('orbanex')).deposit, 100);
});

test('a store found full at start is told with the start\'s notices, once', () => {
  // A blob of the earlier layout: moving the journal cache out needs a write.
  start(makeStorage({ orbanex: JSON.stringify({ deposit: 300, diary_trades: [{ id: 'bn_1' }] }) }, { failWrites: true }));
  const notices = state.takeNotices();
  assert.equal(notices.length, 1, notices.join('\n'));
  assert.match(notices[0], /переполнено/);
  assert.equal(state.get('deposit'), 300);
  assert.deepEqual(state.get('diary_trades'), [{ id: 'bn_1' }]);
  withWarnings(() => state.set('deposit', 400));
  assert.deepEqual(state.takeNotices(), [], 'not again');
});

test('reset restores the seven calculator values and keeps everything else', () => {
  const stored = {
    deposit: 5000, riskPercent: 2, riskMode: 'volume', riskMultiplier: 7, entryPercent: 12,
    entryAmount: 600, stopPercent: 3.3, theme: 'light',
    diary_trades: [{ id: 't1' }], diary_drawings: { t1: [] }, diary_favorites: ['t1'],
    diary_settings: { x: 1 }, app_settings: { activeExchange: 'bybit' },
  };
  const { storage } = freshState({ orbanex: JSON.stringify(stored) });
  let reloads = 0;
  globalThis.location = { reload() { reloads++; } };
  try {
    state.reset();
  } finally {
    delete globalThis.location;
  }
  const saved = JSON.parse(storage.getItem('orbanex'));
  // The journal cache is kept under its own key, outside the blob.
  const { diary_trades: trades, ...rest } = stored;
  assert.deepEqual(saved, { ...rest, ...DEFAULTS, theme: 'light' });
  assert.deepEqual(JSON.parse(storage.getItem('diary_trades')), trades);
  assert.equal(reloads, 1);
});

// What could not be read may be the trader's stars, drawings and comments: it
// is copied aside before the first write (the calculator's write at unlock)
// and the user is told where it went.
test('an unreadable blob is set aside, once, before anything overwrites it', async (t) => {
  const damaged = '{"deposit":5000,"diary_favorites":["bn_1"],"diary_drawings":{"bn_1":[{"tool":"level"}]},"diary_notes":{"bn_1":{"no';

  await t.test('copied aside, then the first write may replace it', () => {
    const { storage } = freshState({ orbanex: damaged });
    assert.equal(storage.getItem('orbanex_unreadable'), damaged);
    const notices = state.takeNotices();
    assert.equal(notices.length, 1);
    assert.match(notices[0], /orbanex_unreadable/);
    assert.deepEqual(state.takeNotices(), [], 'told once');
    state.setMultiple({ entryPercent: 50, entryAmount: 500, stopPercent: 1.6 });
    assert.equal(JSON.parse(storage.getItem('orbanex')).stopPercent, 1.6);
    assert.equal(storage.getItem('orbanex_unreadable'), damaged);
  });

  await t.test('a start that finds the same text again copies nothing more', () => {
    const { storage } = freshState({ orbanex: damaged, orbanex_unreadable: damaged });
    assert.equal(storage.writes, 0);
    assert.deepEqual([...storage.items.keys()].sort(), ['orbanex', 'orbanex_unreadable']);
  });

  await t.test('an earlier copy of another text is kept too', () => {
    const { storage } = freshState({ orbanex: 'null', orbanex_unreadable: damaged });
    assert.equal(storage.getItem('orbanex_unreadable'), damaged);
    assert.equal(storage.getItem('orbanex_unreadable_2'), 'null');
    assert.match(state.takeNotices()[0], /orbanex_unreadable_2/);
  });

  await t.test('without room for the copy the stored text is never overwritten', () => {
    const { storage } = freshState({ orbanex: damaged });
    // The copy above fitted; this store is full.
    globalThis.localStorage = makeStorage({ orbanex: damaged }, { quota: damaged.length + 'orbanex'.length });
    withWarnings(() => state.init());
    assert.ok(storage);
    assert.match(state.takeNotices()[0], /не перезаписываются/);
    const seen = [];
    state.subscribe('stopPercent', (v) => seen.push(v));
    state.setMultiple({ entryPercent: 50, entryAmount: 500, stopPercent: 2 });
    state.set('deposit', 10);
    assert.equal(globalThis.localStorage.getItem('orbanex'), damaged);
    assert.equal(state.get('deposit'), 10, 'the page goes on with the values in memory');
    assert.deepEqual(seen, [2]);
  });

  await t.test('an unreadable journal cache under its own key is set aside the same way', () => {
    const { storage } = freshState({ orbanex: '{}', diary_trades: '[{"id":"bn_1","notes":"ком' });
    assert.equal(storage.getItem('diary_trades_unreadable'), '[{"id":"bn_1","notes":"ком');
    assert.match(state.takeNotices()[0], /diary_trades_unreadable/);
  });
});
