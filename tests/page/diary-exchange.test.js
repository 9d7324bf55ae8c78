// The page side of a synchronisation: which command with which range, the
// toasts, the reload of the cache, and at most one sync at a time.
import test from 'node:test';
import assert from 'node:assert/strict';
import { makeStorage, restart, fakeBridge, trade, DiaryStorage } from './diary-fixtures.js';
import { createExchangeSync, PL_Syncing } from '../../src/journal/diary-exchange.js';

// A sync of its own per case, on stand-ins: the chosen exchange (`exchange`,
// or what `chosen()` answers), the toasts, the redraws and the sync line.
function setup({ exchange = { key: 'binance', name: 'Binance' }, chosen = () => exchange, commands = {}, cache = [],
  line = null } = {}) {
  restart(makeStorage({ orbanex: JSON.stringify({ diary_trades: cache }) }));
  const toasts = [];
  const renders = [];
  const sync = createExchangeSync({
    storage: DiaryStorage,
    toast: (m, k) => toasts.push([m, k]),
    activeExchange: chosen,
    redraw: () => renders.push('journal'),
    syncLine: () => line,
  });
  const calls = fakeBridge(Object.assign({
    get_trades: () => [trade({ id: 'fresh' })],
    sync_binance: () => [trade({ id: 'n1' }), trade({ id: 'n2' })],
    sync_bybit: () => [],
    get_exchange_keys: () => ({ api_key: 'AK' }),
    // The back-end's rule on an empty journal.
    get_sync_start: ({ exchange, startTime, endTime }) => (exchange === 'binance' ? endTime - 30 * DAY : startTime),
  }, commands));
  return { toasts, renders, calls, sync };
}

const quiet = async (fn) => {
  const saved = [console.log, console.error, console.warn];
  const lines = [];
  console.log = console.error = console.warn = (...a) => lines.push(a.map(String).join(' '));
  try { await fn(); } finally { [console.log, console.error, console.warn] = saved; }
  return lines;
};

// The local date, as the start toast writes it.
const ddmmyyyy = (ms) => {
  const d = new Date(ms);
  return String(d.getDate()).padStart(2, '0') + '.' + String(d.getMonth() + 1).padStart(2, '0') + '.' + d.getFullYear();
};
const DAY = 86400000;

test('a sync of each exchange', async (t) => {
  // The toast names the range the back-end really reads: Binance 30 days on a
  // journal without its closed trades, Bybit the two years asked for.
  const cases = [
    { name: 'Binance with new trades', exchange: { key: 'binance', name: 'Binance' }, command: 'sync_binance', back: 30,
      done: ['Успешно синхронизировано 2 сделки!', 'success'] },
    { name: 'Bybit without new trades', exchange: { key: 'bybit', name: 'Bybit' }, command: 'sync_bybit', back: 730,
      done: ['Новых сделок не найдено', 'info'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const s = setup({ exchange: c.exchange });
      const before = Date.now();
      await quiet(() => s.sync.sync());
      assert.deepEqual(s.calls.map((x) => x.cmd), ['get_sync_start', c.command, 'get_stats', 'get_trades']);
      const { startTime, endTime } = s.calls[1].args;
      assert.deepEqual(s.calls[0].args, { exchange: c.exchange.key, startTime, endTime });
      assert.equal(endTime - startTime, 63072000000);
      assert.ok(endTime >= before && endTime <= Date.now());
      assert.deepEqual(s.toasts, [['Синхронизация с ' + c.exchange.name + ' (с ' + ddmmyyyy(endTime - c.back * DAY) + ')...', 'info'], c.done]);
      assert.deepEqual(s.renders, ['journal']);
      assert.deepEqual(DiaryStorage.getAll().map((x) => x.id), ['fresh']);
      assert.equal(s.sync.isSyncing, false);
    });
  }
});

