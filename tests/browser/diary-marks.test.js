'use strict';
// The journal against a scripted back-end, as a trader meets it: marks on a
// day list left open across a sync, the journal's deposit, signs and zeros,
// small prices and large sums, privacy over the trade view, the dashboard's
// notices, and a cache whose move out of the page store is refused.
process.env.TZ = 'Europe/Berlin';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const { TODAY, at } = require('../kit/today');

// Bybit records: their pnl is already net, so the figures below are the pnl values.
function trade(over) {
  return Object.assign({
    id: 'bb_BTCUSDT_a', exchange: 'bybit', pair: 'BTCUSDT', side: 'LONG', date: TODAY, entryTime: at(1), exitTime: at(2),
    entryPrice: 100, exitPrice: 110, volume: 1000, pnl: 78.3, commission: 1, funding: 0, fundingEvents: [], notes: null, fills: [],
  }, over);
}

const BTC = trade({});
const ETH = trade({ id: 'bb_ETHUSDT_b', pair: 'ETHUSDT', entryTime: at(3), exitTime: at(4), pnl: -20 });
const SETTINGS = { activeExchange: 'bybit', autoSync: false };

// Every text of `scope` with a figure next to a $ or % that is still painted.
function readableAmounts(page, scope) {
  return page.evaluate((sel) => {
    const out = [];
    for (const root of document.querySelectorAll(sel)) {
      const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        if (!/\d\s*[$%]|\$\s*\d/.test(n.data)) continue;
        // A fill's price is the market's, not the trader's amount.
        if (n.parentElement.closest('.section-hidden, #td-fills-body td:nth-child(3) > div:first-child')) continue;
        if (getComputedStyle(n.parentElement).color !== 'rgba(0, 0, 0, 0)') out.push(n.data);
      }
    }
    return out;
  }, scope);
}

// The page in Berlin time with `stored` (journal keys) in the blob beside the
// settings, closed with the test.
async function openStored(t, stored, commands) {
  const app = await openPage({
    browser,
    timezoneId: 'Europe/Berlin',
    storage: { orbanex: JSON.stringify(Object.assign({}, stored, { app_settings: SETTINGS })) },
    commands,
  });
  t.after(() => app.close());
  return app;
}

async function openJournal(app) {
  await app.unlock();
  await app.page.click('.nav-item[data-section="diary"]');
  await app.page.waitForSelector('#diary-calendar .dcal-day');
}

test('a day list left open across a sync that renumbers its trades', { timeout: 300000 }, async (t) => {
  const newer = trade({ id: 'bb_SOLUSDT_new', pair: 'SOLUSDT', entryTime: at(5), exitTime: at(6), pnl: 5 });
  const renumbered = (x, n) => Object.assign({}, x, { id: x.id + '_' + n });
  const app = await openStored(t, { diary_trades: [BTC, ETH] },
    { sync_bybit: () => [newer], get_trades: () => [newer, renumbered(BTC, 1), renumbered(ETH, 2)] });
  const { page } = app;
  await openJournal(app);
  await page.click(`.dcal-day[data-date="${TODAY}"]`);
  await page.waitForSelector('#day-trades-section:not(.section-hidden) .dt-table');
  await page.evaluate(() => DiaryExchangeSync.sync());

  // The list shows the sync's trades, and a star goes to the trade as it is now.
  assert.equal(await page.$$eval('.dt-table tbody tr', (trs) => trs.length), 3);
  const ethRow = `.dt-table tbody tr:has(.td-open-detail[data-trade-id="${ETH.id}_2"])`;
  await page.click(`${ethRow} .dt-star`);
  assert.equal(await page.textContent(`${ethRow} .dt-star`), '★');
  assert.deepEqual(await page.evaluate(() => DiaryStorage.getFavorites()), [ETH.id + '_2']);
  await page.click(`${ethRow} .td-open-detail`);
  assert.deepEqual(await page.evaluate(() => [window.currentSection, TradeDetail.currentTrade.id]), ['tradeDetail', ETH.id + '_2']);

  // An id held from before the sync (a stale row, the trade view's memory) still names the trade.
  assert.equal(await page.evaluate((id) => DiaryStorage.getById(id).id, ETH.id), ETH.id + '_2');
  await page.evaluate((id) => DiaryStorage.toggleFavorite(id), ETH.id);
  assert.deepEqual(await page.evaluate(() => DiaryStorage.getFavorites()), [], 'un-starred, no dead id added');
  assert.deepEqual(app.pageErrors, []);
});

