'use strict';
// The screener's market list at the window's minimum size (1024x600): its
// columns never touch, a change is coloured by its sign, the symbol opened
// on the large chart is the marked row.
const test = require('node:test');
const assert = require('node:assert/strict');
const { fileBrowser } = require('./lib/file-browser');
const { openScreener, gridLoaded, SHOWN } = require('./lib/screener-page');

const browser = fileBrowser();

test('market list columns, change colours and the selected row', async (t) => {
  const { app, page } = await openScreener(browser, t, { page: { viewport: { width: 1024, height: 600 } } });
  await gridLoaded(page, SHOWN.length);
  // The daily opens are in: every coin has its change.
  await page.waitForFunction(() => [...document.querySelectorAll('#bot-market-list .bot-list-change')]
    .every((c) => /%$/.test(c.textContent)));

  const rows = await page.$$eval('#bot-market-list .bot-list-header, #bot-market-list .bot-list-row', (els) => els.map((row) => {
    const cells = [...row.children].map((cell) => {
      const range = document.createRange();
      range.selectNodeContents(cell);
      const text = range.getBoundingClientRect();
      const box = cell.getBoundingClientRect();
      return { text: cell.textContent, left: text.left, right: text.right, boxLeft: box.left, boxRight: box.right,
        cut: cell.scrollWidth > cell.clientWidth + 0.5, color: getComputedStyle(cell).color };
    });
    return { id: row.id, cells };
  }));
  assert.ok(rows.length > SHOWN.length, 'a header and a row a coin');
  const faults = [];
  for (const { id, cells } of rows) {
    cells.forEach((c, k) => {
      if (c.cut) faults.push(`${id || 'header'}: "${c.text}" is cut by its column`);
      const next = cells[k + 1];
      if (next && next.left - c.right < 4) faults.push(`${id || 'header'}: "${c.text}" runs into "${next.text}" (${(next.left - c.right).toFixed(1)} px)`);
    });
  }
  assert.deepEqual(faults, []);

  // Colours by sign: the theme's positive and negative.
  const tones = await page.evaluate(() => {
    const probe = document.createElement('span');
    document.body.appendChild(probe);
    const colour = (v) => { probe.style.color = `var(${v})`; return getComputedStyle(probe).color; };
    const out = { pos: colour('--positive'), neg: colour('--negative'), cells: [] };
    probe.remove();
    for (const c of document.querySelectorAll('#bot-market-list .bot-list-change')) {
      out.cells.push([parseFloat(c.textContent), getComputedStyle(c).color]);
    }
    return out;
  });
  const signs = tones.cells.filter(([v]) => v !== 0);
  assert.ok(signs.some(([v]) => v > 0) && signs.some(([v]) => v < 0), JSON.stringify(tones.cells));
  for (const [v, color] of signs) assert.equal(color, v > 0 ? tones.pos : tones.neg, `${v}%`);

  // A click opens the large chart and marks the row; the mark moves with the next one.
  await page.click('#bot-list-ETHUSDT');
  await page.click('#bot-list-SOLUSDT');
  assert.deepEqual(await page.evaluate(() => window.__opened), ['ETHUSDT', 'SOLUSDT']);
  const marked = await page.$$eval('#bot-market-list .bot-list-selected', (els) => els.map((e) => e.id));
  assert.deepEqual(marked, ['bot-list-SOLUSDT']);
  const look = await page.$eval('#bot-list-SOLUSDT', (e) => getComputedStyle(e).outlineStyle);
  assert.equal(look, 'solid');
  assert.deepEqual(app.pageErrors, []);
});
