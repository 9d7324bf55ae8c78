// Keyboard focus for the page's dialogs, popups and clickable tiles: a
// dialog takes the focus when it opens, keeps Tab inside and gives the focus
// back where it was when it closes; a tile that is clicked opens by Enter
// or Space too.

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]';

function focusables(container) {
  return [...container.querySelectorAll(FOCUSABLE)].filter((node) => !node.disabled
    && node.getAttribute('tabindex') !== '-1' && node.getClientRects().length > 0);
}

// The holds in force, the latest last: only the latest one acts (a question
// asked over a dialog holds the focus until answered, then the dialog again).
const holds = [];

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
  const token = {};
  const onKey = (e) => {
    if (e.key !== 'Tab' || holds[holds.length - 1] !== token) return;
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
    if (holds[holds.length - 1] === token && !container.contains(e.target)) focusNode(focusables(container)[0]);
  };
  holds.push(token);
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('focusin', onFocusIn);
  focusNode(first || focusables(container)[0]);
  return function release() {
    const at = holds.indexOf(token);
    if (at !== -1) holds.splice(at, 1);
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
