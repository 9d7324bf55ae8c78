'use strict';
// The deposit, position and take-profit cards as the user works them.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const CALC_KEYS = ['deposit', 'riskPercent', 'riskMode', 'riskMultiplier', 'entryPercent', 'entryAmount', 'stopPercent'];

function snapshot(page) {
  return page.evaluate((keys) => {
    const text = (id) => document.getElementById(id).textContent;
    const value = (id) => document.getElementById(id).value;
    const stored = JSON.parse(localStorage.getItem('orbanex') || '{}');
    return {
      fields: { percent: value('posPercent'), amount: value('posAmount'), stop: value('posStop') },
      results: { stop: text('resStop'), risk: text('resRisk'), amount: text('resAmount'), zone: text('zoneOffsetResult') },
      presets: [...document.querySelectorAll('#percentPresets .preset-btn.active')].map((b) => b.textContent),
      stored: Object.fromEntries(keys.map((k) => [k, stored[k]])),
    };
  }, CALC_KEYS);
}

// Waits out the card's 30 ms cool-down, so the next input starts a fresh
// recalculation: a page timer of 40 ms set now fires after the cool-down's,
// set earlier for 30, however late the machine runs them both.
const coolDown = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 40)));

// Fills a field and waits out the cool-down.
async function type(page, selector, text) {
  await page.fill(selector, text);
  await coolDown(page);
}

