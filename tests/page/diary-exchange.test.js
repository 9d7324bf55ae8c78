'use strict';
// The page side of a synchronisation: which command with which range, the
// toasts, the reload of the cache, and at most one sync at a time.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeStorage, restart, fakeBridge, trade, DiaryStorage } = require('./diary-fixtures');
const DiaryExchangeSync = require('../../src/components/diary/diary-exchange.js');

function setup({ exchange = { key: 'binance', name: 'Binance' }, commands = {}, cache = [] } = {}) {
  restart(makeStorage({ orbanex: JSON.stringify({ diary_trades: cache }) }));
  const toasts = [];
  const renders = [];
  globalThis.UI = { toast: (m, k) => toasts.push([m, k]) };
  globalThis.SettingsApp = { getActiveExchange: () => exchange };
  globalThis.DiaryStats = { render: () => renders.push('stats') };
  globalThis.DiaryCalendar = { render: () => renders.push('calendar') };
  globalThis.PL_Syncing = false;
  DiaryExchangeSync._isSyncing = false;
  const calls = fakeBridge(Object.assign({
    get_trades: () => [trade({ id: 'fresh' })],
    sync_binance: () => [trade({ id: 'n1' }), trade({ id: 'n2' })],
    sync_bybit: () => [],
    get_exchange_keys: () => ({ api_key: 'AK' }),
  }, commands));
  return { toasts, renders, calls };
}

const quiet = async (fn) => {
  const saved = [console.log, console.error, console.warn];
  const lines = [];
  console.log = console.error = console.warn = (...a) => lines.push(a.map(String).join(' '));
  try { await fn(); } finally { [console.log, console.error, console.warn] = saved; }
  return lines;
};

test('a sync of each exchange', async (t) => {
  const cases = [
    { name: 'Binance with new trades', exchange: { key: 'binance', name: 'Binance' }, command: 'sync_binance',
      toasts: [['Синхронизация с Binance (за 365 дней)...', 'info'], ['Успешно синхронизировано 2 сделок!', 'success']] },
    { name: 'Bybit without new trades', exchange: { key: 'bybit', name: 'Bybit' }, command: 'sync_bybit',
      toasts: [['Синхронизация с Bybit (за 365 дней)...', 'info'], ['Новых сделок не найдено', 'info']] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const s = setup({ exchange: c.exchange });
      const before = Date.now();
      await quiet(() => DiaryExchangeSync.sync());
      assert.deepEqual(s.calls.map((x) => x.cmd), [c.command, 'get_trades']);
      const { startTime, endTime } = s.calls[0].args;
      assert.equal(endTime - startTime, 63072000000);
      assert.ok(endTime >= before && endTime <= Date.now());
      assert.deepEqual(s.toasts, c.toasts);
      assert.deepEqual(s.renders, ['calendar', 'stats']);
      assert.deepEqual(DiaryStorage.getAll().map((x) => x.id), ['fresh']);
      assert.equal(DiaryExchangeSync._isSyncing, false);
    });
  }
});

test('refusals and failures', async (t) => {
  const cases = [
    { name: 'no exchange chosen', exchange: null, calls: [], toasts: [['Биржа не выбрана', 'error']] },
    { name: 'OKX is not synchronised', exchange: { key: 'okx', name: 'OKX' }, calls: [],
      toasts: [['Синхронизация с OKX (за 365 дней)...', 'info'], ['Биржа не поддерживается', 'error']] },
    { name: 'the sync rejects: the cache is not touched', commands: { sync_binance: () => { throw 'Ключи не найдены'; } },
      calls: ['sync_binance'], keep: true,
      toasts: [['Синхронизация с Binance (за 365 дней)...', 'info'], ['Ошибка синхронизации: Ключи не найдены', 'error']] },
    { name: 'get_trades rejects after the sync: success toast, previous cache drawn',
      commands: { get_trades: () => { throw 'disk I/O error'; } }, calls: ['sync_binance', 'get_trades'], keep: true,
      log: '[DiaryExchangeSync] Ошибка чтения из БД после синхронизации: disk I/O error',
      toasts: [['Синхронизация с Binance (за 365 дней)...', 'info'], ['Успешно синхронизировано 2 сделок!', 'success']] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const s = setup({ exchange: c.exchange === undefined ? { key: 'binance', name: 'Binance' } : c.exchange,
        commands: c.commands, cache: [trade({ id: 'old' })] });
      const lines = await quiet(() => DiaryExchangeSync.sync());
      assert.deepEqual(s.calls.map((x) => x.cmd), c.calls);
      assert.deepEqual(s.toasts, c.toasts);
      if (c.keep) assert.deepEqual(DiaryStorage.getAll().map((x) => x.id), ['old']);
      if (c.log) assert.ok(lines.includes(c.log), lines.join('\n'));
      assert.equal(DiaryExchangeSync._isSyncing, false);
    });
  }
  await t.test('no bridge', async () => {
    const s = setup();
    delete globalThis.PellomarShell;
    await quiet(() => DiaryExchangeSync.sync());
    assert.deepEqual(s.toasts, [['Биржа не выбрана', 'error']]);
  });
});

test('one sync at a time, whatever starts it', async () => {
  let release;
  const s = setup({ commands: { sync_binance: () => new Promise((r) => { release = r; }) } });
  await quiet(async () => {
    const first = DiaryExchangeSync.sync();
    const second = DiaryExchangeSync.sync();      // settings saved meanwhile
    const auto = DiaryExchangeSync.autoLoad();    // journal opened on an empty cache
    await second;
    await new Promise((r) => setImmediate(r));
    release([]);
    await Promise.all([first, auto]);
  });
  assert.equal(s.calls.filter((c) => c.cmd === 'sync_binance').length, 1);
  assert.equal(s.toasts.filter(([m]) => m.startsWith('Синхронизация с')).length, 1);
  assert.equal(globalThis.PL_Syncing, false);
});

test('the automatic first load', async (t) => {
  const cases = [
    { name: 'empty cache, keys stored: one sync', want: ['get_exchange_keys', 'sync_binance', 'get_trades'] },
    { name: 'the cache holds trades: nothing', cache: [trade()], want: [] },
    { name: 'no exchange chosen: nothing asked', exchange: null, want: [] },
    { name: 'no keys stored', commands: { get_exchange_keys: () => null }, want: ['get_exchange_keys'] },
    { name: 'an empty key', commands: { get_exchange_keys: () => ({ api_key: '' }) }, want: ['get_exchange_keys'] },
    { name: 'the key lookup fails', commands: { get_exchange_keys: () => { throw 'boom'; } }, want: ['get_exchange_keys'],
      log: '[AutoLoad] Ключи не найдены или ошибка: boom' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const s = setup({ exchange: c.exchange === undefined ? { key: 'binance', name: 'Binance' } : c.exchange,
        commands: c.commands, cache: c.cache || [] });
      const lines = await quiet(() => DiaryExchangeSync.autoLoad());
      assert.deepEqual(s.calls.map((x) => x.cmd), c.want);
      if (c.log) assert.ok(lines.includes(c.log), lines.join('\n'));
      assert.ok(!lines.some((l) => l.includes('AK')), 'the key reply is not logged');
      assert.equal(globalThis.PL_Syncing, false);
    });
  }
  await t.test('twice in a row: one sync', async () => {
    const s = setup();
    await quiet(() => Promise.all([DiaryExchangeSync.autoLoad(), DiaryExchangeSync.autoLoad()]));
    assert.equal(s.calls.filter((c) => c.cmd === 'sync_binance').length, 1);
  });
});
