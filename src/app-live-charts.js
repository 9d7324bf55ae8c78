// Whether a live chart is on screen, told to the shell whenever that changes:
// the screener's grid and the trade view draw the back-end's live candles,
// the other sections none, so while they are shown the shell may gather the
// candles for longer (they come all the same, in order, when one is shown).

const LIVE_SECTIONS = new Set(['bot', 'tradeDetail']);

// `tell(shown)`: the bridge's word to the shell (answers a promise).
export function createLiveCharts(tell) {
  let told = null;

  // `name`: the section now shown.
  function shown(name) {
    const live = LIVE_SECTIONS.has(name);
    if (live === told) return;
    told = live;
    Promise.resolve().then(() => tell(live)).catch((e) => {
      // The shell then keeps its quicker pace: nothing is lost.
      told = null;
      console.warn('[LIVE CHARTS] Оболочка не узнала, показан ли живой график:', e);
    });
  }

  return Object.freeze({ shown });
}
