'use strict';
// The trading-session capsule of the screener's top bar on playwright's fake
// clock: a weekend, an opening announced once with the chosen sound, the
// switches read at each opening, and a hidden page that paints and announces nothing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const SUNDAY = Date.UTC(2026, 11, 13, 23, 59, 30);
const at = (d, h, m = 0, s = 0) => Date.UTC(2026, 11, d, h, m, s);

test('session capsule at fixed clock times', { timeout: 300000 }, async (t) => {
  const app = await openPage({ browser,
    clock: { time: SUNDAY },
    storage: { sound_volume: '0.7' },
    commands: { send_proximity_push: () => null, play_native_sound: () => null },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.clock.pauseAt(at(13, 23, 59, 57));
  await page.clock.runFor(1000);

  const capsule = () => page.evaluate(() => ({
    text: document.getElementById('session-text').textContent,
    fill: document.getElementById('session-progress-fill').style.width,
    alert: document.getElementById('session-indicator').classList.contains('session-alert'),
  }));
  const announced = () => app.calls.filter((c) => c.cmd === 'send_proximity_push' || c.cmd === 'play_native_sound');
  const setStorage = (values) => page.evaluate((v) => { for (const [k, x] of Object.entries(v)) localStorage.setItem(k, x); }, values);

  await t.test('a weekend shows its text and announces nothing', async () => {
    assert.deepEqual(await capsule(), { text: '💤 Выходной', fill: '0%', alert: false });
    assert.equal((await page.getAttribute('#session-indicator', 'title')).split('\n').length, 4);
    assert.deepEqual(announced(), []);
  });

  await t.test('Monday 00:00 UTC: Asia opens and is announced once', async () => {
    await page.clock.runFor(3000);
    await app.waitFor(() => announced().length === 2, 'the announcement');
    const c = await capsule();
    assert.deepEqual([c.text, c.alert], ['ОТКРЫТИЕ! 🇨🇳 Азия 🚀', true]);
    assert.ok(parseFloat(c.fill) < 0.1, c.fill);
    assert.deepEqual(announced(), [
      { cmd: 'send_proximity_push', args: { title: 'Открытие торгов: 🇨🇳 Азия', body: 'Началась торговая сессия. Возможен рост волатильности!' } },
      { cmd: 'play_native_sound', args: { audioSrc: 'sounds/default2.mp3', volume: 0.7 } },
    ]);
    await page.clock.runFor(10000);
    assert.equal(announced().length, 2);
  });

  await t.test('the opening flashes with the capsule\'s one-second tick, and nothing on the page animates endlessly', async () => {
    const seen = [];
    for (let i = 0; i < 4; i++) {
      await page.clock.runFor(1000);
      seen.push(await page.evaluate(() => ({
        opacity: getComputedStyle(document.getElementById('session-progress-fill')).opacity,
        // Every element with an endless CSS animation (WebKit repaints a shown one in every frame).
        endless: [...document.querySelectorAll('*')].filter((e) => {
          const cs = getComputedStyle(e);
          return cs.animationName !== 'none' && cs.animationIterationCount === 'infinite';
        }).map((e) => e.id || e.className),
      })));
    }
    assert.deepEqual(seen.map((x) => x.endless), [[], [], [], []]);
    const o = seen.map((x) => x.opacity);
    assert.deepEqual(o.slice(0, 2).sort(), ['0.6', '1'], o.join());
    assert.deepEqual([o[2], o[3]], [o[0], o[1]], 'one change a second, bright and dimmed in turn');
  });

  await t.test('the flash ends after 15 minutes', async () => {
    await page.clock.fastForward(at(14, 0, 15, 1) - await page.evaluate(() => Date.now()));
    await page.clock.runFor(1000);
    const c = await capsule();
    assert.equal(c.alert, false);
    assert.match(c.text, /^🇨🇳 Азия \| 7ч 4[34]м$/);
  });

  await t.test('an open session writes the capsule only when what it shows changes', async () => {
    // Asia runs 00:00-08:00. At 01:00:05 the fill is 3605 / 28800 = 12.52 %, shown as 12.5 %,
    // and 6 h 59 min 55 s remain; five more ticks change neither.
    await page.clock.fastForward(at(14, 1, 0, 5) - await page.evaluate(() => Date.now()));
    await page.clock.runFor(1000);
    assert.deepEqual(await capsule(), { text: '🇨🇳 Азия | 6ч 59м', fill: '12.5%', alert: false });
    await page.evaluate(() => {
      window.__capsuleWrites = 0;
      new MutationObserver((list) => { window.__capsuleWrites += list.length; })
        .observe(document.getElementById('session-indicator'), { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await page.clock.runFor(5000);
    assert.equal(await page.evaluate(() => window.__capsuleWrites), 0);
    // 01:01:01: 3661 / 28800 = 12.71 %, 6 h 58 min 59 s left.
    await page.clock.fastForward(at(14, 1, 1, 1) - await page.evaluate(() => Date.now()));
    await page.clock.runFor(1000);
    assert.deepEqual(await capsule(), { text: '🇨🇳 Азия | 6ч 58м', fill: '12.7%', alert: false });
  });

  await t.test('hidden at the Europe opening, shown within its six seconds: one sound, no push', async () => {
    await setStorage({ push_enabled: 'false', sound_breakout: 'custom_7',
      custom_sounds_list: JSON.stringify([{ id: 'custom_7', name: 'Гонг', data: 'data:audio/mpeg;base64,SUQz' }]) });
    await page.clock.fastForward(at(14, 6, 59, 58) - await page.evaluate(() => Date.now()));
    await page.clock.runFor(1000);
    const before = await capsule();
    await app.setVisibility('hidden');
    await page.clock.runFor(3000);
    // Nothing painted while hidden: the capsule still shows Asia.
    assert.deepEqual(await capsule(), before);
    assert.equal(announced().length, 2);
    await app.setVisibility('visible');
    await page.clock.runFor(1000);
    await app.waitFor(() => announced().length === 3, 'the sound');
    assert.deepEqual(announced().at(-1), { cmd: 'play_native_sound', args: { audioSrc: 'data:audio/mpeg;base64,SUQz', volume: 0.7 } });
    assert.equal((await capsule()).text, 'ОТКРЫТИЕ! 🇪🇺 Европа 🚀');
  });

  await t.test('sound "none": only the notification', async () => {
    await setStorage({ push_enabled: 'true', sound_breakout: 'none' });
    await page.clock.fastForward(at(14, 12, 59, 58) - await page.evaluate(() => Date.now()));
    await page.clock.runFor(3000);
    await app.waitFor(() => announced().length === 4, 'the notification');
    assert.equal(announced().at(-1).cmd, 'send_proximity_push');
    assert.equal(announced().at(-1).args.title, 'Открытие торгов: 🇺🇸 Америка');
    await page.clock.runFor(5000);
    assert.equal(announced().length, 4);
  });

  await t.test('an unknown custom sound plays nothing and is logged', async () => {
    await setStorage({ push_enabled: 'false', sound_breakout: 'custom_gone' });
    await page.clock.fastForward(at(15, 0, 0, 1) - await page.evaluate(() => Date.now()));
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.getElementById('session-text').textContent === 'ОТКРЫТИЕ! 🇨🇳 Азия 🚀');
    assert.equal(announced().length, 4);
    await app.waitFor(() => app.console.some((m) => m.type === 'warning' && m.text.includes('custom_gone')), 'the warning');
  });

  await t.test('hidden for the whole announcement window: nothing at all', async () => {
    await setStorage({ push_enabled: 'true', sound_breakout: 'sounds/default2.mp3' });
    await page.clock.fastForward(at(15, 6, 59, 50) - await page.evaluate(() => Date.now()));
    await page.clock.runFor(1000);
    await app.setVisibility('hidden');
    await page.clock.runFor(17000);
    await app.setVisibility('visible');
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.getElementById('session-text').textContent === 'ОТКРЫТИЕ! 🇪🇺 Европа 🚀');
    assert.equal(announced().length, 4);
  });

  await t.test('21:00 UTC: closed, fill empty', async () => {
    await page.clock.fastForward(at(15, 21, 0, 0) - await page.evaluate(() => Date.now()));
    await page.clock.runFor(1000);
    assert.deepEqual(await capsule(), { text: '💤 Биржи закрыты', fill: '0%', alert: false });
  });
  assert.deepEqual(app.pageErrors, []);
});

// The capsule's fill grows by a few thousandths of a pixel each second: that
// must not cost the page a style and layout pass in every frame.
test('an open session\'s capsule leaves the idle screener without layouts', { timeout: 300000 }, async (t) => {
  const app = await openPage({ browser,
    clock: { time: at(16, 10, 0, 0) },
    commands: { get_top_coins: () => [], send_proximity_push: () => null, play_native_sound: () => null },
  });
  t.after(() => app.close());
  const { page } = app;
  await app.unlock();
  await page.click('.nav-item[data-section="bot"]');
  // Real time from here on: the capsule ticks every second as it does all day.
  await page.clock.resume();
  await page.waitForFunction(() => /^🇪🇺 Европа \| /.test(document.getElementById('session-text').textContent));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const layouts = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'LayoutCount').value;
  await new Promise((r) => setTimeout(r, 2000));
  const before = await layouts();
  await new Promise((r) => setTimeout(r, 5000));
  const count = (await layouts()) - before;
  assert.ok(count < 10, count + ' layouts in 5 s');
  assert.deepEqual(app.pageErrors, []);
});
