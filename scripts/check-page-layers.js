#!/usr/bin/env node
'use strict';
// Fails when the page's modules reach each other in a way its layering does
// not allow. It reads what the engine reads: every module is parsed, every
// static import resolved to its file and the names it takes checked against
// what that file exports; every other way to another module's objects is
// refused whatever its spelling.
//
// The page's layers, lowest first: base/, services/, chart/, the areas (every
// other folder: calculators/, drawings/, journal/, screener/, settings/,
// trade-view/) and the shell (the files beside index.html). The check refuses
//   - a module that does not parse as a module, an import of a file that does
//     not exist or of a name that file does not export, a bare specifier (the
//     page has no packages), a dynamic `import()`;
//   - an import of a higher layer, any import of one area's file from another
//     area (the shell builds the areas and hands each the peers it uses), and
//     a shell import of an area's file other than that area's entry (ENTRIES);
//   - a page name (one any page module exports, or one the shell's names
//     module puts on window) used without importing it, read off the global
//     object (`window.X`, `self.X`, `globalThis['X']`, an alias of any of
//     them, `document.defaultView.X`, a destructuring of one), any computed
//     member of the global object, the global object handed to a function
//     (`Reflect.get(window, …)`), and `eval`/`Function`, which could spell it;
//   - a cycle of imports (the page would load only by an order of evaluation);
//   - an index.html that loads anything but one module of the shell, and a
//     module nothing imports (a file the page never runs).
// Only the shell's names module (NAMES_MODULE) puts names on the global object.
//
//   node scripts/check-page-layers.js [SRC_DIR] [--entry AREA=FILE ...]
const fs = require('fs');
const path = require('path');
const acorn = require('acorn');

const LAYERS = { base: 0, services: 1, chart: 2 };
const AREA = 3;
const SHELL = 4;
const LAYER_NAMES = ['base', 'services', 'chart', 'areas', 'shell'];
// Each area's one module the shell imports.
const ENTRIES = {
  calculators: 'calculators.js',
  drawings: 'draw-tools.js',
  journal: 'diary.js',
  screener: 'bot-feed.js',
  settings: 'settings.js',
  'trade-view': 'trade-view.js',
};
const NAMES_MODULE = 'app-names.js';
// Names of the global object itself.
const GLOBAL_OBJECTS = new Set(['window', 'self', 'globalThis', 'top', 'parent', 'frames']);

const args = process.argv.slice(2);
const entries = Object.assign({}, ENTRIES);
let srcArg = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--entry') {
    const [area, file] = String(args[++i] || '').split('=');
    entries[area] = file;
  } else if (!args[i].startsWith('--')) {
    srcArg = args[i];
  }
}
const src = path.resolve(srcArg || path.join(__dirname, '..', 'src'));
const problems = [];
const say = (rel, text) => problems.push(`${rel}: ${text}`);

function listModules(dir, out = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) listModules(full, out);
    else if (entry.name.endsWith('.js')) out.push(path.relative(src, full).split(path.sep).join('/'));
  }
  return out.sort();
}

function layerOf(rel) {
  const parts = rel.split('/');
  if (parts.length === 1) return { layer: SHELL, area: null };
  if (parts[0] in LAYERS) return { layer: LAYERS[parts[0]], area: null };
  return { layer: AREA, area: parts[0] };
}

// ------------------------------------------------------------- scopes --

// Adds the names a binding pattern binds to `scope`.
function declarePattern(p, scope) {
  if (!p) return;
  switch (p.type) {
    case 'Identifier': scope.add(p.name); break;
    case 'ObjectPattern': p.properties.forEach((q) => declarePattern(q.type === 'RestElement' ? q.argument : q.value, scope)); break;
    case 'ArrayPattern': p.elements.forEach((q) => declarePattern(q, scope)); break;
    case 'RestElement': declarePattern(p.argument, scope); break;
    case 'AssignmentPattern': declarePattern(p.left, scope); break;
    default: break;
  }
}


