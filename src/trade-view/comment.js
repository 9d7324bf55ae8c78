// Trade view comment: the journal trade's note in the right panel, counted
// as it is typed and saved a moment after the typing stops (or at once when
// the view leaves the trade, the page is hidden or goes); a live symbol has
// none. One part of the trade view owning the note being typed.

const NOTE_DELAY_MS = 800;
const NOTE_MAX = 500;
const byId = (id) => (globalThis.document ? globalThis.document.getElementById(id) : null);

// The same round trip, under its id or the one a sync gave it.
function sameTrade(a, b) {
  if (!a || !b) return false;
  return a.id === b.id || (a.exchange === b.exchange && a.pair === b.pair && Number(a.entryTime) === Number(b.entryTime));
}

// `view`: { td (subject read only) }.
export function createComment(view) {
  const td = view.td;
  let noteDraft = null;
  let noteTimer = null;
  // The trade the box on screen saves for: a sync may rename it meanwhile.
  let boxTrade = null;

  function renderComment() {
    const area = byId('td-comment');
    if (!area) return;
    const trade = td.currentTrade;
    // A box being typed into keeps its text, caret and selection when the
    // same trade is drawn again (a sync read it anew): only the trade it
    // saves for follows the record read again.
    if (!td.isBotSignal && sameTrade(boxTrade, trade) && area.dataset.noteBound === '1' && globalThis.document.activeElement === area) {
      boxTrade = trade;
      return;
    }
    const fresh = area.cloneNode(false);
    area.replaceWith(fresh);
    fresh.maxLength = NOTE_MAX;
    fresh.placeholder = 'Заметки по монете...';
    if (td.isBotSignal) {
      // A live symbol has no journal record to hold a note.
      fresh.value = '';
      fresh.disabled = true;
      boxTrade = null;
      noteCounter(0);
      return;
    }
    fresh.disabled = false;
    fresh.value = String(view.peers.journal.commentOf(trade) || '').slice(0, NOTE_MAX);
    noteCounter(fresh.value.length);
    boxTrade = trade;
    fresh.dataset.noteBound = '1';
    fresh.addEventListener('input', () => {
      noteCounter(fresh.value.length);
      noteDraft = { id: boxTrade.id, trade: boxTrade, text: fresh.value };
      if (noteTimer) clearTimeout(noteTimer);
      noteTimer = setTimeout(() => { noteTimer = null; flushNote(); }, NOTE_DELAY_MS);
    });
  }

  function noteCounter(n) {
    const c = byId('td-comment-count');
    if (!c) return;
    c.textContent = n + ' / ' + NOTE_MAX;
    c.classList.toggle('neg', n > 450);
  }

  // Saves a typed comment to the trade it was typed for.
  function flushNote() {
    if (noteTimer) clearTimeout(noteTimer);
    noteTimer = null;
    const draft = noteDraft;
    noteDraft = null;
    if (!draft) return;
    // The trade's record goes along: a trade the last sync left out keeps
    // its comment until it comes back. A failed save is logged: the view
    // closes or moves on all the same.
    try {
      view.peers.journal.saveTradeNote(draft.id, draft.text, draft.trade);
    } catch (e) {
      console.error('[TradeDetail] comment:', e);
    }
    const trade = td.currentTrade;
    if (trade && trade.id === draft.id) trade.notes = draft.text;
  }

  // A page that is hidden or goes saves what is being typed (a closed
  // window has no 800 ms to wait).
  const doc = globalThis.document;
  if (doc) {
    doc.addEventListener('visibilitychange', () => { if (doc.hidden) flushNote(); });
    if (typeof globalThis.addEventListener === 'function') globalThis.addEventListener('pagehide', () => flushNote());
  }

  return Object.freeze({
    render: renderComment,
    flush: flushNote,
    // The trade was read again under another id: the note being typed goes to it.
    follow(oldId, newId) {
      if (noteDraft && noteDraft.id === oldId) noteDraft.id = newId;
    },
  });
}
