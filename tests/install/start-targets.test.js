'use strict';
// What the README's start command builds is enough for `cmake --install`:
// every file an install rule copies out of the build tree is made by the
// targets scripts/start.sh asks for (read from the build's own ninja graph).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const REPO = path.join(__dirname, '..', '..');
const BUILD = process.env.PELLOMAR_BUILD_DIR || path.join(REPO, 'build');

function installScripts(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) installScripts(p, out);
    else if (e.name === 'cmake_install.cmake') out.push(p);
  }
  return out;
}

test('the start command builds every file the install copies', () => {
  const start = fs.readFileSync(path.join(REPO, 'scripts', 'start.sh'), 'utf8');
  const m = /scripts\/build\.sh ([^\n]+)/.exec(start);
  assert.ok(m, 'start.sh builds with scripts/build.sh and its targets');
  const targets = m[1].trim().split(/\s+/);
  // Every file the targets make or read: the nodes of their graph.
  const graph = execFileSync('ninja', ['-C', BUILD, '-t', 'graph', ...targets], { encoding: 'utf8' });
  const built = new Set([...graph.matchAll(/\[label="([^"]+)"\]/g)].map(([, f]) => path.resolve(BUILD, f)));
  // Files taken from the build tree by install rules (not those the install writes itself).
  const copied = new Set();
  for (const script of installScripts(BUILD)) {
    if (script.includes(path.sep + 'tests' + path.sep)) continue;
    for (const [, files] of fs.readFileSync(script, 'utf8').matchAll(/file\(INSTALL [^\n]*FILES ([^\n)]*)\)/g)) {
      for (const [, f] of files.matchAll(/"([^"]+)"/g)) if (f.startsWith(BUILD + path.sep) && !f.endsWith('.desktop')) copied.add(f);
    }
  }
  assert.ok(copied.size > 0, 'the install copies files of the build tree');
  const missing = [...copied].filter((f) => !built.has(f)).map((f) => path.relative(BUILD, f));
  assert.deepEqual(missing, [], `start.sh builds ${targets.join(' ')}, and cmake --install would not find these`);
});
