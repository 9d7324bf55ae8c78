'use strict';
// The page store as the page reads it at load, toasts, the confirm dialog,
// notification cards and the header's reset.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const DEFAULTS = {
  deposit: 1000, riskPercent: 0.8, riskMode: 'leverage', riskMultiplier: 1,
  entryPercent: 50, entryAmount: 500, stopPercent: 1.6, theme: 'dark',
};

// What the page's store holds under `keys`, the keys it lacks left out.
function held(page, keys) {
  return page.evaluate((ks) => Object.fromEntries(ks.map((k) => [k, state.get(k)]).filter(([, v]) => v !== undefined)), keys);
}
// What a blob's damage could leave behind: a list's indices.
const STRAY = ['0', '1', 'length'];

test('the stored blob at page load', async (t) => {
  const cases = [
    { name: 'nothing stored', storage: {}, want: DEFAULTS, warning: null },
    { name: 'a blob without riskMode keeps its extra keys',
      storage: { orbanex: JSON.stringify({ deposit: 42, diary_favorites: ['x'] }) },
      want: { ...DEFAULTS, deposit: 42, diary_favorites: ['x'] }, warning: null },
    { name: 'a list', storage: { orbanex: '[1,2]' }, want: DEFAULTS,
      warning: '[state] Сохранённые настройки повреждены — взяты значения по умолчанию' },
    { name: 'null', storage: { orbanex: 'null' }, want: DEFAULTS,
      warning: '[state] Сохранённые настройки повреждены — взяты значения по умолчанию' },
    { name: 'broken JSON', storage: { orbanex: '{"deposit":' }, want: DEFAULTS,
      warning: '[state] Не удалось прочитать сохранённые настройки:' },
  ];
  const app = await openPage({ browser });
  t.after(() => app.close());
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await app.context.newPage();
      const warnings = [];
      page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
      await page.addInitScript((seed) => {
        localStorage.clear();
        for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
      }, c.storage);
      await page.goto(app.url);
      assert.deepEqual(await held(page, [...Object.keys(c.want), ...STRAY]), c.want);
      const ours = warnings.filter((w) => w.startsWith('[state]'));
      if (c.warning) {
        // The warning, then where the unusable text was set aside.
        assert.equal(ours.length, 2);
        assert.ok(ours[0].startsWith(c.warning), ours[0]);
        assert.match(ours[1], /orbanex_unreadable$/);
        assert.deepEqual(await page.evaluate(() => [localStorage.getItem('orbanex'), localStorage.getItem('orbanex_unreadable')]),
          [c.storage.orbanex, c.storage.orbanex]);
      } else {
        assert.deepEqual(ours, []);
      }
      await page.close();
    });
  }
});

test('a full storage keeps the value in memory', async (t) => {
  const app = await openPage({ browser, storage: { orbanex: JSON.stringify({ deposit: 5 }) } });
  t.after(() => app.close());
  const result = await app.page.evaluate(() => {
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); };
    const seen = [];
    state.subscribe('deposit', (v) => seen.push(v));
    try {
      state.set('deposit', 9000);
    } finally {
      Storage.prototype.setItem = original;
    }
    return { memory: state.get('deposit'), stored: JSON.parse(localStorage.getItem('orbanex')).deposit, seen };
  });
  assert.deepEqual(result, { memory: 9000, stored: 5, seen: [9000] });
  assert.ok(app.console.some((m) => m.type === 'warning'
    && m.text.startsWith('[state] Не удалось сохранить настройки (переполнено хранилище?):')));
});

