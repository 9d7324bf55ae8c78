'use strict';
// Themes in the page: the popup, the stored choice, the colours the page really
// shows, and the repaint of open charts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');
const { ratio } = require('../kit/contrast');

const browser = fileBrowser();

function colours() {
  const root = getComputedStyle(document.documentElement);
  const v = (n) => root.getPropertyValue(n).trim();
  return {
    accent: v('--accent'), accentHover: v('--accent-hover'), accentDim: v('--accent-dim'),
    textPrimary: v('--text-primary'), textSecondary: v('--text-secondary'), textMuted: v('--text-muted'),
    borderLight: v('--border-light'),
    bodyBg: getComputedStyle(document.body).backgroundColor,
    bodyText: getComputedStyle(document.body).color,
    cardBg: getComputedStyle(document.querySelector('.instruction-chapter')).backgroundColor,
    light: document.body.classList.contains('light-theme'),
    icon: document.querySelector('#themeToggle .icon').textContent,
    active: [...document.querySelectorAll('#theme-popup .theme-opt.active')].map((o) => o.textContent),
    stored: localStorage.getItem('app_theme'),
  };
}

async function pick(page, key) {
  await page.click('#themeToggle');
  await page.click(`#theme-popup .theme-opt[data-theme="${key}"]:not(.theme-quick)`);
}

