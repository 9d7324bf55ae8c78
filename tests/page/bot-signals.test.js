// Signal feed rules without a DOM: the sound resolver every page sound goes
// through, what a signal does to the coin order, the signal list, and the
// proximity alerts with their anti-spam gap and the focus that follows.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Navigation } from '../../src/services/navigation.js';
import { BotFeed, parts, store, told } from './bot-fixtures.js';
const { signals, sounds, data, grid } = parts;

// The bridge: records every call; `answers` maps a command to its reply (a
// function may throw a text to reject).
function bridge(answers = {}) {
  const calls = [];
  globalThis.PellomarShell = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const a = answers[cmd];
      if (typeof a === 'function') {
        try { return Promise.resolve(a(args)); } catch (e) { return Promise.reject(e); }
      }
      return Promise.resolve(a === undefined ? null : a);
    },
  };
  return calls;
}

// Console lines of `fn`, which stay out of the test output.
async function captured(fn) {
  const lines = [];
  const saved = [console.log, console.warn, console.error];
  console.log = (...a) => lines.push(['log', a.join(' ')]);
  console.warn = (...a) => lines.push(['warn', a.join(' ')]);
  console.error = (...a) => lines.push(['error', a.join(' ')]);
  try { await fn(); } finally { [console.log, console.warn, console.error] = saved; }
  return lines;
}

const flush = () => new Promise((r) => setImmediate(r));
const coins = (n) => Array.from({ length: n }, (_, i) => 'C' + i + 'USDT');

function reset(seed = {}) {
  store.clear();
  for (const [k, v] of Object.entries(seed)) store.set(k, v);
  signals.cancelExpandTimer();
  // No list, no swap, nothing enlarged, page 1 of four cards: through the parts' operations.
  const saved = [console.log, console.warn];
  console.log = console.warn = () => {};
  try {
    if (BotFeed.isSignalFilterActive) BotFeed.toggleSignalsList();
    signals.undoSignalSwap();
    data.releaseSnapshot();
    data.setCoins([]);
    grid.setPageSize(4);
    grid.setPage(1);
    grid.setExpanded(null, null);
  } finally {
    [console.log, console.warn] = saved;
  }
}

// The grid's coins, and the page shown.
function showing(list, page = 1, snapshot = []) {
  data.setSnapshot(snapshot);
  data.setCoins(list);
  grid.setPage(page);
}

const CUSTOM = JSON.stringify([{ id: 'custom_1700000000000', name: 'bell.mp3', data: 'data:audio/mpeg;base64,AAAA' }]);