test('the texts say what happened', async (t) => {
  await t.test('the start toast names the start the back-end answers, or none when it cannot', async () => {
    const at = Date.UTC(2026, 2, 10, 12);
    const cases = [
      // Without the start the sync's range is not known: the journal is read whole.
      { answer: () => at, toast: 'Синхронизация с Binance (с ' + ddmmyyyy(at) + ')...', reload: ['get_stats', 'get_trades'] },
      { answer: () => { throw 'database is locked'; }, toast: 'Синхронизация с Binance...', reload: ['get_trades'] },
      { answer: () => null, toast: 'Синхронизация с Binance...', reload: ['get_trades'] },
    ];
    for (const c of cases) {
      const s = setup({ commands: { get_sync_start: c.answer, sync_binance: () => [] } });
      await quiet(() => s.sync.sync());
      assert.deepEqual(s.toasts[0], [c.toast, 'info']);
      assert.deepEqual(s.calls.map((x) => x.cmd), ['get_sync_start', 'sync_binance', ...c.reload]);
    }
  });
  await t.test('the count is of new or changed trades, not of every rebuilt one', async () => {
    const kept = trade({ id: 'kept', pair: 'ETHUSDT' });
    const closedNow = trade({ id: 'was-open', pair: 'SOLUSDT', exitTime: 0, exitPrice: 0, pnl: 0 });
    const s = setup({
      cache: [kept, closedNow],
      commands: {
        // The run renumbers the kept trade, closes the open one and adds one.
        sync_binance: () => [Object.assign({}, kept, { id: 'kept-renumbered' }),
          Object.assign({}, closedNow, { id: 'closed', exitTime: closedNow.entryTime + 3600000, exitPrice: 120, pnl: 5 }),
          trade({ id: 'new', pair: 'XRPUSDT' })],
      },
    });
    await quiet(() => s.sync.sync());
    assert.deepEqual(s.toasts[1], ['Успешно синхронизировано 2 сделки!', 'success']);
  });
  await t.test('the count reads in Russian plural forms', async () => {
    const cases = [[1, '1 сделка', 'синхронизирована'], [3, '3 сделки', 'синхронизировано'], [5, '5 сделок', 'синхронизировано'],
      [11, '11 сделок', 'синхронизировано'], [14, '14 сделок', 'синхронизировано'], [21, '21 сделка', 'синхронизирована'],
      [22, '22 сделки', 'синхронизировано']];
    for (const [n, counted, verb] of cases) {
      const fresh = Array.from({ length: n }, (_, i) => trade({ id: 'n' + i, entryTime: 1700000000000 + i * 3600000 }));
      const s = setup({ commands: { sync_binance: () => fresh } });
      await quiet(() => s.sync.sync());
      assert.deepEqual(s.toasts[1], ['Успешно ' + verb + ' ' + counted + '!', 'success'], String(n));
    }
  });
  await t.test('nothing new in a rebuilt range', async () => {
    const kept = trade({ id: 'kept' });
    const s = setup({ cache: [kept], commands: { sync_binance: () => [Object.assign({}, kept)] } });
    await quiet(() => s.sync.sync());
    assert.deepEqual(s.toasts[1], ['Новых сделок не найдено', 'info']);
  });
  await t.test('the exchange\'s own message, never its JSON object or a signed address', async () => {
    const cases = [
      ['{"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."}', 'Invalid API-key, IP, or permissions for action.'],
      ['Binance ошибка: {"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."}',
        'Binance ошибка: Timestamp for this request is outside of the recvWindow.'],
      ['{"retCode":10003,"retMsg":"API key is invalid.","result":{}}', 'API key is invalid.'],
      ['error sending request for url (https://fapi.binance.com/fapi/v1/income?incomeType=REALIZED_PNL&timestamp=1&signature=9f86d081884c7d65): connection refused',
        'error sending request for url (https://fapi.binance.com/fapi/v1/income): connection refused'],
      [new Error('socket hang up'), 'socket hang up'],
      ['Ключи не найдены', 'Ключи не найдены'],
      ['{not json at all', '{not json at all'],
    ];
    for (const [rejection, shown] of cases) {
      const s = setup({ commands: { sync_binance: () => { throw rejection; } } });
      await quiet(() => s.sync.sync());
      assert.deepEqual(s.toasts[1], ['Ошибка синхронизации: ' + shown, 'error'], String(rejection));
    }
  });
});

