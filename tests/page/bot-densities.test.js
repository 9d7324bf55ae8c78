// Order-book densities without a DOM: walls found in fixture books, the
// memory that confirms a wall on its second sighting and forgets it, the
// requests and their failures, the loops, and what a frame paints. Each case
// makes its own densities object on a clock of its own and feeds it order
// books through a stand-in request manager, as the exchange would.
import test from 'node:test';
import assert from 'node:assert/strict';
import kit from '../kit/storage.js';
import canvasKit from '../kit/canvas.js';
import { DensityDetect as Detect } from '../../src/screener/bot-densities-detect.js';
import { createDensities } from '../../src/screener/bot-densities.js';

const { items: store } = kit.installStorage();
const { recordingContext, stubCanvas } = canvasKit;

// The object under test and the clock it is given (epoch ms).
let D = null;
const clock = { ms: 0 };

function fresh(settings = {}) {
  if (D) {
    D.stopMiniLoop();
    D.stopMainLoop();
  }
  store.clear();
  for (const [k, v] of Object.entries(settings)) store.set(k, v);
  clock.ms = 0;
  D = createDensities({ now: () => clock.ms, getJson, screen });
  return D;
}

// A book around 100: `asks` and `bids` as [price, USD volume] pairs, best first.
function book(asks, bids) {
  const side = (list) => list.map(([p, usd]) => [String(p), String(usd / p)]);
  return { asks: side(asks), bids: side(bids) };
}
// n quiet levels of `usd` each, 0.05 % apart from the best price outwards.
const quiet = (n, usd, sign) => Array.from({ length: n }, (_, i) => [Number((100 + sign * 0.05 * (i + 1)).toFixed(2)), usd]);

const wallsOf = (b, opts) => {
  const c = Detect.findCandidates(b, Object.assign({ distancePct: 3, minVol: 100000, exchange: 'binance' }, opts));
  return c && c.map((d) => [d.side, d.price]);
};

test('wall detection on fixture books', async (t) => {
  await t.test('thresholds: the 95th percentile and five times the median, and the minimum volume', () => {
    const table = [
      // name, asks, bids, options, walls
      ['the worked example: of 18 quiet levels and two large ones only the largest is a wall',
        [...quiet(9, 20000, 1), [100.6, 400000]], [...quiet(9, 20000, -1), [99.4, 900000]], {}, [['bid', 99.4]]],
      ['the largest level is no wall unless it is five times the median',
        [...quiet(9, 20000, 1), [100.6, 98000]], quiet(10, 20000, -1), { minVol: 0 }, []],
      ['five times the median and the largest: a wall',
        [...quiet(9, 20000, 1), [100.6, 102000]], quiet(10, 20000, -1), { minVol: 0 }, [['ask', 100.6]]],
      ['the minimum volume is a hard floor', [...quiet(9, 20000, 1), [100.6, 900000]], quiet(10, 20000, -1),
        { minVol: 1e6 }, []],
      ['a wall beyond 3 % of the mid price is not read on a mini chart',
        [...quiet(9, 20000, 1), [104, 900000]], quiet(10, 20000, -1), {}, []],
      ['the large chart reads 8 %', [...quiet(9, 20000, 1), [104, 900000]], quiet(10, 20000, -1),
        { distancePct: 8 }, [['ask', 104]]],
      ['walls on both sides', [...quiet(20, 20000, 1), [101.1, 700000]], [...quiet(20, 20000, -1), [98.9, 800000]], {},
        [['ask', 101.1], ['bid', 98.9]]],
    ];
    for (const [name, asks, bids, opts, walls] of table) assert.deepEqual(wallsOf(book(asks, bids), opts), walls, name);
  });

  await t.test('a candidate carries its side, volume, exchange label and volume text', () => {
    const [w] = Detect.findCandidates(book([...quiet(9, 20000, 1), [100.6, 1250000]], quiet(10, 20000, -1)),
      { distancePct: 3, minVol: 100000, exchange: 'bybit' });
    assert.equal(w.side, 'ask');
    assert.ok(Math.abs(w.volumeUsd - 1250000) < 1e-6);
    assert.equal(w.exchange, 'BY-F');
    assert.equal(w.volStr, '1.25M');
  });

  await t.test('books that cannot be read or have no level near the price change nothing', () => {
    const ok = quiet(5, 20000, 1);
    const table = [
      ['a zero best bid', { asks: book(ok, []).asks, bids: [['0', '5']] }],
      ['a best ask that is no number', { asks: [['x', '1']], bids: book([], ok).bids }],
      ['an empty side', { asks: [], bids: book([], ok).bids }],
      ['a spread so wide that no level lies within 3 %', book([[150, 1e6]], [[50, 1e6]])],
    ];
    for (const [name, b] of table) assert.equal(Detect.findCandidates(b, { distancePct: 3, minVol: 0, exchange: 'binance' }), null, name);
    // Entries that are not [price, quantity] are skipped, not fatal.
    assert.deepEqual(wallsOf({ asks: [['100.05', '200'], null, ['100.1', 'x'], ...book([[100.6, 900000]], []).asks],
      bids: book([], quiet(8, 20000, -1)).bids }), [['ask', 100.6]]);
  });

  await t.test('reply shapes of both exchanges', () => {
    const lists = { bids: [['1', '2']], asks: [['3', '4']] };
    assert.deepEqual(Detect.bookLists(lists, 'binance'), lists);
    assert.deepEqual(Detect.bookLists({ retCode: 0, result: { b: lists.bids, a: lists.asks } }, 'bybit'), lists);
    for (const [reply, ex] of [[{ code: -1121, msg: 'Invalid symbol.' }, 'binance'], [null, 'binance'], ['<html>', 'binance'],
      [{ bids: [], asks: 'x' }, 'binance'], [{ retCode: 10001, result: {} }, 'bybit'], [lists, 'bybit']]) {
      assert.equal(Detect.bookLists(reply, ex), null, JSON.stringify(reply));
    }
  });

  await t.test('volume texts and the minimum setting', () => {
    for (const [v, s] of [[2.5e9, '2.50B'], [1.25e6, '1.25M'], [999999, '1000k'], [125400, '125k'], [999, '999'], [0, '0']]) {
      assert.equal(Detect.formatVol(v), s, String(v));
    }
    for (const [v, s] of [[3.4e6, '3.40M'], [1e6, '1.00M'], [450000, '450k'], [999, '1k']]) assert.equal(Detect.formatShortVol(v), s);
    for (const [text, v] of [[null, 100000], ['', 100000], ['abc', 100000], ['-5', 100000], ['250000', 250000], ['0', 0]]) {
      assert.equal(Detect.minVolume(text), v, String(text));
    }
  });
});

