// The window's visibility as the shell follows it: hidden stops the screener
// and pauses every chart (one that throws pauses no fewer), shown resumes
// them and the trade view, a focus gained while the page still thinks itself
// hidden resumes once, and a back-end that cannot be told changes nothing of it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createVisibility } from '../../src/app-visibility.js';

function stage({ failInvoke = false } = {}) {
  const log = [];
  const active = [];
  const warnings = [];
  const listeners = [];
  let focus = null;
  const doc = {
    hidden: false,
    addEventListener: (name, fn) => { if (name === 'visibilitychange') listeners.push(fn); },
  };
  const chart = (name, fail) => ({
    pause() { log.push('pause ' + name); if (fail) throw new Error('broken'); },
    resume() { log.push('resume ' + name); },
  });
  const charts = [chart('mini1', true), chart('mini2'), chart('main'), chart('1h')];
  const visibility = createVisibility({
    doc,
    invoke: (cmd, args) => {
      active.push(args.active);
      return failInvoke ? Promise.reject('offline') : Promise.resolve(null);
    },
    onFocusChanged: (fn) => { focus = fn; return Promise.resolve(() => {}); },
    screener: { stop: () => log.push('stop bot'), resume: () => log.push('resume bot') },
    tradeView: { resume: () => log.push('resume trade view') },
    forEachChart: (fn) => charts.forEach(fn),
  });
  const setHidden = (hidden, { quiet = false } = {}) => {
    doc.hidden = hidden;
    if (!quiet) listeners.forEach((fn) => fn());
  };
  return { visibility, log, active, warnings, setHidden, focus: (f) => focus(f) };
}

// Console lines of the case, kept out of the test output.
function quiet(t) {
  const lines = [];
  const saved = [console.log, console.warn, console.error];
  console.log = () => {};
  console.warn = console.error = (...a) => lines.push(a.map(String).join(' '));
  t.after(() => { [console.log, console.warn, console.error] = saved; });
  return lines;
}

test('hide, show, hide: each change once, every chart whatever one of them throws', async (t) => {
  const errors = quiet(t);
  const s = stage();
  await s.visibility.start();
  s.setHidden(true);
  s.setHidden(true);
  s.setHidden(false);
  s.setHidden(true);
  assert.deepEqual(s.active, [true, false, true, false]);
  assert.deepEqual(s.log.splice(0), [
    'stop bot', 'pause mini1', 'pause mini2', 'pause main', 'pause 1h',
    'resume bot', 'resume mini1', 'resume mini2', 'resume main', 'resume 1h', 'resume trade view',
    'stop bot', 'pause mini1', 'pause mini2', 'pause main', 'pause 1h',
  ]);
  assert.equal(errors.filter((l) => l.startsWith('[VISIBILITY] Error: broken')).length, 2);
  assert.equal(s.visibility.isHidden(), true);

  // Shown without the event (a shell that missed it): focus alone changes
  // nothing while the document is hidden, and resumes once when it is not.
  s.focus(true);
  assert.deepEqual(s.log, []);
  s.setHidden(false, { quiet: true });
  s.focus(false);
  assert.deepEqual(s.log, []);
  s.focus(true);
  s.focus(true);
  assert.deepEqual(s.log.splice(0), ['resume bot', 'resume mini1', 'resume mini2', 'resume main', 'resume 1h', 'resume trade view']);
  assert.deepEqual(s.active, [true, false, true, false, true]);
});

test('a back-end that cannot be told still pauses, and says so', async (t) => {
  const lines = quiet(t);
  const s = stage({ failInvoke: true });
  await s.visibility.start();
  s.setHidden(true);
  assert.deepEqual(s.log.slice(0, 2), ['stop bot', 'pause mini1']);
  await new Promise((r) => setImmediate(r));
  assert.ok(lines.some((l) => l === '[VISIBILITY] Не удалось сообщить бэкенду о скрытии окна: offline'), lines.join('\n'));
});