test('sound resolver', async (t) => {
  await t.test('values: silence, default names, custom ids', async () => {
    const table = [
      // value, custom list, resolved
      ['none', CUSTOM, null],
      ['', CUSTOM, null],
      [null, CUSTOM, null],
      ['sounds/default2.mp3', CUSTOM, 'sounds/default2.mp3'],
      ['custom_1700000000000', CUSTOM, 'data:audio/mpeg;base64,AAAA'],
      ['custom_1700000000000', null, null],
      ['custom_1700000000000', '{"not":"a list"', null],
      ['custom_1700000000000', JSON.stringify([{ id: 'custom_1700000000000', name: 'x' }]), null],
    ];
    for (const [value, list, want] of table) {
      reset(list === null ? {} : { custom_sounds_list: list });
      let got;
      await captured(() => { got = sounds.resolveSound(value); });
      assert.equal(got, want, JSON.stringify([value, list]));
    }
  });

  await t.test('an unknown custom id plays nothing and says so, wherever it is chosen', async () => {
    reset({ custom_sounds_list: CUSTOM, sound_breakout: 'custom_42', sound_momentum: 'custom_42' });
    const calls = bridge();
    const lines = await captured(async () => {
      BotFeed.playAlertSound();
      BotFeed.playAlertSound({ always: true });
      BotFeed.playSignalSound('momentum');
      await flush();
    });
    assert.deepEqual(calls, []);
    assert.equal(lines.filter(([level, text]) => level === 'warn' && text.includes('custom_42')).length, 3);
  });

  await t.test('volume: the stored number, 0.5 when it is not one', async () => {
    for (const [stored, want] of [[undefined, 0.5], ['0.25', 0.25], ['0', 0], ['abc', 0.5], ['', 0.5]]) {
      reset(stored === undefined ? {} : { sound_volume: stored });
      assert.equal(sounds.soundVolume(), want, String(stored));
    }
  });

  await t.test('signal kinds: continuation plays the momentum choice; nothing stored plays what the sound tab shows', async () => {
    const table = [
      // stored, kind, audioSrc sent (null: nothing)
      [{}, 'range', 'sounds/default3.mp3'],
      [{}, 'momentum', 'sounds/default1.mp3'],
      [{}, 'continuation', 'sounds/default1.mp3'],
      [{}, 'triangle', null],
      [{ sound_momentum: 'sounds/default3.mp3' }, 'continuation', 'sounds/default3.mp3'],
      [{ sound_momentum: 'none' }, 'momentum', null],
      [{ sound_range: 'custom_1700000000000', custom_sounds_list: CUSTOM }, 'range', 'data:audio/mpeg;base64,AAAA'],
    ];
    for (const [seed, kind, want] of table) {
      reset(Object.assign({ sound_volume: '0.8' }, seed));
      const calls = bridge();
      BotFeed.playSignalSound(kind);
      await flush();
      assert.deepEqual(calls, want === null ? [] : [{ cmd: 'play_native_sound', args: { audioSrc: want, volume: 0.8 } }],
        JSON.stringify([seed, kind]));
    }
  });

  await t.test('alert sound: default 2, as the sound tab shows, when nothing is stored; the switch unless always', async () => {
    reset();
    let calls = bridge();
    BotFeed.playAlertSound();
    assert.deepEqual(calls.map((c) => c.args.audioSrc), ['sounds/default2.mp3']);
    reset({ sound_enabled: 'false', sound_breakout: 'sounds/default3.mp3' });
    calls = bridge();
    BotFeed.playAlertSound();
    assert.deepEqual(calls, []);
    BotFeed.playAlertSound({ always: true });
    assert.deepEqual(calls.map((c) => c.args.audioSrc), ['sounds/default3.mp3']);
  });

  await t.test('a rejected sound or notification is logged and nothing else happens', async () => {
    reset();
    bridge({ play_native_sound: () => { throw 'no audio device'; }, send_proximity_push: () => { throw 'no service'; } });
    const lines = await captured(async () => {
      assert.equal(BotFeed.playAlertSound(), true);
      assert.equal(sounds.sendPush('t', 'b'), true);
      await flush();
    });
    assert.deepEqual(lines.map(([l, x]) => [l, x]), [['error', '[ЗВУК] Ошибка: no audio device'], ['error', 'Push error: no service']]);
  });
});

test('a signal from the back-end', async (t) => {
  await t.test('notification title, body and sound; the card moves to the front and is enlarged', async () => {
    reset({ sound_momentum: 'sounds/default2.mp3' });
    showing(coins(6));
    const calls = bridge();
    await captured(() => signals.onSignal({ symbol: 'C5USDT', kind: 'continuation', text: '🔥 Продолжение импульса! Прошло: +0.41%' }));
    await flush();
    assert.deepEqual(calls, [
      { cmd: 'send_proximity_push', args: { title: 'C5 — 🔥 Продолжение', body: '🔥 Продолжение импульса! Прошло: +0.41%' } },
      { cmd: 'play_native_sound', args: { audioSrc: 'sounds/default2.mp3', volume: 0.5 } },
    ]);
    assert.equal(BotFeed.allCoins[0], 'C5USDT');
    assert.deepEqual([BotFeed.expandedSymbol, BotFeed.expandedSignalKind], ['C5USDT', 'continuation']);
    signals.cancelExpandTimer();
  });

  await t.test('what stops a signal, and the switches', async () => {
    const table = [
      // name, seed, enlarged before (symbol, kind), payload, calls expected, moved
      ['kind switched off', { signal_continuation: 'false' }, null, { symbol: 'C5USDT', kind: 'continuation' }, [], false],
      ['no symbol', {}, null, { kind: 'momentum' }, [], false],
      ['enlarged by its own signal on page 1', {}, ['C5USDT', 'momentum'],
        { symbol: 'C5USDT', kind: 'momentum' }, [], false],
      ['sounds and notifications off', { sound_enabled: 'false', push_enabled: 'false', sound_momentum: 'sounds/default1.mp3' },
        null, { symbol: 'C5USDT', kind: 'momentum' }, [], true],
      ['an unknown kind: plain title, empty text', { push_enabled: 'true' }, null, { symbol: 'C5USDT', kind: 'triangle', text: '' },
        ['send_proximity_push:C5 — Сигнал/Сигнал'], true],
    ];
    for (const [name, seed, enlarged, payload, want, moved] of table) {
      reset(seed);
      showing(coins(6));
      if (enlarged) grid.setExpanded(...enlarged);
      const calls = bridge();
      await captured(() => signals.onSignal(payload));
      await flush();
      assert.deepEqual(calls.map((c) => c.cmd + (c.args.title ? ':' + c.args.title + '/' + c.args.body : '')), want, name);
      assert.equal(BotFeed.allCoins[0] === 'C5USDT', moved, name);
      signals.cancelExpandTimer();
    }
  });

  await t.test('a second signal of the enlarged coin on page 3 swaps it with the page\'s first coin', async () => {
    reset();
    showing(coins(12), 3);
    grid.setExpanded('C1USDT', null);
    const calls = bridge();
    await captured(() => signals.onSignal({ symbol: 'C1USDT', kind: 'momentum', text: 'x' }));
    assert.equal(calls[0].cmd, 'send_proximity_push');
    assert.deepEqual(BotFeed.allCoins.slice(0, 2), ['C0USDT', 'C8USDT']);
    assert.equal(BotFeed.allCoins[8], 'C1USDT');
    assert.deepEqual(parts.signals.pendingSwap, { topSymbol: 'C8USDT', sigSymbol: 'C1USDT' });
    signals.cancelExpandTimer();
  });
});

