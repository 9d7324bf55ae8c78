// The large chart's memory across the sections: "Скринер" or "Дневник"
// brings back the chart last opened from the screener or the journal, and on
// that chart closes it to where it came from.

// `tradeView`: { isBotSignal, open(id), openLiveSymbol(symbol), close(section) };
// `memory`: { botSymbol, diaryTradeId } as the trade view keeps them;
// `current()`: the section shown.
export function createChartMemory({ tradeView, memory, current }) {
  let closing = false;
  // True when the trade view took over the navigation to section `name`.
  function follow(name) {
    // The view's close goes to its section through the shell again.
    if (closing || (name !== 'bot' && name !== 'diary')) return false;
    const wantBot = name === 'bot';
    // The view's subject decides, drawn or still loading its chart.
    if (current() === 'tradeDetail') {
      if ((tradeView.isBotSignal === true) === wantBot) {
        closing = true;
        try { tradeView.close(name); } finally { closing = false; }
        return true;
      }
      return false;
    }
    if (wantBot) {
      if (memory.botSymbol == null) return false;
      tradeView.openLiveSymbol(memory.botSymbol);
      return true;
    }
    if (memory.diaryTradeId == null) return false;
    tradeView.open(memory.diaryTradeId);
    // A trade no longer in the journal cache opens nothing and is forgotten:
    // then the journal itself is shown.
    return memory.diaryTradeId != null || current() === 'tradeDetail';
  }
  return Object.freeze({ follow });
}