// The request manager the reads go through (`fetch(url, weight, priority)`
// answering responses), and the screener's grid as the polls see it.
let api = null;
const getJson = (url, via) => api.fetch(url, via.weight, via.priority).then((res) => res.json());
const feed = {
  allCoins: [], currentPage: 1, pageSize: 20, charts: {}, expandedSymbol: null,
};
const screen = {
  pageCoins: () => feed.allCoins.slice((feed.currentPage - 1) * feed.pageSize, feed.currentPage * feed.pageSize),
  chart: (symbol) => (feed.charts[symbol] || {}).chart || null,
  expanded: () => feed.expandedSymbol,
};

function fakeApi(answer) {
  const sent = [];
  api = {
    fetch(url, weight, priority) {
      sent.push({ url: new URL(url), weight, priority });
      return Promise.resolve(answer(new URL(url), sent.length)).then((body) => ({ json: async () => body }));
    },
  };
  return sent;
}
globalThis.PellomarShell = { settings: { binance_futures_rest: 'http://bi.test/', bybit_rest: 'http://by.test' } };

// A Binance book around 100 holding `walls` ([price, side, USD volume]) among
// 50 quiet levels of $20,000 a side (asks from 100.5, bids from 99.5, 0.04
// apart): up to five walls of $100,000 or more are all candidates.
function bookWith(walls) {
  const quietSide = (start, step) => Array.from({ length: 50 }, (_, i) => [Number((start + step * i).toFixed(2)), 20000]);
  const side = (name, quietLevels, order) => quietLevels.concat(walls.filter((w) => w[1] === name).map(([p, , usd]) => [p, usd]))
    .sort((x, y) => order * (x[0] - y[0])).map(([p, usd]) => [String(p), String(usd / p)]);
  return { asks: side('ask', quietSide(100.5, 0.04), 1), bids: side('bid', quietSide(99.5, -0.04), -1) };
}

// Two reads 6 s apart of a book holding `walls`: they are shown from then on.
async function confirmed(symbol, walls, isMain = false) {
  fakeApi(() => bookWith(walls));
  assert.equal(await D.fetchDepth(symbol, isMain), true);
  clock.ms += 6000;
  assert.equal(await D.fetchDepth(symbol, isMain), true);
}