test('the journal deposit is the base of every deposit percentage', { timeout: 300000 }, async (t) => {
  const app = await openStored(t, { diary_trades: [BTC] });
  const { page } = app;
  await openJournal(app);
  const cell = `.dcal-day[data-date="${TODAY}"] .dcal-pct`;
  assert.equal(await page.inputValue('#diary-deposit-input'), '1000');
  assert.equal(await page.textContent(cell), '+7.83%');

  await page.fill('#diary-deposit-input', '5000');
  await page.press('#diary-deposit-input', 'Enter');
  assert.equal(await page.textContent(cell), '+1.57%');
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('orbanex')).diary_settings.deposit), 5000);
  await page.click(`.dcal-day[data-date="${TODAY}"]`);
  await page.waitForSelector('#day-trades-section:not(.section-hidden) .dt-table');
  assert.match(await page.textContent('.dt-summary'), /\(\+1\.57% к депо\)$/);
  const roi = await page.$$eval('.dt-table tbody tr', (trs) => [...trs[0].cells].map((c) => c.textContent)[7]);
  assert.equal(roi, '+1.57%');
  await page.keyboard.press('Escape');

  // Not a deposit: said, and the stored one stays.
  await page.fill('#diary-deposit-input', '-3');
  await page.press('#diary-deposit-input', 'Enter');
  await app.waitForToast(/^Депозит/, 'error');
  assert.equal(await page.inputValue('#diary-deposit-input'), '5000');
  assert.equal(await page.textContent(cell), '+1.57%');

  await page.reload();
  await openJournal(app);
  assert.equal(await page.inputValue('#diary-deposit-input'), '5000');
  assert.equal(await page.textContent(cell), '+1.57%');
});

// The field is read as the trader types and stored only when the entry is
// done: a half-typed or invalid entry never reaches the store, and goes back
// to the deposit the field held before the edit.
test('the deposit field stores a finished entry only', { timeout: 120000 }, async (t) => {
  const app = await openStored(t, { diary_trades: [BTC], diary_settings: { deposit: 5000 } });
  const { page } = app;
  await openJournal(app);
  const field = '#diary-deposit-input';
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('orbanex')).diary_settings.deposit);
  const cell = `.dcal-day[data-date="${TODAY}"] .dcal-pct`;
  const cases = [
    { typed: '1e400', invalid: true },
    { typed: '1,000.5', invalid: true },
    { typed: '-3', invalid: true },
    { typed: '0', invalid: true },
    // No account holds it: once stored as 1e+23, a text the field then refused.
    { typed: '99999999999999999999999', invalid: true },
    { typed: '1000000000000,01', invalid: true },
    // A decimal comma is a point; blanks group thousands.
    { typed: '7500,5', stored: 7500.5, pct: '+1.04%' },
    { typed: '2 500', stored: 2500, pct: '+3.13%' },
  ];
  let before = 5000;
  for (const c of cases) {
    await t.test(c.typed, async () => {
      await page.click(field, { clickCount: 3 });
      await page.keyboard.type(c.typed);
      assert.equal(await stored(), before, 'nothing is stored while typing');
      assert.equal(await page.getAttribute(field, 'aria-invalid'), c.invalid ? 'true' : 'false');
      const shown = (await app.toasts()).length;
      await page.keyboard.press('Enter');
      if (c.invalid) {
        await app.waitFor(async () => (await app.toasts()).length > shown, 'the toast');
        assert.deepEqual((await app.toasts()).slice(shown).map((x) => [x.className, x.text]),
          [['toast toast-error', `Депозит — число долларов больше нуля и до триллиона; оставлен ${before} $`]]);
        assert.equal(await page.inputValue(field), String(before));
        assert.equal(await stored(), before);
      } else {
        assert.equal(await stored(), c.stored);
        assert.equal(await page.textContent(cell), c.pct);
        before = c.stored;
      }
      assert.equal(await page.getAttribute(field, 'aria-invalid'), 'false');
    });
  }
  await t.test('an entry left by a click on a day: stored, and the click opens the day', async () => {
    await page.click(field, { clickCount: 3 });
    await page.keyboard.type('1000');
    await page.click(`.dcal-day[data-date="${TODAY}"]`);
    await page.waitForSelector('#day-trades-section:not(.section-hidden) .dt-table');
    assert.equal(await stored(), 1000);
    assert.match(await page.textContent('.dt-summary'), /\(\+7\.83% к депо\)$/);
    await page.keyboard.press('Escape');
    assert.equal(await page.textContent(cell), '+7.83%');
  });
});

