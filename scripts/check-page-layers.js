#!/usr/bin/env node
'use strict';
// Fails when a page script reaches a name the way the page's layering does
// not allow. The page's layers, lowest first: base/, services/, chart/, the
// areas (calculators/, journal/, settings/, trade-view/, drawings/,
// screener/: each its own area) and the shell (the scripts beside
// index.html). Each script says at its head, before its code, which page
// names it defines and which it uses:
//
//   // Defines: Market.
//   // Uses: Bridge, Areas, ApiManager.
//
// and the check refuses
//   - a page name the script reaches but did not declare (by a bare name, a
//     destructuring of `root`, or a name given to Areas as a text);
//   - a declared name no script defines, or one it defines without saying so;
//   - a declared name of a higher layer, or of another area that is not that
//     area's page object (a name it puts on `window`): areas meet only
//     through their page objects;
//   - an index.html order in which a script loads before the script of a
//     lower layer, or the helper of its own area, whose name it declares
//     (those are taken at load; the areas' page objects are reached when code
//     runs), or a page script index.html does not load;
//   - a `root.X` or `window.X` reach of another script's page name (the
//     declared names are read by destructuring at the head, or through
//     Areas; `root.Areas` itself is the way to them).
//
//   node scripts/check-page-layers.js [SRC_DIR]      (default: src/)
const fs = require('fs');
const path = require('path');

const LAYERS = { base: 0, services: 1, chart: 2 };
const AREA = 3;
const SHELL = 4;
const LAYER_NAMES = ['base', 'services', 'chart', 'areas', 'shell'];
// The one name every script may read from `root`: the way to all the others.
const REGISTRY = 'Areas';

const src = path.resolve(process.argv.slice(2).find((a) => !a.startsWith('--')) || path.join(__dirname, '..', 'src'));
const problems = [];
const fail = (file, text) => problems.push(file + ': ' + text);

function scriptsIn(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return scriptsIn(p);
    return e.name.endsWith('.js') ? [path.relative(src, p).split(path.sep).join('/')] : [];
  });
}

// Where a script sits: its layer and, for an area, the area's folder.
function placeOf(rel) {
  const dir = rel.includes('/') ? rel.slice(0, rel.indexOf('/')) : '';
  if (!dir) return { layer: SHELL, area: '' };
  if (dir in LAYERS) return { layer: LAYERS[dir], area: dir };
  return { layer: AREA, area: dir };
}

