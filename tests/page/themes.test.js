// Colour functions and the custom properties each theme sets.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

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
    // The secondary and muted text of the light themes (and the muted text of
    // the dark ones) are moved to read at 4.5:1: checked below by contrast.
    { key: 'terminal', light: false, want: { ...DARK_SET, '--accent': '#f97316', '--accent-hover': '#d34d00',
      '--accent-dim': 'rgba(249, 115, 22, 0.15)', '--text-primary': '#e2e8f0', '--text-secondary': '#94a3b8',
      '--positive': '#22c55e', '--negative': '#ef4444',
      '--positive-dim': 'rgba(34, 197, 94, 0.15)', '--negative-dim': 'rgba(239, 68, 68, 0.15)' } },
    { key: 'dracula', light: false, want: { ...DARK_SET, '--accent': '#ff79c6', '--accent-hover': '#d953a0',
      '--accent-dim': 'rgba(255, 121, 198, 0.15)' } },
    { key: 'solarizedLight', light: true, want: { '--text-primary': '#22383f', '--accent': '#b58900', '--bg-input': '#c9cdd2', '--bg-card': '#dedfe1',
      '--border-light': '#a9b1ba' } },
    { key: 'mint', light: true, want: { '--text-primary': '#02411b', '--accent': '#009e66', '--accent-hover': '#007840',
      '--accent-dim': 'rgba(0, 158, 102, 0.15)' } },
    { key: 'nordicLight', light: true, want: { '--text-primary': '#1e293b', '--accent': '#2563eb' } },
    { key: 'daylight', light: true, want: { '--text-primary': '#0f172a', '--text-secondary': '#334155', '--accent': '#3b82f6' } },
    { key: 'sakura', light: true, want: { '--text-primary': '#4a1a2c', '--accent': '#ec4899' } },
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
  const mintVars = themeVariables('mint');
  const mint = mintVars.chartColors;
  assert.deepEqual(mint, { bg: '#dedfe1', axisBg: '#d8dadd', textColor: mintVars.vars['--text-secondary'], textStrong: '#02411b',
    gridColor: 'rgba(100, 116, 139, 0.12)', accent: '#009e66', upColor: '#16a34a', downColor: '#dc2626' });
});

// WCAG 2.1 worked apart from the page's colour code; tints of alpha 0.15.
const require = createRequire(import.meta.url);
const { ratio, over: overAt } = require('../kit/contrast.js');
const over = (tint, base) => overAt(tint, 0.15, base);

test('every text colour reads at 4.5:1 on every surface and tint it is drawn on, moved no further than needed', () => {
  const DARK = ['#000000', '#111111', '#0a0a0a', '#1c1c1c', '#171717'];
  const LIGHT = ['#d0d4d8', '#d8dadd', '#dedfe1', '#c9cdd2'];
  for (const theme of THEMES) {
    const { vars, light } = themeVariables(theme.key);
    const surfaces = light ? LIGHT : DARK;
    const tints = (colours) => colours.flatMap((c) => surfaces.map((s) => over(c, s)));
    const own = { '--accent-text': [vars['--accent']], '--positive-text': [theme.positive], '--negative-text': [theme.negative] };
    const rows = [
      ['--text-secondary', theme.text[1], tints([vars['--accent'], theme.positive, theme.negative])],
      ['--text-muted', theme.text[2], tints([vars['--accent'], theme.positive, theme.negative])],
      ['--accent-text', vars['--accent'], tints(own['--accent-text'])],
      ['--positive-text', theme.positive, tints(own['--positive-text'])],
      ['--negative-text', theme.negative, tints(own['--negative-text'])],
    ];
    for (const [name, original, tinted] of rows) {
      const all = surfaces.concat(tinted);
      const worst = Math.min(...all.map((s) => ratio(vars[name], s)));
      const where = `${theme.key} ${name} ${vars[name]}`;
      assert.ok(worst >= 4.5, `${where}: ${worst.toFixed(2)}`);
      // Kept as it was when it already read; else only just past the ratio.
      if (Math.min(...all.map((s) => ratio(original, s))) >= 4.5) assert.equal(vars[name].toLowerCase(), original.toLowerCase(), where);
      else assert.ok(worst < 4.9, `${where}: moved further than needed (${worst.toFixed(2)})`);
    }
    // Text on an accent fill (primary buttons).
    assert.ok(ratio(vars['--on-accent'], vars['--accent']) >= 4.5, `${theme.key} --on-accent`);
  }
});
