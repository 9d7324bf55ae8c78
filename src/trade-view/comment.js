// Trade view comment: the journal trade's note in the right panel, counted
// as it is typed and saved a moment after the typing stops (or at once when
// the view leaves the trade); a live symbol has none. One part of the trade
// view (`TradeDetailParts.comment`) owning the note being typed.
// Defines: TradeDetailParts.
// Uses: Areas, DiaryStorage.
(function (root) {
  'use strict';

  // The trade view's part factories, kept off the page-wide names.
  const parts = root.Areas.get('TradeDetailParts') || root.Areas.define('TradeDetailParts', {});
  const { Areas } = root;
  const NOTE_DELAY_MS = 800;
  const NOTE_MAX = 500;
  const byId = (id) => (root.document ? root.document.getElementById(id) : null);

  // `view`: { td (subject read only) }.
  function createComment(view) {
    const td = view.td;
    let noteDraft = null;
    let noteTimer = null;

    function renderComment() {
      const area = byId('td-comment');
      if (!area) return;
      const fresh = area.cloneNode(false);
      area.replaceWith(fresh);
      fresh.maxLength = NOTE_MAX;
      fresh.placeholder = 'Заметки по монете...';
      if (td.isBotSignal) {
        // A live symbol has no journal record to hold a note.
        fresh.value = '';
        fresh.disabled = true;
        noteCounter(0);
        return;
      }
      fresh.disabled = false;
      const trade = td.currentTrade;
      fresh.value = String(Areas.call('DiaryStorage.commentOf', trade) || '').slice(0, NOTE_MAX);
      noteCounter(fresh.value.length);
      const id = trade.id;
      fresh.addEventListener('input', () => {
        noteCounter(fresh.value.length);
        noteDraft = { id, text: fresh.value };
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
      Areas.call('DiaryStorage.saveTradeNote', draft.id, draft.text);
      const trade = td.currentTrade;
      if (trade && trade.id === draft.id) trade.notes = draft.text;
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

  parts.comment = { create: createComment };

  if (typeof module !== 'undefined' && module.exports) module.exports = parts.comment;
})(typeof window !== 'undefined' ? window : globalThis);