test('refusals and failures', async (t) => {
  const start = (name) => [`Синхронизация с ${name} (с ${ddmmyyyy(Date.now() - 30 * DAY)})...`, 'info'];
  const cases = [
    { name: 'no exchange chosen', exchange: null, calls: [], toasts: [['Биржа не выбрана', 'error']] },
    { name: 'OKX is not synchronised', exchange: { key: 'okx', name: 'OKX' }, calls: [],
      toasts: [['Синхронизация с OKX...', 'info'], ['Биржа не поддерживается', 'error']] },
    { name: 'the sync rejects: the cache is not touched', commands: { sync_binance: () => { throw 'Ключи не найдены'; } },
      calls: ['get_sync_start', 'sync_binance'], keep: true,
      toasts: [start('Binance'), ['Ошибка синхронизации: Ключи не найдены', 'error']] },
    // The trades are stored by then, but the page cannot show them: it must say so.
    { name: 'get_trades rejects after the sync: an error, the previous cache drawn',
      commands: { get_trades: () => { throw 'disk I/O error'; } }, calls: ['get_sync_start', 'sync_binance', 'get_stats', 'get_trades'], keep: true,
      log: '[DiaryExchangeSync] Ошибка чтения из БД после синхронизации: disk I/O error',
      toasts: [start('Binance'), ['Сделки синхронизированы, но журнал не прочитан из базы: disk I/O error', 'error']] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const s = setup({ exchange: c.exchange === undefined ? { key: 'binance', name: 'Binance' } : c.exchange,
        commands: c.commands, cache: [trade({ id: 'old' })] });
      const lines = await quiet(() => s.sync.sync());
      assert.deepEqual(s.calls.map((x) => x.cmd), c.calls);
      assert.deepEqual(s.toasts, c.toasts);
      if (c.keep) assert.deepEqual(DiaryStorage.getAll().map((x) => x.id), ['old']);
      if (c.log) assert.ok(lines.includes(c.log), lines.join('\n'));
      assert.equal(s.sync.isSyncing, false);
    });
  }
  await t.test('no bridge', async () => {
    const s = setup();
    delete globalThis.PellomarShell;
    await quiet(() => s.sync.sync());
    assert.deepEqual(s.toasts, [['Биржа не выбрана', 'error']]);
  });
});

test('one sync at a time, whatever starts it', async () => {
  let release;
  const s = setup({ commands: { sync_binance: () => new Promise((r) => { release = r; }) } });
  await quiet(async () => {
    const first = s.sync.sync();
    const second = s.sync.sync();      // settings saved meanwhile
    const auto = s.sync.autoLoad();    // journal opened on an empty cache
    await new Promise((r) => setImmediate(r));
    // The same exchange's sync asked for again is the one under way: it
    // settles with it.
    let secondDone = false;
    second.then(() => { secondDone = true; });
    await new Promise((r) => setImmediate(r));
    assert.equal(secondDone, false);
    // The flag is the sync's own: no caller can clear it while one runs.
    assert.equal(s.sync.isSyncing, true);
    assert.throws(() => { s.sync.isSyncing = false; }, TypeError);
    assert.throws(() => { s.sync.sync = () => {}; }, TypeError, 'the sync is made once, not patched');
    release([]);
    await Promise.all([first, second, auto]);
  });
  assert.equal(s.calls.filter((c) => c.cmd === 'sync_binance').length, 1);
  assert.equal(s.toasts.filter(([m]) => m.startsWith('Синхронизация с')).length, 1);
  assert.equal(PL_Syncing, false);
});

