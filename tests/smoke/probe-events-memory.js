// Page script of events-memory.test.js: some 32 MB of events through the
// shell's delivery, paced so that the page keeps up, and the UI process's
// resident memory before and after. Runs after lib/page-kit.js.
const s = window.PellomarShell;
const out = {};
try {
  let received = 0;
  await s.listen('smoke_big', () => { received++; });
  await s.ready();
  const big = 'x'.repeat(256 * 1024);
  const send = async (count) => {
    const want = received + count;
    await s.invoke('test:emit', { event: 'smoke_big', payload: { big }, count, perSecond: 40 });
    return until(() => received >= want, WAIT_MS);
  };
  // A first round settles the allocator's own pools.
  out.warm = await send(16);
  out.before = await s.invoke('test:rss');
  out.delivered = await send(128);
  out.after = await s.invoke('test:rss');
  out.received = received;
} catch (e) {
  out.error = String(e && e.stack || e);
}
await s.invoke('test:close', { delayMs: 0 });
return out;
