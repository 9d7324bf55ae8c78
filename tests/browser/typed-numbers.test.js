'use strict';
// Every number field the trader types into, typed key by key: what "0,5",
// "0.5", "1 000", "1e3", "" and "abc" give. A decimal comma is a point, blanks
// group thousands, and a text that is no number marks its field and leaves
// "—" where the figures were, never figures of the value typed before it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');
const { until } = require('../kit/until');

const browser = fileBrowser();

const TEXTS = ['0,5', '0.5', '1 000', '1e3', '', 'abc'];

// Waits out the position card's 30 ms cool-down (a page timer of 40 ms set
// now fires after the card's, set earlier for 30).
const coolDown = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 40)));

// Empties a field and types the text one key at a time, as the trader does.
async function typeKeys(page, selector, text) {
  await page.fill(selector, '');
  if (text) await page.locator(selector).pressSequentially(text);
  await coolDown(page);
}

const marked = (page, selector) => page.getAttribute(selector, 'aria-invalid').then((v) => v === 'true');

// The position card's three results, "stop / risk / amount".
const positionFigures = (page) => page.evaluate(() => ['resStop', 'resRisk', 'resAmount']
  .map((id) => document.getElementById(id).textContent).join(' / '));

const NONE = '— / — / —';
// Typed before each case: the defaults, so each text starts from the same card.
const RESTORE = [['#depositInput', '1000'], ['#riskPercentInput', '0.8'], ['#riskMultiplier', '1'], ['#posPercent', '50']];
// [field, expected per text: [figures, marked]]
const POSITION_CASES = [
  ['#depositInput', {
    '0,5': [NONE, true], '0.5': [NONE, true], // a deposit is 1 $ or more
    '1 000': ['1.6 % / $8.00 / $500.00', false], '1e3': [NONE, true], '': [NONE, false], abc: [NONE, true],
  }],
  ['#riskPercentInput', {
    // 0.5 % of 1000 $ on a 500 $ entry: a 1 % stop, 5 $ at risk.
    '0,5': ['1.0 % / $5.00 / $500.00', false], '0.5': ['1.0 % / $5.00 / $500.00', false],
    '1 000': ['2000.0 % / $10,000.00 / $500.00', false], '1e3': [NONE, true], '': [NONE, false], abc: [NONE, true],
  }],
  ['#posPercent', {
    // 5 $ entry evens down to 4 $; 8 $ of risk on 5 $ is a 160 % stop.
    '0,5': ['160.0 % / $6.40 / $4.00', false], '0.5': ['160.0 % / $6.40 / $4.00', false],
    '1 000': ['0.8 % / $8.00 / $1,000.00', false], '1e3': [NONE, true], '': [NONE, false], abc: [NONE, true],
  }],
  ['#posAmount', {
    '0,5': ['400.0 % / $8.00 / $2.00', false], '0.5': ['400.0 % / $8.00 / $2.00', false],
    '1 000': ['0.8 % / $8.00 / $1,000.00', false], '1e3': [NONE, true], '': [NONE, false], abc: [NONE, true],
  }],
  ['#posStop', {
    '0,5': ['0.5 % / $8.00 / $1,600.00', false], '0.5': ['0.5 % / $8.00 / $1,600.00', false],
    // The stop is held to 100 %: 8 $ of risk buys 8 $.
    '1 000': ['100.0 % / $8.00 / $8.00', false], '1e3': [NONE, true], '': [NONE, false], abc: [NONE, true],
  }],
  ['#riskMultiplier', {
    '0,5': [NONE, true], '0.5': [NONE, true], // a multiplier is a whole 1 or more
    // Leverage 1000: a 500 000 $ entry on a 0.0016 % stop, which shows rounded to 0.0.
    '1 000': ['0.0 % / $0.00 / $500,000.00', false], '1e3': [NONE, true], '': [NONE, false], abc: [NONE, true],
  }],
];

