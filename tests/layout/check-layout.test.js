'use strict';
// The layout check on a small tree of its own: every way of writing an
// include that breaks the layering is refused, and the includes the layering
// allows pass.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const script = path.join(__dirname, '../../scripts/check-layout.sh');

// One header in each folder the cases include.
const headers = [
  'platform/log.hpp', 'config/settings.hpp', 'net/url.hpp', 'net/detail/stream.hpp', 'net/server/connection.hpp',
  'host/app_state.hpp', 'storage/db.hpp', 'sync/trades.hpp', 'market/scanner.hpp', 'integrations/terminal.hpp',
  'shell/bridge.hpp', 'app/run.hpp', 'tests/fakes/fake_exchange.hpp', 'bench/fixture.hpp',
];

// A tree holding the headers, `files` ({path: text}, "{TREE}" standing for
// the tree's own folder name) and a copy of the check.
function tree(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'layout-'));
  const write = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  };
  for (const h of headers) write(h, '#pragma once\n');
  for (const [rel, text] of Object.entries(files)) write(rel, text.replaceAll('{TREE}', path.basename(root)));
  write('scripts/check-layout.sh', fs.readFileSync(script, 'utf8'));
  return root;
}

function check(files) {
  const root = tree(files);
  try {
    const run = spawnSync('bash', [path.join(root, 'scripts/check-layout.sh')], { encoding: 'utf8' });
    return { status: run.status, output: run.stdout + run.stderr };
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

// The check after a build: every .cpp of the tree compiled by a Ninja build
// in <tree>/build that records the compiler's dependency files, as CMake's
// does, with the whole tree visible (so any include compiles).
function checkBuilt(files) {
  const root = tree(files);
  try {
    const build = path.join(root, 'build');
    fs.mkdirSync(build);
    const rules = ['rule cxx', `  command = ${process.env.CXX || 'g++'} -std=c++20 -I${root} -MD -MF $out.d -c $in -o $out`,
      '  depfile = $out.d', '  deps = gcc'];
    for (const rel of Object.keys(files).filter((f) => f.endsWith('.cpp'))) rules.push(`build ${rel}.o: cxx ${path.join(root, rel)}`);
    fs.writeFileSync(path.join(build, 'build.ninja'), rules.join('\n') + '\n');
    const made = spawnSync('ninja', ['-C', build], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stdout + made.stderr);
    const run = spawnSync('bash', [path.join(root, 'scripts/check-layout.sh'), '--build', build], { encoding: 'utf8' });
    return { status: run.status, output: run.stdout + run.stderr };
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

// Files every tree holds, with includes the layering allows.
const clean = { 'storage/db.cpp': '#include "storage/db.hpp"\n#include "host/app_state.hpp"\n' };

// [case, file planted, its include line]
const violations = [
  ['a plain upward include', 'storage/trades.cpp', '#include "app/run.hpp"'],
  ['an angle-bracket include', 'storage/trades.cpp', '#include <app/run.hpp>'],
  ['a parent-relative include', 'storage/trades.cpp', '#include "../app/run.hpp"'],
  ['a dot-relative include', 'storage/trades.cpp', '#include "./app/run.hpp"'],
  ['an include through its own folder and back out', 'storage/trades.cpp', '#include "storage/../app/run.hpp"'],
  ['a spaced directive', 'storage/trades.cpp', '  #  include   "app/run.hpp"  // why'],
  ['the test fakes from product code', 'sync/trades.cpp', '#include "tests/fakes/fake_exchange.hpp"'],
  ['a benchmark header from product code', 'market/scanner.cpp', '#include "bench/fixture.hpp"'],
  ['sync/ into its sibling market/', 'sync/trades.cpp', '#include "market/scanner.hpp"'],
  ['integrations/ into its sibling sync/', 'integrations/terminal.cpp', '#include "sync/trades.hpp"'],
  ['net/ into its sibling host/', 'net/url.cpp', '#include "host/app_state.hpp"'],
  ['platform/ into its sibling config/', 'platform/log.cpp', '#include "config/settings.hpp"'],
  ['config/ into its sibling platform/', 'config/settings.cpp', '#include "platform/log.hpp"'],
  ['the test-only serving code from market/', 'market/scanner.cpp', '#include "net/server/connection.hpp"'],
  ['the serving code through a relative path', 'net/detail/stream.cpp', '#include "../server/connection.hpp"'],
  ['a header, not only a source', 'host/app_state.hpp', '#pragma once\n#include "storage/db.hpp"'],
  ['a climb out of the tree and back in', 'storage/trades.cpp', '#include "../../{TREE}/app/run.hpp"'],
];

test('every planted violation is refused, naming the file and line', () => {
  const passed = [];
  for (const [name, file, line] of violations) {
    const { status, output } = check({ ...clean, [file]: `// planted\n${line}\n` });
    const at = `${file}:${line.split('\n').length + 1}:`;
    if (status === 0 || !output.includes(at)) passed.push(`${name} (${file}: ${line}): ${output.trim()}`);
  }
  assert.deepEqual(passed, []);
});

test('the includes the layering allows pass', () => {
  const { status, output } = check({
    ...clean,
    'storage/trades.cpp': [
      '#include "storage/db.hpp"', '#include "host/app_state.hpp"', '#include "platform/log.hpp"',
      '#include "config/settings.hpp"', '#include <vector>', '#include <boost/asio/post.hpp>', '#include "sqlite3.h"',
    ].join('\n'),
    'net/detail/stream.cpp': '#include "../url.hpp"\n#include "stream.hpp"\n#include "net/detail/stream.hpp"\n',
    'net/server/connection.cpp': '#include "net/server/connection.hpp"\n#include "net/url.hpp"\n',
    // The loopback test host is built for test programs only.
    'shell/loopback_host.cpp': '#include "net/server/connection.hpp"\n#include "integrations/terminal.hpp"\n',
    'app/run.cpp': '#include "shell/bridge.hpp"\n#include "sync/trades.hpp"\n#include "../market/scanner.hpp"\n',
    'tests/fakes/fake_exchange.cpp': '#include "app/run.hpp"\n#include "net/server/connection.hpp"\n',
    'bench/journal.cpp': '#include "tests/fakes/fake_exchange.hpp"\n#include "app/run.hpp"\n',
    // An include quoted in a string is no directive.
    'market/scanner.cpp': 'const char* s = "#include \\"app/run.hpp\\"";\n',
  });
  assert.equal(status, 0, output);
});

// [case, files planted, the object and the file the build check must name]
const builtViolations = [
  ['a plain upward include', { 'storage/trades.cpp': '#include "app/run.hpp"\n' }, 'storage/trades.cpp', 'app/run.hpp'],
  ['an include written as a macro', { 'storage/trades.cpp': '#define WHICH "sync/trades.hpp"\n#include WHICH\n' },
    'storage/trades.cpp', 'sync/trades.hpp'],
  ['a climb out of the tree and back in', { 'storage/trades.cpp': '#include "../../{TREE}/sync/trades.hpp"\n' },
    'storage/trades.cpp', 'sync/trades.hpp'],
  ['an allowed header that includes upward', {
    'host/bad.hpp': '#pragma once\n#include "app/run.hpp"\n', 'storage/trades.cpp': '#include "host/bad.hpp"\n',
  }, 'storage/trades.cpp', 'app/run.hpp'],
  ['the test-only serving code from market/', { 'market/scanner.cpp': '#include "net/server/connection.hpp"\n' },
    'market/scanner.cpp', 'net/server/connection.hpp'],
  ['the serving code beside the loopback host', { 'shell/bridge.cpp': '#include "net/server/connection.hpp"\n' },
    'shell/bridge.cpp', 'net/server/connection.hpp'],
];

test('after a build: every planted violation is refused, naming the object and the file it read', () => {
  const passed = [];
  for (const [name, files, source, target] of builtViolations) {
    const { status, output } = checkBuilt({ ...clean, ...files });
    if (status === 0 || !output.includes(`(${source}.o) reads ${target},`)) passed.push(`${name}: ${output.trim()}`);
  }
  assert.deepEqual(passed, []);
});

test('after a build: what the layering allows passes', () => {
  const { status, output } = checkBuilt({
    ...clean,
    'storage/trades.cpp': '#include "storage/db.hpp"\n#include "platform/log.hpp"\n#include <vector>\n',
    'shell/loopback_host.cpp': '#include "net/server/connection.hpp"\n#include "integrations/terminal.hpp"\n',
    'net/server/connection.cpp': '#include "net/server/connection.hpp"\n#include "net/url.hpp"\n',
    'app/run.cpp': '#include "shell/bridge.hpp"\n#include "sync/trades.hpp"\n',
    'tests/fakes/fake_exchange.cpp': '#include "app/run.hpp"\n#include "net/server/connection.hpp"\n',
    // One object of a test program and a product source (a batch of both): judged as the test program.
    'tests/smoke/batch.cpp': '#include "app/run.cpp"\n#include "tests/fakes/fake_exchange.hpp"\n',
  });
  assert.equal(status, 0, output);
  assert.match(output, /read by 5 product objects checked/);
});