const shownPrices = (symbol) => (D.densitiesMap[symbol] || []).map((d) => d.price).sort((a, b) => a - b);

test('the memory confirms a wall on its second sighting and forgets it', async (t) => {
  // Each case: reads as [ms, ask wall prices of $500,000], and the prices shown after each.
  const table = [
    ['seen once, gone at the next read: never shown', [[0, [100]], [6000, []]], [[], []]],
    ['seen again within 18 s of the first sighting: confirmed', [[0, [100]], [6000, []], [12000, [100]]], [[], [], [100]]],
    ['seen in two reads 6 s apart: shown after the second', [[0, [100]], [6000, [100]]], [[], [100]]],
    ['moved by less than 0.01 %: the same level', [[0, [100]], [6000, [100.0099]]], [[], [100.0099]]],
    ['moved by more: starts again', [[0, [100]], [6000, [100.0101]], [12000, [100.0101]]], [[], [], [100.0101]]],
    ['three missed reads: gone once more than 18 s passed',
      [[0, [100]], [6000, [100]], [12000, []], [18000, []], [24000, []], [24001, []]], [[], [100], [100], [100], [100], []]],
    ['two candidates near one level count once per read', [[0, [100, 100.005]]], [[]]],
    ['seen 10 minutes ago and once now: not confirmed', [[0, [100]], [600000, [100]]], [[], []]],
    ['both confirmed by a second read', [[0, [100, 100.005]], [6000, [100, 100.005]]], [[], [100, 100.005]]],
  ];
  for (const [name, reads, shown] of table) {
    await t.test(name, async () => {
      fresh();
      for (const [i, [ms, prices]] of reads.entries()) {
        fakeApi(() => bookWith(prices.map((p) => [p, 'ask', 5e5])));
        clock.ms = ms;
        assert.equal(await D.fetchDepth('BTCUSDT', false), true);
        assert.deepEqual(shownPrices('BTCUSDT'), shown[i], `after read ${i + 1}`);
      }
      assert.equal(D.densityVersion.BTCUSDT, reads.length);
    });
  }
  await t.test('a confirmed wall shows its latest volume; symbols are apart', async () => {
    fresh();
    fakeApi(() => bookWith([[100, 'ask', 5e5]]));
    await D.fetchDepth('BTCUSDT', false);
    clock.ms = 6000;
    fakeApi(() => bookWith([[100, 'ask', 7e5]]));
    await D.fetchDepth('BTCUSDT', false);
    fakeApi(() => bookWith([[100, 'ask', 5e5]]));
    await D.fetchDepth('ETHUSDT', false);
    assert.equal(D.densitiesMap.BTCUSDT[0].volumeUsd, 7e5);
    assert.deepEqual(D.densitiesMap.ETHUSDT, []);
    assert.deepEqual([...D.densityMemory.BTCUSDT.values()].map((e) => [e.age, e.lastSeen]), [[2, 6000]]);
  });
  await t.test('what the object shows is read only and a copy: writing to it changes nothing', async () => {
    fresh();
    await confirmed('BTCUSDT', [[100, 'ask', 5e5]]);
    const writable = Object.entries(Object.getOwnPropertyDescriptors(D))
      .filter(([, d]) => d.set || (d.writable && typeof d.value !== 'function'))
      .map(([name]) => name);
    assert.deepEqual(writable, []);
    for (const name of ['densitiesMap', 'densityVersion', 'mainChart', 'isUpdating', 'startMiniLoop']) {
      assert.throws(() => { D[name] = null; }, TypeError, name);
    }
    assert.throws(() => { D.densitiesMap.BTCUSDT = []; }, TypeError);
    assert.throws(() => { D.densitiesMap.BTCUSDT.length = 0; }, TypeError);
    D.densityMemory.BTCUSDT.clear();
    assert.deepEqual(shownPrices('BTCUSDT'), [100]);
    assert.equal(D.densityMemory.BTCUSDT.size, 1);
  });
});

const wallBook = () => book([...quiet(9, 20000, 1), [100.6, 900000]], quiet(10, 20000, -1));
const asBybit = (b) => ({ retCode: 0, retMsg: 'OK', result: { s: 'X', a: b.asks, b: b.bids } });

