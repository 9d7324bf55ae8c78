// Page script for bench/page/webkit-quota.js: the largest localStorage value the
// real window's WebKit accepts, of Latin-1 and of Cyrillic text (body of an async function).
const s = window.PellomarShell;
const fits = (n, ch) => {
  try { localStorage.setItem('quota_probe', ch.repeat(n)); return true; } catch (e) { return false; }
};
const largest = (ch) => {
  let lo = 0, hi = 64 * 1024 * 1024;
  while (lo < hi) { const mid = Math.floor((lo + hi + 1) / 2); if (fits(mid, ch)) lo = mid; else hi = mid - 1; }
  return lo;
};
const out = { ascii: largest('a'), cyrillic: largest('Ж') };
localStorage.removeItem('quota_probe');
await s.invoke('test:close', { delayMs: 500 });
return out;