test('the calculator cards', async (t) => {
  const app = await openPage({ browser });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  const table = [];

  for (const [selector, want] of POSITION_CASES) {
    await t.test(selector, async () => {
      const row = { field: selector };
      for (const text of TEXTS) {
        for (const [sel, value] of RESTORE) await typeKeys(page, sel, value);
        assert.equal(await positionFigures(page), '1.6 % / $8.00 / $500.00', 'restored before ' + JSON.stringify(text));
        await typeKeys(page, selector, text);
        const got = [await positionFigures(page), await marked(page, selector)];
        row[text] = got[0] + (got[1] ? ' (marked)' : '');
        assert.deepEqual(got, want[text], selector + ' ' + JSON.stringify(text));
        // What the trader typed stays in the field.
        assert.equal(await page.inputValue(selector), text);
      }
      table.push(row);
    });
  }

  await t.test('the deposit and the risk stay as typed while they read as the stored value', async () => {
    for (const [sel, value] of RESTORE) await typeKeys(page, sel, value);
    // The store's write-back once turned "0,5" into "0.5" under the caret,
    // and a deposit of "1 000" into "1" at its first blank.
    await typeKeys(page, '#riskPercentInput', '0,5');
    await typeKeys(page, '#depositInput', '2 000');
    assert.deepEqual([await page.inputValue('#riskPercentInput'), await page.inputValue('#depositInput')], ['0,5', '2 000']);
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('orbanex')));
    assert.deepEqual([stored.riskPercent, stored.deposit], [0.5, 2000]);
    // Cents stay as typed and are stored: "1234,6" was once rewritten to
    // "1235" at its last key.
    await typeKeys(page, '#depositInput', '1234,6');
    assert.equal(await page.inputValue('#depositInput'), '1234,6');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('orbanex'))).deposit, 1234.6);
    await typeKeys(page, '#depositInput', '1000');
    await typeKeys(page, '#riskPercentInput', '0.8');
  });

  await t.test('a deposit typed key by key sizes on what was typed', async () => {
    // From the defaults (risk 0.8 %, leverage 1, entry 50 %): the entry is
    // half the deposit in whole even dollars, the stop 0.8 % of the deposit
    // over the unrounded half, to 1 decimal (1.6 %), the risk entry × stop.
    // The chart's calculator sizes an entry at 100 with its stop at 98 (2 %):
    // 0.8 % of the deposit ÷ 2 % = 0.4 × deposit, in whole even dollars.
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('orbanex')).deposit);
    // The page's own chart calculator, the trade view's.
    const chartSize = () => page.evaluate(() => {
      PositionCalc.placeMarkers({ entry: { time: 1, price: 100 }, stop: { time: 1, price: 98 } });
      return PositionCalc.calc.positionUSDT;
    });
    const rows = [
      // [typed, stored deposit, stop / risk / entry, marked, chart's size]
      // 617.28 → 616; 9.87648 $ over 617.28 is 1.6 %; 616 × 1.6 % = 9.856. Chart: 493.824 → 492.
      ['1234,56', 1234.56, '1.6 % / $9.86 / $616.00', false, 492],
      // 500.125 → 500; 500 × 1.6 % = 8.00. Chart: 400.1 → 400.
      ['1 000,25', 1000.25, '1.6 % / $8.00 / $500.00', false, 400],
      // 499.995 → 498; 498 × 1.6 % = 7.968. Chart: 399.996 → 398.
      ['999,99', 999.99, '1.6 % / $7.97 / $498.00', false, 398],
      // 1250.25 → 1250; 1250 × 1.6 % = 20. Chart: 1000.2 → 1000.
      ['2500,5', 2500.5, '1.6 % / $20.00 / $1,250.00', false, 1000],
      // Below 1 $ no deposit: the store keeps 1000, nothing is sized.
      ['0,5', 1000, NONE, true, 0],
      // No exponents; the "1" typed first was a deposit and stays stored.
      ['1e3', 1, NONE, true, 0],
      ['', 1000, NONE, false, 0],
      // No account holds more than a trillion: refused from the 13th digit
      // on, the twelve nines before it stay stored.
      ['99999999999999999999999', 999999999999, NONE, true, 0],
      ['12345678901234567890', 123456789012, NONE, true, 0],
    ];
    const table = [];
    for (const [text, deposit, figures, bad, size] of rows) {
      for (const [sel, value] of RESTORE) await typeKeys(page, sel, value);
      await typeKeys(page, '#depositInput', text);
      const got = [await page.inputValue('#depositInput'), await stored(), await positionFigures(page),
        await marked(page, '#depositInput'), await chartSize()];
      table.push([text, ...got.slice(1)]);
      assert.deepEqual(got, [text, deposit, figures, bad, size], JSON.stringify(text));
    }
    // Leaving the field keeps the text and the cents.
    await typeKeys(page, '#depositInput', '1234,56');
    await page.locator('#riskPercentInput').focus();
    assert.deepEqual([await page.inputValue('#depositInput'), await stored()], ['1234,56', 1234.56]);
    // "+100" steps the stored deposit to the cent.
    await page.click('#incDep');
    assert.deepEqual([await page.inputValue('#depositInput'), await stored()], ['1334.56', 1334.56]);
    t.diagnostic('deposit typed key by key [text, stored, figures, marked, chart size]: ' + JSON.stringify(table));
    for (const [sel, value] of RESTORE) await typeKeys(page, sel, value);
  });

  await t.test('a stored deposit no account holds is neither shown nor sized on', async () => {
    const other = await openPage({ browser, storage: { orbanex: JSON.stringify({ deposit: 1e23 }) } });
    try {
      await other.unlock();
      const p = other.page;
      assert.deepEqual([await p.inputValue('#depositInput'), await marked(p, '#depositInput'), await positionFigures(p)],
        ['', true, NONE]);
      await typeKeys(p, '#depositInput', '2000');
      assert.equal(await positionFigures(p), '1.6 % / $16.00 / $1,000.00');
    } finally {
      await other.close();
    }
  });

  await t.test('#zonePercent', async () => {
    const want = { '0,5': ['1.85%', false], '0.5': ['1.85%', false], '1 000': ['501.60%', false],
      '1e3': ['—', true], '': ['—', false], abc: ['—', true] };
    const row = { field: '#zonePercent' };
    for (const [sel, value] of RESTORE) await typeKeys(page, sel, value);
    for (const text of TEXTS) {
      await typeKeys(page, '#zonePercent', text);
      const got = [await page.textContent('#zoneOffsetResult'), await marked(page, '#zonePercent')];
      row[text] = got[0] + (got[1] ? ' (marked)' : '');
      assert.deepEqual(got, want[text], JSON.stringify(text));
    }
    table.push(row);
  });

  await t.test('an unusable risk leaves no figures on the chart\'s calculator either', async () => {
    await typeKeys(page, '#riskPercentInput', 'abc');
    // The page's own calculator module, the one the chart's calculator reads.
    const unusable = () => page.evaluate(() => import('./services/calculator.js')
      .then(({ Calculator }) => ['deposit', 'riskPercent', 'riskMultiplier'].map((k) => Calculator.isUnusable(k))));
    assert.deepEqual(await unusable(), [false, true, false]);
    await typeKeys(page, '#riskPercentInput', '0,8');
    assert.deepEqual(await unusable(), [false, false, false]);
  });

  t.diagnostic('calculator cards: ' + JSON.stringify(table));
});

