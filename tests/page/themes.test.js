// Colour functions and the custom properties each theme sets.
import test from 'node:test';
import assert from 'node:assert/strict';

import { AppThemes } from '../../src/app-themes.js';

const { Colors, THEMES, themeVariables } = AppThemes;

test('colour functions', async (t) => {
  await t.test('to rgba', () => {
    assert.equal(Colors.toRgba('#f97316', 0.15), 'rgba(249, 115, 22, 0.15)');
    assert.equal(Colors.toRgba('fff', 0.5), 'rgba(255, 255, 255, 0.5)');
    assert.equal(Colors.toRgba('rgb(1,2,3)', 0.5), 'rgb(1,2,3)');
    assert.equal(Colors.toRgba('#12345', 0.5), '#12345');
  });

  await t.test('shade', () => {
    const cases = [
      ['#f97316', -0.15, '#d34d00'],  // 22 - 38.25 clamps at 0
      ['#0a0a0a', 0.07, '#1c1c1c'],   // 10 + 17.85 rounds up
      ['#1a1a1a', 0.15, '#404040'],
      ['abc', 0, '#aabbcc'],          // short form doubled, no "#" needed
      ['#FFFFFF', 0.5, '#ffffff'],    // clamps at 255, lower-case out
      ['#000000', -1, '#000000'],
      ['#586e75', -0.035, '#4f656c'], // 88 - 8.925 = 79.075 -> 79
      ['var(--accent)', -0.15, 'var(--accent)'],
    ];
    for (const [color, amount, want] of cases) assert.equal(Colors.shade(color, amount), want, `${color} ${amount}`);
  });

  await t.test('luminance and contrast', () => {
    assert.equal(Colors.luminance('#000000'), 0);
    assert.equal(Colors.luminance('#ffffff'), 1);
    assert.equal(Colors.luminance('not a colour'), 0);
    assert.equal(Colors.contrast('#000', '#fff'), 21);
    assert.equal(Colors.contrast('#fff', '#000'), 21);
    assert.equal(Colors.contrast('#777', '#777'), 1);
  });

  await t.test('ensure contrast stops after twenty shadings', () => {
    // White can never reach 21:1 against white; twenty steps of -0.035 darken it
    // by 178.5 (each step rounded), and the result is returned untested.
    const out = Colors.ensureContrast('#ffffff', '#ffffff', 22);
    let c = '#ffffff';
    for (let i = 0; i < 20; i++) c = Colors.shade(c, -0.035);
    assert.equal(out, c);
    assert.equal(Colors.ensureContrast('#000000', '#ffffff', 7), '#000000');
    assert.equal(Colors.ensureContrast('#586e75', '#c9cdd2', 7), '#22383f');
  });
});

test('theme catalogue', () => {
  assert.deepEqual(THEMES.map((th) => th.key), ['carbon', 'terminal', 'rosepine', 'tokyo', 'dracula',
    'daylight', 'nordicLight', 'solarizedLight', 'sakura', 'mint']);
  assert.equal(themeVariables('nope'), null);
  assert.equal(themeVariables(''), null);
  // Every theme sets the same properties, so nothing of a previous theme survives a switch.
  const names = Object.keys(themeVariables('terminal').vars).sort();
  for (const th of THEMES) assert.deepEqual(Object.keys(themeVariables(th.key).vars).sort(), names, th.key);
});

test('computed theme colours', async (t) => {
  const DARK_SET = {
    '--bg-main': '#000000', '--bg-primary': '#000000', '--bg-card': '#0a0a0a', '--bg-secondary': '#111111',
    '--chart-bg': '#000000', '--border': '#1a1a1a', '--bg-tertiary': '#1c1c1c', '--bg-input': '#171717',
    '--bg-input-hover': '#262626', '--border-light': '#404040',
  };
  const cases = [
    // Over the style sheet's defaults only --accent-hover and --border-light change.
    { key: 'terminal', light: false, want: { ...DARK_SET, '--accent': '#f97316', '--accent-hover': '#d34d00',
      '--accent-dim': 'rgba(249, 115, 22, 0.15)', '--text-primary': '#e2e8f0', '--text-secondary': '#94a3b8',
      '--text-muted': '#64748b', '--positive': '#22c55e', '--negative': '#ef4444',
      '--positive-dim': 'rgba(34, 197, 94, 0.15)', '--negative-dim': 'rgba(239, 68, 68, 0.15)' } },
    { key: 'dracula', light: false, want: { ...DARK_SET, '--accent': '#ff79c6', '--accent-hover': '#d953a0',
      '--accent-dim': 'rgba(255, 121, 198, 0.15)' } },
    { key: 'solarizedLight', light: true, want: { '--text-primary': '#22383f', '--text-secondary': '#41575f',
      '--text-muted': '#6f7d7d', '--accent': '#b58900', '--bg-input': '#c9cdd2', '--bg-card': '#dedfe1',
      '--border-light': '#a9b1ba' } },
    { key: 'mint', light: true, want: { '--text-primary': '#02411b', '--text-secondary': '#2d5d41',
      '--text-muted': '#638476', '--accent': '#009e66', '--accent-hover': '#007840',
      '--accent-dim': 'rgba(0, 158, 102, 0.15)' } },
    { key: 'nordicLight', light: true, want: { '--text-primary': '#1e293b', '--text-secondary': '#475569',
      '--text-muted': '#707f94', '--accent': '#2563eb' } },
    { key: 'daylight', light: true, want: { '--text-primary': '#0f172a', '--text-secondary': '#334155',
      '--text-muted': '#64748b', '--accent': '#3b82f6' } },
    { key: 'sakura', light: true, want: { '--text-primary': '#4a1a2c', '--text-secondary': '#7a3851',
      '--text-muted': '#a86a82', '--accent': '#ec4899' } },
  ];
  for (const c of cases) {
    await t.test(c.key, () => {
      const got = themeVariables(c.key);
      assert.equal(got.light, c.light);
      for (const [name, value] of Object.entries(c.want)) assert.equal(got.vars[name], value, name);
    });
  }
});

test('chart colours follow the theme', () => {
  const carbon = themeVariables('carbon').chartColors;
  assert.deepEqual(carbon, { bg: '#000000', axisBg: '#111111', textColor: '#94a3b8', textStrong: '#e2e8f0',
    gridColor: 'rgba(148, 163, 184, 0.06)', accent: '#00CED1', upColor: '#26a69a', downColor: '#ef5350' });
  const mint = themeVariables('mint').chartColors;
  assert.deepEqual(mint, { bg: '#dedfe1', axisBg: '#d8dadd', textColor: '#2d5d41', textStrong: '#02411b',
    gridColor: 'rgba(100, 116, 139, 0.12)', accent: '#009e66', upColor: '#16a34a', downColor: '#dc2626' });
});
