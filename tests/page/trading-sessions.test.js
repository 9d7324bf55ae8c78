// The session table at fixed UTC times: overlaps, the opening flash and
// announcement window, the boundaries of each session, weekends.
import test from 'node:test';
import assert from 'node:assert/strict';
import { TradingSessions } from '../../src/services/trading-sessions.js';

// 2026-12-14 is a Monday; 2026-12-19 a Saturday.
const mon = (h, m = 0, s = 0) => Date.UTC(2026, 11, 14, h, m, s);

test('the capsule at fixed times of a weekday', () => {
  const cases = [
    // [time, kind, text, alert, announce]
    [mon(0, 0, 0), 'open', 'ОТКРЫТИЕ! 🇨🇳 Азия 🚀', true, true],
    [mon(0, 0, 5), 'open', 'ОТКРЫТИЕ! 🇨🇳 Азия 🚀', true, true],
    [mon(0, 0, 6), 'open', 'ОТКРЫТИЕ! 🇨🇳 Азия 🚀', true, false],
    [mon(0, 15, 0), 'open', 'ОТКРЫТИЕ! 🇨🇳 Азия 🚀', true, false],
    [mon(0, 15, 1), 'open', '🇨🇳 Азия | 7ч 44м', false, false],
    [mon(6, 59, 59), 'open', '🇨🇳 Азия | 1ч 0м', false, false],
    // Europe opens while Asia is still open: the later opening is shown.
    [mon(7, 0, 0), 'open', 'ОТКРЫТИЕ! 🇪🇺 Европа 🚀', true, true],
    [mon(7, 10, 0), 'open', 'ОТКРЫТИЕ! 🇪🇺 Европа 🚀', true, false],
    [mon(7, 15, 1), 'open', '🇪🇺 Европа | 8ч 44м', false, false],
    [mon(12, 59, 0), 'open', '🇪🇺 Европа | 3ч 1м', false, false],
    [mon(13, 0, 0), 'open', 'ОТКРЫТИЕ! 🇺🇸 Америка 🚀', true, true],
    // Europe closes at 16:00; America stays shown counting to its own end.
    [mon(16, 0, 0), 'open', '🇺🇸 Америка | 5ч 0м', false, false],
    [mon(20, 59, 59), 'open', '🇺🇸 Америка | 0ч 0м', false, false],
    [mon(21, 0, 0), 'closed', '💤 Биржи закрыты', false, false],
    [mon(23, 59, 59), 'closed', '💤 Биржи закрыты', false, false],
  ];
  for (const [time, kind, text, alert, announce] of cases) {
    const s = TradingSessions.at(time);
    const at = new Date(time).toISOString();
    assert.equal(s.kind, kind, at);
    assert.equal(s.text, text, at);
    assert.equal(s.alert, alert, at);
    assert.equal(s.announce, announce, at);
    if (kind !== 'open') assert.equal(s.fill, 0, at);
  }
});

test('fill and opening keys', () => {
  assert.equal(TradingSessions.at(mon(4)).fill, 50);
  assert.equal(TradingSessions.at(mon(13)).fill, 0);
  // The key names the UTC day and the session, so each opening is told apart.
  const a = TradingSessions.at(mon(7));
  const b = TradingSessions.at(Date.UTC(2026, 11, 15, 7));
  assert.equal(a.key, '2026-12-14-europe');
  assert.notEqual(a.key, b.key);
  assert.equal(TradingSessions.at(mon(7, 0, 3)).key, a.key);
});

test('weekends, in UTC whatever the local zone', () => {
  for (const time of [Date.UTC(2026, 11, 19, 0, 0, 0), Date.UTC(2026, 11, 19, 13, 0, 0), Date.UTC(2026, 11, 20, 23, 59, 59)]) {
    const s = TradingSessions.at(time);
    assert.deepEqual([s.kind, s.text, s.fill, s.alert, s.announce], ['weekend', '💤 Выходной', 0, false, false]);
  }
  // Friday 23:59 UTC is closed, not a weekend; Monday 00:00 opens Asia.
  assert.equal(TradingSessions.at(Date.UTC(2026, 11, 18, 23, 59)).kind, 'closed');
  assert.equal(TradingSessions.at(Date.UTC(2026, 11, 21, 0, 0)).announce, true);
  assert.equal(TradingSessions.at(Date.UTC(2026, 11, 19), 'другой текст').text, 'другой текст');
});
