// A long list of trades draws only the rows near its scrolling box's view:
// a year's list holds thousands of trades, and a table of them all costs
// seconds of layout when it opens and on every change after. Spacer rows
// above and below keep the scroll height of the whole list.
const OVERSCAN_PX = 800;
const GUESS_PX = 36; // a row's height until one is measured

function spacer(columns) {
  const tr = document.createElement('tr');
  tr.className = 'dt-spacer';
  tr.setAttribute('aria-hidden', 'true');
  const td = document.createElement('td');
  td.colSpan = columns;
  tr.appendChild(td);
  return tr;
}

// `drawItem(i)` → the table rows of item i (a trade's row, with its note row
// when it has one). `box` scrolls; `tbody` is inside it.
export function createListWindow({ box, tbody, count, columns, drawItem }) {
  const top = spacer(columns);
  const bottom = spacer(columns);
  let itemPx = 0;
  let first = 0;
  let last = -1;
  let drawn = new Map();
  let frame = 0;
  let stopped = false;

  function range() {
    const px = itemPx || GUESS_PX;
    const boxRect = box.getBoundingClientRect();
    const bodyTop = tbody.getBoundingClientRect().top - boxRect.top + box.scrollTop;
    const view = box.clientHeight || window.innerHeight;
    const from = Math.floor((box.scrollTop - bodyTop - OVERSCAN_PX) / px);
    const to = Math.ceil((box.scrollTop + view - bodyTop + OVERSCAN_PX) / px);
    const lo = Math.min(Math.max(from, 0), count - 1);
    return [lo, Math.min(Math.max(to, lo), count - 1)];
  }

  function draw() {
    frame = 0;
    if (stopped || !count) return;
    const [from, to] = range();
    if (from === first && to === last) return;
    const focused = tbody.contains(document.activeElement) ? document.activeElement : null;
    const next = new Map();
    const rows = [];
    for (let i = from; i <= to; i++) {
      const item = drawn.get(i) || drawItem(i);
      next.set(i, item);
      rows.push(...item);
    }
    const px = itemPx || GUESS_PX;
    top.firstChild.style.height = from * px + 'px';
    bottom.firstChild.style.height = (count - 1 - to) * px + 'px';
    tbody.replaceChildren(top, ...rows, bottom);
    if (focused && focused.isConnected) focused.focus({ preventScroll: true });
    drawn = next;
    first = from;
    last = to;
    // The rows' own height, once they are laid out in view.
    if (!itemPx && rows.length) {
      const span = bottom.offsetTop - (top.offsetTop + top.offsetHeight);
      if (span > 0) {
        itemPx = span / (to - from + 1);
        first = -1;
        draw();
      }
    }
  }

  function schedule() {
    if (!frame && !stopped) frame = requestAnimationFrame(draw);
  }

  box.addEventListener('scroll', schedule, { passive: true });
  window.addEventListener('resize', schedule);
  return Object.freeze({
    draw,
    schedule,
    // The rows drawn now, each item's rows as drawItem gave them.
    drawnItems: () => Array.from(drawn.keys()),
    stop() {
      stopped = true;
      if (frame) cancelAnimationFrame(frame);
      box.removeEventListener('scroll', schedule);
      window.removeEventListener('resize', schedule);
    },
  });
}