// Every identifier a module reads that no scope of its own binds, with the
// node it was read at. Bindings: declarations (hoisted to their function or
// block), parameters, catch clauses, class and function names, imports.
function freeReferences(program) {
  const free = [];
  const scopes = [];
  const bound = (name) => scopes.some((s) => s.has(name));

  // Names a body declares, found before its code is read (hoisting).
  function hoist(body, scope, functionScope) {
    const visit = (node, inBlock) => {
      if (!node || typeof node.type !== 'string') return;
      switch (node.type) {
        case 'VariableDeclaration':
          if (node.kind === 'var') node.declarations.forEach((d) => declarePattern(d.id, functionScope));
          else if (!inBlock) node.declarations.forEach((d) => declarePattern(d.id, scope));
          return;
        case 'FunctionDeclaration':
        case 'ClassDeclaration':
          if (!inBlock && node.id) scope.add(node.id.name);
          return;
        case 'ImportDeclaration':
          node.specifiers.forEach((s) => scope.add(s.local.name));
          return;
        case 'ExportNamedDeclaration':
        case 'ExportDefaultDeclaration':
          if (node.declaration) visit(node.declaration, inBlock);
          return;
        case 'FunctionExpression':
        case 'ArrowFunctionExpression':
        case 'ClassExpression':
          return;
        default:
          for (const key of Object.keys(node)) {
            const v = node[key];
            if (key === 'type' || !v || typeof v !== 'object') continue;
            const nested = node.type === 'BlockStatement' || node.type === 'ForStatement'
              || node.type === 'ForInStatement' || node.type === 'ForOfStatement' || node.type === 'SwitchStatement';
            if (Array.isArray(v)) v.forEach((c) => visit(c, inBlock || nested));
            else visit(v, inBlock || nested);
          }
      }
    };
    body.forEach((n) => visit(n, false));
  }

  function withScope(scope, fn) {
    scopes.push(scope);
    try { fn(); } finally { scopes.pop(); }
  }

  function fnScope(node) {
    const scope = new Set();
    if (node.type === 'FunctionExpression' && node.id) scope.add(node.id.name);
    node.params.forEach((p) => declarePattern(p, scope));
    withScope(scope, () => {
      node.params.forEach(walk);
      if (node.body.type === 'BlockStatement') {
        hoist(node.body.body, scope, scope);
        node.body.body.forEach(walk);
      } else {
        walk(node.body);
      }
    });
  }

  function blockScope(statements, extra) {
    const scope = new Set();
    const visitLexical = (n) => {
      if (n.type === 'VariableDeclaration' && n.kind !== 'var') n.declarations.forEach((d) => declarePattern(d.id, scope));
      if ((n.type === 'FunctionDeclaration' || n.type === 'ClassDeclaration') && n.id) scope.add(n.id.name);
    };
    statements.forEach(visitLexical);
    if (extra) extra(scope);
    withScope(scope, () => statements.forEach(walk));
  }

  function walk(node) {
    if (!node || typeof node.type !== 'string') return;
    switch (node.type) {
      case 'Identifier':
        if (!bound(node.name)) free.push(node);
        return;
      case 'MemberExpression':
        walk(node.object);
        if (node.computed) walk(node.property);
        return;
      case 'Property':
        if (node.computed) walk(node.key);
        walk(node.value);
        return;
      case 'MethodDefinition':
      case 'PropertyDefinition':
        if (node.computed) walk(node.key);
        walk(node.value);
        return;
      case 'LabeledStatement': walk(node.body); return;
      case 'BreakStatement': case 'ContinueStatement': return;
      case 'MetaProperty': return;
      case 'ImportDeclaration': return;
      case 'ExportNamedDeclaration':
        if (node.declaration) walk(node.declaration);
        else if (!node.source) node.specifiers.forEach((s) => walk(s.local));
        return;
      case 'ExportAllDeclaration': return;
      case 'FunctionDeclaration':
      case 'FunctionExpression':
      case 'ArrowFunctionExpression':
        fnScope(node);
        return;
      case 'ClassDeclaration':
      case 'ClassExpression': {
        const scope = new Set(node.id ? [node.id.name] : []);
        withScope(scope, () => { walk(node.superClass); walk(node.body); });
        return;
      }
      case 'VariableDeclarator':
        walkPattern(node.id);
        walk(node.init);
        return;
      case 'BlockStatement': blockScope(node.body); return;
      case 'StaticBlock': blockScope(node.body); return;
      case 'SwitchStatement':
        walk(node.discriminant);
        blockScope(node.cases.flatMap((c) => c.consequent), () => {});
        node.cases.forEach((c) => walk(c.test));
        return;
      case 'ForStatement': case 'ForInStatement': case 'ForOfStatement': {
        const scope = new Set();
        const head = node.init || node.left;
        if (head && head.type === 'VariableDeclaration') head.declarations.forEach((d) => declarePattern(d.id, scope));
        withScope(scope, () => {
          for (const key of ['init', 'left', 'test', 'update', 'right', 'body']) walk(node[key]);
        });
        return;
      }
      case 'CatchClause': {
        const scope = new Set();
        declarePattern(node.param, scope);
        withScope(scope, () => { walkPattern(node.param); walk(node.body); });
        return;
      }
      case 'AssignmentPattern': walkPattern(node.left); walk(node.right); return;
      default:
        for (const key of Object.keys(node)) {
          const v = node[key];
          if (key === 'type' || !v || typeof v !== 'object') continue;
          if (Array.isArray(v)) v.forEach(walk);
          else walk(v);
        }
    }
  }

  // A binding pattern: its defaults and computed keys are read, its names are not.
  function walkPattern(p) {
    if (!p) return;
    switch (p.type) {
      case 'Identifier': return;
      case 'ObjectPattern':
        p.properties.forEach((q) => {
          if (q.type === 'RestElement') return walkPattern(q.argument);
          if (q.computed) walk(q.key);
          return walkPattern(q.value);
        });
        return;
      case 'ArrayPattern': p.elements.forEach(walkPattern); return;
      case 'RestElement': walkPattern(p.argument); return;
      case 'AssignmentPattern': walkPattern(p.left); walk(p.right); return;
      default: walk(p);
    }
  }

  const top = new Set();
  hoist(program.body, top, top);
  withScope(top, () => program.body.forEach(walk));
  return free;
}

