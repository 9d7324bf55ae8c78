'use strict';
// What the screener says while it cannot show the market, against the
// loopback fake exchange: an unreachable scanner and its retry, a failed
// restart, cards that load, are limited or failed. Real animation frames
// throughout; only the limited cards' case runs on playwright's clock.
const test = require('node:test');
const assert = require('node:assert/strict');
const { fileBrowser } = require('./lib/file-browser');
const { COINS, SHOWN, openScreener, gridLoaded } = require('./lib/screener-page');

const browser = fileBrowser();

test('while the scanner cannot reach its exchange the screener says so, retries on request, and fills on the first list', async (t) => {
  let status = { state: 'connecting' };
  const { app, page } = await openScreener(browser, t, {
    commands: { get_top_coins: () => [], get_scanner_status: () => status, retry_scanner: () => null },
  });
  const notice = () => page.evaluate(() => {
    const box = document.querySelector('#bot-chart-grid .bot-grid-status');
    return box && [...box.children].map((e) => e.textContent);
  });
  const shows = (want) => page.waitForFunction((w) => {
    const box = document.querySelector('#bot-chart-grid .bot-grid-status');
    return !!box && w.every((text) => (typeof text === 'string' ? box.textContent.includes(text) : new RegExp(text.re).test(box.textContent)));
  }, want);

  await t.test('asked at its start: connecting', async () => {
    await shows(['Подключение к бирже…']);
    assert.ok(app.callsOf('get_scanner_status').length >= 1);
    assert.deepEqual(await notice(), ['Подключение к бирже…']);
  });

  await t.test('unreachable: the reason, the retry counting down, and "Повторить"', async () => {
    await app.emit('bot_scanner_status', { state: 'unreachable', reason: 'Connection refused', retryInMs: 20000 });
    await shows(['Биржа недоступна']);
    const [title, reason, retry, button] = await notice();
    assert.deepEqual([title, reason, button], ['Биржа недоступна', 'Connection refused', 'Повторить']);
    // The count starts at the 20 s the back-end said and goes down with the
    // clock (a loaded machine may show it a second or two on).
    const first = Number(/^Повтор через (\d+) с$/.exec(retry)[1]);
    assert.ok(first >= 15 && first <= 20, retry);
    await page.waitForFunction((n) => {
      const m = /через (\d+) с/.exec(document.querySelector('#bot-chart-grid .bot-grid-status').textContent);
      return !!m && Number(m[1]) < n;
    }, first);
  });

  await t.test('"Повторить" asks the back-end to try at once and says it connects', async () => {
    await page.click('#bot-chart-grid .bot-grid-status button');
    await shows(['Подключение к бирже…']);
    assert.equal(app.callsOf('retry_scanner').length, 1);
    await app.emit('bot_scanner_status', { state: 'unreachable', reason: 'HTTP 451: ответ биржи не читается', retryInMs: 40000 });
    await shows(['HTTP 451: ответ биржи не читается', { re: 'Повтор через (3[5-9]|40) с' }]);
  });

  await t.test('the first list fills the grid', async () => {
    status = { state: 'connected' };
    await app.emit('bot_scanner_status', status);
    await app.emit('bot_top_coins', COINS);
    await gridLoaded(page, SHOWN.length);
    assert.equal(await page.$('#bot-chart-grid .bot-grid-status'), null);
    assert.deepEqual(app.pageErrors, []);
  });
});

test('a restart that fails leaves an empty screener with the failure and a retry', async (t) => {
  let down = false;
  const { page } = await openScreener(browser, t, {
    commands: {
      get_top_coins: () => { if (down) throw 'Сканер недоступен'; return COINS; },
      update_screener_params: () => null,
      set_active_exchange: () => null,
    },
  });
  await gridLoaded(page, SHOWN.length);
  assert.equal(await page.textContent('#bot-funding-count'), '1');
  down = true;
  await page.click('#settingsBtn');
  await page.click('.settings-tab-btn[data-tab="screener"]');
  await page.click('#screener-save-btn');
  await page.waitForSelector('#bot-chart-grid .bot-grid-failure');
  const screen = await page.evaluate(() => ({
    cards: document.querySelectorAll('#bot-chart-grid .bot-card').length,
    charts: Object.keys(BotFeed.charts).length,
    pages: document.querySelector('#bot-pagination .bot-page-info').textContent,
    list: document.getElementById('bot-market-list').textContent,
    funding: document.getElementById('bot-funding-count').textContent,
    failure: document.querySelector('#bot-chart-grid .bot-grid-failure').textContent,
  }));
  assert.deepEqual(screen, { cards: 0, charts: 0, pages: '1 / 0', list: 'ТикерИзм.24ОбъёмNATRРенжМонеты не найдены',
    funding: '0', failure: 'Ошибка загрузки скринера. Проверьте интернет.Повторить' });
  down = false;
  await page.evaluate(() => document.querySelector('#bot-chart-grid .bot-grid-failure button').click());
  await gridLoaded(page, SHOWN.length);
});

