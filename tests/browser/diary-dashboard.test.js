'use strict';
// The journal dashboard in Chromium against a scripted back-end: figures,
// calendar, the day list with favourites and the trade-view link, privacy
// mode on every amount, the splitter and Escape.
process.env.TZ = 'Europe/Berlin';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const { Y, M, D, TODAY, at } = require('../kit/today');

// Binance records: pnl is the price difference, so the ETH trade nets -20 - 0.2 = -20.20;
// the BTC record's pnl 0 is worked from its prices: 100 - 1 - 0.5 = 98.50.
const TRADES = [
  { id: 'bn_BTCUSDT_a', exchange: 'binance', pair: 'BTCUSDT', side: 'LONG', date: TODAY, entryTime: at(1), exitTime: at(2),
    entryPrice: 100, exitPrice: 110, volume: 1000, pnl: 0, commission: 1, funding: -0.5, fundingEvents: [], notes: null, fills: [] },
  { id: 'bn_ETHUSDT_b', exchange: 'binance', pair: 'ETHUSDT', side: 'SHORT', date: TODAY, entryTime: at(3), exitTime: at(4),
    entryPrice: 2.5, exitPrice: 2.6, volume: 500, pnl: -20, commission: 0.2, funding: 0, fundingEvents: [], notes: null, fills: [] },
];

// Records the canvas texts, so the curve's hover box can be read.
function recordCanvasText() {
  window.__canvasText = [];
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
    window.__canvasText.push(String(text));
    return fill.call(this, text, ...rest);
  };
}