// Calls `fn(node)` for every node.
function eachNode(node, fn) {
  if (!node || typeof node.type !== 'string') return;
  fn(node);
  for (const key of Object.keys(node)) {
    const v = node[key];
    if (key === 'type' || !v || typeof v !== 'object') continue;
    if (Array.isArray(v)) v.forEach((c) => eachNode(c, fn));
    else eachNode(v, fn);
  }
}

// ------------------------------------------------------------- modules --

const files = listModules(src);
const modules = new Map();
for (const rel of files) {
  const text = fs.readFileSync(path.join(src, rel), 'utf8');
  try {
    const ast = acorn.parse(text, { ecmaVersion: 'latest', sourceType: 'module', locations: true });
    modules.set(rel, { rel, ast, imports: [], exports: new Set(), starFrom: [] });
  } catch (e) {
    say(rel, `does not parse as a module: ${e.message}`);
  }
}

function resolve(fromRel, spec) {
  return path.posix.normalize(path.posix.join(path.posix.dirname(fromRel), spec));
}

for (const mod of modules.values()) {
  for (const node of mod.ast.body) {
    if (node.type === 'ImportDeclaration' || ((node.type === 'ExportNamedDeclaration' || node.type === 'ExportAllDeclaration') && node.source)) {
      const names = node.type === 'ExportAllDeclaration' ? ['*']
        : node.specifiers.map((s) => (s.type === 'ImportSpecifier' ? s.imported.name
          : s.type === 'ExportSpecifier' ? s.local.name : s.type === 'ImportDefaultSpecifier' ? 'default' : '*'));
      mod.imports.push({ spec: node.source.value, names, line: node.loc.start.line });
      if (node.type === 'ExportAllDeclaration' && !node.exported) mod.starFrom.push(node.source.value);
    }
    if (node.type === 'ExportNamedDeclaration') {
      if (node.declaration) {
        const d = node.declaration;
        if (d.id) mod.exports.add(d.id.name);
        if (d.declarations) d.declarations.forEach((v) => declarePattern(v.id, mod.exports));
      }
      node.specifiers.forEach((s) => mod.exports.add(s.exported.name || s.exported.value));
    }
    if (node.type === 'ExportDefaultDeclaration') mod.exports.add('default');
    if (node.type === 'ExportAllDeclaration' && node.exported) mod.exports.add(node.exported.name);
  }
}