test('the automatic first load', async (t) => {
  const cases = [
    { name: 'empty cache, keys stored: one sync', want: ['get_exchange_keys', 'get_sync_start', 'sync_binance', 'get_stats', 'get_trades'] },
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
      const lines = await quiet(() => s.sync.autoLoad());
      assert.deepEqual(s.calls.map((x) => x.cmd), c.want);
      if (c.log) assert.ok(lines.includes(c.log), lines.join('\n'));
      assert.ok(!lines.some((l) => l.includes('AK')), 'the key reply is not logged');
      assert.equal(PL_Syncing, false);
    });
  }
  await t.test('twice in a row: one sync', async () => {
    const s = setup();
    await quiet(() => Promise.all([s.sync.autoLoad(), s.sync.autoLoad()]));
    assert.equal(s.calls.filter((c) => c.cmd === 'sync_binance').length, 1);
  });
});

// The journal's sync line, the one element of the page the sync writes.
function syncLine() {
  const hidden = new Set(['section-hidden']);
  return { textContent: '', classList: {
    toggle: (c, on) => { if (on) hidden.add(c); else hidden.delete(c); },
    contains: (c) => hidden.has(c),
  } };
}
const until = async (check) => {
  for (let i = 0; i < 1000 && !check(); i++) await new Promise((r) => setImmediate(r));
  assert.ok(check());
};

// Keys saved for Bybit while the Binance sync runs: the Bybit sync waits for
// it and then runs; it was once dropped, fetching nothing and saying nothing.
test('another exchange asked for during a sync runs after it, and says so', async () => {
  let release;
  let exchange = { key: 'binance', name: 'Binance' };
  const line = syncLine();
  const s = setup({ chosen: () => exchange, line, commands: {
    sync_binance: () => new Promise((r) => { release = r; }),
    sync_bybit: () => [trade({ id: 'bb1', exchange: 'bybit', pair: 'SOLUSDT', entryTime: 1700000000000 })],
  } });
  await quiet(async () => {
    const first = s.sync.sync();
    await until(() => release);
    const runningLine = line.textContent;
    exchange = { key: 'bybit', name: 'Bybit' };
    const second = s.sync.sync();
    assert.deepEqual(s.toasts.at(-1), ['Синхронизация с Bybit начнётся после текущей (Binance)', 'info']);
    // The journal says what runs, from when, and what waits.
    assert.match(runningLine, /^⏳ Синхронизация с Binance \(с \d\d\.\d\d\.\d{4}\)…/);
    assert.match(line.textContent, / Затем: Bybit\.$/);
    assert.equal(s.calls.filter((c) => c.cmd === 'sync_bybit').length, 0, 'not while Binance runs');
    release([]);
    await first;
    await second;
  });
  assert.deepEqual(s.calls.map((c) => c.cmd).filter((c) => c.startsWith('sync_')), ['sync_binance', 'sync_bybit']);
  assert.ok(s.toasts.some(([m]) => m.startsWith('Синхронизация с Bybit (с ')), s.toasts.join('\n'));
  assert.deepEqual(s.toasts.at(-1), ['Успешно синхронизирована 1 сделка!', 'success']);
  assert.equal(line.classList.contains('section-hidden'), true, 'the line goes when the syncs end');
});

