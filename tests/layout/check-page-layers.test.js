'use strict';
// The page's layering check on a small page of its own: each way of
// reaching a name that the layering forbids is refused, and the page that
// keeps to it passes.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const script = path.join(__dirname, '../../scripts/check-page-layers.js');

const wrap = (head, body) => head + '\n(function (root) {\n  \'use strict\';\n' + body + '\n})(window);\n';

// A page that keeps to the layering: a base object, a service, the chart, two
// areas (alpha with a page object and a helper) and the shell.
const GOOD = {
  'base/areas.js': wrap('// Defines: Areas.\n// Uses: nothing.', '  root.Areas = { get() {}, define(n, v) { return v; } };'),
  'services/store.js': wrap('// Defines: Store.\n// Uses: Areas.', '  root.Areas.define(\'Store\', {});'),
  'chart/engine.js': wrap('// Defines: Engine.\n// Uses: Areas, Store.',
    '  const { Areas } = root;\n  const Store = Areas.get(\'Store\');\n  root.Engine = function Engine() { return Store; };'),
  'alpha/helper.js': wrap('// Defines: AlphaHelper.\n// Uses: Areas.', '  root.Areas.define(\'AlphaHelper\', { n: 1 });'),
  'alpha/alpha.js': wrap('// Defines: Alpha.\n// Uses: Areas, AlphaHelper, Engine.',
    '  const { Areas, Engine } = root;\n  const helper = Areas.get(\'AlphaHelper\');\n  root.Alpha = { open() { return new Engine(helper); } };'),
  'beta/beta.js': wrap('// Defines: Beta.\n// Uses: Areas, Alpha.',
    '  const { Areas } = root;\n  root.Beta = { go() { Areas.call(\'Alpha.open\'); } };'),
  'app.js': wrap('// Defines: nothing.\n// Uses: Areas, Alpha, Beta, Store.',
    '  const { Areas } = root;\n  Areas.call(\'Beta.go\');\n  Areas.get(\'Store\');\n  Areas.call(\'Alpha.open\');'),
};
const ORDER = ['base/areas.js', 'services/store.js', 'chart/engine.js', 'alpha/helper.js', 'alpha/alpha.js', 'beta/beta.js', 'app.js'];

function check(files, order = ORDER) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'page-layers-'));
  try {
    for (const [rel, text] of Object.entries(files)) {
      if (text === null) continue;
      fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
      fs.writeFileSync(path.join(root, rel), text);
    }
    fs.writeFileSync(path.join(root, 'index.html'),
      '<!doctype html>\n<body>\n' + order.map((s) => `  <script src="${s}"></script>\n`).join('') + '</body>\n');
    const run = spawnSync(process.execPath, [script, root], { encoding: 'utf8' });
    return { status: run.status, output: run.stdout + run.stderr };
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

const edit = (rel, from, to) => Object.assign({}, GOOD, { [rel]: GOOD[rel].replace(from, to) });

test('a page that keeps to its layers passes', () => {
  const r = check(GOOD);
  assert.equal(r.status, 0, r.output);
  assert.match(r.output, /7 scripts/);
});

test('each planted fault is refused, with what and where', () => {
  const cases = [
    ['a name used without declaring it, given to Areas as a text',
      edit('beta/beta.js', 'Areas.call(\'Alpha.open\')', 'Areas.call(\'Alpha.open\'); Areas.get(\'Store\')'),
      /beta\/beta\.js: uses Store without declaring it/],
    ['a bare page name used without declaring it',
      edit('beta/beta.js', 'root.Beta = { go() {', 'root.Beta = { go() { Engine.x;'),
      /beta\/beta\.js: uses Engine without declaring it/],
    ['a destructured page name not declared',
      edit('beta/beta.js', 'const { Areas } = root;', 'const { Areas, Engine } = root;'),
      /beta\/beta\.js: uses Engine without declaring it/],
    ['a lower layer declaring a name of a higher one',
      edit('services/store.js', '// Uses: Areas.', '// Uses: Areas, Engine.'),
      /services\/store\.js: uses Engine of the chart layer \(chart\/engine\.js\) from the services layer/],
    ['the chart reaching into an area',
      edit('chart/engine.js', '// Uses: Areas, Store.', '// Uses: Areas, Store, Alpha.'),
      /chart\/engine\.js: uses Alpha of the areas layer/],
    ['an area using another area\'s helper instead of its page object',
      edit('beta/beta.js', '// Uses: Areas, Alpha.', '// Uses: Areas, Alpha, AlphaHelper.'),
      /beta\/beta\.js: uses AlphaHelper, a helper of the alpha area \(alpha\/helper\.js\)/],
    ['a root.X reach of another script\'s name',
      edit('beta/beta.js', 'Areas.call(\'Alpha.open\');', 'root.Alpha.open();'),
      /beta\/beta\.js: reaches Alpha through root\.Alpha/],
    ['a window.X reach',
      edit('beta/beta.js', 'Areas.call(\'Alpha.open\');', 'window.Alpha.open();'),
      /beta\/beta\.js: reaches Alpha through root\.Alpha/],
    ['a declared name nobody defines',
      edit('beta/beta.js', '// Uses: Areas, Alpha.', '// Uses: Areas, Alpha, Gamma.'),
      /beta\/beta\.js: declares that it uses Gamma, which no script defines/],
    ['a name defined without saying so',
      edit('beta/beta.js', 'root.Beta = {', 'root.BetaToo = 1; root.Beta = {'),
      /beta\/beta\.js: defines BetaToo without declaring it/],
    ['a script without its declarations',
      edit('beta/beta.js', '// Defines: Beta.\n// Uses: Areas, Alpha.\n', ''),
      /beta\/beta\.js: no "\/\/ Defines:" line at its head/],
  ];
  for (const [name, files, message] of cases) {
    const r = check(files);
    assert.notEqual(r.status, 0, name + ': passed\n' + r.output);
    assert.match(r.output, message, name);
  }
});

test('index.html must load every script after the lower layers and own-area scripts it declares', () => {
  const swapped = ['base/areas.js', 'chart/engine.js', 'services/store.js', 'alpha/helper.js', 'alpha/alpha.js', 'beta/beta.js', 'app.js'];
  let r = check(GOOD, swapped);
  assert.notEqual(r.status, 0, r.output);
  assert.match(r.output, /index\.html: loads chart\/engine\.js before services\/store\.js, which defines Store it uses/);

  const helperLate = ['base/areas.js', 'services/store.js', 'chart/engine.js', 'alpha/alpha.js', 'alpha/helper.js', 'beta/beta.js', 'app.js'];
  r = check(GOOD, helperLate);
  assert.match(r.output, /index\.html: loads alpha\/alpha\.js before alpha\/helper\.js/);

  // Another area's page object is reached when the code runs: beta before alpha is fine.
  const areasSwapped = ['base/areas.js', 'services/store.js', 'chart/engine.js', 'beta/beta.js', 'alpha/helper.js', 'alpha/alpha.js', 'app.js'];
  r = check(GOOD, areasSwapped);
  assert.equal(r.status, 0, r.output);

  r = check(GOOD, ORDER.filter((s) => s !== 'beta/beta.js'));
  assert.match(r.output, /index\.html: does not load beta\/beta\.js/);
});