test('signals and the enlarged card', async (t) => {
  await t.test('a coin enlarged by double click still notifies and plays; only the move is skipped', async () => {
    reset({ sound_momentum: 'sounds/default2.mp3' });
    showing(coins(6));
    parts.grid.toggleExpanded('C3USDT');
    const calls = bridge();
    await captured(() => signals.onSignal({ symbol: 'C3USDT', kind: 'momentum', text: 'x' }));
    await flush();
    assert.deepEqual(calls.map((c) => c.cmd), ['send_proximity_push', 'play_native_sound']);
    assert.deepEqual(BotFeed.allCoins, coins(6));
    assert.deepEqual([BotFeed.expandedSymbol, BotFeed.expandedSignalKind], ['C3USDT', null]);
  });
});

test('signal to grid: where the coin goes', async () => {
  // name, coins, page, snapshot, symbol, coins after (first 8), swap
  const table = [
    ['page 1, off the page: to the very front', coins(8), 1, [], 'C6USDT',
      ['C6USDT', 'C0USDT', 'C1USDT', 'C2USDT', 'C3USDT', 'C4USDT', 'C5USDT', 'C7USDT'], null],
    ['on the page but not first: to the page\'s start', coins(8), 2, [], 'C6USDT',
      ['C0USDT', 'C1USDT', 'C2USDT', 'C3USDT', 'C6USDT', 'C4USDT', 'C5USDT', 'C7USDT'], null],
    ['page 2, off the page: swapped with the page\'s first', coins(8), 2, [], 'C1USDT',
      ['C0USDT', 'C4USDT', 'C2USDT', 'C3USDT', 'C1USDT', 'C5USDT', 'C6USDT', 'C7USDT'], { topSymbol: 'C4USDT', sigSymbol: 'C1USDT' }],
    ['not listed, no filter: nothing moves', coins(8), 1, [], 'NEWUSDT', coins(8), null],
    ['not listed under a filter: in at the start, the pushed-off coin out', coins(6), 1, coins(10), 'NEWUSDT',
      ['NEWUSDT', 'C0USDT', 'C1USDT', 'C2USDT', 'C4USDT', 'C5USDT'], null],
  ];
  for (const [name, list, page, snapshot, symbol, want, swap] of table) {
    reset();
    showing(list, page, snapshot);
    await captured(() => BotFeed.triggerSignal(symbol, 'momentum'));
    assert.deepEqual(BotFeed.allCoins.slice(0, 8), want, name);
    assert.deepEqual(parts.signals.pendingSwap, swap, name);
    signals.cancelExpandTimer();
  }
});