test('themes', async (t) => {
  const app = await openPage({ browser });
  t.after(() => app.close());
  const { page } = app;

  await t.test('the lock screen shows the style sheet defaults', async () => {
    const lock = await page.evaluate(() => [
      getComputedStyle(document.getElementById('lock-screen')).backgroundColor,
      getComputedStyle(document.getElementById('lock-error')).color,
      getComputedStyle(document.querySelector('.lock-card')).backgroundColor,
      localStorage.getItem('app_theme'),
    ]);
    assert.deepEqual([lock[0], lock[3]], ['rgb(0, 0, 0)', null]);
    // The error line in the loss colour's text form, readable on its card.
    assert.ok(ratio(lock[1], lock[2]) >= 4.5, lock.join(' '));
  });

  await app.unlock();
  await page.evaluate(() => {
    window.__themes = [];
    const chart = (name, fail) => ({ setTheme(c) { __themes.push([name, c]); if (fail) throw new Error('gone'); } });
    // Stand-ins for the charts of the screener and the trade view, handed to the page's own theme module.
    const charts = [chart('mini-a', true), chart('mini-b'), chart('main'), chart('4h')];
    window.__recolour = (key) => import('./app-themes.js').then(({ AppThemes }) => AppThemes.applyTheme(key, (fn) => charts.forEach(fn)));
  });

  await t.test('first start: Terminal Black applied and stored', async () => {
    const c = await page.evaluate(colours);
    assert.equal(c.stored, 'terminal');
    assert.deepEqual(c.active, ['💻 Быстрый сброс (Terminal Black)', '💻 Terminal Black']);
    assert.deepEqual([c.accent, c.accentHover, c.borderLight, c.bodyBg, c.light, c.icon],
      ['#f97316', '#d34d00', '#404040', 'rgb(0, 0, 0)', false, '🌙']);
    assert.equal(await page.locator('#theme-popup .theme-opt').count(), 11);
    assert.equal(await page.locator('#theme-popup .theme-divider').count(), 1);
  });

  await t.test('popup opens beside its button and closes on a click elsewhere', async () => {
    await page.click('#themeToggle');
    assert.equal(await page.isVisible('#theme-popup'), true);
    const [btn, popup] = [await page.locator('#themeToggle').boundingBox(), await page.locator('#theme-popup').boundingBox()];
    assert.equal(Math.round(popup.x), Math.round(btn.x + btn.width + 10));
    assert.equal(Math.round(popup.y + popup.height), Math.round(btn.y + btn.height));
    await page.click('#themeToggle');
    assert.equal(await page.isVisible('#theme-popup'), false);
    await page.click('#themeToggle');
    await page.click('#pageTitle');
    assert.equal(await page.isVisible('#theme-popup'), false);
  });

  await t.test('Dracula', async () => {
    await page.evaluate(() => { __themes.length = 0; });
    await pick(page, 'dracula');
    await page.evaluate((key) => __recolour(key), 'dracula');
    assert.equal(await page.isVisible('#theme-popup'), false);
    const c = await page.evaluate(colours);
    assert.deepEqual(c, {
      accent: '#ff79c6', accentHover: '#d953a0', accentDim: 'rgba(255, 121, 198, 0.15)',
      textPrimary: '#f8f8f2', textSecondary: '#bfbfbf', textMuted: c.textMuted, borderLight: '#404040',
      bodyBg: 'rgb(0, 0, 0)', bodyText: 'rgb(248, 248, 242)', cardBg: 'rgb(10, 10, 10)',
      light: false, icon: '🌙', active: ['🧛 Dracula'], stored: 'dracula',
    });
    // Dracula's muted #6272a4 reads at 3.9:1 on its cards: lightened to 4.5.
    assert.ok(ratio(c.textMuted, '#1c1c1c') >= 4.5 && ratio(c.textMuted, '#000000') > ratio('#6272a4', '#000000'), c.textMuted);
    const painted = await page.evaluate(() => __themes.map(([n]) => n));
    assert.deepEqual(painted, ['mini-a', 'mini-b', 'main', '4h'], 'one failing chart does not stop the others');
    assert.ok(app.console.some((m) => m.type === 'error' && m.text.startsWith('Theme apply error')));
  });

  await t.test('Solarized Light: darkened text on the light set', async () => {
    await page.evaluate(() => { __themes.length = 0; });
    await pick(page, 'solarizedLight');
    await page.evaluate((key) => __recolour(key), 'solarizedLight');
    const c = await page.evaluate(colours);
    assert.deepEqual([c.textPrimary, c.accent], ['#22383f', '#b58900']);
    // Secondary and muted text darkened until they read on the darkest field.
    for (const text of [c.textSecondary, c.textMuted]) assert.ok(ratio(text, '#c9cdd2') >= 4.5, text);
    assert.deepEqual([c.bodyBg, c.bodyText, c.cardBg, c.light, c.icon],
      ['rgb(208, 212, 216)', 'rgb(34, 56, 63)', 'rgb(222, 223, 225)', true, '☀️']);
    const [, main] = await page.evaluate(() => __themes.find(([n]) => n === 'main'));
    assert.deepEqual(main, { bg: '#dedfe1', axisBg: '#d8dadd', textColor: c.textSecondary, textStrong: '#22383f',
      gridColor: 'rgba(100, 116, 139, 0.12)', accent: '#b58900', upColor: '#859900', downColor: '#dc322f' });
  });

  await t.test('back to Carbon restores the dark text and its own candles', async () => {
    await page.evaluate(() => { __themes.length = 0; });
    await pick(page, 'carbon');
    await page.evaluate((key) => __recolour(key), 'carbon');
    const c = await page.evaluate(colours);
    assert.deepEqual([c.textPrimary, c.textSecondary, c.light, c.bodyBg],
      ['#e2e8f0', '#94a3b8', false, 'rgb(0, 0, 0)']);
    // Carbon's muted text, lighter than #64748b, and no trace of Solarized's darkened one.
    assert.ok(ratio(c.textMuted, '#1c1c1c') >= 4.5, c.textMuted);
    const [, main] = await page.evaluate(() => __themes.find(([n]) => n === 'main'));
    assert.deepEqual([main.upColor, main.downColor], ['#26a69a', '#ef5350']);
  });

  await t.test('the quick entry returns to Terminal Black; the choice survives a restart', async () => {
    await pick(page, 'mint');
    await page.click('#themeToggle');
    await page.click('#theme-popup .theme-quick');
    assert.equal((await page.evaluate(colours)).stored, 'terminal');
    await pick(page, 'tokyo');
    await page.reload();
    await app.unlock();
    const c = await page.evaluate(colours);
    assert.deepEqual([c.stored, c.accent, c.active], ['tokyo', '#7aa2f7', ['🏙️ Tokyo Night']]);
  });
});

test('a stored key that names no theme falls back to Terminal Black', async (t) => {
  const app = await openPage({ browser, storage: { app_theme: 'neon' } });
  t.after(() => app.close());
  await app.unlock();
  const c = await app.page.evaluate(colours);
  assert.deepEqual([c.stored, c.accent], ['terminal', '#f97316']);
});