test('cards say while they load and when a read failed; a failed NATR read is unknown', async (t) => {
  await t.test('loading', async () => {
    const { fake, page } = await openScreener(browser, t, { prepare: (f) => { f.delay['/fapi/v1/klines'] = 3000; } });
    await page.waitForFunction((n) => {
      const cards = [...document.querySelectorAll('#bot-chart-grid .bot-card')];
      return cards.length === n && cards.every((c) => (c.querySelector('.bot-card-status') || {}).textContent === 'Загрузка…');
    }, SHOWN.length);
    delete fake.delay['/fapi/v1/klines'];
    // Loaded charts and no word left over them, seen together: the daily opens
    // that arrive meanwhile may re-sort the page and build its cards again,
    // which say "Загрузка…" until their charts have candles.
    await page.waitForFunction((n) => {
      const charts = Object.values(BotFeed.charts);
      const words = [...document.querySelectorAll('#bot-chart-grid .bot-card-status')].filter((e) => e.textContent);
      return !BotFeed.isLoadingGrid && charts.length === n && charts.every((e) => e.chart.candles.length > 0) && !words.length;
    }, SHOWN.length);
  });
  await t.test('while the exchange limits requests', async () => {
    const LIMITED = 'Биржа ограничила запросы, ждём...';
    // The page's timers on playwright's clock, which runs on as real time
    // does: the request manager's two-minute wait is skipped, not sat out.
    const { page } = await openScreener(browser, t, {
      prepare: (fake) => fake.fail('/fapi/v1/klines', 429, { code: -1003, msg: 'Too many requests.' }, { times: 1 }),
      page: { clock: {} },
    });
    await page.waitForFunction(([n, w]) => {
      const shown = [...document.querySelectorAll('#bot-chart-grid .bot-card-status')].map((e) => e.textContent);
      return shown.length === n && shown.every((x) => x === w);
    }, [SHOWN.length, LIMITED]);
    assert.equal(await page.evaluate(() => ApiManager.isLimited()), true);
    await page.clock.fastForward(120000);
    // The wait over, the cards load and say nothing more.
    await gridLoaded(page, SHOWN.length);
    await page.waitForFunction(() => [...document.querySelectorAll('#bot-chart-grid .bot-card-status')].every((e) => !e.textContent));
    assert.equal(await page.evaluate(() => ApiManager.isLimited()), false);
  });
  await t.test('a failed read', async () => {
    const { page } = await openScreener(browser, t, {
      prepare: (fake) => fake.fail('/fapi/v1/klines', 500, { code: -1000, msg: 'An unknown error occurred while processing the request.' }),
    });
    await page.waitForFunction((n) => {
      const shown = [...document.querySelectorAll('#bot-chart-grid .bot-card-status')].map((e) => e.textContent);
      return shown.length === n && shown.every((x) => x === 'Нет данных');
    }, SHOWN.length);
    await page.waitForFunction(() => !BotFeed.statsLoading && Object.keys(BotFeed.natr5mMap).length > 0);
    await page.waitForFunction(() => document.querySelector('#bot-list-BTCUSDT .bot-list-natr').textContent === '—');
    assert.equal(await page.textContent('#bot-list-BTCUSDT .bot-list-range'), '—');
  });
});

test('over a full grid: a spot stream down while its prices come by REST is a warning, and a reason never shows an address', async (t) => {
  const { app, fake, page } = await openScreener(browser, t, { commands: { get_scanner_status: () => ({ state: 'connected' }), retry_scanner: () => null } });
  await gridLoaded(page, SHOWN.length);
  const banner = () => page.evaluate(() => {
    const b = document.getElementById('bot-status-banner');
    if (!b) return null;
    return { lines: [...b.querySelectorAll('span')].map((e) => e.textContent), warning: b.classList.contains('bot-grid-warning') };
  });

  await t.test('degraded: the stream is down, prices by REST, its retry counting down; no outage', async () => {
    await app.emit('bot_scanner_status', { state: 'degraded', reason: 'поток прервался: соединение сброшено', retryInMs: 12000 });
    await page.waitForSelector('#bot-status-banner');
    const seen = await banner();
    assert.deepEqual(seen.lines.slice(0, 2), ['Поток цен недоступен — цены по REST', 'поток прервался: соединение сброшено']);
    assert.match(seen.lines[2], /^Повтор потока через (1[0-2]|[7-9]) с$/);
    assert.ok(seen.warning, 'drawn as a warning');
    assert.ok(!seen.lines.includes('Биржа недоступна'));
    // Back: nothing was missed, so nothing is loaded again.
    fake.requests.length = 0;
    await app.emit('bot_scanner_status', { state: 'connected' });
    await page.waitForFunction(() => !document.getElementById('bot-status-banner'));
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(fake.requests.filter((r) => r.path === '/fapi/v1/klines' && r.params.startTime), []);
  });

  await t.test('an outage whose reason still carries the HTTP client\'s text with the address says it plainly', async () => {
    await app.emit('bot_scanner_status', { state: 'unreachable', reason: 'request timed out for url (http://127.0.0.1:9/fapi/v1/klines?symbol=BTCUSDT&interval=1m)', retryInMs: 5000 });
    await page.waitForFunction(() => (document.getElementById('bot-status-banner') || {}).textContent?.includes('Биржа недоступна'));
    const seen = await banner();
    assert.deepEqual(seen.lines.slice(0, 2), ['Биржа недоступна', 'нет ответа биржи']);
    assert.ok(!seen.warning);
    assert.deepEqual(app.pageErrors, []);
  });
});