test('the enlargement ends after 5 s and the swap is undone; the next signal undoes it first', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  reset();
  showing(coins(8), 2);
  await captured(() => BotFeed.triggerSignal('C1USDT', 'momentum'));
  assert.equal(BotFeed.allCoins[4], 'C1USDT');
  await captured(() => BotFeed.triggerSignal('C2USDT', 'range'));
  // The first swap was undone before the second one.
  assert.deepEqual(BotFeed.allCoins.slice(0, 5), ['C0USDT', 'C1USDT', 'C4USDT', 'C3USDT', 'C2USDT']);
  t.mock.timers.tick(4999);
  assert.equal(BotFeed.expandedSymbol, 'C2USDT');
  await captured(() => t.mock.timers.tick(1));
  assert.deepEqual([BotFeed.expandedSymbol, BotFeed.expandedSignalKind, parts.signals.pendingSwap], [null, null, null]);
  assert.deepEqual(BotFeed.allCoins, coins(8));
});

test('a filter switched on or off while a page-N signal\'s swap is pending leaves every coin in its place', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const red = (...symbols) => JSON.stringify(Object.fromEntries(symbols.map((s) => [s, '#ef4444'])));
  // name, marked coins, what is done within the enlargement's 5 s, the coins shown then
  const cases = [
    ['a colour filter on, then "All"', red('C1USDT', 'C6USDT'), 2, () => BotFeed.filterByColor('#ef4444'), ['C1USDT', 'C6USDT'],
      () => BotFeed.filterByColor('all')],
    ['the signal list on, then off', red(), 2, () => BotFeed.toggleSignalsList(), ['C1USDT', 'C6USDT'],
      () => BotFeed.toggleSignalsList()],
    ['"All" while the swap is of the filtered list', red('C0USDT', 'C1USDT', 'C2USDT', 'C3USDT', 'C4USDT', 'C5USDT'), 1,
      () => { BotFeed.filterByColor('#ef4444'); grid.setPage(2); }, ['C0USDT', 'C1USDT', 'C2USDT', 'C3USDT', 'C4USDT', 'C5USDT'],
      () => BotFeed.filterByColor('all')],
  ];
  for (const [name, colors, page, first, shown, then] of cases) {
    reset({ bot_asset_colors: colors });
    bridge({ get_bot_signals: [{ pair: 'C6USDT', signalType: 'range' }, { pair: 'C1USDT', signalType: 'momentum' }] });
    showing(coins(8), page);
    if (page === 1) {
      await captured(first);
      assert.deepEqual(BotFeed.allCoins, shown, name);
    }
    // Page 2: C1 exchanges places with the page's first coin.
    await captured(() => BotFeed.triggerSignal('C1USDT', 'momentum'));
    assert.equal(BotFeed.allCoins[4], 'C1USDT', name);
    if (page === 2) {
      await captured(first);
      assert.deepEqual(BotFeed.allCoins, shown, name);
    }
    await captured(then);
    await captured(() => t.mock.timers.tick(5000));
    assert.deepEqual(BotFeed.allCoins, coins(8), name);
    assert.equal(parts.signals.pendingSwap, null, name);
  }
});

