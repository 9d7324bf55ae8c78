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

// A tree holding the headers, `files` ({path: text}) and a copy of the check.
function tree(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'layout-'));
  const write = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  };
  for (const h of headers) write(h, '#pragma once\n');
  for (const [rel, text] of Object.entries(files)) write(rel, text);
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