// Net profit of the take-profit card with one field typed and the others at
// their defaults (entry 71060, target 74000, offset 0.4 %, amount 850 $,
// orders of 150 $, fees 0.1 %), worked per order from the ladder's rule.
const TP_CASES = [
  ['#tpEntryPrice', '71060', { '0,5': '+$55,499,624.90', '1 000': '+$27,374.90' }],
  ['#tpTargetPrice', '74000', { '0,5': '-$376.60', '1 000': '-$371.32' }],
  ['#tpOffset', '0.4', { '0,5': '+$15.79', '1 000': '+$13.92' }],
  // 0.5 $ is less than one order of 150 $.
  ['#tpAmount', '850', { '0,5': '$0.00', '1 000': '+$18.52' }],
  // Below 1 $ an order size is not filled in; above the amount no order fits.
  ['#tpOrderSizeUSD', '150', { '0,5': '—', '1 000': '$0.00' }],
  ['#tpFeeEntry', '0.1', { '0,5': '+$12.02', '1 000': '-$8,483.73' }],
  ['#tpFeeExit', '0.1', { '0,5': '+$12.42', '1 000': '-$7,483.83' }],
];

test('the take-profit card', async (t) => {
  const app = await openPage({ browser });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.click('.nav-item[data-section="takeprofit"]');
  const net = () => page.textContent('#tpNetProfit');
  const table = [];
  for (const [selector, def, want] of TP_CASES) {
    await t.test(selector, async () => {
      const row = { field: selector };
      for (const text of TEXTS) {
        await typeKeys(page, selector, def);
        assert.equal(await net(), '+$15.42');
        await typeKeys(page, selector, text);
        const expected = want[text === '0.5' ? '0,5' : text] || '—';
        const bad = text === '1e3' || text === 'abc';
        const got = [await net(), await marked(page, selector)];
        row[text] = got[0] + (got[1] ? ' (marked)' : '');
        assert.deepEqual(got, [expected, bad], selector + ' ' + JSON.stringify(text));
        if (expected === '—') {
          // No figure of the earlier texts is left anywhere on the card.
          const shown = await page.evaluate(() => ['tpVolume', 'tpNumOrders', 'tpFullProfit', 'tpPartialProfit',
            'tpFeeTotal'].map((id) => document.getElementById(id).textContent).concat(document.getElementById('tpOrdersBody').rows.length));
          assert.deepEqual(shown, ['—', '—', '—', '—', '—', 0], selector + ' ' + JSON.stringify(text));
        }
      }
      await typeKeys(page, selector, def);
      table.push(row);
    });
  }
  await t.test('an entry fee typed with a comma is charged', async () => {
    // "0,06" once counted as no fee: 850 $ × 0.06 % is 0.51 $ of it.
    await typeKeys(page, '#tpFeeEntry', '0,06');
    assert.deepEqual([await page.textContent('#tpFeeEntryAmount'), await page.textContent('#feeEntryDisplay'), await net()],
      ['$0.51', '0.06%', '+$15.76']);
  });
  t.diagnostic('take-profit card: ' + JSON.stringify(table));
});