test('journal dashboard', { timeout: 300000 }, async (t) => {
  const app = await openPage({ browser,
    timezoneId: 'Europe/Berlin',
    storage: { orbanex: JSON.stringify({ diary_trades: TRADES }) },
    initScript: recordCanvasText,
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.click('.nav-item[data-section="diary"]');
  await page.waitForSelector('#diary-calendar .dcal-day');

  await t.test('figures and calendar from the cache', async () => {
    const tiles = await page.$$eval('#diary-stats .dstat', (els) => els.map((e) => e.textContent));
    assert.deepEqual(tiles, ['Всего2', 'Win-rate50.0%', 'P&L+$78', 'PF4.88', 'Avg++$99', 'Avg−-$20']);
    const cell = await page.$eval(`.dcal-day[data-date="${TODAY}"]`, (e) => ({ cls: e.className, text: e.textContent }));
    assert.equal(cell.cls, 'dcal-day pos');
    assert.equal(cell.text, `${D}+$78.30+7.83%`);
    assert.equal(await page.textContent('#cal-label'), ['Январь', 'Февраль', 'Март', 'Апрель', 'Май', 'Июнь', 'Июль',
      'Август', 'Сентябрь', 'Октябрь', 'Ноябрь', 'Декабрь'][M] + ' ' + Y);
    await page.click('.dcal-mode-btn[data-mode="year"]');
    assert.equal(await page.textContent('#cal-label'), 'Все годы');
    assert.equal(await page.$eval('#cal-prev', (e) => getComputedStyle(e).visibility), 'hidden');
    assert.deepEqual(await page.$$eval('.dcal-mode-btn.active', (els) => els.map((e) => e.dataset.mode)), ['year']);
    await page.click('.dcal-mode-btn[data-mode="day"]');
  });

  await t.test('the curve shows the hovered day', async () => {
    const box = await page.$eval('#diary-equity-canvas', (c) => {
      const r = c.getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    });
    assert.ok(box.w > 100 && box.h > 100, JSON.stringify(box));
    await page.evaluate(() => { window.__canvasText = []; });
    await page.mouse.move(box.x + box.w - 17, box.y + box.h / 2);  // the last point: today
    const texts = await page.evaluate(() => window.__canvasText);
    assert.ok(texts.includes('+$78.30'), texts.join(','));
  });

  await t.test('the curve has a value axis and its first and last dates', async () => {
    await page.mouse.move(1, 1);  // no hover box
    // Read off the canvas: the texts it writes with where it writes them,
    // and the line's own pixels in its first and last columns.
    const drawn = await page.evaluate(() => {
      const canvas = document.getElementById('diary-equity-canvas');
      const texts = [];
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, x, y) {
        texts.push({ text: String(text), x, y, align: this.textAlign });
        return fill.call(this, text, x, y);
      };
      window.dispatchEvent(new Event('resize'));
      CanvasRenderingContext2D.prototype.fillText = fill;
      const dpr = window.devicePixelRatio || 1;
      const img = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      // Rows of the line's colour (#f3b33d) in a column, in CSS pixels.
      const lineAt = (cssX) => {
        const x = Math.round(cssX * dpr);
        const rows = [];
        for (let y = 0; y < img.height; y++) {
          const i = (y * img.width + x) * 4;
          if (Math.abs(img.data[i] - 0xf3) < 24 && Math.abs(img.data[i + 1] - 0xb3) < 24 && Math.abs(img.data[i + 2] - 0x3d) < 40
            && img.data[i + 3] > 200) rows.push(y / dpr);
        }
        return rows;
      };
      const mean = (rows) => (rows.length ? rows.reduce((a, b) => a + b, 0) / rows.length : null);
      // The plot's first and last columns: where the dates stand, one pixel in.
      const dated = texts.filter((x) => x.align === 'left' || (x.align === 'right' && !x.text.includes('$')));
      // Today the line climbs steeply to its last point: the top of its last columns.
      const top = Math.min(...[1, 2, 3].flatMap((d) => lineAt(dated[1].x - d)));
      return { texts, width: canvas.clientWidth, lineAt: [mean(lineAt(dated[0].x + 1)), top] };
    });
    const labels = drawn.texts.filter((x) => /^-?\$/.test(x.text));
    // The month climbs from 0 to +78.30 $ today: steps of 20 $ up to 80 $.
    assert.deepEqual(labels.map((x) => x.text), ['$0', '$20', '$40', '$60', '$80']);
    assert.ok(labels.every((x) => x.align === 'right' && x.x === labels[0].x), JSON.stringify(labels));
    const gap = labels[0].y - labels[1].y;
    assert.ok(gap > 10 && labels.every((x, i) => Math.abs(labels[0].y - i * gap - x.y) < 0.01), JSON.stringify(labels));
    // The first and last day of "1М": 30 days back and today, under the plot.
    const months = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];
    const short = (d) => String(d.getDate()).padStart(2, '0') + ' ' + months[d.getMonth()] + ' ' + String(d.getFullYear()).slice(2);
    const dates = drawn.texts.filter((x) => / \d\d$/.test(x.text) && !x.text.includes('$'));
    assert.deepEqual(dates.map((x) => [x.text, x.align]), [[short(new Date(Y, M, D - 30)), 'left'], [short(new Date(Y, M, D)), 'right']]);
    assert.ok(dates.every((x) => x.y > labels[0].y), 'the dates stand under the plot');
    assert.deepEqual(dates.map((x) => x.x), [labels[0].x + 6, drawn.width - 16]);
    // The line stands where the axis says: 0 at the first day, 78.30 today.
    const yOf = (v) => labels[0].y - v / 20 * gap;
    assert.ok(Math.abs(drawn.lineAt[0] - yOf(0)) <= 2 && Math.abs(drawn.lineAt[1] - yOf(78.3)) <= 3,
      JSON.stringify([drawn.lineAt, yOf(0), yOf(78.3)]));
  });

  await t.test('the day list, its star and the trade-view link', async () => {
    await page.click(`.dcal-day[data-date="${TODAY}"]`);
    await page.waitForSelector('#day-trades-section:not(.section-hidden)');
    assert.equal(await page.evaluate(() => window.currentSection), 'dayTrades');
    const summary = await page.textContent('.dt-summary');
    assert.equal(summary, 'Сделок: 2 · Win: 1 · Loss: 1 · Итог: +$78.30 (+7.83% к депо)');
    const rows = await page.$$eval('.dt-table tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.deepEqual(rows[0].slice(1, 9), [' BTCUSDT', 'LONG', '100.0000 → 110.0000', '$1,000', '+$98.50', '+9.85%', '+9.85%', '-$0.50']);
    assert.deepEqual(rows[1].slice(1, 9), [' ETHUSDT', 'SHORT', '2.5000 → 2.6000', '$500', '-$20.20', '-4.04%', '-2.02%', '—']);

    await page.click('.dt-table tbody tr:nth-child(2) .dt-star');
    assert.equal(await page.textContent('.dt-table tbody tr:nth-child(2) .dt-star'), '★');
    const favourites = await page.evaluate(() => JSON.parse(localStorage.getItem('orbanex')).diary_favorites);
    assert.deepEqual(favourites, ['bn_ETHUSDT_b']);

    // The link opens the trade view on that trade (also from the icon inside it); back returns here.
    await page.click('.dt-table tbody tr:first-child .td-open-detail svg');
    assert.deepEqual(await page.evaluate(() => [window.currentSection, TradeDetail.currentTrade.id]),
      ['tradeDetail', 'bn_BTCUSDT_a']);
    await page.evaluate(() => TradeDetail.close());
    await page.waitForSelector('#day-trades-section:not(.section-hidden)');
    assert.deepEqual(app.pageErrors, []);
  });

  await t.test('privacy mode hides every amount and percentage, also on the curve', async () => {
    await page.click('#privacyToggleBtn');
    // Every text with a figure and a $ or % (and the P&L and funding columns) must
    // sit in an element painted transparent, whose "***" is all that shows.
    const readable = (scope) => page.evaluate((sel) => {
      const out = [];
      const walk = document.createTreeWalker(document.querySelector(sel), NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const cell = n.parentElement.closest('td');
        const amountColumn = cell && cell.closest('.dt-table') && [5, 8].includes(cell.cellIndex) && /\d/.test(n.data);
        if (!/\d\s*[$%]|\$\s*\d/.test(n.data) && !amountColumn) continue;
        if (getComputedStyle(n.parentElement).color !== 'rgba(0, 0, 0, 0)') out.push(n.data);
      }
      return out;
    }, scope);
    const counted = (scope) => page.$$eval(scope + ' *', (els) => els.filter((e) => /\d\s*[$%]|\$\d/.test(e.textContent)).length);
    assert.ok(await counted('#day-trades-content') > 0);
    assert.deepEqual(await readable('#day-trades-content'), []);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.currentSection), 'diary');
    for (const mode of ['day', 'week', 'month', 'quarter', 'year']) {
      await page.click(`.dcal-mode-btn[data-mode="${mode}"]`);
      assert.ok(await counted('#diary-section') > 0, mode);
      assert.deepEqual(await readable('#diary-section'), [], mode);
    }
    await page.click('.dcal-mode-btn[data-mode="day"]');
    const box = await page.$eval('#diary-equity-canvas', (c) => {
      const r = c.getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    });
    await page.mouse.move(box.x + box.w / 2, box.y + box.h / 2);
    await page.evaluate(() => { window.__canvasText = []; });
    await page.mouse.move(box.x + box.w - 17, box.y + box.h / 2);
    const texts = await page.evaluate(() => window.__canvasText);
    assert.ok(texts.includes('***'), texts.join(','));
    assert.ok(!texts.some((x) => x.includes('$')), texts.join(','));
    await page.click('#privacyToggleBtn');
  });

  await t.test('the splitter stops at 800 px and remembers the width', async () => {
    const s = await page.$eval('#diary-vsplitter', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    const before = await page.$eval('.diary-left-col', (e) => e.getBoundingClientRect().width);
    await page.mouse.move(s.x, s.y);
    await page.mouse.down();
    await page.mouse.move(s.x + 900 - before, s.y, { steps: 4 });
    await page.mouse.up();
    assert.equal(await page.$eval('.diary-left-col', (e) => e.getBoundingClientRect().width), 800);
    assert.equal(await page.evaluate(() => localStorage.getItem('diary_left_width')), '800');
  });
  assert.deepEqual(app.pageErrors, []);
});

