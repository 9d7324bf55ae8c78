'use strict';
// Every cross-area name the page's scripts reach through Areas (or the
// start-up's startArea) resolves in the started page: a misspelt or moved
// name would otherwise fail silently, since Areas answers undefined for it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { openPage } = require('./lib/page-harness');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

const SRC = path.join(__dirname, '..', '..', 'src');

function scripts(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return scripts(p);
    return e.name.endsWith('.js') ? [p] : [];
  });
}

// The first argument of each call: the text up to its top-level ',' or ')'.
function firstArguments(text) {
  const out = [];
  const call = /\b(?:Areas\.(?:call|has|fn|get)|startArea)\(/g;
  let m;
  while ((m = call.exec(text))) {
    let depth = 0, i = call.lastIndex, quote = null;
    for (; i < text.length; i++) {
      const ch = text[i];
      if (quote) {
        if (ch === '\\') i++;
        else if (ch === quote) quote = null;
      } else if (ch === '\'' || ch === '"' || ch === '`') quote = ch;
      else if (ch === '(' || ch === '[' || ch === '{') depth++;
      else if ((ch === ')' || ch === ']' || ch === '}') && depth > 0) depth--;
      else if ((ch === ',' || ch === ')') && depth === 0) break;
    }
    out.push(text.slice(call.lastIndex, i));
  }
  return out;
}

// Each quoted name in those arguments (a ternary names two), with where it is.
function usedPaths() {
  const used = new Map();
  for (const file of scripts(SRC)) {
    const rel = path.relative(SRC, file);
    for (const arg of firstArguments(fs.readFileSync(file, 'utf8'))) {
      for (const [, name] of arg.matchAll(/'([^']*)'|"([^"]*)"/g)) {
        if (!used.has(name)) used.set(name, new Set());
        used.get(name).add(rel);
      }
    }
  }
  return used;
}

// Page-wide objects made on first use, not at start: their maker must be in the sources.
const MADE_ON_USE = { PL_Memory: /root\.PL_Memory = \{/ };

test('the paths the page reaches through Areas', async (t) => {
  const used = usedPaths();
  const sources = scripts(SRC).map((f) => fs.readFileSync(f, 'utf8')).join('\n');

  await t.test('the source scan finds the calls of every form', () => {
    // One of each: a method, an area object, a page-wide function, a ternary's two, a built name's prefix.
    for (const name of ['BotFeed.init', 'BotFeed.resume', 'ApiManager', 'initDiary', 'BotDensities.']) {
      assert.ok(used.has(name), name);
    }
  });

  await t.test('the objects made on first use have their maker', () => {
    for (const [name, maker] of Object.entries(MADE_ON_USE)) assert.match(sources, maker, name);
  });

  await t.test('each resolves in the started page', async (t) => {
    const app = await openPage({ browser });
    t.after(() => app.close());
    await app.unlock();
    const unknown = await app.page.evaluate((names) => names.filter((name) => {
      // 'BotDensities.' + method: the object the name is built on must exist.
      if (name.endsWith('.')) return Areas.get(name.slice(0, -1)) === null;
      return name.includes('.') ? !Areas.has(name) : Areas.get(name) === null;
    }), [...used.keys()].filter((name) => !MADE_ON_USE[name]));
    assert.deepEqual(unknown.map((name) => name + ' (' + [...used.get(name)].join(', ') + ')'), []);
  });
});

// The page-wide names: the base layer and the names the areas are known by
// (their page objects and start functions, the position sizing functions,
// the shell's state); every other helper is kept in Areas.
const PAGE_WIDE = [
  'Areas', 'Backoff', 'Bridge', 'Dom', 'LocalStore', 'NumberText', 'TypedNumber',
  'state', 'roundAmount', 'roundStopPercent', 'roundPercent', 'calcFromPercent', 'calcFromAmount', 'calcFromStop',
  'applyRiskMode', 'getBaseValues', 'UI', 'ApiManager', 'ChartIndicators', 'ChartEngine',
  'initDeposit', 'initPosition', 'initStopLoss', 'initTakeProfit',
  'DiaryStorage', 'PL_Syncing', 'DiaryDayTrades', 'DiaryStats', 'DiaryCalendar', 'DiaryApp', 'initDiary', 'DiaryExchangeSync',
  'SettingsApp', 'PositionCalc', 'TradeIndicators', 'TradeDetail', 'DiaryDraw', 'BotDensities', 'BotFeed',
  'sections', 'currentSection', 'switchSection', 'showAppNotification', 'unlockedAudio',
  'PL_Memory',
];

test('the page-wide names are the base layer and the names the areas are known by', async (t) => {
  const app = await openPage({ browser });
  t.after(() => app.close());
  await app.unlock();
  for (const section of ['takeprofit', 'diary', 'bot', 'instruction', 'dashboard']) {
    await app.page.click(`.nav-item[data-section="${section}"]`);
  }
  const names = await app.page.evaluate(() => {
    // What a page of this origin has before any script of ours (the harness's bridge is there too).
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    const blank = new Set(Object.getOwnPropertyNames(frame.contentWindow));
    frame.remove();
    return Object.getOwnPropertyNames(window).filter((n) => !blank.has(n) && !n.startsWith('__pellomar'));
  });
  // PL_Memory is made by the trade view when it first opens a chart.
  const want = PAGE_WIDE.filter((n) => n !== 'PL_Memory');
  assert.deepEqual({ extra: names.filter((n) => !want.includes(n)).sort(), missing: want.filter((n) => !names.includes(n)) },
    { extra: [], missing: [] });
  assert.deepEqual(app.pageErrors, []);
});