// A page loaded again while its sync still runs in the back-end: the page
// waits for that run and reads what it stored, instead of the error.
test('a sync still running from before a reload is waited for', async () => {
  let busy = 2;
  const line = syncLine();
  const s = setup({ line, commands: {
    sync_binance: () => { if (busy-- > 0) throw 'Синхронизация уже идёт'; return []; },
    get_trades: () => [trade({ id: 'a1' }), trade({ id: 'a2', pair: 'ETHUSDT' })],
  } });
  const texts = [];
  const seen = setInterval(() => texts.push(line.textContent), 50);
  await quiet(() => s.sync.sync());
  clearInterval(seen);
  assert.equal(s.calls.filter((c) => c.cmd === 'sync_binance').length, 3);
  assert.ok(texts.includes('⏳ Синхронизация с Binance уже идёт — ждём её окончания…'), texts.join('\n'));
  assert.ok(!s.toasts.some(([m]) => m.startsWith('Ошибка')), s.toasts.join('\n'));
  // The two trades that run stored are the news, though this answer is empty.
  assert.deepEqual(s.toasts.at(-1), ['Успешно синхронизировано 2 сделки!', 'success']);
  assert.deepEqual(DiaryStorage.getAll().map((x) => x.id), ['a1', 'a2']);
});

// A journal of 3,000 trades and a sync that rewrites the last day of Binance:
// the cache follows the database without reading the whole journal again.
test('a sync into a large journal reads back only what it rewrote', async (t) => {
  const T = Date.UTC(2026, 2, 1);
  const HOUR = 3600000;
  const journal = [];
  for (let i = 0; i < 3000; i++) {
    const exit = T - 2999 * HOUR + i * HOUR;
    const exchange = i % 2 ? 'bybit' : 'binance';
    journal.push(trade({ id: `${exchange}-${i}`, exchange, entryTime: exit - HOUR / 2, exitTime: exit, pnl: i % 3 ? 1 : -1 }));
  }
  // The sync starts 10 hours before the newest exit.
  const from = T - 10 * HOUR;
  // Read back by id: the five Binance records of the range (renumbered by the
  // sync, so not in its answer), the open record and the spanning one.
  const byId = Array(7).fill('get_trade_by_id');
  const cases = [
    { name: 'the database as the sync left it', outside: false, reads: [...byId, 'get_stats'] },
    // A record gone that the page could not foresee: the count tells, the whole journal is read.
    { name: 'a change outside what the sync says', outside: true, reads: [...byId, 'get_stats', 'get_trades'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const open = trade({ id: 'binance-open', exchange: 'binance', entryTime: T - 100 * HOUR, exitTime: 0, exitPrice: 0, pnl: 0 });
      const spanning = trade({ id: 'binance-span', exchange: 'binance', entryTime: from - HOUR, exitTime: from + HOUR, pnl: 5 });
      let db = journal.concat(open, spanning);
      const s = setup({ cache: db.slice().sort((a, b) => b.entryTime - a.entryTime), commands: {
        get_sync_start: () => from,
        sync_binance: () => {
          // Rebuilt: Binance records exiting from `from` on (entered after it)
          // and the open record; kept: the one that spans the start.
          const rebuilt = db.filter((x) => x.exchange === 'binance' && x.id !== 'binance-span' &&
            (x.exitTime >= from || x.exitTime === 0));
          const answer = rebuilt.filter((x) => x.id !== 'binance-open' && x.id !== 'binance-2998')
            .map((x) => Object.assign({}, x, { id: x.id + '-again' }));
          answer.push(trade({ id: 'binance-new', exchange: 'binance', entryTime: T + HOUR, exitTime: T + 2 * HOUR, pnl: 7 }));
          db = db.filter((x) => !rebuilt.includes(x)).concat(answer);
          if (c.outside) db = db.filter((x) => x.id !== 'bybit-1');
          return answer;
        },
        get_trades: () => db.slice().sort((a, b) => b.entryTime - a.entryTime),
        get_trade_by_id: ({ id }) => db.find((x) => x.id === id) || null,
        get_stats: () => ({ total: db.length }),
      } });
      // What the screens read, worked out before the sync (so kept from it) and after.
      const shown = () => ({ stats: DiaryStorage.getStats(), days: DiaryStorage.getDailyStats(),
        period: DiaryStorage.getPeriodTrades('2026-02-20', '2026-03-01').map((f) => f.trade.id + ' ' + f.pnl + ' ' + f.outcome),
        all: DiaryStorage.getAll().map((x) => [x.id, x.pnl, x.notes].join(' ')) });
      shown();
      // A comment on a record the sync leaves as it is.
      DiaryStorage.saveTradeNote('binance-100', 'вход по уровню');
      await quiet(() => s.sync.sync());
      assert.deepEqual(s.calls.slice(2).map((x) => x.cmd), c.reads);
      const merged = shown();
      assert.ok(merged.all.includes('binance-100 0.5 вход по уровню'), 'the comment on the net copy of a Binance record');
      // The same worked from the merged list itself, with nothing kept.
      const all = DiaryStorage.getAll();
      const inPeriod = all.map((x, at) => ({ x, at, day: DiaryStorage.tradeDay(x) }))
        .filter((e) => e.day >= '2026-02-20' && e.day <= '2026-03-01').sort((a, b) => a.x.entryTime - b.x.entryTime || a.at - b.at)
        .map((e) => e.x.id + ' ' + DiaryStorage.netPnl(e.x) + ' ' + DiaryStorage.outcome(DiaryStorage.netPnl(e.x)));
      assert.deepEqual(merged, { stats: DiaryStorage.getStats(all), days: DiaryStorage.getDailyStats(all), period: inPeriod,
        all: merged.all });
      assert.equal(merged.stats.total, db.length);
      const byEntry = (list) => list.map((x) => x.id + '@' + x.entryTime).sort();
      assert.deepEqual(byEntry(DiaryStorage.getAll()), byEntry(db));
      const entries = DiaryStorage.getAll().map((x) => x.entryTime);
      assert.deepEqual(entries, entries.slice().sort((a, b) => b - a), 'newest entry first');
      assert.deepEqual(s.toasts.at(-1), ['Успешно синхронизирована 1 сделка!', 'success']);
    });
  }
});

