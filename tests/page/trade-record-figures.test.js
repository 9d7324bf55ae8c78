// One trade record, read by the journal and by the trade view: figures stored
// as typed ("1,5", "1 000") are the figures 1.5 and 1000 on both, so the
// trade view shows such a record exactly as the same record stored as numbers.
import test from 'node:test';
import assert from 'node:assert/strict';
import { DiaryStorage } from './diary-fixtures.js';
import { createMetrics, recordFigures } from '../../src/trade-view/metrics.js';
import { createOverlays, rules as overlayRules } from '../../src/trade-view/overlays.js';
import { createCards } from '../../src/trade-view/cards.js';

const T = Date.UTC(2026, 2, 3, 10);
// A closed Binance long: the journal nets its fees and funding off the pnl.
const NUMBERS = {
  id: 'bn_BTCUSDT_1', exchange: 'binance', pair: 'BTCUSDT', side: 'Long', entryTime: T, exitTime: T + 3600000,
  entryPrice: 1000, exitPrice: 1010, volume: 1000, commission: 1.5, pnl: 10, funding: -0.5, fills: [], fundingEvents: [],
};
const TYPED = Object.assign({}, NUMBERS, {
  entryPrice: '1 000', exitPrice: '1 010', volume: '1 000', commission: '1,5', pnl: '10', funding: '-0,5',
});

// The texts the trade view writes for `trade`: its metrics card, its header
// and its fills table, on a document of plain cells.
function shown(trade) {
  const cells = {};
  const cell = (id) => cells[id] || (cells[id] = {
    id, textContent: '', className: '', style: {}, children: [],
    classList: { add() {}, remove() {}, toggle() {} },
    appendChild(c) { this.children.push(c); return c; },
    setAttribute() {},
  });
  const saved = globalThis.document;
  globalThis.document = {
    getElementById: cell,
    createElement: (tag) => cell(tag + Object.keys(cells).length),
    createTextNode: (text) => ({ textContent: text }),
  };
  try {
    const td = { currentTrade: trade, isBotSignal: false, currentTf: '1h' };
    const view = { td, gen: () => 1, parts: { data: { tf: () => '1h' } }, peers: { journal: DiaryStorage, bot: {} } };
    const marks = createOverlays(view, () => null);
    view.parts.marks = marks;
    createMetrics(view).renderInfo();
    createCards(view).renderHeader();
    const texts = {};
    for (const [id, c] of Object.entries(cells)) if (id.startsWith('td-')) texts[id] = c.textContent;
    return { texts, fills: marks.tradeFills(trade).map((f) => [f.price, f.qty, f.usdValue, f.commission]) };
  } finally {
    globalThis.document = saved;
  }
}

test('a record stored as typed figures reads as the same record in numbers, in the journal and in the trade view', () => {
  // The journal: 10 − 1.5 fees − 0.5 funding paid = 8 net.
  assert.equal(DiaryStorage.netPnl(TYPED), 8);
  assert.equal(DiaryStorage.fundingIncome(TYPED), -0.5);
  // The trade view, by the same rules: 8 of a 1000 position is 0.8 %.
  const figures = recordFigures(DiaryStorage);
  assert.deepEqual([figures.netPnl(TYPED), figures.roi(TYPED), figures.fundingIncome(TYPED)], [8, 0.8, -0.5]);
  // The fills made from entry and exit: a unit of BTC at 1000 in, 1010 out, the fees on the exit.
  assert.deepEqual(overlayRules.tradeFills(TYPED, []).map((f) => [f.price, f.qty, f.usdValue, f.commission]),
    [[1000, 1, 1000, 0], [1010, 1000 / 1010, 1000, 1.5]]);
  // Every text the trade view writes is the one it writes for the record in numbers.
  const want = shown(NUMBERS);
  assert.ok(Object.keys(want.texts).length >= 5, Object.keys(want.texts).join());
  assert.deepEqual(shown(TYPED), want);
});