// What a module exports, its `export * from` included.
function exportsOf(rel, seen = new Set()) {
  const mod = modules.get(rel);
  if (!mod || seen.has(rel)) return new Set();
  seen.add(rel);
  const out = new Set(mod.exports);
  for (const spec of mod.starFrom) exportsOf(resolve(rel, spec), seen).forEach((n) => n !== 'default' && out.add(n));
  return out;
}

// Page names: what any module exports, and what the names module puts on the
// global object under names of its own (the shell's section switch, say):
// the keys of its object literals that are no call's arguments (a property
// descriptor is one) and the names it defines one by one.
const pageNames = new Set();
for (const rel of modules.keys()) exportsOf(rel).forEach((n) => n !== 'default' && pageNames.add(n));
if (modules.has(NAMES_MODULE)) {
  const descriptors = new Set();
  eachNode(modules.get(NAMES_MODULE).ast, (node) => {
    if (node.type !== 'CallExpression') return;
    node.arguments.forEach((a) => a.type === 'ObjectExpression' && descriptors.add(a));
    const [, name] = node.arguments;
    const define = node.callee.type === 'MemberExpression' && memberName(node.callee) === 'defineProperty';
    if (define && name && name.type === 'Literal' && typeof name.value === 'string') pageNames.add(name.value);
  });
  eachNode(modules.get(NAMES_MODULE).ast, (node) => {
    if (node.type !== 'ObjectExpression' || descriptors.has(node)) return;
    for (const p of node.properties) {
      if (p.type === 'Property' && !p.computed) pageNames.add(p.key.name || String(p.key.value));
    }
  });
}

const imported = new Set();
for (const mod of modules.values()) {
  const me = layerOf(mod.rel);
  for (const imp of mod.imports) {
    if (!imp.spec.startsWith('./') && !imp.spec.startsWith('../')) {
      say(mod.rel, `line ${imp.line}: imports "${imp.spec}", which is not a file of the page`);
      continue;
    }
    const target = resolve(mod.rel, imp.spec);
    if (!modules.has(target)) {
      say(mod.rel, `line ${imp.line}: imports ${imp.spec}, which is not a page module (${target})`);
      continue;
    }
    imported.add(target);
    const offered = exportsOf(target);
    for (const name of imp.names) {
      if (name !== '*' && !offered.has(name)) say(mod.rel, `line ${imp.line}: imports ${name} from ${target}, which does not export it`);
    }
    const them = layerOf(target);
    if (them.layer > me.layer) {
      say(mod.rel, `line ${imp.line}: imports ${target} of the ${LAYER_NAMES[them.layer]} layer from the ${LAYER_NAMES[me.layer]} layer`);
    } else if (them.layer === AREA && me.layer === AREA && them.area !== me.area) {
      say(mod.rel, `line ${imp.line}: imports ${target} of the ${them.area} area from the ${me.area} area; an area imports no other area, the shell hands it the peers it uses`);
    } else if (them.layer === AREA && me.layer === SHELL && target !== `${them.area}/${entries[them.area]}`) {
      say(mod.rel, `line ${imp.line}: imports ${target}, an inner file of the ${them.area} area; the shell imports only its entry (${them.area}/${entries[them.area] || 'none'})`);
    }
  }
}

// A cycle of imports: the page would load only by an order of evaluation.
// Each one is told once, from the module the search met first.
const graph = new Map();
for (const mod of modules.values()) {
  graph.set(mod.rel, mod.imports.map((imp) => resolve(mod.rel, imp.spec)).filter((t) => modules.has(t)));
}
const visit = new Map(); // rel -> 1 on the path, 2 done
function findCycles(rel, path) {
  visit.set(rel, 1);
  path.push(rel);
  for (const next of graph.get(rel)) {
    if (visit.get(next) === 1) say(next, `imports form a cycle: ${path.slice(path.indexOf(next)).concat(next).join(' > ')}`);
    else if (!visit.has(next)) findCycles(next, path);
  }
  path.pop();
  visit.set(rel, 2);
}
for (const rel of [...graph.keys()].sort()) if (!visit.has(rel)) findCycles(rel, []);

