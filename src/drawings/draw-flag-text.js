// Drawing tools, flag text part: the text field opened over a flag (a new
// one, or one double clicked) that edits its text in place. Enter or leaving
// the field keeps the text (an empty one becomes "Заметка"), Escape puts the
// old text back. One field at a time; what it shows over is read through the
// tools' port (the one handed to `createFlagText` in draw-tools.js).

import { Dom } from '../base/dom.js';
import * as G from './draw-geometry.js';

export function createFlagText(tools) {
  // The field while it is open: { el, shape, shapeIndex }.
  let open = null;

  function close() {
    if (open) { open.el.remove(); open = null; }
  }

  function show(index) {
    const s = tools.drawings[index];
    const box = typeof document !== 'undefined' ? document.getElementById('trade-tv-chart') : null;
    const chart = tools.chart;
    if (!s || !box || !chart) return;
    if (open) open.el.blur();
    close();
    const size = G.flagFontSize(s);
    const x = chart.timeToX(s.start.time), y = chart.priceToY(s.start.price);
    const input = Dom.el('input', { type: 'text', className: 'td-flag-input', placeholder: 'Текст заметки...' });
    input.value = s.text || '';
    // Where the flag stands, its size and colour; the rest of the look is the style sheet's.
    Object.assign(input.style, {
      left: x + 'px', top: (y - 35 - (size + 12)) + 'px', fontSize: size + 'px',
      borderColor: s.color || G.SIGNAL_COLOR,
    });
    const original = s.text;
    const rec = { el: input, shape: s, shapeIndex: index };
    open = rec;
    input.addEventListener('input', () => { s.text = input.value; tools.requestPaint(); });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') input.blur();
      else if (e.key === 'Escape') { s.text = original; input.value = original || ''; input.blur(); }
    });
    input.addEventListener('blur', () => {
      if (open !== rec) return;
      const t = (input.value || '').trim();
      s.text = t || 'Заметка';
      open = null;
      input.remove();
      tools.save();
      tools.requestPaint();
    });
    box.appendChild(input);
    setTimeout(() => { if (open === rec) { input.focus(); input.select(); } }, 10);
  }

  return Object.freeze({
    show,
    close,
    // The open field ({ el, shape, shapeIndex }), or null.
    get open() { return open; },
  });
}
