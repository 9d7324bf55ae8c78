'use strict';
// The unlocked page shell: navigation and its memory, window visibility, the
// keyboard and header features, against a scripted back-end.
const fs = require('fs');
const path = require('path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { REPO_ROOT } = require('./lib/chromium');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();
const SRC = path.join(REPO_ROOT, 'src');

// Every .js file of the page folder, as the page names it.
function pageFiles(dir = SRC, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    if (e.isDirectory()) return pageFiles(path.join(dir, e.name), prefix + e.name + '/');
    return e.name.endsWith('.js') ? [prefix + e.name] : [];
  }).sort();
}

// Stands in for the trade view: what switchSection relies on of it.
async function shown(page) {
  return page.evaluate(() => ({
    section: window.currentSection,
    visible: [...document.querySelectorAll('#appMain > div')].filter((d) => !d.classList.contains('section-hidden')).map((d) => d.id),
    title: document.getElementById('pageTitle').textContent,
    active: [...document.querySelectorAll('.nav-item.active')].map((n) => n.dataset.section),
    bodySection: document.body.dataset.section,
  }));
}

const nav = (page, section) => page.click(`.nav-item[data-section="${section}"]`);

test('unlocked page', async (t) => {
  const app = await openPage({ browser, storage: { userTimezone: 'Asia/Bangkok' } });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();

  await t.test('layout: side menu, header, one section; a screenshot for people to look at', async () => {
    const box = (sel) => page.locator(sel).boundingBox();
    const [side, header, main] = [await box('#appSidebar'), await box('.app-header'), await box('#appMain')];
    assert.deepEqual([side.x, side.y, side.width, side.height], [0, 0, 240, 900]);
    assert.deepEqual([header.x, header.y, header.width, header.height], [240, 0, 1160, 60]);
    assert.deepEqual([main.x, main.y], [240, 60]);
    const themeBtn = await box('#themeToggle');
    const instr = await box('.nav-item[data-section="instruction"]');
    assert.ok(themeBtn.y > instr.y + 200, 'the theme item sits at the bottom of the menu');
    const dir = path.join(REPO_ROOT, 'build', 'page-screenshots');
    fs.mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: path.join(dir, 'unlocked.png') });
  });

  await t.test('the page is one module, and every page file is loaded through its imports', async () => {
    const scripts = await page.evaluate(() => [...document.scripts].map((el) => [el.getAttribute('src'), el.type]));
    assert.deepEqual(scripts, [['app.js', 'module']]);
    const loaded = await page.evaluate(() => performance.getEntriesByType('resource')
      .map((e) => new URL(e.name).pathname.slice(1)).filter((p) => p.endsWith('.js')));
    assert.deepEqual([...new Set(loaded)].sort(), pageFiles());
    assert.deepEqual(app.pageErrors, []);
  });

  await t.test('sections and titles', async () => {
    await nav(page, 'instruction');
    let s = await shown(page);
    assert.deepEqual(s, { section: 'instruction', visible: ['instruction-section'], title: 'Инструкция',
      active: ['instruction'], bodySection: 'instruction' });
    assert.equal(await page.textContent('#instruction-section h2'), '📖 Инструкция Pellomar');
    assert.equal(await page.locator('#instruction-section h3').count(), 7);

    await nav(page, 'takeprofit');
    s = await shown(page);
    assert.deepEqual(s.visible, ['takeprofit-section']);
    assert.equal(s.title, 'Тейк-калькулятор');

    await nav(page, 'diary');
    s = await shown(page);
    assert.deepEqual([s.visible, s.title], [['diary-section'], 'Дневник трейдера']);
    assert.equal(await page.isVisible('#resetBtn'), false, 'no reset on the journal');

    await page.evaluate(() => switchSection('dayTrades'));
    s = await shown(page);
    assert.deepEqual([s.visible, s.title, s.active], [['day-trades-section'], '', []]);

    await page.evaluate(() => switchSection('no-such-section'));
    s = await shown(page);
    assert.deepEqual(s.visible, ['dashboard-section']);
    await nav(page, 'dashboard');
    assert.equal(await page.isVisible('#resetBtn'), true);
  });

  // The memory's rules are tests/page/app-chart-memory.test.js's; here the
  // shell follows the real trade view's memory.
  await t.test('the screener brings back the chart opened from it, and closes it on a second press', async () => {
    // The trade view opens a chart over its own awaits: wait for the section it shows.
    const showing = (name) => page.waitForFunction((n) => window.currentSection === n, name);
    assert.deepEqual(await page.evaluate(() => [PL_Memory.botSymbol, PL_Memory.diaryTradeId]), [null, null]);
    await nav(page, 'bot');
    assert.deepEqual((await shown(page)).visible, ['bot-section']);
    await page.evaluate(() => TradeDetail.openLiveSymbol('BTCUSDT'));
    await showing('tradeDetail');
    await nav(page, 'dashboard');
    await showing('dashboard');
    await nav(page, 'bot');
    await showing('tradeDetail');
    assert.equal(await page.evaluate(() => PL_Memory.botSymbol), 'BTCUSDT');
    await nav(page, 'bot');
    await showing('bot');
    assert.deepEqual((await shown(page)).visible, ['bot-section']);
    assert.equal(await page.evaluate(() => PL_Memory.botSymbol), null);
    // The shell heard of each change of live charts shown: none since the
    // start's calculator and the sections before, the screener and its chart,
    // the calculator, the chart again and the screener.
    await app.waitFor(() => app.liveCharts.length >= 4, 'the words on live charts');
    assert.deepEqual(app.liveCharts, [false, true, false, true]);
  });

  await t.test('Escape', async () => {
    await page.evaluate(() => TradeDetail.openLiveSymbol('ETHUSDT'));
    await page.keyboard.press('Escape');
    assert.equal((await shown(page)).section, 'bot');

    await page.evaluate(() => switchSection('dayTrades'));
    await page.keyboard.press('Escape');
    assert.equal((await shown(page)).section, 'diary');

    await nav(page, 'dashboard');
    await page.click('#settingsBtn');
    assert.equal(await page.isVisible('#settings-modal'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#settings-modal'), false);

    const before = await shown(page);
    await page.keyboard.press('Escape');
    assert.deepEqual(await shown(page), before);
  });

  await t.test('settings dialog frame: tabs, backdrop, close button', async () => {
    await page.click('#settingsBtn');
    await page.click('.settings-tab-btn[data-tab="security"]');
    assert.equal(await page.isVisible('#tab-security'), true);
    assert.equal(await page.isVisible('#tab-api'), false);
    await page.click('#settings-close-btn');
    assert.equal(await page.isVisible('#settings-modal'), false);
    await page.click('#settingsBtn');
    assert.equal(await page.isVisible('#tab-security'), true, 'reopens on the last tab');
    await page.mouse.click(5, 5); // the backdrop
    assert.equal(await page.isVisible('#settings-modal'), false);
  });

  await t.test('time-zone choice', async () => {
    assert.equal(await page.inputValue('#timezone-select'), 'Asia/Bangkok');
    await page.evaluate(() => {
      const sel = document.getElementById('timezone-select');
      sel.value = 'UTC';
      sel.dispatchEvent(new Event('change'));
    });
    assert.equal(await page.evaluate(() => localStorage.getItem('userTimezone')), 'UTC');
  });

  await t.test('privacy mode', async () => {
    await page.click('#privacyToggleBtn');
    assert.equal(await page.textContent('#privacyToggleBtn'), '🙈');
    assert.equal(await page.evaluate(() => document.body.classList.contains('privacy-mode')), true);
    const masked = await page.evaluate(() => {
      const el = document.createElement('span');
      el.className = 'dstat-val';
      el.textContent = '$1,234';
      document.body.appendChild(el);
      const r = [getComputedStyle(el).color, getComputedStyle(el, '::after').content];
      el.remove();
      return r;
    });
    assert.deepEqual(masked, ['rgba(0, 0, 0, 0)', '"***"']);
    await page.click('#privacyToggleBtn');
    assert.equal(await page.textContent('#privacyToggleBtn'), '👁');
  });

  await t.test('external links go to the shell, the page stays', async () => {
    assert.equal(await page.getAttribute('.tarvel-btn', 'href'), 'https://tarvel.example/signup');
    await page.click('.tarvel-btn');
    await page.click('.custom-header-btn:not(.tarvel-btn)');
    await app.waitFor(() => app.opened.length === 2, 'shell.open');
    assert.deepEqual(app.opened, ['https://tarvel.example/signup', 'https://chat.example/pellomar']);
    assert.equal(page.url(), app.url);

    // A failing shell: the page asks for a new window instead (which the test blocks).
    app.openHandler = () => { throw 'no browser'; };
    const popup = page.waitForEvent('popup');
    await page.click('.tarvel-btn');
    const opened = await popup;
    await opened.close();
    assert.ok(app.console.some((m) => m.text.startsWith('Ошибка открытия ссылки:')));
    assert.equal(page.url(), app.url);
  });

  await t.test('live candles reach the page while visible', async () => {
    // A subscriber of the page's own live feed, beside the screener and the trade view.
    await page.evaluate(() => import('./services/live-feed.js').then(({ LiveFeed }) => {
      window.__klines = [];
      LiveFeed.subscribe((p) => __klines.push(p.symbol));
    }));
    await app.emit('bot_kline_update', { symbol: 'BTCUSDT', time: 1, open: 1, high: 1, low: 1, close: 1, volume: 1 });
    assert.deepEqual(await page.evaluate(() => __klines), ['BTCUSDT']);
  });

  await t.test('the diagnostics line names every area', async () => {
    const line = await page.evaluate(() => new Promise((resolve) => {
      const log = console.log;
      console.log = (...a) => {
        if (String(a[0]).startsWith('[DIAG]')) { console.log = log; resolve(a.join(' ')); }
        log.apply(console, a);
      };
    }));
    assert.match(line, /^\[DIAG\] Heap: \d+\.\d MB \| Charts: 0 \| CandlesCache: 0 \| Drawings: 0 \| MainChart: n\/a \| Bot: running$/);
  });
});

