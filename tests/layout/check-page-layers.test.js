'use strict';
// The page's layering check on a small page of its own: each way of
// reaching another module's object that the layering forbids is refused,
// whatever its spelling, and the page that keeps to it passes.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const script = path.join(__dirname, '../../scripts/check-page-layers.js');

// A page that keeps to the layering: a base object, a service, the chart, two
// areas (alpha with an entry and an inner part; neither imports the other,
// each takes the other as a peer) and the shell, which builds them, with its
// names.
const GOOD = {
  'index.html': '<!doctype html>\n<body>\n  <script type="module" src="app.js"></script>\n</body>\n',
  'base/store.js': 'export const Store = Object.freeze({ get: () => 1 });\n',
  'services/feed.js': "import { Store } from '../base/store.js';\nexport const Feed = { read: () => Store.get() };\n",
  'chart/engine.js': "import { Store } from '../base/store.js';\nexport class Engine { size() { return Store.get(); } }\n",
  'alpha/inner.js': "import { Engine } from '../chart/engine.js';\nexport function createInner() { return new Engine(); }\n",
  'alpha/alpha.js': "import { createInner } from './inner.js';\n"
    + 'export function createAlpha({ beta }) { return Object.freeze({ open() { const name = 1; return [createInner(), beta(), name]; } }); }\n',
  'beta/beta.js': "import { Feed } from '../services/feed.js';\nexport function createBeta({ alpha: Alpha }) {\n"
    + '  return Object.freeze({ go() { window.addEventListener("resize", () => Alpha.open()); return Feed.read(); } });\n}\n',
  'app-names.js': "export function publish(areas) { Object.defineProperty(window, 'Alpha', { value: areas.Alpha }); }\n",
  'app.js': "import { createAlpha } from './alpha/alpha.js';\nimport { createBeta } from './beta/beta.js';\nimport { publish } from './app-names.js';\n"
    + 'function boot() {\n  const Alpha = createAlpha({ beta: () => Beta });\n  const Beta = createBeta({ alpha: Alpha });\n'
    + '  publish({ Alpha });\n  Beta.go();\n  Alpha.open();\n}\nboot();\n',
};
const ENTRIES = ['--entry', 'alpha=alpha.js', '--entry', 'beta=beta.js'];

