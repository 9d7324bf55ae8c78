// The market-data request manager on a virtual clock: budget window, queues
// and their priorities, the low-queue hold, the ban wait and the worker pool.
import test from 'node:test';
import assert from 'node:assert/strict';
import { ApiManager, createApiManager } from '../../src/services/request-manager.js';

// Virtual time: sleep() registers a timer, run() fires them in time order
// and lets every promise chain settle between them.
function virtualClock(start = 1_000_000) {
  const clock = { t: start, timers: [], seq: 0 };
  clock.now = () => clock.t;
  clock.sleep = (ms) => new Promise((resolve) => {
    clock.timers.push({ at: clock.t + ms, seq: clock.seq++, resolve });
  });
  clock.settle = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };
  clock.run = async (untilMs = Infinity) => {
    await clock.settle();
    for (;;) {
      clock.timers.sort((a, b) => a.at - b.at || a.seq - b.seq);
      const next = clock.timers[0];
      if (!next || next.at > untilMs) break;
      clock.timers.shift();
      clock.t = Math.max(clock.t, next.at);
      next.resolve();
      await clock.settle();
    }
    if (untilMs !== Infinity) clock.t = Math.max(clock.t, untilMs);
  };
  return clock;
}

// A platform fetch that records what was sent and answers by script:
// answer(url, n) -> status number, an Error to throw, or a promise.
function fakeFetch(clock, answer = () => 200) {
  const sent = [];
  const fn = async (url) => {
    const n = sent.filter((s) => s.url === url).length;
    sent.push({ url, at: clock.now() });
    const a = await answer(url, n);
    if (a instanceof Error) throw a;
    return { status: a, url };
  };
  fn.sent = sent;
  return fn;
}

function quiet(fn) {
  const saved = [console.log, console.warn, console.error];
  const lines = [];
  console.log = console.warn = console.error = (...a) => lines.push(a.join(' '));
  return Promise.resolve().then(fn).finally(() => { [console.log, console.warn, console.error] = saved; }).then(() => lines);
}

// A manager on a virtual clock at 1 000 000 ms. `spent`: weight already sent
// in its window, which began `ago` ms before; `workers`: its concurrency.
async function setup(answer, { spent = 0, ago = 0, workers } = {}) {
  const clock = virtualClock(1_000_000 - ago);
  const fetch = fakeFetch(clock, answer);
  const api = createApiManager({ now: clock.now, sleep: clock.sleep, fetch, maxConcurrency: workers });
  const sent = spent ? api.fetch('spent', spent) : null;
  await clock.run(1_000_000);
  await sent;
  fetch.sent.length = 0;
  return { clock, fetch, api };
}

test('the page-wide manager starts with the documented fields', () => {
  assert.equal(ApiManager.MAX_WEIGHT_PER_MIN, 2400);
  assert.equal(ApiManager.SAFETY_BUFFER, 2000);
  assert.equal(ApiManager.maxConcurrency, 10);
  assert.equal(ApiManager.lowPaused, false);
  assert.deepEqual([ApiManager.highQueue, ApiManager.lowQueue], [[], []]);
  assert.ok(Math.abs(ApiManager.windowStart - Date.now()) < 60000);
});

// Every area sends through the one manager: a write into it (a limit ended
// early, a worker count, a queue) would change what all of them send.
test('the page-wide manager cannot be written into', async () => {
  assert.ok(Object.isFrozen(ApiManager));
  const writes = [
    ['limitedUntil', () => { ApiManager.limitedUntil = 0; }],
    ['currentWeight', () => { ApiManager.currentWeight = 0; }],
    ['windowStart', () => { ApiManager.windowStart = 0; }],
    ['maxConcurrency', () => { ApiManager.maxConcurrency = 100; }],
    ['lowPaused', () => { ApiManager.lowPaused = true; }],
    ['a method', () => { ApiManager.isLimited = () => false; }],
    ['a new field', () => { ApiManager._limitListeners = []; }],
    ['a queue', () => { ApiManager.lowQueue.push({ url: 'x', weight: 1 }); }],
  ];
  for (const [name, write] of writes) assert.throws(write, TypeError, name);
  assert.deepEqual([ApiManager.limitedUntil, ApiManager.maxConcurrency, ApiManager.lowPaused, ApiManager.lowQueue],
    [0, 10, false, []]);
  // What it reads out follows its work.
  const { clock, api } = await setup(undefined, { workers: 1 });
  await quiet(async () => {
    api.pauseLow();
    api.fetch('low', 7);
    assert.deepEqual([api.lowPaused, api.lowQueue], [true, [{ url: 'low', weight: 7, priority: 'low' }]]);
    api.resumeLow();
    await clock.run();
  });
  assert.deepEqual([api.lowPaused, api.lowQueue, api.currentWeight], [false, [], 7]);
});