test('reading an order book', async (t) => {
  await t.test('requests of both exchanges, and the label from the exchange actually read', async () => {
    const table = [
      // screener_exchange, large chart, host + path, params, label
      [null, false, 'http://bi.test/fapi/v1/depth', { symbol: 'BTCUSDT', limit: '100' }, 'BI-F'],
      [null, true, 'http://bi.test/fapi/v1/depth', { symbol: 'BTCUSDT', limit: '500' }, 'BI-F'],
      ['binance_futures', false, 'http://bi.test/fapi/v1/depth', { symbol: 'BTCUSDT', limit: '100' }, 'BI-F'],
      ['bybit', false, 'http://by.test/v5/market/orderbook', { category: 'linear', symbol: 'BTCUSDT', limit: '50' }, 'BY-F'],
      ['bybit', true, 'http://by.test/v5/market/orderbook', { category: 'linear', symbol: 'BTCUSDT', limit: '200' }, 'BY-F'],
    ];
    for (const [exchange, isMain, where, params, label] of table) {
      fresh(exchange ? { screener_exchange: exchange } : {});
      const sent = fakeApi(() => (exchange === 'bybit' ? asBybit(wallBook()) : wallBook()));
      assert.equal(await D.fetchDepth('BTCUSDT', isMain), true);
      clock.ms = 6000;
      await D.fetchDepth('BTCUSDT', isMain);
      const u = sent[0].url;
      assert.equal(u.origin + u.pathname, where);
      assert.deepEqual(Object.fromEntries(u.searchParams), params);
      assert.deepEqual([sent[0].weight, sent[0].priority], [1, 'high']);
      assert.equal(D.densitiesMap.BTCUSDT[0].exchange, label, String(exchange));
    }
  });

  await t.test('failures of any kind leave the shown walls as they were', async () => {
    fresh();
    fakeApi(() => wallBook());
    await D.fetchDepth('BTCUSDT', false);
    clock.ms = 6000;
    await D.fetchDepth('BTCUSDT', false);
    const before = JSON.stringify([D.densitiesMap, D.densityVersion]);
    const answers = [
      () => Promise.reject(new TypeError('Failed to fetch')),
      () => ({ code: -1121, msg: 'Invalid symbol.' }),
      () => ({ asks: [], bids: [] }),
      () => book([[150, 1e6]], [[50, 1e6]]),
    ];
    clock.ms = 30000; // a read that counted would expire the wall
    for (const answer of answers) {
      fakeApi(answer);
      assert.equal(await D.fetchDepth('BTCUSDT', false), false);
    }
    api = { fetch: async () => ({ json: async () => { throw new SyntaxError('Unexpected token <'); } }) };
    assert.equal(await D.fetchDepth('BTCUSDT', false), false);
    assert.equal(JSON.stringify([D.densitiesMap, D.densityVersion]), before);
  });

  await t.test('a reply later than 9 s is dropped; one just before counts', async (t2) => {
    fresh();
    t2.mock.timers.enable({ apis: ['setTimeout'] });
    let release;
    api = { fetch: () => new Promise((r) => { release = r; }) };
    const late = D.fetchDepth('BTCUSDT', false);
    await Promise.resolve();
    t2.mock.timers.tick(9000);
    assert.equal(await late, false);
    release({ json: async () => wallBook() });
    await new Promise((r) => setImmediate(r));
    assert.equal(D.densityVersion.BTCUSDT, undefined);

    const inTime = D.fetchDepth('BTCUSDT', false);
    await Promise.resolve();
    t2.mock.timers.tick(8999);
    release({ json: async () => wallBook() });
    assert.equal(await inTime, true);
    assert.equal(D.densityVersion.BTCUSDT, 1);
  });

  await t.test('a reply that was sent before a reset of the settings is dropped', async () => {
    fresh({ screener_show_densities: 'false' });
    let release;
    api = { fetch: () => new Promise((r) => { release = r; }) };
    const read = D.fetchDepth('BTCUSDT', false);
    await Promise.resolve();
    D.reset();
    release({ json: async () => wallBook() });
    assert.equal(await read, false);
    assert.deepEqual(D.densityVersion, {});
  });
});