// The text with comments blanked and the contents of strings kept apart:
// { code (strings as ""), strings: [{ at, text }] }.
function split(text) {
  let code = '';
  const strings = [];
  let i = 0;
  while (i < text.length) {
    const ch = text[i], next = text[i + 1];
    if (ch === '/' && next === '/') {
      const end = text.indexOf('\n', i);
      i = end < 0 ? text.length : end;
    } else if (ch === '/' && next === '*') {
      const end = text.indexOf('*/', i + 2);
      const stop = end < 0 ? text.length : end + 2;
      code += text.slice(i, stop).replace(/[^\n]/g, ' ');
      i = stop;
    } else if (ch === '\'' || ch === '"' || ch === '`') {
      let j = i + 1;
      while (j < text.length && text[j] !== ch) j += text[j] === '\\' ? 2 : 1;
      strings.push({ at: code.length, text: text.slice(i + 1, j) });
      code += ch + ch;
      i = j + 1;
    } else if (ch === '/' && /[(,=:[!&|?{};]\s*$/.test(code.slice(-20)) && next !== ' ') {
      // A regular expression literal: skipped like a string.
      let j = i + 1, inClass = false;
      while (j < text.length && text[j] !== '\n' && (inClass || text[j] !== '/')) {
        if (text[j] === '\\') j++;
        else if (text[j] === '[') inClass = true;
        else if (text[j] === ']') inClass = false;
        j++;
      }
      code += '/ /';
      i = j + 1;
    } else {
      code += ch;
      i++;
    }
  }
  return { code, strings };
}

// The head's declarations: the comment lines before the first line of code.
function declarations(text) {
  const out = { defines: null, uses: null };
  for (const line of text.split('\n')) {
    const t = line.trim();
    if (t && !t.startsWith('//')) break;
    const m = /^\/\/ (Defines|Uses): (.*)$/.exec(t);
    if (!m) continue;
    const names = m[2].replace(/\.$/, '').split(',').map((n) => n.trim()).filter((n) => n && n !== 'nothing');
    out[m[1] === 'Defines' ? 'defines' : 'uses'] = names;
  }
  return out;
}

const IDENT = /[A-Za-z_$][\w$]*/g;

// What a script's code does with page names.
function scan(text) {
  const { code, strings } = split(text);
  const defined = new Set();
  const areaTexts = new Set();
  const rootReads = new Set();
  const bare = new Set();
  const destructured = new Set();
  // root.X = ..., window.X = ... (not ==): a publication.
  for (const m of code.matchAll(/\b(?:root|window|globalThis)\.([A-Za-z_$][\w$]*)\s*=(?!=)/g)) defined.add(m[1]);
  // Top-level classic-script definitions (a script without its own closure).
  for (const m of code.matchAll(/^(?:var|function)\s+([A-Za-z_$][\w$]*)/gm)) defined.add(m[1]);
  for (const m of code.matchAll(/\b(?:root|window|globalThis)\.([A-Za-z_$][\w$]*)(?!\s*=(?!=))/g)) rootReads.add(m[1]);
  // Areas.define('X', ...), Areas.get('X.y'), Areas.call(...), startArea(...): the first text.
  for (const m of code.matchAll(/\b(Areas\.(define|get|call|has|fn)|startArea)\s*\(\s*(["'`])\3/g)) {
    const at = m.index + m[0].length - 2;
    const s = strings.find((x) => x.at === at);
    if (!s) continue;
    const name = s.text.split('.')[0];
    if (m[2] === 'define') defined.add(name);
    else areaTexts.add(name);
  }
  // Names a ternary or a sum gives Areas (Areas.call(x ? 'A.b' : 'C.d')): every
  // text inside the call's first argument.
  for (const m of code.matchAll(/\b(?:Areas\.(?:get|call|has|fn)|startArea)\s*\(/g)) {
    let depth = 0;
    for (let i = m.index + m[0].length; i < code.length; i++) {
      const ch = code[i];
      if (ch === '(' || ch === '[' || ch === '{') depth++;
      else if ((ch === ')' || ch === ']' || ch === '}') && depth > 0) depth--;
      else if ((ch === ',' || ch === ')') && depth === 0) break;
      if ((ch === '\'' || ch === '"' || ch === '`') && code[i + 1] === ch) {
        const s = strings.find((x) => x.at === i);
        if (s && /^[A-Za-z_$][\w$]*(\.|$)/.test(s.text)) areaTexts.add(s.text.split('.')[0]);
        i++;
      }
    }
  }
  // const { A, B: b } = root;
  for (const m of code.matchAll(/\{([^{}]*)\}\s*=\s*(?:root|window|globalThis)\b(?!\s*[.[\w])/g)) {
    for (const part of m[1].split(',')) {
      const name = part.split(':')[0].trim();
      if (name) destructured.add(name);
    }
  }
  // Names the script declares itself: they hide a page name of the same spelling.
  const local = new Set();
  for (const m of code.matchAll(/\b(?:const|let|var|function|class)\s+([A-Za-z_$][\w$]*)/g)) local.add(m[1]);
  for (const m of code.matchAll(/\b(?:const|let|var)\s*\{([^{}]*)\}/g)) {
    for (const part of m[1].split(',')) {
      const name = (part.includes(':') ? part.split(':')[1] : part).split('=')[0].trim();
      if (name) local.add(name);
    }
  }
  for (const m of code.matchAll(/\bfunction\b[^(]*\(([^)]*)\)|\(([^()]*)\)\s*=>|([A-Za-z_$][\w$]*)\s*=>/g)) {
    for (const n of (m[1] || m[2] || m[3] || '').match(IDENT) || []) local.add(n);
  }
  for (const m of code.matchAll(IDENT)) {
    const before = code.slice(Math.max(0, m.index - 3), m.index);
    if (/\.\s*$/.test(before) || /\?\.$/.test(before)) continue;
    const after = code.slice(m.index + m[0].length, m.index + m[0].length + 3);
    if (/^\s*:(?!:)/.test(after) && /[{,]\s*$/.test(code.slice(Math.max(0, m.index - 40), m.index))) continue;
    if (!local.has(m[0])) bare.add(m[0]);
  }
  return { defined, areaTexts, rootReads, bare, destructured, local };
}

// ---- the scripts and what they say

const suggest = process.argv.includes('--suggest');
const indexPath = path.join(src, 'index.html');
const order = [...fs.readFileSync(indexPath, 'utf8').matchAll(/<script\s+src="([^"]+)"/g)].map((m) => m[1]);
const all = scriptsIn(src);
const info = new Map();
for (const rel of all) {
  const text = fs.readFileSync(path.join(src, rel), 'utf8');
  info.set(rel, Object.assign({ rel }, placeOf(rel), declarations(text), scan(text)));
}

// Writes the declarations the code implies (for a new script's head).
if (suggest) {
  const names = new Set();
  for (const s of info.values()) for (const n of s.defined) names.add(n);
  for (const s of info.values()) {
    const reached = new Set([...s.areaTexts, ...s.destructured]);
    for (const n of [...s.bare, ...s.rootReads]) if (names.has(n)) reached.add(n);
    for (const n of s.defined) reached.delete(n);
    console.log(s.rel + '\n// Defines: ' + ([...s.defined].join(', ') || 'nothing') + '.\n// Uses: ' + ([...reached].sort().join(', ') || 'nothing') + '.');
  }
  process.exit(0);
}

// Page name -> the scripts that define it (an area's page object may be
// assembled by several of its scripts), and whether it goes on `window`.
const owners = new Map();
for (const s of info.values()) {
  if (!s.defines) { fail(s.rel, 'no "// Defines:" line at its head'); s.defines = []; }
  if (!s.uses) { fail(s.rel, 'no "// Uses:" line at its head'); s.uses = []; }
  for (const name of s.defines) {
    if (!owners.has(name)) owners.set(name, []);
    owners.get(name).push(s);
  }
}
const pageNames = new Set(owners.keys());
// What goes on `window`: an area's page object (the only names another area may reach).
const onWindow = new Set();
for (const s of info.values()) {
  const text = fs.readFileSync(path.join(src, s.rel), 'utf8');
  for (const name of s.defines) {
    if (new RegExp('\\b(?:root|window|globalThis)\\.' + name.replace(/\$/g, '\\$') + '\\s*=(?!=)').test(split(text).code) ||
        new RegExp('^(?:var|function)\\s+' + name + '\\b', 'm').test(split(text).code)) onWindow.add(name);
  }
}

for (const s of info.values()) {
  // What it defines is what it says it defines.
  for (const name of s.defined) {
    if (!s.defines.includes(name)) fail(s.rel, `defines ${name} without declaring it`);
  }
  for (const name of s.defines) {
    if (!s.defined.has(name)) fail(s.rel, `declares that it defines ${name}, which it does not`);
  }

  // Each name it reaches is declared.
  const reached = new Set([...s.areaTexts, ...s.destructured]);
  for (const name of s.bare) if (pageNames.has(name)) reached.add(name);
  for (const name of s.rootReads) if (pageNames.has(name)) reached.add(name);
  for (const name of reached) {
    if (!pageNames.has(name) && !s.areaTexts.has(name) && !s.destructured.has(name)) continue;
    if (s.defines.includes(name) || s.uses.includes(name)) continue;
    fail(s.rel, `uses ${name} without declaring it`);
  }

  // A root.X reach of a page name (other than its own publication).
  for (const name of s.rootReads) {
    if (pageNames.has(name) && !s.defines.includes(name) && name !== REGISTRY) {
      fail(s.rel, `reaches ${name} through root.${name}: read it from the head's declarations or through Areas`);
    }
  }

  // Each declared name: defined somewhere, and allowed to this script.
  for (const name of s.uses) {
    const defs = owners.get(name);
    if (!defs) { fail(s.rel, `declares that it uses ${name}, which no script defines`); continue; }
    const owner = defs[0];
    if (s.layer === SHELL) continue;
    if (owner.layer > s.layer) {
      fail(s.rel, `uses ${name} of the ${LAYER_NAMES[owner.layer]} layer (${owner.rel}) from the ${LAYER_NAMES[s.layer]} layer`);
    } else if (owner.layer === AREA && s.layer === AREA && owner.area !== s.area && !onWindow.has(name)) {
      fail(s.rel, `uses ${name}, a helper of the ${owner.area} area (${owner.rel}): another area is reached through its page object`);
    }
  }
}

// ---- index.html's order

const position = new Map(order.map((rel, i) => [rel, i]));
for (const rel of all) if (!position.has(rel)) fail('index.html', `does not load ${rel}`);
for (const rel of order) if (!info.has(rel)) fail('index.html', `loads ${rel}, which is no page script`);
for (const rel of order) {
  const s = info.get(rel);
  if (!s) continue;
  for (const name of s.uses) {
    const defs = owners.get(name);
    if (!defs) continue;
    const owner = defs.slice().sort((a, b) => (position.get(a.rel) ?? 1e9) - (position.get(b.rel) ?? 1e9))[0];
    // A lower layer's names and an area's own helpers are taken when the
    // script loads; page objects of the areas are reached when code runs.
    const needsEarlier = owner.layer < AREA ? owner.layer < s.layer || owner.area === s.area
      : owner.layer === s.layer && owner.area === s.area && !onWindow.has(name);
    if (needsEarlier && (position.get(owner.rel) ?? 1e9) > position.get(rel)) {
      fail('index.html', `loads ${rel} before ${owner.rel}, which defines ${name} it uses`);
    }
  }
}

if (problems.length) {
  for (const p of problems) console.error(p);
  console.error(problems.length + ' problem(s) in the page\'s layering');
  process.exit(1);
}
console.log('page layering: ' + all.length + ' scripts, ' + pageNames.size + ' page names (' + onWindow.size + ' on window), no problem');
