'use strict';
// Texts that must stay inside their cards: the lock screen's message about a
// damaged password file (a long folder path without a blank) and the trade
// view's fills table with an eight-digit value, at 1280x720 and 1920x1080.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();
const PATH = '/home/trader/.local/share/com.dorvik.pellomar.app/password.hash';
const SIZES = [{ width: 1280, height: 720 }, { width: 1920, height: 1080 }];

// Whether `inner` lies within `outer`'s box and nothing inside outer scrolls sideways.
function fits(page, inner, outer) {
  return page.evaluate(([i, o]) => {
    const a = document.querySelector(i).getBoundingClientRect(), b = document.querySelector(o);
    const r = b.getBoundingClientRect();
    return { inside: a.left >= r.left - 0.5 && a.right <= r.right + 0.5, scrolls: b.scrollWidth > b.clientWidth + 1,
      width: Math.round(a.width), card: Math.round(r.width) };
  }, [inner, outer]);
}

for (const viewport of SIZES) {
  test(`cards keep their texts at ${viewport.width}x${viewport.height}`, async (t) => {
    const trade = { id: 'bn_big', exchange: 'binance', pair: 'BTCUSDT', side: 'LONG', date: '2026-12-15',
      entryTime: Date.UTC(2026, 11, 15, 10), exitTime: Date.UTC(2026, 11, 15, 12), entryPrice: 71344.24, exitPrice: 71500,
      volume: 80000000, pnl: 174900.5, commission: 32000.4, funding: 0, fundingEvents: [], notes: null,
      fills: [
        { time: Date.UTC(2026, 11, 15, 10), side: 'BUY', price: 71344.24, qty: 1121.3145, usdValue: 80000000, commission: 16000.2, isEntry: true, orderId: '1' },
        { time: Date.UTC(2026, 11, 15, 12), side: 'SELL', price: 71500, qty: 1121.3145, usdValue: 80174900.5, commission: 16000.2, isEntry: false, orderId: '2' },
      ] };
    const app = await openPage({ browser, viewport,
      storage: { orbanex: JSON.stringify({ diary_trades: [trade] }) },
      commands: { verify_password: () => { throw 'Файл пароля повреждён: ' + PATH; } },
    });
    t.after(() => app.close());
    const { page } = app;
    await page.fill('#lock-password-input', 'secret');
    await page.click('#lock-submit-btn');
    await page.waitForSelector('#lock-error:not(.section-hidden)');
    assert.match(await page.textContent('#lock-error'), /password\.hash/);
    assert.deepEqual(await fits(page, '#lock-error', '.lock-card'), { ...(await fits(page, '#lock-error', '.lock-card')), inside: true, scrolls: false });

    await app.close();
    const app2 = await openPage({ browser, viewport, storage: { orbanex: JSON.stringify({ diary_trades: [trade] }) } });
    t.after(() => app2.close());
    await app2.unlock();
    await app2.page.evaluate(() => TradeDetail.open('bn_big'));
    await app2.page.waitForSelector('#td-fills-body tr');
    const texts = await app2.page.$$eval('#td-fills-body td', (tds) => tds.map((td) => td.textContent));
    assert.ok(texts.some((x) => x.includes('$80,000,000.00')), texts.join(' | '));
    const box = await fits(app2.page, '.td-fills', '#td-card-fills');
    assert.deepEqual(box, { ...box, inside: true, scrolls: false });
    assert.deepEqual(app2.pageErrors, []);
  });
}