// A chart as the layer sees it: 99 to 101 over 200 px, 0.01 a pixel (price p
// at y = (101 - p) * 100, to a tenth of a pixel), the last candle at x = 300.
function fakeChart(over = {}) {
  return Object.assign({
    width: 400, height: 200, RIGHT_AXIS_WIDTH: 45, isDestroyed: false, topCtx: null, paints: 0,
    viewport: { offset: 0, barSpacing: 6, priceMin: 99, priceMax: 101 },
    candles: [{ time: 1000 }],
    priceToY(p) { return Math.round((101 - p) * 1000) / 10; },
    timeToX() { return 300; },
    requestPaint() { this.paints++; },
  }, over);
}
// What a frame drew, in the kinds the assertions compare: clears, strokes with
// their colour, dash and points, boxes and texts with their colour.
function drawn(ctx) {
  const out = [];
  let path = [];
  for (const c of ctx.calls) {
    if (c.op === 'clearRect') out.push(['clear', ...c.args]);
    else if (c.op === 'beginPath') path = [];
    else if (c.op === 'moveTo' || c.op === 'lineTo') path.push(c.args.slice(0, 2));
    else if (c.op === 'stroke') out.push(['line', c.strokeStyle, c.dash.join(','), ...path.flat()]);
    else if (c.op === 'fillRect') out.push(['box', ...c.args.slice(0, 4)]);
    else if (c.op === 'fillText') out.push(['text', c.args[0], c.fillStyle, c.args[1], c.args[2]]);
  }
  return out;
}
// 6 px a character, so widths are known.
const recorder = () => recordingContext({ charWidth: 6 });
const fakeCanvas = () => stubCanvas({ charWidth: 6 });
const only = (ops, kind) => ops.filter((o) => o[0] === kind);

test('painting a mini chart', async (t) => {
  await t.test('an unchanged picture key paints nothing; each part of the key repaints', async () => {
    fresh({ screener_show_densities: 'true' });
    await confirmed('BTCUSDT', [[100, 'ask', 5e5]]);
    const chart = fakeChart(), canvas = fakeCanvas();
    D.paintMini('BTCUSDT', chart, canvas, 400, 200);
    assert.deepEqual([canvas.width, canvas.height], [400, 200]);
    assert.equal(only(drawn(canvas.ctx), 'line').length, 1);
    const changes = [
      ['nothing', () => {}, false],
      ['a pan below the rounding', () => { chart.viewport.offset += 0.0001; }, false],
      ['a pan', () => { chart.viewport.offset += 0.5; }, true],
      ['a zoom', () => { chart.viewport.barSpacing = 7; }, true],
      ['the price range', () => { chart.viewport.priceMax = 101.5; }, true],
      ['a new read', () => D.fetchDepth('BTCUSDT', false), true],
      ['a backing store resized by someone else', () => { canvas.width = 10; }, true],
    ];
    for (const [name, change, repaints] of changes) {
      canvas.ctx.calls.length = 0;
      await change();
      D.paintMini('BTCUSDT', chart, canvas, 400, 200);
      assert.equal(drawn(canvas.ctx).length > 0, repaints, name);
    }
    canvas.ctx.calls.length = 0;
    D.paintMini('BTCUSDT', chart, canvas, 400, 180);
    assert.ok(drawn(canvas.ctx).length > 0, 'a new size');
  });

  await t.test('line, colours, dashes and label of one wall', async () => {
    fresh({ screener_show_densities: 'true' });
    await confirmed('BTCUSDT', [[100, 'bid', 1.25e6]]);
    const canvas = fakeCanvas();
    D.paintMini('BTCUSDT', fakeChart(), canvas, 400, 200);
    // y of 100 is 100; the line runs from the last candle (300) to the axis (400 - 45).
    assert.deepEqual(only(drawn(canvas.ctx), 'line'), [['line', 'rgba(34, 197, 94, 0.8)', '3,3', 300, 100.5, 355, 100.5]]);
    // "1.25M" is 30 px: x = 355 - 30 - 5 = 320.
    assert.deepEqual(only(drawn(canvas.ctx), 'box'), [['box', 319, 93, 36, 14]]);
    assert.deepEqual(only(drawn(canvas.ctx), 'text'), [['text', '1.25M', '#22c55e', 351, 100]]);
  });

  await t.test('grouping on a normal and on the enlarged card', async () => {
    const cases = [
      // name, walls (price, side, volume), enlarged, lines (y), labels
      ['two asks 10 px apart: one line with ×2 and their mean volume', [[100, 'ask', 1e6], [100.1, 'ask', 1.5e6]], false,
        [95.5], ['×2 1.25M']],
      ['on the enlarged card two lines; the second label would overlap and is dropped',
        [[100, 'ask', 1e6], [100.1, 'ask', 1.5e6]], true, [100.5, 90.5], ['1.00M']],
      ['an ask and a bid 5 px apart are never grouped', [[100, 'ask', 1e6], [100.05, 'bid', 2e6]], false,
        [100.5, 95.5], ['1.00M']],
      ['walls 40 px apart keep their own labels', [[100, 'ask', 1e6], [100.4, 'ask', 2e6]], false,
        [100.5, 60.5], ['1.00M', '2.00M']],
      ['a wall off the chart draws nothing', [[101.5, 'ask', 1e6]], false, [], []],
    ];
    for (const [name, walls, enlarged, ys, labels] of cases) {
      fresh({ screener_show_densities: 'true' });
      await confirmed('BTCUSDT', walls);
      feed.expandedSymbol = enlarged ? 'BTCUSDT' : null;
      const canvas = fakeCanvas();
      D.paintMini('BTCUSDT', fakeChart(), canvas, 400, 200);
      assert.deepEqual(only(drawn(canvas.ctx), 'line').map((l) => l[4]), ys, name);
      assert.deepEqual(only(drawn(canvas.ctx), 'text').map((l) => l[1]), labels, name);
    }
    feed.expandedSymbol = null;
  });

  await t.test('the line starts at the last candle but never left of the canvas or right of the axis', async () => {
    for (const [lastX, start] of [[-40, 0], [120, 120], [390, 355]]) {
      fresh({ screener_show_densities: 'true' });
      await confirmed('BTCUSDT', [[100, 'ask', 1e6]]);
      const canvas = fakeCanvas();
      D.paintMini('BTCUSDT', fakeChart({ timeToX: () => lastX }), canvas, 400, 200);
      assert.equal(only(drawn(canvas.ctx), 'line')[0][3], start, String(lastX));
    }
  });

  await t.test('switched off: the canvas is blanked once and the key forgotten', async () => {
    fresh({ screener_show_densities: 'true' });
    await confirmed('BTCUSDT', [[100, 'ask', 1e6]]);
    const chart = fakeChart(), canvas = fakeCanvas();
    D.paintMini('BTCUSDT', chart, canvas, 400, 200);
    store.set('screener_show_densities', 'false');
    canvas.ctx.calls.length = 0;
    D.paintMini('BTCUSDT', chart, canvas, 400, 200);
    D.paintMini('BTCUSDT', chart, canvas, 400, 200);
    assert.deepEqual(drawn(canvas.ctx).map((o) => o[0]), ['clear']);
    store.set('screener_show_densities', 'true');
    D.paintMini('BTCUSDT', chart, canvas, 400, 200);
    assert.equal(only(drawn(canvas.ctx), 'line').length, 1, 'painted again when switched on');
  });
});