test('toasts and notification cards', async (t) => {
  const start = new Date('2024-03-01T10:00:00Z').getTime();
  const app = await openPage({ browser, clock: { time: start }, timezoneId: 'Asia/Bangkok' });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock(); // cards lie under the lock screen
  await page.clock.pauseAt(start + 60000);
  // The harness's clock and zone: everything below counts on them.
  assert.deepEqual(await page.evaluate(() => [Date.now(), new Date().getTimezoneOffset()]), [start + 60000, -420]);

  await t.test('three toasts stack, newest lowest, each gone 3.3 s after it came', async () => {
    // The screener's own toast of an empty coin list (the harness's back-end has none) is not one of these.
    await page.evaluate(() => { document.getElementById('toast-container').textContent = ''; });
    await page.evaluate(() => {
      UI.toast('первый');
      UI.toast('<b>второй</b>', 'success');
    });
    await page.clock.runFor(1000);
    await page.evaluate(() => UI.toast('третий', 'error'));
    await page.clock.runFor(20);
    // The screener's toast can still arrive late from its bridge reply on a
    // loaded machine: only these three toasts are looked at.
    const OURS = ['первый', '<b>второй</b>', 'третий'];
    const toasts = await page.$$eval('#toast-container .toast', (els, ours) => els.filter((el) => ours.includes(el.textContent)).map((el) => ({
      text: el.textContent, bold: el.querySelector('b') !== null, bg: getComputedStyle(el).backgroundColor,
      top: el.getBoundingClientRect().top, opacity: el.style.opacity,
    })), OURS);
    assert.deepEqual(toasts.map((x) => [x.text, x.bold, x.bg, x.opacity]), [
      ['первый', false, 'rgb(33, 150, 243)', '1'],
      ['<b>второй</b>', false, 'rgb(76, 175, 80)', '1'],
      ['третий', false, 'rgb(244, 67, 54)', '1'],
    ]);
    assert.ok(toasts[0].top < toasts[1].top && toasts[1].top < toasts[2].top);
    const count = () => page.$$eval('#toast-container .toast', (els, ours) => els.filter((el) => ours.includes(el.textContent)).length, OURS);
    await page.clock.runFor(2000 + 280 - 20); // 3,280 ms after the first two
    assert.equal(await count(), 3);
    await page.clock.runFor(40);
    assert.equal(await count(), 1);
    await page.clock.runFor(1000);
    assert.equal(await count(), 0);
  });

  await t.test('a notification card: text only, click dismisses, otherwise 6 s', async () => {
    await page.evaluate(() => {
      showAppNotification('<img src=x onerror="window.__pwned=1">Сделка', 'BTCUSDT <i>закрыта</i>', 'warning');
      showAppNotification('Вторая', 'сообщение', 'nonsense');
    });
    await page.clock.runFor(100);
    const cards = await page.$$eval('#app-notification-container .app-notification', (els) => els.map((el) => ({
      title: el.firstChild.textContent, message: el.lastChild.textContent,
      border: getComputedStyle(el).borderLeftColor, markup: el.querySelector('img, i') !== null,
    })));
    assert.deepEqual(cards, [
      { title: '<img src=x onerror="window.__pwned=1">Сделка', message: 'BTCUSDT <i>закрыта</i>', border: 'rgb(245, 158, 11)', markup: false },
      { title: 'Вторая', message: 'сообщение', border: 'rgb(59, 130, 246)', markup: false },
    ]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    await page.clock.runFor(900);
    await page.click('#app-notification-container .app-notification >> nth=0');
    await page.clock.runFor(350);
    assert.equal(await page.locator('.app-notification').count(), 1);
    await page.clock.runFor(6000 - 1350 - 20);
    assert.equal(await page.locator('.app-notification').count(), 1);
    await page.clock.runFor(400);
    assert.equal(await page.locator('.app-notification').count(), 0);
  });
});

test('the confirm dialog', async (t) => {
  const app = await openPage({ browser });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock(); // the dialog lies under the lock screen
  const ask = (...a) => page.evaluate((args) => { window.__answer = UI.showConfirm(...args); }, a);
  const answer = () => page.evaluate(() => window.__answer);

  await ask('Удалить <b>всё</b>?', 'Точно?');
  assert.equal(await page.isVisible('#custom-modal-overlay'), true);
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('modal-title').textContent,
    document.getElementById('modal-title').children.length,
    document.getElementById('modal-confirm-btn').textContent,
  ]), ['Удалить <b>всё</b>?', 0, 'Подтвердить']);
  assert.equal(await page.isVisible('#modal-cancel-btn'), true);
  await page.keyboard.press('Escape');
  await page.mouse.click(10, 10);
  assert.equal(await page.isVisible('#custom-modal-overlay'), true, 'Escape and clicks beside do nothing');
  await page.click('#modal-cancel-btn');
  assert.equal(await answer(), false);
  assert.equal(await page.isVisible('#custom-modal-overlay'), false);

  await ask('Ошибка', 'Что-то сломалось', 'Понятно', true);
  assert.equal(await page.isVisible('#modal-cancel-btn'), false);
  assert.equal(await page.textContent('#modal-confirm-btn'), 'Понятно');
  assert.equal(await page.$eval('#modal-confirm-btn', (b) => getComputedStyle(b).backgroundColor), 'rgb(244, 67, 54)');
  await page.click('#modal-confirm-btn');
  assert.equal(await answer(), true);
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('modal-confirm-btn').onclick, document.getElementById('modal-cancel-btn').onclick,
  ]), [null, null]);

  const missing = await page.evaluate(() => {
    document.getElementById('custom-modal-overlay').remove();
    return UI.showConfirm('a', 'b');
  });
  assert.equal(missing, false);
  assert.ok(app.console.some((m) => m.type === 'error' && m.text === 'Модальное окно не найдено в DOM!'));
});

