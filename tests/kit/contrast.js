'use strict';
// WCAG 2.1 contrast, worked apart from the page's own colour code: hex
// colours ("#rrggbb") or the browser's "rgb(r, g, b)".
function channels(color) {
  const m = /^rgba?\((\d+), (\d+), (\d+)/.exec(color);
  if (m) return [m[1], m[2], m[3]].map(Number);
  const h = color.replace('#', '');
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
}
function luminance(color) {
  const [r, g, b] = channels(color).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function ratio(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}
// A tint of `alpha` over an opaque surface, as the browser paints it.
function over(tint, alpha, base) {
  const t = channels(tint);
  return '#' + channels(base).map((c, i) => Math.round(t[i] * alpha + c * (1 - alpha)).toString(16).padStart(2, '0')).join('');
}
module.exports = { ratio, over };