test('walls not seen for more than 18 s are not drawn, even before the next read', async () => {
  fresh({ screener_show_densities: 'true' });
  await confirmed('BTCUSDT', [[100, 'ask', 5e5]]);
  const paintBoth = () => {
    const canvas = fakeCanvas();
    D.paintMini('BTCUSDT', fakeChart(), canvas, 300, 150);
    const ctx = recorder();
    D.drawMainDensities(ctx, { width: 800, height: 200 }, 'BTCUSDT', fakeChart({ RIGHT_AXIS_WIDTH: 60 }), 300);
    return [only(drawn(canvas.ctx), 'line').length, only(drawn(ctx), 'line').length];
  };
  clock.ms = 6000 + 18000;
  assert.deepEqual(paintBoth(), [1, 1], 'still drawn 18 s after the last read');
  // Back on the page 40 s later: the first frame comes before the loop's first read.
  clock.ms = 40000;
  assert.deepEqual(paintBoth(), [0, 0]);
});

test('the large chart scrolled into the past keeps its walls inside the plot', async () => {
  fresh({ screener_show_densities: 'true' });
  await confirmed('BTCUSDT', [[100, 'ask', 1.25e6], [101.5, 'ask', 2e6]], true);
  const ctx = recorder();
  // The last candle is 160 px right of the plot's edge (740); 101.5 lies above the price range.
  D.drawMainDensities(ctx, { width: 800, height: 200 }, 'BTCUSDT', fakeChart({ RIGHT_AXIS_WIDTH: 60 }), 900);
  const lines = only(drawn(ctx), 'line');
  assert.equal(lines.length, 1);
  assert.ok(lines.every((l) => [l[3], l[5]].every((x) => x >= 0 && x <= 740)), JSON.stringify(lines));
  // The wall above the price range has no label either.
  assert.equal(only(drawn(ctx), 'box').length, 1);
});

