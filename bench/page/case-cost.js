'use strict';
// What one browser test case costs in CPU time: a fresh context in a running
// browser, the harness page loaded and unlocked, the context closed; Debian's
// full Chromium and its headless shell side by side, alternated, `--rounds N`
// (2) of each, `--cases N` (10) cases a launch. Each launch runs in a child
// process timed by /usr/bin/time (its Chromium processes are its children),
// and a launch with no case is taken off.
//   taskset -c 0,1 node bench/page/case-cost.js [--rounds N] [--cases N]
const { spawnSync } = require('child_process');

const BROWSERS = { chromium: '/usr/bin/chromium', 'headless shell': '/usr/bin/chromium-headless-shell' };

async function child(cases) {
  const { launchBrowser } = require('../../tests/browser/lib/chromium');
  const { openPage } = require('../../tests/browser/lib/page-harness');
  const browser = await launchBrowser();
  const files = { newContext: (_t, options) => browser.newContext(options) };
  for (let i = 0; i < cases; i++) {
    const app = await openPage({ browser: files });
    await app.unlock();
    await app.close();
  }
  await browser.close();
}

// CPU seconds and wall seconds of one launch with `cases` cases.
function timed(binary, cases) {
  const r = spawnSync('/usr/bin/time', ['-f', '%U %S %e', process.execPath, __filename, '--child', String(cases)], {
    encoding: 'utf8', env: Object.assign({}, process.env, { PELLOMAR_CHROMIUM: binary }),
  });
  const line = r.stderr.trim().split('\n').pop();
  const [user, sys, wall] = line.split(' ').map(Number);
  if (r.status !== 0 || !Number.isFinite(wall)) throw new Error(`${binary}: ${r.stderr.slice(-2000)}`);
  return { cpu: user + sys, wall };
}

function main() {
  const arg = (name, dflt) => { const i = process.argv.indexOf(name); return i > 0 ? Number(process.argv[i + 1]) : dflt; };
  const rounds = arg('--rounds', 2), cases = arg('--cases', 10);
  console.log(`per case (open, unlock, close), ${cases} cases a launch, minus a launch with none:`);
  for (let r = 0; r < rounds; r++) {
    for (const [name, binary] of Object.entries(BROWSERS)) {
      const none = timed(binary, 0), some = timed(binary, cases);
      const cpu = (some.cpu - none.cpu) / cases, wall = (some.wall - none.wall) / cases;
      console.log(`round ${r + 1} ${name.padEnd(15)} cpu ${cpu.toFixed(2)} s, wall ${wall.toFixed(2)} s (launch alone: cpu ${none.cpu.toFixed(2)} s)`);
    }
  }
}

if (process.argv[2] === '--child') child(Number(process.argv[3])).catch((e) => { console.error(e); process.exit(1); });
else main();
