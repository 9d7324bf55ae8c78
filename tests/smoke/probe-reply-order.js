// Page script of reply-order.test.js (after lib/page-kit.js): each round asks
// the back-end to emit events and then answer; when the answer comes, every
// one of those events must already be in. A frame-paced event, a live candle
// (gathered for a while) and a burst that keeps deliveries under way.
const s = window.PellomarShell;
const out = { rounds: [] };
try {
  const got = { smoke_order: 0, bot_kline_update: 0 };
  for (const name of Object.keys(got)) await s.listen(name, () => { got[name]++; });
  await s.ready();
  const cases = [
    { event: 'smoke_order', count: 1, times: 20 },
    { event: 'bot_kline_update', count: 1, times: 10 },
    { event: 'smoke_order', count: 3000, times: 3 },
    { event: 'bot_kline_update', count: 3000, times: 3 },
  ];
  for (const c of cases) {
    let missing = 0;
    for (let i = 0; i < c.times; i++) {
      const want = got[c.event] + c.count;
      await s.invoke('test:emit', { event: c.event, payload: { symbol: 'ORDERUSDT' }, count: c.count });
      missing += want - got[c.event];
      // The next round starts from a settled count, whatever this one saw.
      if (!(await until(() => got[c.event] >= want, WAIT_MS))) throw new Error(`${c.event}: events lost`);
    }
    out.rounds.push({ event: c.event, count: c.count, missing });
  }
} catch (e) {
  out.error = String(e && e.stack || e);
}
await s.invoke('test:close', { delayMs: 0 });
return out;
