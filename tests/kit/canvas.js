'use strict';
// The one recording 2D context of the tests: every method call is kept in
// `calls` as { op, args, fillStyle, strokeStyle, lineWidth, font, dash } (the
// state at the time of the call); property writes are kept as state.
// measureText gives `charWidth` px a character (7 unless told; a function of
// the current font when the font's size matters).
function recordingContext({ charWidth = 7 } = {}) {
  const calls = [];
  const state = { dash: [] };
  const record = (op) => (...args) => {
    calls.push({
      op, args, fillStyle: state.fillStyle, strokeStyle: state.strokeStyle, lineWidth: state.lineWidth,
      font: state.font, dash: state.dash.slice(),
    });
    if (op === 'setLineDash') state.dash = (args[0] || []).slice();
  };
  return new Proxy(state, {
    get(target, prop) {
      if (prop === 'calls') return calls;
      if (prop === 'measureText') {
        const w = typeof charWidth === 'function' ? charWidth(target.font) : charWidth;
        return (t) => ({ width: [...String(t)].length * w });
      }
      if (prop === 'getLineDash') return () => target.dash.slice();
      if (prop === 'createLinearGradient') return () => ({ addColorStop() {} });
      if (prop in target) return target[prop];
      return record(prop);
    },
    set(target, prop, value) { target[prop] = value; return true; },
  });
}

// A canvas element stand-in around a recording context (300 × 150 like a new canvas unless told).
function stubCanvas({ width = 300, height = 150, charWidth } = {}) {
  const ctx = recordingContext({ charWidth });
  return { ctx, style: {}, width, height, getContext: () => ctx, addEventListener() {}, removeEventListener() {} };
}

module.exports = { recordingContext, stubCanvas };
