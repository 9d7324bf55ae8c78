'use strict';
// scripts/install-deps.sh in each of its branches, with stand-ins for
// dpkg-query, apt-get, sudo and id first (and alone) on PATH: which apt-get
// runs it makes, as whom, and how it ends.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const SCRIPT = path.join(__dirname, '../../scripts/install-deps.sh');

// The stand-ins log to $LOG. dpkg-query reports every package installed but
// those in $MISSING; apt-get fails an install of $APT_FAILS and installs npm
// by putting a stand-in on PATH.
const STANDINS = {
  'dpkg-query': `#!/bin/bash
for p; do :; done
case " $MISSING " in *" $p "*) exit 1 ;; esac
printf 'install ok installed'
`,
  'apt-get': `#!/bin/bash
echo "\${AS:-root}: apt-get $*" >>"$LOG"
[ "$1" = install ] || exit 0
for p; do case " $APT_FAILS " in *" $p "*) echo "E: Unable to locate package $p" >&2; exit 100 ;; esac; done
for p; do [ "$p" = npm ] && printf '#!/bin/bash\\n' >"$BIN/npm" && /bin/chmod +x "$BIN/npm"; done
exit 0
`,
  sudo: `#!/bin/bash
AS=sudo exec "$@"
`,
  id: `#!/bin/bash
echo "$UID_IS"
`,
};

function run({ uid = 0, missing = [], npm = true, aptFails = [] }) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'install-deps-'));
  try {
    const bin = path.join(root, 'bin');
    fs.mkdirSync(bin);
    for (const [name, text] of Object.entries(STANDINS)) fs.writeFileSync(path.join(bin, name), text, { mode: 0o755 });
    fs.symlinkSync(spawnSync('bash', ['-c', 'command -v grep'], { encoding: 'utf8' }).stdout.trim(), path.join(bin, 'grep'));
    if (npm) fs.writeFileSync(path.join(bin, 'npm'), '#!/bin/bash\n', { mode: 0o755 });
    const log = path.join(root, 'log');
    fs.writeFileSync(log, '');
    const r = spawnSync('/bin/bash', [SCRIPT], {
      encoding: 'utf8',
      env: { PATH: bin, BIN: bin, LOG: log, UID_IS: String(uid), MISSING: missing.join(' '), APT_FAILS: aptFails.join(' ') },
    });
    return { status: r.status, stderr: r.stderr, apt: fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) };
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

const INSTALL = 'apt-get install -y -qq --no-install-recommends';

test('each branch runs the apt-get it needs, as root or through sudo, and ends well', () => {
  const cases = [
    ['everything present', { uid: 0 }, []],
    ['everything present, not root', { uid: 1000 }, []],
    ['npm missing, as root', { uid: 0, npm: false },
      ['root: apt-get update -qq', `root: ${INSTALL} npm`]],
    ['npm missing, not root', { uid: 1000, npm: false },
      ['sudo: apt-get update -qq', `sudo: ${INSTALL} npm`]],
    ['packages missing, as root', { uid: 0, missing: ['cmake', 'chromium'] },
      ['root: apt-get update -qq', `root: ${INSTALL} cmake chromium`]],
    ['packages missing, not root', { uid: 1000, missing: ['xvfb'] },
      ['sudo: apt-get update -qq', `sudo: ${INSTALL} xvfb`]],
    ['packages and npm missing, not root: one update', { uid: 1000, missing: ['nodejs'], npm: false },
      ['sudo: apt-get update -qq', `sudo: ${INSTALL} nodejs`, `sudo: ${INSTALL} npm`]],
  ];
  for (const [name, options, apt] of cases) {
    const r = run(options);
    assert.deepEqual({ status: r.status, apt: r.apt }, { status: 0, apt }, `${name}: ${r.stderr}`);
    assert.equal(r.stderr, '', name);
  }
});

test('a package that cannot be installed fails the script; npm alone only warns', () => {
  const failed = run({ uid: 1000, missing: ['cmake'], aptFails: ['cmake'] });
  assert.notEqual(failed.status, 0);
  assert.match(failed.stderr, /Unable to locate package cmake/);

  // The program builds and starts without npm; only the browser tests need it.
  const noNpm = run({ uid: 0, npm: false, aptFails: ['npm'] });
  assert.equal(noNpm.status, 0, noNpm.stderr);
  assert.deepEqual(noNpm.apt, ['root: apt-get update -qq', `root: ${INSTALL} npm`]);
  assert.match(noNpm.stderr, /npm could not be installed: the browser tests need it/);
});