// ------------------------------------------------------ reaches around --

// Expressions that are the global object: its names where no scope of the
// module binds them (`free`: the identifier nodes no scope binds), an alias
// of one, and `document.defaultView`.
function globalAliases(ast, free) {
  const aliases = { free, names: new Set() };
  let grew = true;
  while (grew) {
    grew = false;
    eachNode(ast, (node) => {
      if (node.type === 'VariableDeclarator' && node.id.type === 'Identifier' && isGlobalObject(node.init, aliases) && !aliases.names.has(node.id.name)) {
        aliases.names.add(node.id.name);
        grew = true;
      }
      if (node.type === 'AssignmentExpression' && node.left.type === 'Identifier' && isGlobalObject(node.right, aliases) && !aliases.names.has(node.left.name)) {
        aliases.names.add(node.left.name);
        grew = true;
      }
      // (function (root) { … })(window): the parameter is the global object.
      if (node.type === 'CallExpression' && /Function/.test(node.callee.type)) {
        node.arguments.forEach((a, i) => {
          const p = node.callee.params[i];
          if (p && p.type === 'Identifier' && isGlobalObject(a, aliases) && !aliases.names.has(p.name)) {
            aliases.names.add(p.name);
            grew = true;
          }
        });
      }
    });
  }
  return aliases;
}

// `loose` also takes an event's `view` (the window the event came from) as
// the global object; a member called `view` is too common to refuse outright,
// so it counts only where a page name or a computed name is read off it.
function isGlobalObject(node, aliases, loose = false) {
  if (!node) return false;
  if (node.type === 'Identifier') return aliases.names.has(node.name) || (GLOBAL_OBJECTS.has(node.name) && aliases.free.has(node));
  if (node.type === 'ConditionalExpression') return isGlobalObject(node.consequent, aliases) || isGlobalObject(node.alternate, aliases);
  if (node.type === 'LogicalExpression' || node.type === 'SequenceExpression') {
    return (node.expressions || [node.left, node.right]).some((e) => isGlobalObject(e, aliases));
  }
  if (node.type === 'MemberExpression') {
    const prop = memberName(node);
    if (prop === 'defaultView' || (loose && prop === 'view')) return true;
    if (GLOBAL_OBJECTS.has(prop) && isGlobalObject(node.object, aliases)) return true;
  }
  return false;
}

function memberName(node) {
  if (!node.computed) return node.property.name;
  if (node.property.type === 'Literal') return String(node.property.value);
  if (node.property.type === 'TemplateLiteral' && node.property.expressions.length === 0) return node.property.quasis[0].value.cooked;
  return null;
}

// Calls `fn(node, parent)` for every node.
function eachWithParent(node, fn, parent = null) {
  if (!node || typeof node.type !== 'string') return;
  fn(node, parent);
  for (const key of Object.keys(node)) {
    const v = node[key];
    if (key === 'type' || !v || typeof v !== 'object') continue;
    if (Array.isArray(v)) v.forEach((c) => eachWithParent(c, fn, node));
    else eachWithParent(v, fn, node);
  }
}

// A member read, not a write: the target of an assignment, an update or a
// delete writes the global object.
function isPlainRead(member, parent) {
  if (!parent) return true;
  if (parent.type === 'AssignmentExpression' && parent.left === member) return false;
  if (parent.type === 'UpdateExpression') return false;
  if (parent.type === 'UnaryExpression' && parent.operator === 'delete') return false;
  return true;
}

const TIMERS = new Set(['setTimeout', 'setInterval']);
const isCodeText = (a) => a && ((a.type === 'Literal' && typeof a.value === 'string') || a.type === 'TemplateLiteral'
  || (a.type === 'BinaryExpression' && a.operator === '+'));