test('window visibility', async (t) => {
  const app = await openPage({ browser });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  // What hiding stops and pauses is tests/page/app-visibility.test.js's; here
  // the real window's events reach the back-end and the live feed.
  await page.evaluate(() => import('./services/live-feed.js').then(({ LiveFeed }) => {
    window.__klines = [];
    LiveFeed.subscribe((p) => __klines.push(p.symbol));
  }));
  const active = () => app.callsOf('set_window_active').map((c) => c.args.active);

  await t.test('hide, show, hide', async () => {
    await app.setVisibility('hidden');
    await app.setVisibility('hidden');
    await app.setVisibility('visible');
    await app.setVisibility('hidden');
    await app.waitFor(() => active().length === 4, 'set_window_active');
    assert.deepEqual(active(), [true, false, true, false]);
  });

  await t.test('live candles are dropped while hidden', async () => {
    await app.emit('bot_kline_update', { symbol: 'BTCUSDT', time: 60, open: 1, high: 1, low: 1, close: 1, volume: 1 });
    assert.deepEqual(await page.evaluate(() => __klines), []);
  });

  await t.test('focus gained while paused but visible resumes once; focus alone changes nothing', async () => {
    await app.setFocus(true); // still hidden: nothing
    await app.setVisibility('visible', { quiet: true });
    await app.setFocus(false);
    assert.equal(active().length, 4);
    await app.setFocus(true);
    await app.setFocus(true);
    await app.waitFor(() => active().length === 5, 'set_window_active');
    assert.deepEqual(active(), [true, false, true, false, true]);
    // Shown again, the live candles come through.
    await app.emit('bot_kline_update', { symbol: 'ETHUSDT', time: 60, open: 1, high: 1, low: 1, close: 1, volume: 1 });
    assert.deepEqual(await page.evaluate(() => __klines), ['ETHUSDT']);
    await app.setFocus(false);
    await page.waitForTimeout(50);
    assert.equal(active().length, 5);
  });

  await t.test('a failing set_window_active is said', async () => {
    app.commands.set_window_active = () => { throw 'offline'; };
    await app.setVisibility('hidden');
    await app.waitFor(() => app.console.some((m) => m.type === 'warning' && m.text.startsWith('[VISIBILITY]')), 'warning');
  });
});

