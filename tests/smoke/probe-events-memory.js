// Page script of events-memory.test.js: three rounds of 32 MB of events
// through the shell's delivery, and the UI process's resident memory after
// the first and the last. Runs after lib/page-kit.js.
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
  // A first round of the same size reaches the allocator's high-water mark
  // (events that wait for a busy page included); rounds that leave nothing
  // behind reuse that memory.
  out.warm = await send(128);
  out.before = await s.invoke('test:rss');
  out.delivered = (await send(128)) && (await send(128));
  out.after = await s.invoke('test:rss');
  out.received = received;
} catch (e) {
  out.error = String(e && e.stack || e);
}
await s.invoke('test:close', { delayMs: 0 });
return out;