test('budget boundary of the fixed window', async (t) => {
  const cases = [
    // spent weight, next request's weight, is it sent at once?
    { spent: 1999, weight: 1, atOnce: true },
    { spent: 2000, weight: 1, atOnce: false },
    { spent: 1960, weight: 40, atOnce: true },
    { spent: 1961, weight: 40, atOnce: false },
    { spent: 2000, weight: 0, atOnce: true },
  ];
  for (const c of cases) {
    await t.test(`spent ${c.spent} + ${c.weight}`, async () => {
      const { clock, fetch, api } = await setup(undefined, { spent: c.spent, ago: 30000 });
      const lines = await quiet(async () => {
        const p = api.fetch('u', c.weight);
        await clock.run(clock.now() + 1);
        assert.equal(fetch.sent.length, c.atOnce ? 1 : 0);
        await clock.run();
        await p;
      });
      if (c.atOnce) {
        assert.equal(api.currentWeight, c.spent + c.weight);
      } else {
        // Waits out the 30 s left of the window plus 100 ms, then starts a fresh one.
        assert.equal(fetch.sent[0].at, 1_000_000 + 30100);
        assert.equal(api.windowStart, 1_000_000 + 30100);
        assert.equal(api.currentWeight, c.weight);
        assert.ok(lines.includes('[API MANAGER] Лимит достигнут. Ждем 30сек.'), lines.join('\n'));
      }
    });
  }

  await t.test('a window 60 s old restarts before the budget check', async () => {
    const { clock, fetch, api } = await setup(undefined, { spent: 2000, ago: 60000 });
    const p = api.fetch('u', 5);
    await clock.run(clock.now() + 1);
    assert.equal(fetch.sent.length, 1);
    await p;
    assert.equal(api.currentWeight, 5);
    assert.equal(api.windowStart, 1_000_000);
  });

  await t.test('a request heavier than the whole budget is sent after one window, not never', async () => {
    const { clock, fetch, api } = await setup(undefined, { spent: 10 });
    const lines = await quiet(async () => {
      const p = api.fetch('huge', 5000);
      await clock.run(clock.now() + 10 * 60000);
      assert.equal(fetch.sent.length, 1);
      assert.equal((await p).status, 200);
    });
    assert.equal(api.currentWeight, 2000);
    assert.equal(lines.filter((l) => l.includes('Лимит')).length, 1);
  });

  await t.test('weight 0 adds nothing; a bad weight counts as 1', async () => {
    const { clock, api } = await setup();
    await Promise.all([api.fetch('a', 0), api.fetch('b', -3), api.fetch('c', 'x'), api.fetch('d')]);
    await clock.run();
    assert.equal(api.currentWeight, 3);
  });
});

test('priorities, order and the low-queue hold', async (t) => {
  await t.test('high goes before low, each queue first in first out', async () => {
    const { clock, fetch, api } = await setup(undefined, { workers: 1 });
    const all = ['l1', 'l2', 'h1', 'l3', 'h2'].map((u) => api.fetch(u, 1, u[0] === 'h' ? 'high' : 'whatever'));
    await clock.run();
    await Promise.all(all);
    // l1 was taken at once by the only worker; then both highs, then the lows.
    assert.deepEqual(fetch.sent.map((s) => s.url), ['l1', 'h1', 'h2', 'l2', 'l3']);
  });

  await t.test('a low request while held starts no worker and goes after resumeLow', async () => {
    const { clock, fetch, api } = await setup();
    await quiet(async () => {
      api.pauseLow();
      const low = api.fetch('low');
      await clock.run();
      assert.equal(api.activeWorkers, 0);
      assert.equal(api.lowQueue.length, 1);
      // High requests still run while the low queue is held.
      await api.fetch('high', 1, 'high');
      assert.deepEqual(fetch.sent.map((s) => s.url), ['high']);
      api.resumeLow();
      await clock.run();
      await low;
    });
    assert.deepEqual(fetch.sent.map((s) => s.url), ['high', 'low']);
    assert.equal(api.activeWorkers, 0);
  });

  await t.test('workers that find only held low requests end', async () => {
    const { clock, fetch, api } = await setup(undefined, { workers: 1 });
    const lines = await quiet(async () => {
      const first = api.fetch('a');
      api.fetch('b');
      api.pauseLow();
      await first;
      await clock.run();
      assert.equal(api.activeWorkers, 0);
      assert.equal(api.lowQueue.length, 1);
      api.resumeLow();
      await clock.run();
    });
    assert.deepEqual(fetch.sent.map((s) => s.url), ['a', 'b']);
    assert.ok(lines.includes('[API MANAGER] Low-очередь на паузе. High продолжает работать.'));
    assert.ok(lines.includes('[API MANAGER] Low-очередь возобновлена. Задач в очереди: 1'));
  });
});

