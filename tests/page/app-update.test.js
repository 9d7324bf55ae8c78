// Version comparison and manifest reading of the update check.
import test from 'node:test';
import assert from 'node:assert/strict';
import { AppUpdate } from '../../src/app-update.js';

const { isNewerVersion, readManifest } = AppUpdate;

test('a manifest version is newer only when its first differing part is greater', () => {
  const cases = [
    ['1.1.10', '1.1.9', true],   // numeric, not text order
    ['1.2', '1.1.9', true],
    ['2', '1.99.99', true],
    ['1.1.9.0', '1.1.9', false], // a missing part counts as 0
    ['1.1.9', '1.1.9.0', false],
    ['1.1.9', '1.1.9', false],
    ['1.1.8', '1.1.9', false],
    ['1.1.9.1', '1.1.9', true],
    ['1.1.x', '1.1.0', false],   // a part that is not a number counts as 0
    ['1.1.1', '1.1.beta', true],
    ['1.10', '1.9.5', true],
    ['', '0', false],
  ];
  for (const [candidate, current, expected] of cases) {
    assert.equal(isNewerVersion(candidate, current), expected, `${candidate} vs ${current}`);
  }
});

test('reading the manifest', () => {
  const full = { version: '1.2.0', platforms: { 'linux-x86_64': { url: 'http://127.0.0.1/i.AppImage', signature: 'sig' } } };
  assert.deepEqual(readManifest(full, 'linux-x86_64'), { version: '1.2.0', url: 'http://127.0.0.1/i.AppImage', signature: 'sig' });
  // No signature: sent empty, the back-end refuses the installer and says why.
  assert.deepEqual(readManifest({ version: 2, platforms: { p: { url: 'u' } } }, 'p'), { version: '2', url: 'u', signature: '' });
  // An empty address is read as empty; the check then ends quietly.
  assert.equal(readManifest({ version: '2', platforms: { p: {} } }, 'p').url, '');

  const bad = [
    [null, /не является объектом/],
    [[1, 2], /не является объектом/],
    ['1.2.0', /не является объектом/],
    [{ platforms: { p: { url: 'u' } } }, /нет версии/],
    [{ version: '', platforms: { p: { url: 'u' } } }, /нет версии/],
    [{ version: '2' }, /нет платформы p/],
    [{ version: '2', platforms: { other: { url: 'u' } } }, /нет платформы p/],
    [{ version: '2', platforms: { p: 'u' } }, /нет платформы p/],
  ];
  for (const [json, message] of bad) assert.throws(() => readManifest(json, 'p'), message, JSON.stringify(json));
});