test('signal list', async (t) => {
  // Newest first, as get_bot_signals answers.
  const SIGNALS = [
    { pair: 'C3USDT', signalType: 'range' },
    { pair: 'NEW2USDT', signalType: 'momentum' },
    { pair: 'C1USDT', signalType: 'continuation' },
    { pair: 'NEW1USDT', signalType: 'range' },
    { pair: 'C1USDT', signalType: 'momentum' },
    { pair: 'C3USDT', signalType: 'momentum' },
    { pair: 7, signalType: 'momentum' },
  ];

  await t.test('each coin once, with its newest signal\'s kind', () => {
    const { kinds, order } = signals.signalListOf(SIGNALS);
    assert.deepEqual(kinds, { C3USDT: 'range', C1USDT: 'continuation', NEW1USDT: 'range', NEW2USDT: 'momentum' });
    assert.deepEqual(order, ['C3USDT', 'C1USDT', 'NEW1USDT', 'NEW2USDT']);
    assert.deepEqual(signals.signalListOf(null), { kinds: {}, order: [] });
  });

  await t.test('on: snapshot coins with a signal, led by the others; off: the full list again', async () => {
    reset();
    showing(coins(6));
    bridge({ get_bot_signals: SIGNALS });
    await captured(() => BotFeed.toggleSignalsList());
    assert.equal(BotFeed.isSignalFilterActive, true);
    assert.deepEqual(BotFeed.allCoins, ['NEW2USDT', 'NEW1USDT', 'C1USDT', 'C3USDT']);
    assert.deepEqual(parts.data.snapshot, coins(6));
    // A signal now enlarges nothing.
    await captured(() => BotFeed.triggerSignal('C3USDT', 'momentum'));
    assert.equal(BotFeed.expandedSymbol, null);
    assert.equal(BotFeed.allCoins[0], 'C3USDT');
    await captured(() => BotFeed.toggleSignalsList());
    assert.equal(BotFeed.isSignalFilterActive, false);
    assert.deepEqual(BotFeed.allCoins, coins(6));
    assert.deepEqual(parts.data.snapshot, []);
  });

  await t.test('a second click before the answer: one request, and the list stays off', async () => {
    reset();
    showing(coins(6));
    const answers = [];
    const calls = bridge({ get_bot_signals: () => new Promise((r) => answers.push(r)) });
    const first = BotFeed.toggleSignalsList();
    const second = BotFeed.toggleSignalsList();
    for (const answer of answers) answer(SIGNALS);
    await captured(() => Promise.all([first, second]));
    assert.equal(calls.filter((c) => c.cmd === 'get_bot_signals').length, 1);
    assert.equal(BotFeed.isSignalFilterActive, false);
    assert.deepEqual(BotFeed.allCoins, coins(6));
  });

  await t.test('no signals: a toast and the list stays off; a failed command: logged, stays off', async () => {
    reset();
    showing(coins(3));
    const toasts = told.toasts = [];
    try {
      bridge({ get_bot_signals: [] });
      await captured(() => BotFeed.toggleSignalsList());
      assert.deepEqual(toasts, [['Сигналов пока нет!', 'info']]);
      bridge({ get_bot_signals: () => { throw 'database is locked'; } });
      const lines = await captured(() => BotFeed.toggleSignalsList());
      assert.ok(lines.some(([l, x]) => l === 'error' && x.includes('database is locked')));
      assert.equal(BotFeed.isSignalFilterActive, false);
      assert.deepEqual(BotFeed.allCoins, coins(3));
      assert.deepEqual(parts.data.snapshot, []);
    } finally {
      told.toasts = [];
    }
  });
});