test('429 and 418 wait two minutes and retry at the front of the queue', async (t) => {
  for (const status of [429, 418]) {
    await t.test(String(status), async () => {
      const { clock, fetch, api } = await setup((url, n) => (url === 'banned' && n < 2 ? status : 200), { spent: 700, workers: 1 });
      let lines;
      const results = [];
      lines = await quiet(async () => {
        const p = api.fetch('banned', 1, 'high').then((r) => results.push(['banned', r.status]));
        await clock.run(clock.now() + 1);
        // Arrives while the worker waits out the ban: stays behind the retried request.
        const q = api.fetch('later', 1, 'high').then((r) => results.push(['later', r.status]));
        await clock.run();
        await Promise.all([p, q]);
      });
      assert.deepEqual(fetch.sent.map((s) => [s.url, s.at - 1_000_000]),
        [['banned', 0], ['banned', 120000], ['banned', 240000], ['later', 240000]]);
      // The caller never sees the ban answers.
      assert.deepEqual(results, [['banned', 200], ['later', 200]]);
      assert.equal(lines.filter((l) => l === '[API MANAGER] BAN! Ждем 2 мин.').length, 2);
      // The window restarted after the wait: only the two last sends count.
      assert.equal(api.windowStart, 1_000_000 + 240000);
      assert.equal(api.currentWeight, 2);
    });
  }
});

test('a 429 or 418 holds every worker, not only the one that met it, and says so', async (t) => {
  for (const status of [429, 418]) {
    await t.test(String(status), async () => {
      const { clock, fetch, api } = await setup((url, n) => (url === 'banned' && n === 0 ? status : 200));
      const said = [];
      api.onLimitChange((on) => said.push([on, clock.now() - 1_000_000]));
      await quiet(async () => {
        const calls = [api.fetch('banned', 1, 'high'), api.fetch('other', 1, 'high')];
        await clock.run(clock.now() + 1);
        // Requests that arrive during the wait start workers, which wait too.
        calls.push(api.fetch('next', 1, 'high'), api.fetch('low', 1, 'low'));
        await clock.run(clock.now() + 60000);
        assert.equal(api.isLimited(), true);
        assert.deepEqual(fetch.sent.map((x) => x.url), ['banned', 'other'], 'nothing sent while limited');
        await clock.run();
        await Promise.all(calls);
      });
      assert.deepEqual(fetch.sent.map((x) => [x.url, x.at - 1_000_000]),
        [['banned', 0], ['other', 0], ['banned', 120000], ['next', 120000], ['low', 120000]]);
      assert.deepEqual(said, [[true, 0], [false, 120000]]);
      assert.equal(api.isLimited(), false);
    });
  }
});

test('answers: error statuses resolve, a failed transfer rejects and stays counted', async () => {
  const boom = new TypeError('Failed to fetch');
  const { clock, api } = await setup((url) => (url === 'down' ? boom : url === 'gone' ? 451 : 200));
  const gone = await api.fetch('gone');
  assert.equal(gone.status, 451);
  await assert.rejects(api.fetch('down'), (e) => e === boom);
  await clock.run();
  assert.equal(api.currentWeight, 2);
  assert.equal(api.activeWorkers, 0);
});

test('ten workers at most, and a new request waits for a free one', async () => {
  const clock = virtualClock();
  const pending = [];
  const fetch = fakeFetch(clock, () => new Promise((resolve) => pending.push(() => resolve(200))));
  const api = createApiManager({ now: clock.now, sleep: clock.sleep, fetch });
  const all = [];
  for (let i = 0; i < 12; i++) all.push(api.fetch('r' + i));
  await clock.settle();
  assert.equal(api.activeWorkers, 10);
  assert.equal(fetch.sent.length, 10);
  all.push(api.fetch('r12', 1, 'high'));
  await clock.settle();
  assert.equal(fetch.sent.length, 10);
  pending.shift()();
  await clock.run();
  // The freed worker takes the high request first.
  assert.equal(fetch.sent[10].url, 'r12');
  while (pending.length) { pending.shift()(); await clock.run(); }
  await Promise.all(all);
  assert.equal(fetch.sent.length, 13);
  assert.equal(api.activeWorkers, 0);
});

test('pacing by the share of 2400 spent', async (t) => {
  const cases = [
    { spent: 0, gap: 0 },
    { spent: 1198, gap: 0 },   // 1199 / 2400 < 0.5
    { spent: 1199, gap: 20 },  // exactly 0.5 after the send
    { spent: 1918, gap: 20 },
    { spent: 1919, gap: 100 }, // 0.8
  ];
  for (const c of cases) {
    await t.test(`after ${c.spent + 1}`, async () => {
      const { clock, fetch, api } = await setup(undefined, { spent: c.spent, workers: 1 });
      api.fetch('a', 1);
      api.fetch('b', 0);
      await clock.run();
      assert.equal(fetch.sent[1].at - fetch.sent[0].at, c.gap);
    });
  }
});