// Privacy mode hides what tells the account's size: the deposit too, and
// neither a selection nor a copy of the page gives the hidden figures away.
test('privacy mode hides the deposit, and a selection or copy shows no hidden figure', { timeout: 120000 }, async (t) => {
  const app = await openStored(t, { diary_trades: [BTC, ETH], diary_settings: { deposit: 25000 } });
  const { page, context } = app;
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await openJournal(app);
  const field = '#diary-deposit-input';
  const figures = await page.$$eval('#diary-section .dstat-val, #diary-section .sensitive-data',
    (els) => els.map((e) => e.textContent).filter((x) => /\d\s*[$%]|\$\d/.test(x)));
  assert.ok(figures.length >= 6, figures.join(' '));
  assert.equal(await page.inputValue(field), '25000');

  await page.click('#privacyToggleBtn');
  const masked = () => page.evaluate((sel) => {
    const e = document.querySelector(sel);
    return { value: e.value, shown: getComputedStyle(e).color !== 'rgba(0, 0, 0, 0)' };
  }, field);
  assert.deepEqual(await masked(), { value: '***', shown: true });
  // The trader's own field shows its value while being edited.
  await page.focus(field);
  assert.equal(await page.inputValue(field), '25000');
  await page.click('#diary-stats');
  assert.deepEqual(await masked(), { value: '***', shown: true });
  assert.equal(await page.evaluate(() => DiaryStorage.getDeposit()), 25000, 'the mask is not stored');

  await page.evaluate(() => { const r = document.createRange(); r.selectNodeContents(document.getElementById('diary-section'));
    getSelection().removeAllRanges(); getSelection().addRange(r); });
  const selected = await page.evaluate(() => getSelection().toString());
  assert.ok(selected.includes('Equity Curve'), 'the selection holds the section');
  assert.deepEqual(figures.filter((x) => selected.includes(x)), [], 'the selection\'s text');
  const painted = await page.$$eval('#diary-section .dstat-val, #diary-section .sensitive-data',
    (els) => [...new Set(els.map((e) => getComputedStyle(e, '::selection').color))]);
  assert.deepEqual(painted, ['rgba(0, 0, 0, 0)'], 'a selected hidden figure is not painted');
  await page.keyboard.press('Control+C');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.ok(copied.includes('Equity Curve'), copied);
  assert.deepEqual(figures.filter((x) => copied.includes(x)), [], copied);
  assert.equal(await page.evaluate(() => localStorage.getItem('orbanex').includes('"***"')), false);

  await page.click('#privacyToggleBtn');
  assert.equal(await page.inputValue(field), '25000');
});

