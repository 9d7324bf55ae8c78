// Page script of the comment run's second start: the comment the journal
// holds for the trade typed on before the window closed.
// Runs after lib/page-kit.js.
const out = {};
try {
  out.unlocked = await enterPassword();
  await DiaryStorage.whenLoaded();
  const t = DiaryStorage.getById('bb_BTCUSDT_1');
  out.found = !!t;
  out.comment = t ? DiaryStorage.commentOf(t) : null;
} catch (e) {
  out.error = String(e && e.stack || e);
}
await window.PellomarShell.invoke('test:close', { delayMs: 500 });
return out;