test('the journal\'s deposit', async (t) => {
  const app = await openPage({ browser });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.click('.nav-item[data-section="diary"]');
  await page.waitForSelector('#diary-deposit-input', { state: 'visible' });
  const storedDeposit = () => page.evaluate(() => DiaryStorage.getDeposit());
  const want = { '0,5': 0.5, '0.5': 0.5, '1 000': 1000, '1e3': null, '': null, abc: null };
  const row = { field: '#diary-deposit-input' };
  for (const text of TEXTS) {
    await typeKeys(page, '#diary-deposit-input', '2000');
    await page.press('#diary-deposit-input', 'Enter');
    assert.equal(await storedDeposit(), 2000);
    await typeKeys(page, '#diary-deposit-input', text);
    const bad = await marked(page, '#diary-deposit-input');
    await page.press('#diary-deposit-input', 'Enter');
    const got = await storedDeposit();
    row[text] = want[text] === null ? 'refused, ' + got + ' kept' + (bad ? ' (marked)' : '') : String(got);
    assert.equal(got, want[text] === null ? 2000 : want[text], JSON.stringify(text));
    assert.equal(bad, text !== '' && want[text] === null, JSON.stringify(text));
  }
  t.diagnostic('journal deposit: ' + JSON.stringify(row));
});

test('the screener settings', async (t) => {
  const app = await openPage({ browser,
    commands: { update_screener_params: () => null, set_active_exchange: () => null, get_top_coins: () => [], set_screener_tf: () => null },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.click('#settingsBtn');
  await page.click('.settings-tab-btn[data-tab="screener"]');
  await page.waitForSelector('#tab-screener', { state: 'visible' });
  // [field, its good text, what a save sends for each typed text (null: refused)]
  const cases = [
    ['#screener-volume-input', '20', 'volume', { '0,5': null, '0.5': null, '1 000': 1e9, '1e3': null, '': null, abc: null }],
    ['#screener-density-vol', '100000', null, { '0,5': null, '0.5': null, '1 000': null, '1e3': null, '': null, abc: null }],
  ];
  const table = [];
  for (const [selector, good, arg, want] of cases) {
    const row = { field: selector };
    for (const text of TEXTS.concat(['150 000,5'])) {
      await typeKeys(page, selector, good);
      await typeKeys(page, selector, text);
      const before = app.callsOf('update_screener_params').length;
      await page.click('#screener-save-btn');
      const expected = text === '150 000,5' ? (arg ? 150000.5e6 : 'stored') : want[text];
      if (expected === null) {
        await page.waitForFunction((sel) => document.querySelector(sel).getAttribute('aria-invalid') === 'true', selector);
        assert.equal(app.callsOf('update_screener_params').length, before, selector + ' ' + JSON.stringify(text));
        row[text] = 'refused (marked)';
      } else {
        await until('the save', () => app.callsOf('update_screener_params').length > before);
        const sent = app.callsOf('update_screener_params').at(-1).args;
        if (arg) assert.equal(sent[arg], expected, selector + ' ' + JSON.stringify(text));
        else assert.equal(await page.evaluate(() => localStorage.getItem('screener_density_vol')), '150000.5');
        assert.equal(await marked(page, selector), false);
        row[text] = arg ? String(sent[arg] / 1e6) + ' mln $ sent' : 'stored ' + (await page.evaluate(() => localStorage.getItem('screener_density_vol')));
      }
    }
    table.push(row);
  }
  t.diagnostic('screener settings: ' + JSON.stringify(table));
});