test('signs, zeros, small prices and large sums', { timeout: 300000 }, async (t) => {
  const dust = trade({ id: 'bb_PEPEUSDT_c', pair: 'PEPEUSDT', pnl: -0.004, entryPrice: 0.0000123, exitPrice: 0.0000135, volume: 200,
    fills: [{ time: at(1), side: 'BUY', price: 0.0000123, qty: 16260162, usdValue: 200, commission: 0.11, isEntry: true, orderId: '1' }] });
  const app = await openStored(t, { diary_trades: [dust] });
  const { page } = app;
  await openJournal(app);

  await t.test('a trade that reads 0.00 is neither gain nor loss', async () => {
    const tiles = await page.$$eval('#diary-stats .dstat-val', (els) => els.map((e) => e.textContent + ' ' + e.className));
    assert.deepEqual(tiles.slice(2), ['$0 dstat-val', '— dstat-val', '$0 dstat-val', '$0 dstat-val']);
    assert.equal(await page.$eval(`.dcal-day[data-date="${TODAY}"]`, (e) => e.className), 'dcal-day flat');
    await page.click(`.dcal-day[data-date="${TODAY}"]`);
    await page.waitForSelector('#day-trades-section:not(.section-hidden) .dt-table');
    assert.equal(await page.textContent('.dt-summary'), 'Сделок: 1 · Win: 0 · Loss: 0 · Итог: $0.00 (0.00% к депо)');
    const row = await page.$$eval('.dt-table tbody tr', (trs) => [...trs[0].cells].map((c) => c.textContent));
    assert.deepEqual(row.slice(4, 6), ['$200', '$0.00']);
  });

  await t.test('a small coin\'s prices keep their significant digits', async () => {
    await page.evaluate((d) => DiaryDayTrades.open(d), TODAY);
    const row = await page.$$eval('.dt-table tbody tr', (trs) => [...trs[0].cells].map((c) => c.textContent));
    assert.equal(row[3], '0.00001230 → 0.00001350');
    await page.evaluate((id) => TradeDetail.open(id), dust.id);
    await page.waitForSelector('#trade-detail-section:not(.section-hidden)');
    assert.equal(await page.textContent('#td-info-price'), '0.00001230');
    // The fills table beside it writes the price the same way, without "$".
    assert.equal(await page.$eval('#td-fills-body tr', (tr) => tr.cells[2].firstChild.textContent), '0.00001230');
    await page.keyboard.press('Escape');
  });

  await t.test('the trade view writes it the same way', async () => {
    await page.evaluate((id) => TradeDetail.open(id), dust.id);
    await page.waitForSelector('#trade-detail-section:not(.section-hidden)');
    const header = await page.$eval('#td-header-pnl', (e) => [e.textContent, e.classList.contains('neg'), e.classList.contains('pos')]);
    assert.deepEqual(header, ['$0.00', false, false]);
    await page.keyboard.press('Escape');
  });

  await t.test('a nine-digit sum fits its tile, also in the narrowest column', async () => {
    await page.evaluate((t) => { state.set('diary_trades', [t]); DiaryStats.render(); DiaryCalendar.render(); },
      trade({ pnl: 123456789 }));
    await page.evaluate(() => switchSection('diary'));
    for (const width of [320, 250]) {
      await page.evaluate((w) => { document.querySelector('.diary-left-col').style.width = w + 'px'; }, width);
      const spill = await page.$$eval('#diary-stats .dstat-val, .dcal-day .dcal-pnl, .dcal-day .dcal-pct',
        (els) => els.filter((e) => e.scrollWidth > e.clientWidth || e.getBoundingClientRect().right > e.parentElement.getBoundingClientRect().right)
          .map((e) => e.textContent));
      assert.deepEqual(spill, [], String(width));
    }
    assert.equal(await page.textContent('#diary-stats .dstat:nth-child(3) .dstat-val'), '+$123M');
  });
});

