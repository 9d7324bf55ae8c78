// Where the keyboard focus was on a screen left for one that steps back (the
// day list, the trade view), so that stepping back puts it there again. The
// screen may have been drawn anew meanwhile: the element is found again by
// what it shows (the day, the trade) when the old one is gone.

const doc = globalThis.document;
// The screens left by stepping back to the one they were opened from.
const STEP_BACK = new Set(['dayTrades', 'tradeDetail']);
const trail = new Map();

function locatorOf(node) {
  if (node.id) return '#' + CSS.escape(node.id);
  for (const key of ['tradeId', 'date', 'mode', 'section', 'theme']) {
    const value = node.dataset && node.dataset[key];
    if (value) return `${node.tagName.toLowerCase()}[data-${key.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase())}="${CSS.escape(value)}"]`;
  }
  return null;
}

// Called by the screen switch before it changes `from` into `to`.
function leaving(from, to) {
  if (!STEP_BACK.has(to) || from === to) return;
  const node = doc.activeElement;
  if (!node || node === doc.body) trail.delete(from);
  else trail.set(from, { node, locator: locatorOf(node) });
}

// Called once `to` is shown (its containers: `shown`). Opening a screen that
// steps back moves a focus its old screen took away with it to the new
// screen itself, so that the next Tab starts there (the screen, not a
// control of it: the key that opened it may still be on its way to a
// control); stepping back puts the focus where it was.
function arrived(from, to, shown) {
  if (from === to) return;
  if (STEP_BACK.has(to) && !STEP_BACK.has(from)) {
    const now = doc.activeElement;
    const box = shown.find(Boolean);
    if (box && (!now || now === doc.body || now.getClientRects().length === 0)) {
      if (!box.hasAttribute('tabindex')) box.tabIndex = -1;
      box.focus({ preventScroll: true });
    }
    return;
  }
  if (!STEP_BACK.has(from)) return;
  const mark = trail.get(to);
  trail.delete(to);
  if (!mark) return;
  const node = mark.node.isConnected ? mark.node : mark.locator && doc.querySelector(mark.locator);
  if (node && node.getClientRects().length > 0) node.focus();
}

export const FocusTrail = Object.freeze({ leaving, arrived });
