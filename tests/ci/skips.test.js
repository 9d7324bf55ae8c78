'use strict';
// A skipped test fails the run: files registered as the suite registers its
// node tests (tests/node_test.cmake), run through scripts/run-ctest.sh.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const REPO = path.resolve(__dirname, '..', '..');
const CMAKE = process.env.PELLOMAR_CMAKE || 'cmake';

// A project of its own holding `files` ({name: text}), each a CTest test
// `planted.<name>`; configured into <root>/build.
function project(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'skips-'));
  const lines = ['cmake_minimum_required(VERSION 3.20)', 'project(planted NONE)', 'enable_testing()',
    `include(${path.join(REPO, 'tests/node_test.cmake')})`];
  for (const [name, text] of Object.entries(files)) {
    fs.writeFileSync(path.join(root, `${name}.test.js`), text);
    lines.push(`node_test(NAME planted.${name} FILE \${CMAKE_SOURCE_DIR}/${name}.test.js)`);
  }
  fs.writeFileSync(path.join(root, 'CMakeLists.txt'), lines.join('\n') + '\n');
  const configure = spawnSync(CMAKE, ['-S', root, '-B', path.join(root, 'build')], { encoding: 'utf8' });
  assert.equal(configure.status, 0, configure.stdout + configure.stderr);
  return root;
}

// The planted files' node must not think it runs under this file's runner.
const env = { ...process.env };
delete env.NODE_TEST_CONTEXT;

function run(files) {
  const root = project(files);
  try {
    const r = spawnSync('bash', [path.join(REPO, 'scripts/run-ctest.sh'), path.join(root, 'build')], { encoding: 'utf8', env });
    return { status: r.status, output: r.stdout + r.stderr };
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

const passing = "require('node:test')('checks', () => {});\n";
const failing = "require('node:test')('checks', () => { throw new Error('planted failure'); });\n";
// An end-to-end file as the browser tests write one, on a machine whose
// test host is not built.
const hostless = `process.env.PELLOMAR_TESTHOST = '/nonexistent/pellomar-testhost';
const test = require('node:test');
const { TESTHOST_MISSING } = require(${JSON.stringify(path.join(REPO, 'tests/browser/lib/testhost'))});
test('checks', () => {});
test('through the real back-end', { skip: TESTHOST_MISSING }, () => {});
`;

test('a run in which a file skipped a case fails and names the file', () => {
  for (const [name, skipping] of [
    ['a case that skips itself', "const test = require('node:test');\ntest('checks', () => {});\ntest('needs more', { skip: 'not built' }, () => {});\n"],
    ['an end-to-end file without the test host', hostless],
    ['a skip inside a case', "require('node:test')('checks', (t) => { t.skip('no display'); });\n"],
  ]) {
    const { status, output } = run({ skipping, passing });
    assert.notEqual(status, 0, `${name}:\n${output}`);
    assert.match(output, /These tests did not run, so the run fails:\n {2}planted\.skipping \(notrun\)\n/, name);
    assert.doesNotMatch(output, /planted\.passing \(/, name);
  }
});

test('a run with every case run passes, and a failure still fails', () => {
  const clean = run({ passing, other: passing });
  assert.equal(clean.status, 0, clean.output);
  assert.doesNotMatch(clean.output, /did not run/);
  const failed = run({ passing, failing });
  assert.notEqual(failed.status, 0, failed.output);
  assert.match(failed.output, /planted\.failing .*\*\*\*Failed.*\[load [\d.]+ [\d.]+ [\d.]+ on \d+ cores\]/);
  assert.match(failed.output, /These tests failed:\n {2}planted\.failing\n/);
  assert.doesNotMatch(failed.output, /ran out of time/);
});

test('a test that ran out of time is named apart from the failures', () => {
  const hang = "require('node:test')('waits', () => new Promise(() => setInterval(() => {}, 1000)));\n";
  const root = project({ hang, failing });
  try {
    const r = spawnSync('bash', [path.join(REPO, 'scripts/run-ctest.sh'), path.join(root, 'build'), '--timeout', '3'], { encoding: 'utf8', env });
    const output = r.stdout + r.stderr;
    assert.notEqual(r.status, 0, output);
    assert.match(output, /These tests failed:\n {2}planted\.failing\n/);
    assert.match(output, /These tests ran out of time \(their limit, not a failed check\):\n {2}planted\.hang\n/);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