test('the sync line says how far the back-end has come', async () => {
  const line = syncLine();
  const texts = [];
  let hear = null;
  let stopped = 0;
  const s = setup({ line, commands: {
    sync_binance: () => {
      texts.push(line.textContent);
      for (const p of [{ exchange: 'binance', month: '2025-04' }, { exchange: 'bybit', done: 1, total: 9 },
        { exchange: 'binance', month: '2024-06', kind: 'funding' }, { exchange: 'binance', month: '2025-01', kind: 'commission' },
        { exchange: 'binance', month: '2026-03', kind: 'insurance' }, { exchange: 'binance', month: '2026-04', kind: 'toString' },
        { exchange: 'binance', done: 1, total: 3 }, { exchange: 'binance', month: 'soon' }, { exchange: 'binance', done: 3, total: 3 }]) {
        hear(p);
        texts.push(line.textContent);
      }
      return [];
    },
  } });
  globalThis.PellomarShell.listen = (name, cb) => {
    assert.equal(name, 'sync_progress');
    hear = cb;
    return Promise.resolve(() => { stopped++; });
  };
  await quiet(() => s.sync.sync());
  const head = '⏳ Синхронизация с Binance (с ' + ddmmyyyy(s.calls[1].args.endTime - 30 * DAY) + ')…';
  assert.deepEqual(texts, [
    head + ' История загружается, это может занять несколько минут.',
    head + ' История прочитана до 2025-04.',
    head + ' История прочитана до 2025-04.', // another exchange's run
    head + ' История фандинга прочитана до 2024-06.',
    head + ' История комиссий прочитана до 2025-01.',
    head + ' История ликвидационных сборов прочитана до 2026-03.',
    head + ' История ликвидационных сборов прочитана до 2026-03.', // a kind it does not know
    head + ' Монет прочитано: 1 из 3.',
    head + ' Монет прочитано: 1 из 3.', // no month
    head + ' Монет прочитано: 3 из 3.',
  ]);
  assert.equal(stopped, 1);
  assert.equal(line.textContent, '');
});
