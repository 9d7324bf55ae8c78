// A long list of trades draws only the rows near its scrolling box's view:
// a year's list holds thousands of trades, and a table of them all costs
// seconds of layout when it opens and on every change after. Spacer rows
// above and below keep the scroll height of the whole list.
const OVERSCAN_PX = 800;
const GUESS_PX = 36; // a row's height until one is measured
// Rows drawn beyond what the view needs before they are drawn anew.
const SLACK_ITEMS = 40;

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

  // Where the box's view lies against the rows: read from the layout once a draw.
  function measureView() {
    const boxRect = box.getBoundingClientRect();
    return {
      scroll: box.scrollTop,
      bodyTop: tbody.getBoundingClientRect().top - boxRect.top + box.scrollTop,
      view: box.clientHeight || window.innerHeight,
    };
  }

  function range(v, px) {
    const from = Math.floor((v.scroll - v.bodyTop - OVERSCAN_PX) / px);
    const to = Math.ceil((v.scroll + v.view - v.bodyTop + OVERSCAN_PX) / px);
    const lo = Math.min(Math.max(from, 0), count - 1);
    return [lo, Math.min(Math.max(to, lo), count - 1)];
  }

  // The rows drawn hold [from, to] and not far more: nothing to draw. A list
  // drawn before its section was shown (no layout yet) thus keeps its rows
  // once shown, instead of laying the table out again for a few rows less.
  function covers(from, to) {
    return from >= first && to <= last && (last - first) - (to - from) <= SLACK_ITEMS;
  }

  function spacers(px) {
    top.firstChild.style.height = first * px + 'px';
    bottom.firstChild.style.height = (count - 1 - last) * px + 'px';
  }

  function place(from, to) {
    const focused = tbody.contains(document.activeElement) ? document.activeElement : null;
    const next = new Map();
    const rows = [];
    for (let i = from; i <= to; i++) {
      const item = drawn.get(i) || drawItem(i);
      next.set(i, item);
      rows.push(...item);
    }
    drawn = next;
    first = from;
    last = to;
    spacers(itemPx || GUESS_PX);
    tbody.replaceChildren(top, ...rows, bottom);
    if (focused && focused.isConnected) focused.focus({ preventScroll: true });
  }

  function draw() {
    frame = 0;
    if (stopped || !count) return;
    const v = measureView();
    const [from, to] = range(v, itemPx || GUESS_PX);
    if (!covers(from, to)) place(from, to);
    // The rows' own height, once they are laid out in view; the spacers
    // then keep the scroll height of the whole list.
    if (itemPx || last < first) return;
    const span = bottom.offsetTop - (top.offsetTop + top.offsetHeight);
    if (!(span > 0)) return;
    itemPx = span / (last - first + 1);
    const [f, t] = range(v, itemPx);
    if (covers(f, t)) spacers(itemPx);
    else place(f, t);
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