test('drawing on the large chart', async () => {
  fresh({ screener_show_densities: 'true' });
  // Bids at y 160, 155 and 152: one group; the ask at 100 alone.
  await confirmed('BTCUSDT', [[100, 'ask', 1.25e6], [99.4, 'bid', 1e6], [99.45, 'bid', 1.4e6], [99.48, 'bid', 1e6]], true);
  const ctx = recorder();
  D.drawMainDensities(ctx, { width: 800, height: 200 }, 'BTCUSDT', fakeChart({ RIGHT_AXIS_WIDTH: 60 }), 300);
  // Every member its own 4 px dashed line from the last candle to the axis.
  assert.deepEqual(only(drawn(ctx), 'line').map((l) => [l[1], l[2], l[3], l[4], l[5]]), [
    ['rgba(34, 197, 94, 0.9)', '4,4', 300, 160.5, 740], ['rgba(34, 197, 94, 0.9)', '4,4', 300, 155.5, 740],
    ['rgba(34, 197, 94, 0.9)', '4,4', 300, 152.5, 740], ['rgba(239, 68, 68, 0.9)', '4,4', 300, 100.5, 740]]);
  // One label per group, on the member nearest the group's mean y; "BI-F 1.25M" is 60 px:
  // x = 800 - 70 - 60 - 5 - 2 = 663.
  const texts = only(drawn(ctx), 'text');
  assert.deepEqual(texts.map((o) => o.slice(1, 3)), [['BI-F Каскад 3.40M', '#22c55e'], ['BI-F 1.25M', '#ef4444']]);
  assert.equal(texts[0][4], 155);
  assert.deepEqual(texts[1].slice(3), [663 + 60 + 5, 100]);
  assert.deepEqual(only(drawn(ctx), 'box')[1], ['box', 662, 91, 72, 18]);
  // Not left of the last candle.
  const near = recorder();
  D.drawMainDensities(near, { width: 800, height: 200 }, 'BTCUSDT', fakeChart(), 700);
  assert.ok(only(drawn(near), 'box').every((b) => b[1] === 699));
});

