// Keyboard focus for the page's dialogs, popups and clickable tiles: a
// dialog takes the focus when it opens, keeps Tab inside and gives the focus
// back where it was when it closes; a tile that is clicked opens by Enter
// or Space too.

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]';

function focusables(container) {
  return [...container.querySelectorAll(FOCUSABLE)].filter((node) => !node.disabled
    && node.getAttribute('tabindex') !== '-1' && node.getClientRects().length > 0);
}

function focusNode(node) {
  if (node && typeof node.focus === 'function') node.focus();
}

// Holds the focus in `container` (shown already) until the answer is called.
// `first`: the element to focus first (default: the first focusable one).
// The answer gives the focus back to the element that held it before, when
// that is still on the page.
function holdFocus(container, first) {
  const doc = container.ownerDocument;
  const opener = doc.activeElement;
  const onKey = (e) => {
    if (e.key !== 'Tab') return;
    const nodes = focusables(container);
    if (!nodes.length) return;
    const at = nodes.indexOf(doc.activeElement);
    // Past either end, or from outside (a click on a plain area): wrap round.
    if (at === -1 || (e.shiftKey && at === 0) || (!e.shiftKey && at === nodes.length - 1)) {
      e.preventDefault();
      focusNode(e.shiftKey ? nodes[nodes.length - 1] : nodes[0]);
    }
  };
  // Focus that leaves the dialog some other way (a script, a click behind it
  // through a gap) comes back to it.
  const onFocusIn = (e) => {
    if (!container.contains(e.target)) focusNode(focusables(container)[0]);
  };
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('focusin', onFocusIn);
  focusNode(first || focusables(container)[0]);
  return function release() {
    doc.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('focusin', onFocusIn);
    // Only a focus the dialog still holds (or lost with its hiding) goes back.
    const now = doc.activeElement;
    if (opener && opener.isConnected && (!now || now === doc.body || container.contains(now))) focusNode(opener);
  };
}

// Makes `node` reachable by Tab and opened by Enter or Space, as a button.
function activatable(node, label) {
  node.tabIndex = 0;
  node.setAttribute('role', 'button');
  if (label) node.setAttribute('aria-label', label);
  node.addEventListener('keydown', (e) => {
    if (e.target !== node || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    node.click();
  });
  return node;
}

export const Focus = Object.freeze({ holdFocus, activatable, focusables });
