'use strict';
// The screener's market list at the window's minimum size (1024x600): its
// columns never touch, a change is coloured by its sign, the symbol opened
// on the large chart is the marked row.
const test = require('node:test');
const assert = require('node:assert/strict');
const { fileBrowser } = require('./lib/file-browser');
const { openScreener, largeChartSymbol, gridLoaded, SHOWN } = require('./lib/screener-page');

const browser = fileBrowser();

// The list's rows as drawn: a text cut by its column or nearer its
// neighbour than 4 px is a fault.
async function listFaults(page, box) {
  // Found and measured in one call: the list may redraw its rows between two.
  const rows = await page.evaluate((sel) => [...document.querySelectorAll(sel)].map((row) => {
    const cells = [...row.children].map((cell) => {
      const range = document.createRange();
      range.selectNodeContents(cell);
      const text = range.getBoundingClientRect();
      const box = cell.getBoundingClientRect();
      return { text: cell.textContent, left: text.left, right: text.right, boxLeft: box.left, boxRight: box.right,
        cut: cell.scrollWidth > cell.clientWidth + 0.5, color: getComputedStyle(cell).color };
    });
    return { id: row.id, cells };
  }), `${box} .bot-list-header, ${box} .bot-list-row`);
  if (rows.length <= SHOWN.length) return [`${rows.length} rows: a header and a row a coin are wanted`];
  const faults = [];
  for (const { id, cells } of rows) if (!cells[0].text.trim() || cells[0].right - cells[0].left < 8) faults.push(`${id || 'header'}: no name shown`);
  for (const { id, cells } of rows) {
    cells.forEach((c, k) => {
      if (c.cut) faults.push(`${id || 'header'}: "${c.text}" is cut by its column`);
      const next = cells[k + 1];
      if (next && next.left - c.right < 4) faults.push(`${id || 'header'}: "${c.text}" runs into "${next.text}" (${(next.left - c.right).toFixed(1)} px)`);
    });
  }
  return faults;
}

test('market list columns, change colours and the selected row', async (t) => {
  const { app, page } = await openScreener(browser, t, { page: { viewport: { width: 1024, height: 600 } } });
  await gridLoaded(page, SHOWN.length);
  // The daily opens are in: every coin has its change.
  await page.waitForFunction(() => [...document.querySelectorAll('#bot-market-list .bot-list-change')]
    .every((c) => /%$/.test(c.textContent)));

  const faults = await listFaults(page, '#bot-market-list');
  assert.deepEqual(faults, []);

  // Colours by sign: the theme's positive and negative, in their text forms.
  const tones = await page.evaluate(() => {
    const probe = document.createElement('span');
    document.body.appendChild(probe);
    const colour = (v) => { probe.style.color = `var(${v})`; return getComputedStyle(probe).color; };
    const out = { pos: colour('--positive-text'), neg: colour('--negative-text'), cells: [] };
    probe.remove();
    for (const c of document.querySelectorAll('#bot-market-list .bot-list-change')) {
      out.cells.push([parseFloat(c.textContent), getComputedStyle(c).color]);
    }
    return out;
  });
  const signs = tones.cells.filter(([v]) => v !== 0);
  assert.ok(signs.some(([v]) => v > 0) && signs.some(([v]) => v < 0), JSON.stringify(tones.cells));
  for (const [v, color] of signs) assert.equal(color, v > 0 ? tones.pos : tones.neg, `${v}%`);

  // A click opens the large chart and marks the row; the mark moves with the
  // next one (Escape leads back from the large chart).
  await page.click('#bot-list-ETHUSDT');
  assert.equal(await largeChartSymbol(page), 'ETHUSDT');
  await page.keyboard.press('Escape');
  await page.click('#bot-list-SOLUSDT');
  assert.equal(await largeChartSymbol(page), 'SOLUSDT');
  await page.keyboard.press('Escape');
  // One look: the list redraws its rows as the screener's figures come in,
  // and a row found in one call may be gone by the next.
  const { marked, look } = await page.evaluate(() => ({
    marked: [...document.querySelectorAll('#bot-market-list .bot-list-selected')].map((e) => e.id),
    look: getComputedStyle(document.getElementById('bot-list-SOLUSDT')).outlineStyle,
  }));
  assert.deepEqual(marked, ['bot-list-SOLUSDT']);
  assert.equal(look, 'solid');
  assert.deepEqual(app.pageErrors, []);
});

test("the trade view's copy of the list in its panel: names shown, columns apart, its symbol marked", async (t) => {
  const { page } = await openScreener(browser, t, { page: { viewport: { width: 1024, height: 600 } } });
  await gridLoaded(page, SHOWN.length);
  await page.waitForFunction(() => [...document.querySelectorAll('#bot-market-list .bot-list-change')].every((c) => /%$/.test(c.textContent)));
  await page.click('#bot-card-ETHUSDT .bot-open-chart-btn');
  await page.waitForFunction(() => window.currentSection === 'tradeDetail');
  await page.click('#td-panel-tabs .td-panel-tab[data-mode="list"]');
  assert.deepEqual(await listFaults(page, '#td-asset-list'), []);
  assert.deepEqual(await page.$$eval('#td-asset-list .bot-list-selected', (els) => els.map((e) => e.dataset.symbol)), ['ETHUSDT']);
});
