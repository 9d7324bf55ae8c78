// Stock-market trading sessions in UTC, shared by the screener's capsule and
// the trade view's: which session is shown, how far it has run, the capsule's
// text. Pure: the caller passes the time.

// A session is open from its start hour (inclusive) to its end hour (exclusive).
const SESSIONS = [
  { key: 'asia', start: 0, end: 8, name: '🇨🇳 Азия' },
  { key: 'europe', start: 7, end: 16, name: '🇪🇺 Европа' },
  { key: 'america', start: 13, end: 21, name: '🇺🇸 Америка' },
];
const FLASH_SECONDS = 900;
const ANNOUNCE_SECONDS = 5;
const WEEKEND_TEXT = '💤 Выходной';
const CLOSED_TEXT = '💤 Биржи закрыты';

// The capsule at `nowMs` (epoch ms): { kind: 'weekend' | 'closed' | 'open',
// session, elapsed (s), fill (%), text, alert, dim (the flash's dimmed
// second), announce, key }.
// Where sessions overlap, the one that opened last is shown.
function at(nowMs, weekendText) {
  const d = new Date(nowMs);
  const day = d.getUTCDay();
  if (day === 0 || day === 6) {
    return { kind: 'weekend', session: null, fill: 0, text: weekendText || WEEKEND_TEXT, alert: false, announce: false };
  }
  const t = d.getUTCHours() * 3600 + d.getUTCMinutes() * 60 + d.getUTCSeconds();
  let s = null;
  for (const x of SESSIONS) if (t >= x.start * 3600 && t < x.end * 3600 && (!s || x.start > s.start)) s = x;
  if (!s) return { kind: 'closed', session: null, fill: 0, text: CLOSED_TEXT, alert: false, announce: false };
  const elapsed = t - s.start * 3600;
  const duration = (s.end - s.start) * 3600;
  const remaining = duration - elapsed;
  const fill = Math.min(100, elapsed / duration * 100);
  const alert = elapsed <= FLASH_SECONDS;
  // The opening flashes with the capsule's own one-second tick: bright on
  // even seconds, dimmed on odd ones (one style change a second, where an
  // endless CSS animation repainted the capsule in every frame).
  const dim = alert && elapsed % 2 === 1;
  const text = alert ? 'ОТКРЫТИЕ! ' + s.name + ' 🚀'
    : s.name + ' | ' + Math.floor(remaining / 3600) + 'ч ' + Math.floor((remaining % 3600) / 60) + 'м';
  // One key per opening and UTC day, so an opening is announced once.
  const key = d.getUTCFullYear() + '-' + (d.getUTCMonth() + 1) + '-' + d.getUTCDate() + '-' + s.key;
  return { kind: 'open', session: s, elapsed, fill, text, alert, dim, announce: elapsed <= ANNOUNCE_SECONDS, key };
}

// Puts a state of `at` on a capsule's elements. The fill moves by a few
// thousandths of a percent a second and the text once a minute: each write
// costs a style, layout and paint pass, so only what the eye could see
// changed is written (the fill to a tenth of a percent).
function show(cap, fill, text, s) {
  const width = Math.round(s.fill * 10) / 10 + '%';
  if (fill.style.width !== width) fill.style.width = width;
  if (text.textContent !== s.text) text.textContent = s.text;
  if (cap.classList.contains('session-alert') !== !!s.alert) cap.classList.toggle('session-alert', !!s.alert);
  if (cap.classList.contains('session-flash-dim') !== !!s.dim) cap.classList.toggle('session-flash-dim', !!s.dim);
}

export const TradingSessions = Object.freeze({ SESSIONS, at, show });