test('privacy mode covers the trade view', { timeout: 300000 }, async (t) => {
  const fills = [
    { time: at(1), side: 'BUY', price: 100, qty: 10, usdValue: 1000, commission: 0.5, isEntry: true, orderId: '1' },
    { time: at(2), side: 'SELL', price: 110, qty: 10, usdValue: 1100, commission: 0.5, isEntry: false, orderId: '2' },
  ];
  const app = await openStored(t, { diary_trades: [trade({ funding: -1.25, fills })] });
  const { page } = app;
  await app.unlock();
  await page.evaluate((id) => TradeDetail.open(id), BTC.id);
  await page.waitForSelector('#trade-detail-section:not(.section-hidden)');
  const scope = '#trade-detail-section .td-header, #td-info-col';
  assert.ok((await readableAmounts(page, scope)).length >= 6, 'the figures are there to hide');
  await page.click('#privacyToggleBtn');
  assert.deepEqual(await readableAmounts(page, scope), []);
  // The fills' quantities carry no unit: their cells are hidden as well.
  const qty = await page.$$eval('#td-fills-body tr', (trs) => trs.map((tr) => getComputedStyle(tr.cells[2].children[1]).color));
  assert.deepEqual(qty, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
});

test('an open trade\'s comment box holds no state note', { timeout: 300000 }, async (t) => {
  const open = trade({ id: 'bb_BTCUSDT_open', exitTime: 0, exitPrice: 0, pnl: 0, notes: 'Открыта' });
  const app = await openStored(t, { diary_trades: [open] });
  const { page } = app;
  await app.unlock();
  await page.evaluate((id) => TradeDetail.open(id), open.id);
  await page.waitForSelector('#trade-detail-section:not(.section-hidden) #td-comment');
  assert.equal(await page.inputValue('#td-comment'), '');
  assert.equal(await page.textContent('#td-comment-count'), '0 / 500');
  assert.equal(await page.textContent('#td-header-status'), 'Открыта');
});

test('the dashboard says when the journal could not be read, and where trades come from', { timeout: 300000 }, async (t) => {
  await t.test('a failed start-up read, then a retry', async () => {
    let fail = true;
    // The last cache did not fit the store: this start reads the journal from the back-end.
    const app = await openStored(t, { diary_trades_unstored: true }, {
      get_trades: () => { if (fail) throw 'database is locked'; return [BTC]; },
      get_exchange_keys: () => ({ api_key: 'k' }),
    });
    const { page } = app;
    await openJournal(app);
    await page.waitForSelector('#diary-notice.error');
    assert.equal(await page.textContent('#diary-notice .diary-notice-text'), 'Журнал не загружен из базы: database is locked');
    fail = false;
    await page.click('#diary-notice .diary-notice-btn');
    await page.waitForSelector('#diary-notice.section-hidden', { state: 'attached' });
    assert.equal(await page.textContent('#diary-stats .dstat-val'), '1');
  });

  await t.test('an empty journal without keys points to the settings', async () => {
    const app = await openStored(t, {});
    const { page } = app;
    await openJournal(app);
    await page.waitForSelector('#diary-notice.hint');
    assert.match(await page.textContent('#diary-notice .diary-notice-text'), /API-ключу.*Настройках/);
    // In the 320 px column the text is a few lines across the box, the
    // button under it: it once stood beside a 7-line column of the text.
    const box = await page.evaluate(() => {
      const text = document.querySelector('#diary-notice .diary-notice-text').getBoundingClientRect();
      const button = document.querySelector('#diary-notice .diary-notice-btn').getBoundingClientRect();
      const css = getComputedStyle(document.querySelector('#diary-notice .diary-notice-text'));
      const lineHeight = parseFloat(css.lineHeight) || parseFloat(css.fontSize) * 1.2;
      return { lines: Math.round(text.height / lineHeight), width: text.width, under: button.top >= text.bottom };
    });
    assert.ok(box.lines <= 3 && box.width > 240 && box.under, JSON.stringify(box));
    // The empty equity card says so in words.
    const said = await page.evaluate(() => {
      const texts = [];
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) { texts.push(String(text)); return fill.call(this, text, ...rest); };
      // The curve redraws on a resize, at once.
      window.dispatchEvent(new Event('resize'));
      CanvasRenderingContext2D.prototype.fillText = fill;
      return texts;
    });
    assert.deepEqual(said, ['Сделок пока нет', 'Кривая появится после синхронизации']);
    await page.click('#diary-notice .diary-notice-btn');
    await page.waitForSelector('#settings-modal:not(.section-hidden)');
  });

  await t.test('with keys stored there is no such line', async () => {
    const app = await openStored(t, {}, { get_exchange_keys: () => ({ api_key: 'k' }), sync_bybit: () => [], get_trades: () => [] });
    const { page } = app;
    await openJournal(app);
    await app.waitFor(() => app.callsOf('get_exchange_keys').length > 0, 'the keys asked for');
    await page.evaluate(() => DiaryApp.renderNotices());
    assert.equal(await page.$eval('#diary-notice', (e) => e.className), 'diary-notice section-hidden');
  });
});

// The earlier layout kept the cache, with the only copy of a comment, in the
// blob; here the store refuses the cache's own key.
test('a refused move of the cache loses no comment across restarts', { timeout: 300000 }, async (t) => {
  const commented = trade({ notes: 'вход по пробою', updatedAt: 1700000000000 });
  const app = await openPage({
    browser,
    timezoneId: 'Europe/Berlin',
    storage: { orbanex: JSON.stringify({ deposit: 5000, diary_trades: [commented, ETH], diary_favorites: [BTC.id], app_settings: SETTINGS }) },
    initScript: () => {
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (k, v) {
        if (k === 'diary_trades') throw new DOMException('full', 'QuotaExceededError');
        return setItem.call(this, k, v);
      };
    },
  });
  t.after(() => app.close());
  const { page } = app;
  for (let start = 0; start < 2; start++) {
    if (start) await page.reload();
    await app.unlock();
    assert.deepEqual(await page.evaluate(() => [state.get('deposit'), DiaryStorage.getFavorites(), DiaryStorage.getAll().length]),
      [5000, [BTC.id], 2], 'start ' + start);
    await page.evaluate((id) => TradeDetail.open(id), BTC.id);
    await page.waitForSelector('#trade-detail-section:not(.section-hidden) #td-comment');
    assert.equal(await page.inputValue('#td-comment'), 'вход по пробою', 'start ' + start);
  }
});