for (const mod of modules.values()) {
  const free = freeReferences(mod.ast);
  const aliases = globalAliases(mod.ast, new Set(free));
  const isNames = mod.rel === NAMES_MODULE;
  for (const id of free) {
    if (pageNames.has(id.name)) say(mod.rel, `line ${id.loc.start.line}: uses ${id.name} without importing it`);
    if (id.name === 'eval' || id.name === 'Function') say(mod.rel, `line ${id.loc.start.line}: uses ${id.name}, which can reach any name`);
  }
  eachWithParent(mod.ast, (node, parent) => {
    const line = node.loc && node.loc.start.line;
    if (node.type === 'ImportExpression') say(mod.rel, `line ${line}: a dynamic import(); the page imports statically`);
    if (node.type === 'MemberExpression' && isGlobalObject(node.object, aliases, true)) {
      const name = memberName(node);
      if (name === null) say(mod.rel, `line ${line}: a computed member of the global object`);
      else if (pageNames.has(name)) say(mod.rel, `line ${line}: reaches ${name} through the global object`);
    }
    if ((node.type === 'VariableDeclarator' || node.type === 'AssignmentExpression') && isGlobalObject(node.init || node.right, aliases)) {
      const target = node.id || node.left;
      if (target.type === 'ObjectPattern') {
        for (const p of target.properties) {
          const name = p.type === 'Property' && !p.computed ? (p.key.name || p.key.value) : null;
          if (name === null || pageNames.has(name)) say(mod.rel, `line ${line}: destructures ${name || 'a computed member'} off the global object`);
        }
      }
    }
    if (node.type === 'CallExpression' || node.type === 'NewExpression') {
      const callee = node.callee;
      const calleeName = callee.type === 'Identifier' ? callee.name : callee.type === 'MemberExpression' ? memberName(callee) : null;
      if (!isNames) {
        node.arguments.forEach((a) => {
          if (isGlobalObject(a, aliases)) say(mod.rel, `line ${line}: hands the global object to a call`);
        });
      }
      // A string timer is eval by another name.
      if (TIMERS.has(calleeName) && isCodeText(node.arguments[0])) say(mod.rel, `line ${line}: hands ${calleeName} a string of code`);
    }
    // Any function's constructor is Function, which can spell any name.
    if (node.type === 'MemberExpression' && memberName(node) === 'constructor') {
      say(mod.rel, `line ${line}: reads a constructor property, which leads to Function`);
    }
    // The global object serves only as the base of a plain member read
    // (or of typeof); anywhere else it may travel to where no rule sees it.
    if (!isNames && isGlobalObject(node, aliases) && !(node.type === 'Identifier' && aliases.names.has(node.name) && parent
      && parent.type === 'VariableDeclarator' && parent.id === node)) {
      const base = parent && parent.type === 'MemberExpression' && parent.object === node;
      const typeOf = parent && parent.type === 'UnaryExpression' && parent.operator === 'typeof';
      const inner = parent && isGlobalObject(parent, aliases);
      if (!base && !typeOf && !inner) say(mod.rel, `line ${line}: uses the global object other than to read a member of it`);
    }
  });
  // Writes onto the global object: only the names module puts names there.
  if (!isNames) {
    eachWithParent(mod.ast, (node, parent) => {
      if (node.type === 'MemberExpression' && isGlobalObject(node.object, aliases) && !isPlainRead(node, parent)) {
        say(mod.rel, `line ${node.loc.start.line}: writes ${memberName(node) || 'a computed member'} onto the global object`);
      }
    });
  }
}

// ------------------------------------------------------------ index.html --

const html = fs.readFileSync(path.join(src, 'index.html'), 'utf8');
const scripts = [...html.matchAll(/<script\b([^>]*)>/g)].map((m) => m[1]);
const entry = scripts.length === 1 && /\btype="module"/.test(scripts[0]) && (scripts[0].match(/\bsrc="([^"]+)"/) || [])[1];
if (!entry) say('index.html', `loads ${scripts.length} scripts; it loads one module of the shell`);
else if (!modules.has(entry) || layerOf(entry).layer !== SHELL) say('index.html', `loads ${entry}, which is not a module of the shell`);
else imported.add(entry);
for (const rel of modules.keys()) {
  if (!imported.has(rel)) say(rel, 'is imported by no module: the page never runs it');
}

if (problems.length) {
  for (const p of problems) console.error('check-page-layers: ' + p);
  process.exit(1);
}
console.log(`check-page-layers: ${modules.size} modules keep to base < services < chart < areas < shell`);