// A sync that lands while a comment is being typed in the trade view gives the
// trade a new id (a new trade came before it): the comment is saved under the trade.
test('a comment typed while a sync renumbers its trade', { timeout: 300000 }, async (t) => {
  const [btc, eth] = TRADES;
  const renumbered = (x, n) => Object.assign({}, x, { id: x.id + '_' + n });
  const newer = Object.assign({}, btc, { id: 'bn_SOLUSDT_new', pair: 'SOLUSDT', entryTime: at(5), exitTime: at(6) });
  const app = await openPage({ browser,
    timezoneId: 'Europe/Berlin',
    storage: { orbanex: JSON.stringify({ diary_trades: TRADES, app_settings: { activeExchange: 'binance', autoSync: false } }) },
    commands: {
      sync_binance: () => [newer],
      get_trades: () => [newer, renumbered(btc, 1), renumbered(eth, 2)],
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.evaluate((id) => TradeDetail.open(id), eth.id);
  await page.waitForSelector('#trade-detail-section:not(.section-hidden) #td-comment');
  await page.fill('#td-comment', 'вход после ретеста');
  // The save waits 800 ms after the last keystroke; the sync lands first.
  await page.evaluate(() => DiaryExchangeSync.sync());
  // The id the trade view was opened with still names the trade.
  assert.equal(await page.evaluate((id) => DiaryStorage.getById(id).id, eth.id), eth.id + '_2');
  await page.waitForFunction((id) => (DiaryStorage.getById(id) || {}).notes === 'вход после ретеста', eth.id + '_2');
  await page.reload();
  await app.unlock();
  // The cache comes back from the page's IndexedDB once the start has read it.
  assert.equal(await page.evaluate(async (id) => { await DiaryStorage.loadCache(); return DiaryStorage.getById(id).notes; }, eth.id + '_2'), 'вход после ретеста');
});

// Binance stores funding as income (paid negative), Bybit as the funding
// fee (paid positive): the day list shows a payment red with a minus and a
// receipt green on both, and nets them the same way.
test('funding paid and received on each exchange', { timeout: 300000 }, async (t) => {
  const closedAt = (h, exchange, funding, id) => ({
    id, exchange, pair: 'BTCUSDT', side: 'LONG', date: TODAY, entryTime: at(h), exitTime: at(h, 30),
    entryPrice: 100, exitPrice: 110, volume: 1000, pnl: 0, commission: 1, funding, fundingEvents: [], notes: null, fills: [],
  });
  const trades = [closedAt(1, 'binance', -0.3, 'bn_paid'), closedAt(2, 'binance', 0.3, 'bn_received'),
    closedAt(3, 'bybit', 0.3, 'bb_paid'), closedAt(4, 'bybit', -0.3, 'bb_received')];
  const app = await openPage({ browser, timezoneId: 'Europe/Berlin', storage: { orbanex: JSON.stringify({ diary_trades: trades }) } });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.click('.nav-item[data-section="diary"]');
  await page.waitForSelector(`.dcal-day[data-date="${TODAY}"]`);
  await page.click(`.dcal-day[data-date="${TODAY}"]`);
  await page.waitForSelector('#day-trades-section:not(.section-hidden)');
  const rows = await page.$$eval('.dt-table tbody tr', (trs) => trs.map((tr) => ({
    pnl: tr.cells[5].textContent, funding: tr.cells[8].textContent, paid: tr.cells[8].classList.contains('neg'),
  })));
  // Each worked from its prices: 100 gross, fee 1, funding -0.3 or +0.3.
  assert.deepEqual(rows.sort((a, b) => a.pnl.localeCompare(b.pnl)), [
    { pnl: '+$98.70', funding: '-$0.30', paid: true },
    { pnl: '+$98.70', funding: '-$0.30', paid: true },
    { pnl: '+$99.30', funding: '+$0.30', paid: false },
    { pnl: '+$99.30', funding: '+$0.30', paid: false },
  ]);
  assert.deepEqual(app.pageErrors, []);
});

// A year of 5,000 trades: its list draws the rows near the view (a table of
// them all took seconds to lay out), keeps the scroll height of all of them,
// and a star changes only its own row.
test('a long list draws the rows in view', { timeout: 300000 }, async (t) => {
  const N = 5000;
  const start = new Date(Y - 1, 0, 2, 9).getTime();
  const trades = [];
  for (let i = 0; i < N; i++) {
    const entryTime = start + i * 3600000;
    trades.push({ id: 'bb_T' + i, exchange: 'bybit', pair: 'T' + i + 'USDT', side: 'LONG', date: '', entryTime,
      exitTime: entryTime + 600000, entryPrice: 100, exitPrice: 101, volume: 100, pnl: 1, commission: 0, funding: 0,
      fundingEvents: [], notes: null, fills: [] });
  }
  const app = await openPage({ browser, timezoneId: 'Europe/Berlin', storage: { orbanex: JSON.stringify({ diary_trades: trades }) } });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.click('.nav-item[data-section="diary"]');
  await page.click('.dcal-mode-btn[data-mode="year"]');
  // Every change of the list body's rows while it opens and is first shown
  // (a placing that reuses rows also records each row it moves).
  await page.evaluate(() => {
    window.__placed = 0;
    new MutationObserver((list) => { window.__placed += list.filter((m) => m.target.tagName === 'TBODY').length; })
      .observe(document.getElementById('day-trades-content'), { childList: true, subtree: true });
  });
  await page.click(`.dcal-tile:has(.dcal-tile-name:text-is("${Y - 1}"))`);
  await page.waitForSelector('#day-trades-content .dt-table');
  const drawn = () => page.$$eval('#day-trades-content tbody tr:not(.dt-spacer) .dt-pair', (els) => els.map((e) => e.textContent.trim()));
  // Drawn while its section was still hidden, the rows stay once it is shown
  // and measured: a placing more lays the whole table out again.
  const frames = (n) => page.evaluate((n) => new Promise((resolve) => {
    const step = (k) => (k ? requestAnimationFrame(() => step(k - 1)) : resolve()); step(n);
  }), n);
  await frames(3);
  assert.equal(await page.evaluate(() => window.__placed), 1, 'changes of the rows while the list opened');

  assert.equal(await page.textContent('#day-trades-content .dt-summary b'), String(N));
  const first = await drawn();
  assert.ok(first.length > 0 && first.length <= 200, first.length + ' rows drawn');
  assert.equal(first[0], 'T0USDT');
  const rowPx = await page.$eval('#day-trades-content tbody tr:not(.dt-spacer)', (e) => e.getBoundingClientRect().height);
  const height = await page.$eval('#day-trades-content', (e) => e.scrollHeight);
  assert.ok(height >= N * rowPx * 0.9, `scroll height ${height} for ${N} rows of ${rowPx} px`);

  // Scrolled to the end: the last trades are drawn, the first are not.
  await page.$eval('#day-trades-content', (e) => { e.scrollTop = e.scrollHeight; });
  await page.waitForSelector(`#day-trades-content .dt-star[data-trade-id="bb_T${N - 1}"]`);
  const last = await drawn();
  assert.ok(last.length <= 200 && !last.includes('T0USDT'), last.length + ' rows drawn');

  // A star: no row is drawn again, its own star turns.
  const id = 'bb_T' + (N - 3);
  const changed = await page.evaluate((id) => new Promise((resolve) => {
    const body = document.querySelector('#day-trades-content tbody');
    const rows = new MutationObserver((list) => resolve(list.reduce((n, m) => n + m.addedNodes.length + m.removedNodes.length, 0)));
    rows.observe(body, { childList: true });
    document.querySelector(`#day-trades-content .dt-star[data-trade-id="${id}"]`).click();
    requestAnimationFrame(() => setTimeout(() => { rows.disconnect(); resolve(0); }, 0));
  }), id);
  assert.equal(changed, 0);
  assert.equal(await page.textContent(`#day-trades-content .dt-star[data-trade-id="${id}"]`), '★');
  // Drawn again after scrolling away and back, it keeps its star.
  await page.$eval('#day-trades-content', (e) => { e.scrollTop = 0; });
  await page.waitForSelector(`#day-trades-content .dt-star[data-trade-id="bb_T0"]`);
  await page.$eval('#day-trades-content', (e) => { e.scrollTop = e.scrollHeight; });
  await page.waitForSelector(`#day-trades-content .dt-star[data-trade-id="${id}"]`);
  assert.equal(await page.textContent(`#day-trades-content .dt-star[data-trade-id="${id}"]`), '★');
  assert.deepEqual(app.pageErrors, []);
});
