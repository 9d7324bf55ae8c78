'use strict';
// The settings dialog's connection test against a scripted bridge, and its
// status line: each message's time on screen on playwright's fake clock.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');
const { openDialog, countSyncs, settingsStorage, status, statusAfter } = require('./lib/settings-dialog');

const browser = fileBrowser();

test('testing the connection', async (t) => {
  let answer = null;
  // A success synchronises the stored exchange.
  const app = await openPage({ browser, storage: settingsStorage({ activeExchange: 'binance' }),
    commands: {
      test_exchange_connection: () => {
        if (typeof answer === 'function') return answer();
        return answer;
      },
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  const syncCount = countSyncs(app);
  await openDialog(app);

  const cases = [
    { name: 'no exchange chosen', select: '', answer: null,
      want: { text: 'Выберите биржу', className: 'settings-status visible error' }, syncs: 0, asked: false },
    { name: 'no keys stored', select: 'bybit', answer: () => { throw 'Ключи не найдены'; },
      want: { text: 'Ошибка: Ключи не найдены', className: 'settings-status visible error' }, syncs: 0, asked: true },
    { name: 'okx', select: 'okx', answer: () => { throw 'Неизвестная биржа'; },
      want: { text: 'Ошибка: Неизвестная биржа', className: 'settings-status visible error' }, syncs: 0, asked: true },
    { name: 'a reply without the word of success is shown as it is', select: 'binance', answer: 'Binance: ответ получен',
      want: { text: 'Binance: ответ получен', className: 'settings-status visible success' }, syncs: 0, asked: true },
    { name: 'success starts a synchronisation', select: 'binance', answer: 'Binance: подключение успешно',
      want: { text: 'Подключение успешно! Загружаем историю...', className: 'settings-status visible success' },
      syncs: 1, asked: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.selectOption('#exchange-select', c.select);
      answer = c.answer;
      const asked = app.callsOf('test_exchange_connection').length;
      const syncs = syncCount();
      assert.deepEqual(await statusAfter(page, () => page.click('#exchange-test')), c.want);
      const calls = app.callsOf('test_exchange_connection').slice(asked);
      assert.deepEqual(calls.map((x) => x.args), c.asked ? [{ exchange: c.select }] : []);
      if (c.syncs) await app.waitFor(() => syncCount() - syncs === c.syncs, 'the synchronisation');
      assert.equal(syncCount() - syncs, c.syncs);
    });
  }

  await t.test('"Проверка..." while the back-end answers', async () => {
    let release;
    answer = () => new Promise((resolve) => { release = () => resolve('Bybit: подключение успешно'); });
    await page.selectOption('#exchange-select', 'bybit');
    await page.click('#exchange-test');
    await page.waitForFunction(() => document.getElementById('exchange-status-msg').textContent === 'Проверка...');
    assert.equal((await status(page)).className, 'settings-status visible info');
    await app.waitFor(() => typeof release === 'function', 'the test call');
    release();
    await page.waitForFunction(() => document.getElementById('exchange-status-msg').textContent
      === 'Подключение успешно! Загружаем историю...');
  });
});

test('the status line hides 6 s after the latest message', async (t) => {
  const start = Date.UTC(2024, 2, 1, 10);
  const app = await openPage({ browser,
    clock: { time: start },
    commands: { test_exchange_connection: () => { throw 'Ключи не найдены'; } },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await openDialog(app);
  await page.clock.pauseAt(start + 60000);
  const visible = () => page.evaluate(() => document.getElementById('exchange-status-msg').classList.contains('visible'));

  // Each message is on screen before the clock runs: the reply of a test
  // comes back in real time, after the click.
  assert.equal((await statusAfter(page, () => page.click('#exchange-save'))).text, 'Выберите биржу');
  await page.clock.runFor(3000);
  // A second message gets its own full 6 s.
  await page.selectOption('#exchange-select', 'bybit');
  assert.equal((await statusAfter(page, () => page.click('#exchange-test'))).text, 'Ошибка: Ключи не найдены');
  await page.clock.runFor(5999);
  assert.equal(await visible(), true);
  await page.clock.runFor(1);
  assert.equal(await visible(), false);
  assert.equal((await status(page)).className, 'settings-status error');
});

// The save's "Синхронизация..." stays while the sync runs, however long, and
// goes when it ends (it once went after 6 s of a minute-long sync, and stayed
// 6 s past the sync's own result).
test('the save\'s status line lasts as long as its sync', async (t) => {
  const start = Date.UTC(2024, 2, 1, 10);
  let release = null;
  const app = await openPage({ browser,
    clock: { time: start },
    commands: {
      save_exchange_keys: () => null,
      get_exchange_keys: () => null,
      get_sync_start: () => null,
      sync_binance: () => new Promise((r) => { release = r; }),
      get_trades: () => [],
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await openDialog(app);
  await page.clock.pauseAt(start + 60000);
  const visible = () => page.evaluate(() => document.getElementById('exchange-status-msg').classList.contains('visible'));
  await page.selectOption('#exchange-select', 'binance');
  await page.fill('#key-apiKey', 'AK');
  await page.fill('#key-apiSecret', 'AS');
  assert.equal((await statusAfter(page, () => page.click('#exchange-save'))).text, 'Ключи сохранены. Синхронизация...');
  await app.waitFor(() => typeof release === 'function', 'the sync call');
  await page.clock.runFor(30000);
  assert.equal(await visible(), true, 'still synchronising');
  release([]);
  await app.waitForToast(/Новых сделок не найдено/, 'info');
  await page.waitForFunction(() => !document.getElementById('exchange-status-msg').classList.contains('visible'));
});