test('position card', async (t) => {
  const app = await openPage({ browser });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();

  await t.test('defaults', async () => {
    const s = await snapshot(page);
    assert.deepEqual(s.fields, { percent: '50', amount: '500', stop: '1.6' });
    assert.deepEqual(s.results, { stop: '1.6 %', risk: '$8.00', amount: '$500.00', zone: '5.60%' });
    assert.deepEqual(s.presets, ['50%']);
    // Dollars as money is written everywhere; a percentage keeps its unit as a smaller text of its own.
    assert.equal(await page.$('#resRisk small'), null);
    assert.equal(await page.textContent('#resStop small'), '%');
    assert.equal(await page.textContent('#riskUnit'), 'x');
    assert.deepEqual(await page.$$eval('.btn-toggle.active[data-mode]', (bs) => bs.map((b) => b.dataset.mode)), ['leverage']);
  });

  await t.test('typing in each field leads the other two', async () => {
    const cases = [
      { sel: '#posStop', text: '2', fields: { percent: '40', amount: '400', stop: '2' },
        stored: { entryPercent: 40, entryAmount: 400, stopPercent: 2 }, risk: '$8.00', presets: ['40%'] },
      { sel: '#posAmount', text: '333', fields: { percent: '33.3', amount: '333', stop: '2.4' },
        stored: { entryPercent: 33.3, entryAmount: 333, stopPercent: 2.4 }, risk: '$7.99', presets: ['33%'] },
      // The master keeps what was typed; the store and the others follow 100 %.
      { sel: '#posPercent', text: '150', fields: { percent: '150', amount: '1000', stop: '0.8' },
        stored: { entryPercent: 100, entryAmount: 1000, stopPercent: 0.8 }, risk: '$8.00', presets: ['100%'] },
      { sel: '#posStop', text: '0.05', fields: { percent: '1600', amount: '16000', stop: '0.05' },
        stored: { entryPercent: 1600, entryAmount: 16000, stopPercent: 0.1 }, risk: '$16.00', presets: [] },
      { sel: '#posPercent', text: '0.01', fields: { percent: '0.01', amount: '2', stop: '8000' },
        stored: { entryPercent: 0.01, entryAmount: 2, stopPercent: 8000 }, risk: '$160.00', presets: [] },
    ];
    for (const c of cases) {
      await type(page, c.sel, c.text);
      const s = await snapshot(page);
      assert.deepEqual(s.fields, c.fields, c.sel + ' ' + c.text);
      assert.deepEqual({ entryPercent: s.stored.entryPercent, entryAmount: s.stored.entryAmount,
        stopPercent: s.stored.stopPercent }, c.stored, c.sel + ' ' + c.text);
      assert.equal(s.results.risk, c.risk, c.sel + ' ' + c.text);
      assert.deepEqual(s.presets, c.presets, c.sel + ' ' + c.text);
    }
    assert.equal((await snapshot(page)).results.stop, '8000.0 %');
  });

  await t.test('keystrokes in quick succession: the last one counts', async () => {
    // Three keystrokes within the card's 30 ms cool-down: "1", "10", "100".
    await page.evaluate(() => {
      const field = document.getElementById('posAmount');
      for (const text of ['1', '10', '100']) {
        field.value = text;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
    await page.waitForFunction(() => document.getElementById('posPercent').value === '10');
    await coolDown(page);
    const s = await snapshot(page);
    assert.deepEqual(s.fields, { percent: '10', amount: '100', stop: '8' });
    assert.equal(s.results.amount, '$100.00');
  });

  await t.test('presets and step buttons', async () => {
    await page.click('#percentPresets .preset-btn:has-text("25%")');
    await coolDown(page);
    let s = await snapshot(page);
    assert.deepEqual(s.fields, { percent: '25', amount: '250', stop: '3.2' });
    assert.deepEqual(s.presets, ['25%']);

    await page.click('button[data-target="stop"][data-delta="0.1"]');
    await coolDown(page);
    s = await snapshot(page);
    assert.equal(s.fields.stop, '3.3');
    assert.equal(s.stored.stopPercent, 3.3);
    // 8 / 0.033 = 242.4 → 242
    assert.equal(s.fields.amount, '242');

    await type(page, '#posAmount', '5');
    await page.click('button[data-target="amount"][data-delta="-10"]');
    await coolDown(page);
    assert.equal((await snapshot(page)).fields.amount, '2');

    await type(page, '#posPercent', '99.5');
    await page.click('button[data-target="percent"][data-delta="1"]');
    await coolDown(page);
    assert.equal((await snapshot(page)).fields.percent, '100');
  });

  await t.test('risk modes and the multiplier', async () => {
    await page.click('#percentPresets .preset-btn:has-text("50%")');
    await coolDown(page);
    await type(page, '#riskMultiplier', '5');
    let s = await snapshot(page);
    assert.deepEqual(s.fields, { percent: '50', amount: '2500', stop: '0.3' });
    assert.equal(s.results.risk, '$7.50');
    assert.equal(s.stored.riskMultiplier, 5);

    await page.click('.btn-toggle[data-mode="volume"]');
    await coolDown(page);
    await type(page, '#riskMultiplier', '3');
    s = await snapshot(page);
    assert.equal(await page.textContent('#riskUnit'), 'плечо');
    assert.deepEqual(s.fields, { percent: '50', amount: '1500', stop: '1.6' });
    assert.equal(s.results.risk, '$24.00');
    assert.equal(s.stored.riskMode, 'volume');

    // Not a whole number of 1 or more: ignored.
    await type(page, '#riskMultiplier', '0');
    assert.equal((await snapshot(page)).stored.riskMultiplier, 3);
    await type(page, '#riskMultiplier', '2.9');
    assert.equal((await snapshot(page)).stored.riskMultiplier, 2);

    await page.click('.btn-toggle[data-mode="leverage"]');
    await type(page, '#riskMultiplier', '1');
    assert.equal(await page.textContent('#riskUnit'), 'x');
  });

  await t.test('zone offset follows the zone field and the stop', async () => {
    await type(page, '#zonePercent', '0');
    assert.equal(await page.textContent('#zoneOffsetResult'), '1.60%');
    // An empty zone is no zone typed: no offset is shown rather than one for 0.
    await type(page, '#zonePercent', '');
    assert.equal(await page.textContent('#zoneOffsetResult'), '—');
    await type(page, '#posStop', '2');
    await type(page, '#zonePercent', '3');
    assert.equal(await page.textContent('#zoneOffsetResult'), '3.50%');
  });

  await t.test('deposit card', async () => {
    await type(page, '#posPercent', '50');
    await type(page, '#depositInput', '1234.6');
    let s = await snapshot(page);
    // Stored as typed, cents and all; the field is never rewritten while typed in.
    assert.equal(await page.inputValue('#depositInput'), '1234.6');
    assert.equal(s.stored.deposit, 1234.6);
    // A deposit change recalculates with the percent leading: 50 % of 1234.6 is 617.3, 616 in even dollars.
    assert.deepEqual(s.fields, { percent: '50', amount: '616', stop: '1.6' });

    await type(page, '#depositInput', '');
    await type(page, '#depositInput', '0.5');
    assert.equal((await snapshot(page)).stored.deposit, 1234.6);

    await type(page, '#depositInput', '50');
    await page.click('#decDep');
    assert.equal(await page.inputValue('#depositInput'), '1');
    await page.click('#incDep');
    assert.equal(await page.inputValue('#depositInput'), '101');

    await type(page, '#riskPercentInput', '150');
    s = await snapshot(page);
    assert.equal(s.stored.riskPercent, 150);
    await type(page, '#riskPercentInput', '-1');
    assert.equal((await snapshot(page)).stored.riskPercent, 150);
  });
});

test('stored inputs come back after a restart; zone and take-profit do not', async (t) => {
  const app = await openPage({ browser,
    storage: { orbanex: JSON.stringify({ deposit: 2000, riskPercent: 1, riskMode: 'volume', riskMultiplier: 2,
      entryPercent: 20, entryAmount: 1, stopPercent: 99 }) },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  const s = await snapshot(page);
  // The stored percent leads at start; the stored amount and stop are replaced.
  assert.deepEqual(s.fields, { percent: '20', amount: '800', stop: '5' });
  assert.equal(await page.inputValue('#depositInput'), '2000');
  assert.equal(await page.inputValue('#riskPercentInput'), '1');
  assert.equal(await page.inputValue('#riskMultiplier'), '2');
  assert.equal(await page.textContent('#riskUnit'), 'плечо');

  await type(page, '#zonePercent', '2');
  await page.click('.nav-item[data-section="takeprofit"]');
  await type(page, '#tpEntryPrice', '100');
  await page.reload();
  await app.unlock();
  assert.equal(await page.inputValue('#zonePercent'), '8');
  assert.equal(await page.inputValue('#tpEntryPrice'), '71060');
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('orbanex')));
  assert.deepEqual(Object.keys(stored).filter((k) => /^tp|zone/i.test(k)), []);
});

function tpSnapshot(page) {
  return page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const cls = (id) => el(id).className;
    return {
      volume: el('tpVolume').textContent, n: el('tpNumOrders').textContent,
      full: el('tpFullProfit').textContent, partial: el('tpPartialProfit').textContent,
      net: el('tpNetProfit').textContent, netClass: cls('tpNetProfit'),
      fees: [el('tpFeeEntryAmount').textContent, el('tpFeeExitAmount').textContent, el('tpFeeTotal').textContent],
      strip: [el('feeEntryDisplay').textContent, el('feeExitDisplay').textContent, el('tpDirectionDisplay').textContent],
      rows: [...el('tpOrdersBody').rows].map((r) => [...r.cells].map((c) => c.textContent)),
      rowClasses: [...el('tpOrdersBody').rows].map((r) => r.cells[4] && r.cells[4].className),
      remaining: el('tpRemainingInfo').classList.contains('section-hidden') ? null
        : [...el('tpRemainingInfo').children].map((c) => c.textContent),
      remainingText: el('tpRemainingInfo').textContent,
    };
  });
}

test('take-profit card', async (t) => {
  const app = await openPage({ browser });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.click('.nav-item[data-section="takeprofit"]');

  await t.test('defaults', async () => {
    const s = await tpSnapshot(page);
    assert.equal(s.volume, '0.011962');
    assert.equal(s.n, '5');
    assert.deepEqual([s.full, s.partial, s.net], ['+$35.17', '+$17.02', '+$15.42']);
    assert.equal(s.netClass, 'result-value positive');
    assert.deepEqual(s.fees, ['$0.85', '$0.75', '$1.60']);
    assert.deepEqual(s.strip, ['0.10%', '0.10%', 'LONG']);
    assert.deepEqual(s.rows[0], ['1', '$71344.24', '0.002111', '$150.00', '+$0.60', '$0.15', '+$0.45']);
    assert.deepEqual(s.rows[4], ['5', '$74000.00', '0.002111', '$150.00', '+$6.21', '$0.15', '+$6.06']);
    assert.deepEqual(s.rowClasses, Array(5).fill('profit-pos'));
    assert.deepEqual(s.remaining, ['📦 Остаток: $100.00 (0.001407)', 'Прибыль без комиссии: +$4.14',
      'Комиссия при выходе: $0.10', 'Чистая прибыль с остатком: +$19.45']);
    assert.equal(await page.textContent('#tpRemainingInfo b'), 'Чистая прибыль с остатком: +$19.45');
  });

  await t.test('short: warning above the entry, ladder below it', async () => {
    await page.click('#tpShortBtn');
    let s = await tpSnapshot(page);
    assert.equal(s.strip[2], 'SHORT');
    assert.equal(s.remainingText, '⚠️ Для SHORT целевая цена должна быть ниже цены входа');
    assert.deepEqual([s.n, s.full, s.partial, s.net, s.rows.length], ['0', '$0.00', '$0.00', '$0.00', 0]);

    await type(page, '#tpTargetPrice', '68000');
    s = await tpSnapshot(page);
    assert.deepEqual(s.rows.map((r) => r[1]), ['$70775.76', '$70081.82', '$69387.88', '$68693.94', '$68000.00']);
    assert.deepEqual([s.full, s.partial, s.net], ['+$36.60', '+$17.65', '+$16.05']);
    assert.notEqual(s.remaining, null);

    // The current direction's button changes nothing.
    await page.click('#tpShortBtn');
    assert.equal((await tpSnapshot(page)).strip[2], 'SHORT');
    await page.click('#tpLongBtn');
    await type(page, '#tpTargetPrice', '70000');
    s = await tpSnapshot(page);
    assert.equal(s.net.startsWith('-$'), true);
    assert.equal(s.netClass, 'result-value negative');
    assert.deepEqual(s.rowClasses, Array(5).fill('profit-neg'));
    await type(page, '#tpTargetPrice', '74000');
  });

  await t.test('order size above the amount', async () => {
    await type(page, '#tpOrderSizeUSD', '900');
    const s = await tpSnapshot(page);
    assert.deepEqual([s.n, s.full, s.partial, s.net, s.rows.length, s.remaining], ['0', '$0.00', '$0.00', '$0.00', 0, null]);
    // Volume and fees keep their last contents.
    assert.equal(s.volume, '0.011962');
    assert.deepEqual(s.fees, ['$0.85', '$0.75', '$1.60']);
  });

  await t.test('one order, then an order size below the minimum', async () => {
    await type(page, '#tpOrderSizeUSD', '850');
    let s = await tpSnapshot(page);
    assert.deepEqual(s.rows.map((r) => r[1]), ['$72530.00']);
    assert.equal(s.remaining, null);

    // A tiny order size would mean 850,000 rows: it is taken as not filled
    // in, and no results stand for it (the last ones were of another size).
    await type(page, '#tpOrderSizeUSD', '0.001');
    s = await tpSnapshot(page);
    assert.deepEqual([s.volume, s.n, s.full, s.partial, s.net, s.rows.length, s.remaining], ['—', '—', '—', '—', '—', 0, null]);

    await type(page, '#tpOrderSizeUSD', '850');
    await type(page, '#tpFeeExit', '0.25');
    await type(page, '#tpAmount', '');
    s = await tpSnapshot(page);
    assert.deepEqual(s.strip.slice(0, 2), ['0.10%', '0.25%']);
    assert.deepEqual([s.n, s.net, s.rows.length], ['—', '—', 0]);
  });

  await t.test('a ladder of many orders: bounded rows, totals of every order, a line for the rest', async () => {
    await type(page, '#tpFeeExit', '0.1');
    await type(page, '#tpOrderSizeUSD', '10');
    await type(page, '#tpAmount', '100000');
    const s = await tpSnapshot(page);
    assert.equal(s.n, '10000');
    assert.equal(s.rows.length, 201);
    assert.deepEqual(s.rows[199].slice(0, 1), ['200']);
    assert.equal(s.rows[200][0], 'Показаны первые 200 из 10000 лимиток; ещё 9800 не показаны, итоги учитывают все.');
    // All 10,000 exit fees of 0.01 $, not the 2 $ of the 200 rows shown.
    assert.deepEqual(s.fees, ['$100.00', '$100.00', '$200.00']);
  });
});