test('loops', async (t) => {
  const settle = () => new Promise((r) => setImmediate(r));

  await t.test('a mini cycle reads the coins of the current page only, one cycle at a time', async () => {
    fresh({ screener_show_densities: 'true' });
    feed.allCoins = ['A', 'B', 'C', 'D', 'E'];
    feed.pageSize = 2;
    feed.currentPage = 2;
    const charts = { C: fakeChart(), D: fakeChart() };
    feed.charts = { C: { chart: charts.C }, D: { chart: charts.D } };
    const pending = [];
    api = { fetch: (url) => new Promise((r) => pending.push({ url: new URL(url), r })) };
    D.startMiniLoop();
    assert.ok(D.miniLoopRunning);
    await D.updateMiniCharts(); // a tick while the cycle runs is skipped
    assert.deepEqual(pending.map((p) => p.url.searchParams.get('symbol')), ['C', 'D']);
    for (const p of pending) p.r({ json: async () => wallBook() });
    await settle();
    assert.equal(D.isUpdating, false);
    // Each chart of the page is attached and asked for a frame.
    for (const s of ['C', 'D']) {
      assert.equal(D.attachedSymbol(charts[s]), s);
      assert.equal(typeof charts[s].onRenderFrame, 'function');
      assert.equal(charts[s].paints, 1);
    }
    D.stopMiniLoop();
    assert.ok(!D.miniLoopRunning);
  });

  await t.test('a cycle stopped by a page change neither blocks the next one nor touches its charts', async () => {
    fresh({ screener_show_densities: 'true' });
    feed.allCoins = ['A'];
    feed.pageSize = 20;
    feed.currentPage = 1;
    const old = fakeChart();
    feed.charts = { A: { chart: old } };
    const pending = [];
    api = { fetch: () => new Promise((r) => pending.push(r)) };
    D.startMiniLoop();
    D.stopMiniLoop();
    D.startMiniLoop();
    assert.equal(pending.length, 2, 'the new cycle reads at once');
    pending[0]({ json: async () => wallBook() });
    await settle();
    assert.equal(old.paints, 0);
    assert.equal(D.isUpdating, true, 'the new cycle still runs');
    pending[1]({ json: async () => wallBook() });
    await settle();
    assert.equal(old.paints, 1);
    assert.equal(D.isUpdating, false);
    D.stopMiniLoop();
  });

  await t.test('the settings save empties everything and follows the switch', async () => {
    fresh({ screener_show_densities: 'true' });
    feed.allCoins = [];
    await confirmed('BTCUSDT', [[100, 'ask', 1e6]]);
    assert.deepEqual(shownPrices('BTCUSDT'), [100]);
    api = { fetch: () => new Promise(() => {}) };
    D.reset();
    assert.deepEqual([D.densitiesMap, D.densityMemory, D.densityVersion], [{}, {}, {}]);
    assert.ok(D.miniLoopRunning, 'on: the loop runs');
    store.set('screener_show_densities', 'false');
    D.reset();
    assert.ok(!D.miniLoopRunning, 'off: the loop stops');
  });

  await t.test('switched off: no loop, and charts are not hooked', () => {
    fresh({});
    D.init();
    D.startMiniLoop();
    assert.ok(!D.miniLoopRunning);
    const chart = fakeChart();
    D.attachMini('BTCUSDT', chart);
    assert.equal(chart.onRenderFrame, undefined);
    D.startMainLoop('BTCUSDT', chart);
    assert.equal(chart.onRenderFrame, undefined);
  });

  await t.test('off, hidden or behind another screen: no order-book reads', async (t2) => {
    t2.mock.timers.enable({ apis: ['setInterval'] });
    fresh({ screener_show_densities: 'true' });
    feed.allCoins = ['A'];
    feed.pageSize = 1;
    feed.currentPage = 1;
    feed.charts = { A: { chart: fakeChart() } };
    const sent = [];
    api = { fetch: (url) => { sent.push(new URL(url).searchParams.get('limit')); return new Promise(() => {}); } };
    const screen = { hidden: false, screenerShown: true };
    globalThis.document = {
      get hidden() { return screen.hidden; },
      getElementById: (id) => (id === 'bot-section'
        ? { classList: { contains: (c) => c === 'section-hidden' && !screen.screenerShown } } : null),
      querySelectorAll: () => [],
    };
    try {
      D.startMainLoop('A', fakeChart());
      assert.deepEqual(sent, ['500']);
      // The trade view covers the screener: its large chart reads, the grid does not.
      screen.screenerShown = false;
      D.startMiniLoop();
      t2.mock.timers.tick(12000);
      assert.deepEqual(sent, ['500', '500', '500', '500'], 'the large chart every 4 s, no mini reads');
      screen.hidden = true;
      t2.mock.timers.tick(12000);
      store.set('screener_show_densities', 'false');
      screen.hidden = false;
      t2.mock.timers.tick(12000);
      assert.equal(sent.length, 4, 'nothing while hidden or switched off');
    } finally {
      D.stopMainLoop();
      D.stopMiniLoop();
      delete globalThis.document;
    }
  });

  await t.test('the large chart: a read at once, its frame hook, and answers after a symbol change ignored', async () => {
    fresh({ screener_show_densities: 'true' });
    const pending = [];
    api = { fetch: (url) => new Promise((r) => pending.push({ url: new URL(url), r })) };
    const first = fakeChart();
    D.startMainLoop('BTCUSDT', first);
    assert.equal(pending[0].url.searchParams.get('limit'), '500');
    assert.equal(typeof first.onRenderFrame, 'function');
    const second = fakeChart();
    D.startMainLoop('ETHUSDT', second);
    assert.equal(first.onRenderFrame, null, 'the hook left the old chart');
    pending[0].r({ json: async () => wallBook() });
    await settle();
    assert.equal(first.paints, 0);
    pending[1].r({ json: async () => wallBook() });
    await settle();
    assert.equal(second.paints, 1);

    // A second read 6 s later confirms the wall; the hook draws it on the chart's upper layer.
    clock.ms = 6000;
    const again = D.fetchDepth('ETHUSDT', true);
    pending[2].r({ json: async () => wallBook() });
    assert.equal(await again, true);
    assert.equal(D.mainSymbol, 'ETHUSDT');
    second.topCtx = recorder();
    second.onRenderFrame(second);
    assert.equal(only(drawn(second.topCtx), 'line').length, 1);
    store.set('screener_show_densities', 'false');
    second.topCtx.calls.length = 0;
    second.onRenderFrame(second);
    assert.equal(drawn(second.topCtx).length, 0, 'nothing while switched off');
    D.stopMainLoop();
    assert.equal(second.onRenderFrame, null);
    assert.equal(D.mainSymbol, null);
  });
});