test('web fonts: the configured style sheet is linked, anything but http(s) is not', async (t) => {
  const app = await openPage({ browser, settings: { webfont_css: 'https://fonts.example/css2?family=Inter' } });
  t.after(() => app.close());
  const links = () => app.page.evaluate(() => [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')));
  assert.deepEqual(await links(), ['styles/main.css', 'https://fonts.example/css2?family=Inter']);
  // Unreachable here: the installed families stand in.
  assert.ok(app.blocked.includes('https://fonts.example'), JSON.stringify(app.blocked));
  assert.equal(await app.page.evaluate(() => getComputedStyle(document.body).fontFamily),
    'Inter, "Segoe UI", system-ui, sans-serif');

  const bad = await openPage({ browser, settings: { webfont_css: 'javascript:alert(1)' } });
  t.after(() => bad.close());
  assert.deepEqual(await bad.page.evaluate(() => document.querySelectorAll('link[rel=stylesheet]').length), 1);
});

test('persisted menu state, unpersisted privacy', async (t) => {
  const app = await openPage({ browser });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.click('#privacyToggleBtn');
  await page.click('#sidebar-toggle');
  assert.equal(await page.evaluate(() => localStorage.getItem('sidebar_collapsed')), 'true');
  // folded once its transition has run
  await page.waitForFunction(() => document.getElementById('appSidebar').getBoundingClientRect().width === 60);
  assert.equal(await page.isVisible('.brand-text'), false);

  await page.reload();
  await app.unlock();
  assert.deepEqual(await page.evaluate(() => [
    document.body.classList.contains('sidebar-collapsed'),
    document.getElementById('appSidebar').classList.contains('collapsed'),
    document.body.classList.contains('privacy-mode'),
  ]), [true, true, false]);
  await page.click('#sidebar-toggle');
  assert.equal(await page.evaluate(() => localStorage.getItem('sidebar_collapsed')), 'false');
});