test('the header reset restores the calculator values and locks again', async (t) => {
  const stored = {
    deposit: 5000, riskPercent: 2, riskMode: 'volume', riskMultiplier: 3, entryPercent: 10,
    entryAmount: 700, stopPercent: 2.2, theme: 'light',
    diary_trades: [{ id: 'bn_1' }], diary_drawings: { bn_1: [] }, diary_favorites: ['bn_1'],
    diary_settings: { period: 'all' },
  };
  const app = await openPage({ browser, storage: { orbanex: JSON.stringify(stored) } });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();

  await page.click('#resetBtn');
  assert.equal(await page.textContent('#modal-title'), 'Сброс');
  assert.equal(await page.textContent('#modal-message'), 'Сбросить все значения к дефолтным?');
  assert.equal(await page.textContent('#modal-confirm-btn'), 'Сбросить');
  await page.click('#modal-cancel-btn');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('orbanex'))).deposit, 5000);

  await page.click('#resetBtn');
  await Promise.all([page.waitForEvent('load'), page.click('#modal-confirm-btn')]);
  assert.equal(await page.isVisible('#lock-screen'), true);
  // The journal cache comes back from the page's IndexedDB, where it moved.
  await page.evaluate(() => DiaryStorage.loadCache());
  const want = { ...stored, ...DEFAULTS, theme: 'light' };
  assert.deepEqual(await held(page, [...Object.keys(want), ...STRAY]), want);
});

// The calculators write the store as soon as the page is unlocked: a stored
// text that could not be read is set aside first and the user told where.
test('an unreadable stored blob survives the first start', { timeout: 300000 }, async (t) => {
  const damaged = '{"deposit":5000,"diary_favorites":["bn_1"],"diary_drawings":{"bn_1":[{"tool":"level","price":3';

  await t.test('copied under a key of its own, and said so', async () => {
    const app = await openPage({ browser, storage: { orbanex: damaged } });
    t.after(() => app.close());
    await app.unlock();
    await app.waitForToast(/orbanex_unreadable/, 'error');
    const stored = await app.page.evaluate(() => [localStorage.getItem('orbanex_unreadable'), JSON.parse(localStorage.getItem('orbanex')).stopPercent]);
    assert.deepEqual(stored, [damaged, 1.6], 'set aside, then the calculators\' write went through');
  });

  await t.test('no room for the copy: the stored text is left as it is', async () => {
    const app = await openPage({
      browser,
      storage: { orbanex: damaged },
      initScript: () => {
        const setItem = Storage.prototype.setItem;
        Storage.prototype.setItem = function (k, v) {
          if (k.startsWith('orbanex_unreadable')) throw new DOMException('full', 'QuotaExceededError');
          return setItem.call(this, k, v);
        };
      },
    });
    t.after(() => app.close());
    await app.unlock();
    await app.waitForToast(/не перезаписываются/, 'error');
    // A later change of a calculator value stays in memory only.
    const after = await app.page.evaluate(() => { state.set('riskPercent', 2); return [state.get('riskPercent'), localStorage.getItem('orbanex')]; });
    assert.deepEqual(after, [2, damaged]);
  });
});