function check(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'page-layers-'));
  try {
    for (const [rel, text] of Object.entries(files)) {
      if (text === null) continue;
      fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
      fs.writeFileSync(path.join(root, rel), text);
    }
    const run = spawnSync(process.execPath, [script, root, ...ENTRIES], { encoding: 'utf8' });
    return { status: run.status, output: run.stdout + run.stderr };
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

// GOOD with `from` replaced by `to` in one file (the replacement must happen).
function edit(rel, from, to) {
  assert.ok(GOOD[rel].includes(from), `${rel} holds ${from}`);
  return Object.assign({}, GOOD, { [rel]: GOOD[rel].replace(from, to) });
}
const BETA_CALL = 'Alpha.open()); return';
const reach = (how) => edit('beta/beta.js', BETA_CALL, `${how}); return`);

test('a page that keeps to its layers passes', () => {
  const r = check(GOOD);
  assert.equal(r.status, 0, r.output);
  assert.match(r.output, /8 modules keep to base < services < chart < areas < shell/);
});

test('each planted reach is refused, with what and where', () => {
  const cases = [
    // Imports the engine would take.
    ['an upward import', edit('services/feed.js', "from '../base/store.js';", "from '../base/store.js';\nimport { Engine } from '../chart/engine.js';"),
      /services\/feed\.js: line 2: imports chart\/engine\.js of the chart layer from the services layer/],
    ['the chart importing an area', edit('chart/engine.js', "from '../base/store.js';", "from '../base/store.js';\nimport { Alpha } from '../alpha/alpha.js';"),
      /chart\/engine\.js: line 2: imports alpha\/alpha\.js of the areas layer from the chart layer/],
    ['an area importing another area\'s entry', edit('beta/beta.js', "from '../services/feed.js';", "from '../services/feed.js';\nimport { createAlpha } from '../alpha/alpha.js';"),
      /beta\/beta\.js: line 2: imports alpha\/alpha\.js of the alpha area from the beta area; an area imports no other area/],
    ['an area importing another area\'s inner file', edit('beta/beta.js', "from '../services/feed.js';", "from '../services/feed.js';\nimport { createInner } from '../alpha/inner.js';"),
      /beta\/beta\.js: line 2: imports alpha\/inner\.js of the alpha area from the beta area; an area imports no other area/],
    ['a cycle of imports', edit('alpha/inner.js', "from '../chart/engine.js';", "from '../chart/engine.js';\nimport { createAlpha } from './alpha.js';"),
      /alpha\/alpha\.js: imports form a cycle: alpha\/alpha\.js > alpha\/inner\.js > alpha\/alpha\.js/],
    ['the shell importing an area\'s inner file', edit('app.js', "import { publish }", "import { createInner } from './alpha/inner.js';\nimport { publish }"),
      /app\.js: line 3: imports alpha\/inner\.js, an inner file of the alpha area; the shell imports only its entry \(alpha\/alpha\.js\)/],
    ['an import of a name the file does not export', edit('beta/beta.js', 'import { Feed }', 'import { Feed, Gamma }'),
      /beta\/beta\.js: line 1: imports Gamma from services\/feed\.js, which does not export it/],
    ['an import of a file that is not there', edit('beta/beta.js', "'../services/feed.js'", "'../services/fed.js'"),
      /beta\/beta\.js: line 1: imports \.\.\/services\/fed\.js, which is not a page module/],
    ['a bare specifier', edit('beta/beta.js', "'../services/feed.js'", "'feed'"), /imports "feed", which is not a file of the page/],
    ['a dynamic import', reach("import('../alpha/inner.js')"), /beta\/beta\.js: line 3: a dynamic import\(\)/],
    // Reaches that no import shows, each spelt another way.
    ['a bare page name without its import', edit('beta/beta.js', '{ alpha: Alpha }', '{ alpha }'),
      /beta\/beta\.js: line 3: uses Alpha without importing it/],
    ['window.X', reach('window.Alpha.open()'), /beta\/beta\.js: line 3: reaches Alpha through the global object/],
    ['self.X', reach('self.Alpha.open()'), /reaches Alpha through the global object/],
    ['globalThis[\'X\']', reach("globalThis['Alpha'].open()"), /reaches Alpha through the global object/],
    ['root[\'X\'] of an alias', reach("(() => { const root = window; return root['Alpha'].open(); })()"), /reaches Alpha through the global object/],
    ['the IIFE root of old', reach('(function (root) { return root.Alpha.open(); })(typeof window !== "undefined" ? window : globalThis)'),
      /reaches Alpha through the global object/],
    ['a computed name', reach("window['Al' + 'pha'].open()"), /a computed member of the global object/],
    ['a template name', reach('window[`Alpha`].open()'), /reaches Alpha through the global object/],
    ['document.defaultView', reach('document.defaultView.Alpha.open()'), /reaches Alpha through the global object/],
    ['a destructuring of the global object', reach('(() => { const { Alpha: A } = window; return A.open(); })()'),
      /destructures Alpha off the global object/],
    ['the global object handed to a call', reach("Reflect.get(window, 'Alpha').open()"), /hands the global object to a call/],
    ['document[\'defaultView\']', reach("document['defaultView'].Alpha.open()"), /reaches Alpha through the global object/],
    ['an event\'s view', reach('((e) => e.view.Alpha.open())({})'), /reaches Alpha through the global object/],
    ['the global object returned by a function', reach('(() => window)().Alpha.open()'),
      /beta\/beta\.js: line 3: uses the global object other than to read a member of it/],
    ['the global object in an array', reach('[window][0].Alpha.open()'), /uses the global object other than to read a member of it/],
    ['an alias of the global object', reach('(() => { const w = self; return w; })()'), /uses the global object other than to read a member of it/],
    ['a write onto the global object', reach('(window.Alpha2 = 1)'), /beta\/beta\.js: line 3: writes Alpha2 onto the global object/],
    ['a string timer', reach("setTimeout('Alpha.open()', 0)"), /beta\/beta\.js: line 3: hands setTimeout a string of code/],
    ['a function\'s constructor', reach("(() => {}).constructor('return Alpha')()"), /reads a constructor property, which leads to Function/],
    ['a name the names module puts on window of its own', Object.assign(
      edit('app-names.js', "{ value: areas.Alpha }); }", "{ value: areas.Alpha }); Object.defineProperty(window, 'switchTo', { value: () => 1 }); }"),
      { 'beta/beta.js': GOOD['beta/beta.js'].replace(BETA_CALL, 'window.switchTo()); return') }),
    /beta\/beta\.js: line 3: reaches switchTo through the global object/],
    ['eval', reach("eval('Alpha').open()"), /uses eval, which can reach any name/],
    ['new Function', reach("new Function('return Alpha')().open()"), /uses Function, which can reach any name/],
    // The page as a whole.
    ['a module nothing imports', Object.assign({}, GOOD, { 'alpha/dead.js': 'export const Dead = 1;\n' }),
      /alpha\/dead\.js: is imported by no module: the page never runs it/],
    ['a classic script in index.html', edit('index.html', 'type="module" ', ''), /index\.html: loads 1 scripts; it loads one module of the shell/],
    ['a script that is no module', edit('beta/beta.js', 'export function createBeta', 'const Beta = 1; with (Beta) {}\nexport function createBeta2'),
      /beta\/beta\.js: does not parse as a module/],
  ];
  for (const [name, files, message] of cases) {
    const r = check(files);
    assert.notEqual(r.status, 0, name + ': passed\n' + r.output);
    assert.match(r.output, message, name + '\n' + r.output);
  }
});

test('a local named like a page name or the global object is no reach', () => {
  // A parameter called Alpha is not the page's Alpha, and a local `top` (a
  // chart's upper canvas, say) is not window.top.
  const r = check(edit('beta/beta.js', 'go() {',
    'go(Alpha2 = 1) { const Feedless = (Alpha) => Alpha; Feedless(Alpha2); const top = {}; Object.keys(top); top.Alpha = 1;'));
  assert.equal(r.status, 0, r.output);
});
