'use strict';
// The page laid out at the window's minimum inner size and at its default
// size: no control overlaps another, none leaves its card, no text runs out
// of its box and the header title never runs under the header's buttons.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const SIZES = [{ width: 1024, height: 600 }, { width: 1400, height: 900 }];

// Runs in the page. Boxes are clipped by every ancestor that clips its
// overflow, so what a scroll box hides does not count as overlapping; text is
// measured by its own extent (a Range), so text that spills out of its element
// is seen even when the element's box is small.
function layoutFaults(scopeSelector) {
  const faults = [];
  const clipOf = (el, rect, stopAt = null) => {
    let r = { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
    for (let a = el.parentElement; a && a !== stopAt; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') {
        const b = a.getBoundingClientRect();
        if (cs.overflowX !== 'visible') r = { ...r, left: Math.max(r.left, b.left), right: Math.min(r.right, b.right) };
        if (cs.overflowY !== 'visible') r = { ...r, top: Math.max(r.top, b.top), bottom: Math.min(r.bottom, b.bottom) };
      }
    }
    return r;
  };
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const name = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.className ? '.' + String(el.className).trim().split(/\s+/).join('.') : '') +
    (el.textContent ? ` "${el.textContent.trim().replace(/\s+/g, ' ').slice(0, 24)}"` : '');
  const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
    Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
  const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
  // The extent of an element's own text, leaving out positioned badges inside it.
  const textBox = (el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    let box = null;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim()) continue;
      let positioned = false;
      for (let a = n.parentElement; a && a !== el; a = a.parentElement) {
        if (['absolute', 'fixed'].includes(getComputedStyle(a).position)) positioned = true;
      }
      if (positioned) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      const r = range.getBoundingClientRect();
      box = box ? { left: Math.min(box.left, r.left), right: Math.max(box.right, r.right) } : { left: r.left, right: r.right };
    }
    return box;
  };

  const scope = document.querySelector(scopeSelector);
  const CONTROLS = 'input, select, button, label, .input-wrapper, .preset-btn, .calc-zone-box, .result-row, ' +
    '.calc-figure, .settings-status, .tp-info-strip';
  for (const card of scope.querySelectorAll('.card, .modal-content')) {
    if (!shown(card)) continue;
    const cardBox = card.getBoundingClientRect();
    const controls = [...card.querySelectorAll(CONTROLS)].filter(shown);
    const boxes = controls.map((el) => clipOf(el, el.getBoundingClientRect()));
    controls.forEach((el, i) => {
      const full = el.getBoundingClientRect();
      const b = boxes[i];
      if (b.right - b.left < 1 || b.bottom - b.top < 1) return;  // scrolled out of view
      // Against its card, as far as a scroll box inside the card shows it.
      const inCard = clipOf(el, full, card);
      if (!inside(inCard, cardBox)) faults.push(`${name(el)} leaves its card ${name(card)}`);
      // Scrolling may hide a control vertically; nothing may cut one sideways.
      if (full.right - b.right > 0.5 || b.left - full.left > 0.5) faults.push(`${name(el)} is cut off at the side`);
      const t = el.matches('label, button, .settings-status, .calc-figure, .tp-info-strip') ? textBox(el) : null;
      if (t && (t.left < full.left - 0.5 || t.right > full.right + 0.5)) faults.push(`the text of ${name(el)} runs out of it`);
      for (let j = i + 1; j < controls.length; j++) {
        const other = controls[j];
        if (el.contains(other) || other.contains(el)) continue;
        if (overlap(b, boxes[j])) faults.push(`${name(el)} overlaps ${name(other)}`);
      }
    });
  }
  return faults;
}

function headerFaults() {
  const faults = [];
  const title = document.getElementById('pageTitle');
  const actions = document.querySelector('.header-actions').getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(title);
  const text = range.getBoundingClientRect();
  // What of the title shows: clipped by the header's title box when it clips.
  const holder = title.closest('.header-title');
  const clip = getComputedStyle(holder).overflowX !== 'visible' ? holder.getBoundingClientRect() : null;
  const right = clip ? Math.min(text.right, clip.right) : text.right;
  if (right > actions.left + 0.5) faults.push(`the title "${title.textContent}" runs under the header buttons`);
  if (title.scrollWidth > title.clientWidth + 1) faults.push(`the title "${title.textContent}" is cut short`);
  for (const b of document.querySelectorAll('.header-actions > *')) {
    const r = b.getBoundingClientRect();
    if (r.right > window.innerWidth + 0.5) faults.push(`${b.id || b.className} leaves the window`);
  }
  return faults;
}

for (const size of SIZES) {
  test(`layout at ${size.width} × ${size.height}`, async (t) => {
    const app = await openPage({ browser, viewport: size });
    t.after(() => app.close());
    const { page } = app;
    await app.unlock();

    // Every section's title in the header; the cards of the calculators and the manual.
    for (const section of ['dashboard', 'takeprofit', 'diary', 'bot', 'instruction']) {
      await t.test(`section ${section}`, async () => {
        await page.click(`.nav-item[data-section="${section}"]`);
        await page.waitForFunction((s) => document.body.dataset.section === s, section);
        const faults = await page.evaluate(headerFaults);
        if (['dashboard', 'takeprofit', 'instruction'].includes(section)) {
          faults.push(...await page.evaluate(layoutFaults, `#${section}-section`));
        }
        assert.deepEqual(faults, []);
      });
    }

    await t.test('the settings dialog with a long error in its status line', async () => {
      await page.click('#settingsBtn');
      await page.selectOption('#exchange-select', 'binance');
      // An exchange error as the connection test shows it: long, with unbroken JSON.
      app.commands.test_exchange_connection = () => {
        throw 'Binance ошибка: {"code":-2015,"msg":"Invalid_API-key,_IP,_or_permissions_for_action,_request_ip:203.0.113.77' +
          '_'.repeat(120) + '"}';
      };
      await page.click('#exchange-test');
      await page.waitForFunction(() => document.getElementById('exchange-status-msg').textContent.startsWith('Ошибка: Binance'));
      for (const tab of ['api', 'screener', 'sound', 'security']) {
        await page.click(`.settings-tab-btn[data-tab="${tab}"]`);
        assert.deepEqual(await page.evaluate(layoutFaults, '#settings-modal'), [], tab);
      }
      await page.click('#settings-close-btn');
    });
  });
}