test('proximity alerts', async (t) => {
  await t.test('notification texts', () => {
    const table = [
      [['BTCUSDT', '⚠️ Приближение к уровню 64000.1234', 64000.1234, 63990],
        { title: 'BTCUSDT: ⚠️ Приближение к уровню 64000.1234', body: 'Уровень: $64000.12' }],
      [['PEPEUSDT', '🚀 Пробой уровня 0.0000123', 0.0000123, 0.0000125],
        { title: 'PEPEUSDT: 🚀 Пробой уровня 0.0000123', body: 'Текущая цена: $0.000013' }],
      [['SOLUSDT', '', 1, 1.2], { title: '⚠️ SOLUSDT подходит к уровню!', body: 'Уровень: $1.000000' }],
      [['SOLUSDT', 'Ускорение', 'x', null], { title: 'SOLUSDT: Ускорение', body: 'Текущая цена: $—' }],
    ];
    for (const [args, want] of table) assert.deepEqual(signals.alertTexts(...args), want, args.join());
  });

  await t.test('one announcement per 15 s; alerts within the gap are held and announced together when it ends', async (t) => {
    t.mock.timers.enable({ apis: ['Date', 'setTimeout'], now: 1_000_000 });
    t.mock.method(performance, 'now', () => Date.now()); // no wall-clock step here: both clocks run together
    reset();
    const calls = bridge();
    const opened = told.opened = [];
    const sections = [];
    Navigation.register({ show: (s) => sections.push(s), current: () => 'dashboard' });
    try {
      const alert = (symbol, message = '⚠️ Приближение к уровню 100.0000') =>
        BotFeed.handleProximityAlert({ symbol, price: 100, currentPrice: 99.5, message });
      const pushes = () => calls.filter((c) => c.cmd === 'send_proximity_push').map((c) => c.args);
      const sounds = () => calls.filter((c) => c.cmd === 'play_native_sound').length;
      const lines = await captured(async () => {
        alert('BTCUSDT');
        t.mock.timers.tick(10000);
        alert('ETHUSDT');
        t.mock.timers.tick(2000);
        alert('SOLUSDT', '🚀 Пробой уровня 100.0000');
        // ETH again within the gap: its latest alert, in its first place.
        alert('ETHUSDT', '🚀 Пробой уровня 100.0000');
        await flush();
      });
      assert.deepEqual(pushes(), [{ title: 'BTCUSDT: ⚠️ Приближение к уровню 100.0000', body: 'Уровень: $100.00' }]);
      assert.equal(sounds(), 1);
      BotFeed.handleAlertFocus(false);
      assert.deepEqual(opened, []);
      BotFeed.handleAlertFocus(true);
      BotFeed.handleAlertFocus(true); // forgotten once opened
      await flush();
      assert.deepEqual(opened, ['ETHUSDT']);
      assert.deepEqual(sections, ['bot']);
      assert.equal(calls.filter((c) => c.cmd === 'force_restore_window').length, 1);

      // 15 s after the first announcement: the held ones, in one notification and one sound.
      t.mock.timers.tick(2999);
      assert.equal(pushes().length, 1);
      t.mock.timers.tick(1);
      await flush();
      assert.deepEqual(pushes()[1], {
        title: '⚠️ Уровни: ETHUSDT, SOLUSDT',
        body: 'ETHUSDT: 🚀 Пробой уровня 100.0000\nSOLUSDT: 🚀 Пробой уровня 100.0000',
      });
      assert.equal(sounds(), 2);
      assert.ok(lines.some(([, x]) => x === '[ЛОГ ПУШ] Отложено (Анти-спам): ETHUSDT'));
      // That announcement starts the next gap; an alert after it goes out at once.
      await captured(() => alert('XRPUSDT'));
      assert.equal(pushes().length, 2);
      t.mock.timers.tick(15000);
      await flush();
      assert.deepEqual(pushes()[2], { title: 'XRPUSDT: ⚠️ Приближение к уровню 100.0000', body: 'Уровень: $100.00' });
      t.mock.timers.tick(15000);
      await captured(() => alert('ADAUSDT'));
      assert.equal(pushes().length, 4, 'a gap without held alerts: the next one goes out at once');
      assert.equal(sounds(), 4);
    } finally {
      Navigation.register(null);
    }
  });

  // The gap is measured on the monotonic clock: a PC clock stepped back an
  // hour (a time sync) neither holds the next alerts for that hour, nor does
  // one stepped forward let a second alert through inside the gap.
  await t.test('a stepped wall clock neither holds alerts back nor lets them through early', async (t) => {
    t.mock.timers.enable({ apis: ['Date', 'setTimeout'], now: 5_000_000 });
    let mono = 50_000_000;
    t.mock.method(performance, 'now', () => mono);
    const tick = (ms) => { mono += ms; t.mock.timers.tick(ms); };
    reset();
    const calls = bridge();
    const pushes = () => calls.filter((c) => c.cmd === 'send_proximity_push').map((c) => c.args.title);
    const alert = (symbol, price = 100) =>
      BotFeed.handleProximityAlert({ symbol, price, currentPrice: 99.5, message: '⚠️ Приближение к уровню ' + price.toFixed(4) });
    await captured(async () => {
      alert('BTCUSDT');
      t.mock.timers.setTime(5_000_000 - 3_600_000); // the wall clock an hour back
      tick(16_000);
      alert('ETHUSDT');
      t.mock.timers.setTime(Date.now() + 7_200_000); // two hours forward
      tick(1_000);
      alert('SOLUSDT');
      // Two lines of one symbol within the gap are two alerts.
      alert('SOLUSDT', 120);
      tick(14_000);
      await flush();
    });
    assert.deepEqual(pushes(), [
      'BTCUSDT: ⚠️ Приближение к уровню 100.0000',
      'ETHUSDT: ⚠️ Приближение к уровню 100.0000',
      '⚠️ Уровни: SOLUSDT, SOLUSDT',
    ]);
  });

  await t.test('with sounds and notifications off the symbol is still remembered', async () => {
    reset({ sound_enabled: 'false', push_enabled: 'false' });
    const calls = bridge();
    const opened = told.opened = [];
    try {
      await captured(() => BotFeed.handleProximityAlert({ symbol: 'XRPUSDT', price: 0.5, currentPrice: 0.5, message: '' }));
      assert.deepEqual(calls, []);
      await captured(() => BotFeed.handleProximityAlert({ symbol: 42 }));
      BotFeed.handleAlertFocus(true);
      await flush();
      assert.deepEqual(opened, ['XRPUSDT'], 'a payload without a symbol changes nothing');
    } finally {
      told.opened = [];
    }
  });
});
