// The journal's steps as a trader takes them, timed inside the page: shared by
// the Chromium bench (journal-bench.js) and the window's probe
// (bench/app/journal_probe.js). Plain script text: evaluated in the page.
// Every time runs from the action to the next frame the page produces after it.
window.JournalSteps = (() => {
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => {
    // After the frame: a message runs once the frame's own work is done.
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve(performance.now());
    ch.port2.postMessage(0);
  }));
  const tiles = () => [...document.querySelectorAll('#diary-stats .dstat-val')].map((e) => e.textContent);
  async function until(check, limitMs) {
    const end = performance.now() + limitMs;
    for (;;) {
      const t = await nextFrame();
      if (check()) return t;
      if (t > end) throw new Error('not reached in ' + limitMs + ' ms; tiles ' + tiles().join(' '));
    }
  }
  async function timed(action) {
    const t0 = performance.now();
    action();
    return (await nextFrame()) - t0;
  }
  const modeButton = (mode) => document.querySelector(`.dcal-mode-btn[data-mode="${mode}"]`);
  return {
    tiles,
    // Once the cache's writes begun so far have committed (a read waits for them).
    stored() {
      return new Promise((resolve) => {
        const req = indexedDB.open('pellomar_journal');
        req.onsuccess = () => {
          const db = req.result;
          if (!db.objectStoreNames.length) { db.close(); resolve(0); return; }
          const tx = db.transaction(db.objectStoreNames[0]);
          const n = tx.objectStore(db.objectStoreNames[0]).count();
          tx.oncomplete = () => { db.close(); resolve(n.result); };
        };
        req.onerror = () => resolve(-1);
      });
    },
    // From the click on the journal to the first frame showing `total` trades.
    async show(total) {
      const t0 = performance.now();
      document.querySelector('.nav-item[data-section="diary"]').click();
      const t = await until(() => tiles()[0] === String(total) && document.querySelector('#diary-calendar .dcal-day, #diary-calendar .dcal-tile'), 900000);
      return t - t0;
    },
    async modes() {
      const out = {};
      for (const mode of ['week', 'month', 'quarter', 'year', 'day']) out[mode] = await timed(() => modeButton(mode).click());
      return out;
    },
    // What the journal shows, to compare two builds: the six figures, every
    // year tile, the month tiles of every year.
    async figures() {
      modeButton('year').click();
      await nextFrame();
      const years = [...document.querySelectorAll('#diary-calendar .dcal-tile')].map((e) => e.textContent);
      modeButton('month').click();
      const months = [];
      const label = () => document.getElementById('cal-label').textContent;
      for (let i = 0; i < 3; i++) {
        await nextFrame();
        months.push(label() + ': ' + [...document.querySelectorAll('#diary-calendar .dcal-tile')].map((e) => e.textContent).join(' | '));
        document.getElementById('cal-prev').click();
      }
      modeButton('day').click();
      await nextFrame();
      return { tiles: tiles(), years, months };
    },
    // The year tile of the last full year; then a star in its list.
    async yearList() {
      modeButton('year').click();
      await nextFrame();
      const year = String(new Date().getFullYear() - 1);
      const tile = [...document.querySelectorAll('#diary-calendar .dcal-tile')]
        .find((e) => e.querySelector('.dcal-tile-name').textContent === year);
      const open = await timed(() => tile.click());
      const rows = document.querySelectorAll('#day-trades-content tbody tr').length;
      const count = document.querySelector('#day-trades-content .dt-summary b').textContent;
      // What the list shows, to compare two builds: its summary and the rows drawn at its top.
      const list = [document.querySelector('#day-trades-content .dt-summary').textContent,
        ...[...document.querySelectorAll('#day-trades-content tbody tr:not(.dt-spacer)')].slice(0, 30).map((tr) => tr.textContent)];
      const star = await timed(() => document.querySelector('#day-trades-content .dt-star').click());
      const starred = document.querySelector('#day-trades-content .dt-star').textContent;
      // Half-way down the list and back: what a scroll costs.
      const box = document.getElementById('day-trades-content');
      const scroll = await timed(() => { box.scrollTop = box.scrollHeight / 2; });
      const back = await timed(() => document.querySelector('#day-trades-content .dt-back').click());
      modeButton('day').click();
      await nextFrame();
      return { open, rows, count, list, star, starred, scroll, back };
    },
    // A sync of the chosen exchange to its end (its toast), with the longest
    // gap between two frames meanwhile.
    async sync() {
      let longest = 0;
      let last = performance.now();
      let going = true;
      const watch = () => {
        const t = performance.now();
        longest = Math.max(longest, t - last);
        last = t;
        if (going) requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
      // Where the time goes: the sync's answer and the reload, as the page logs them.
      const marks = {};
      const log = console.log;
      console.log = (...a) => {
        if (String(a[0]).includes('Получено трейдов')) marks.answer = performance.now();
        if (String(a[0]).includes('Данные перезагружены')) marks.reloaded = performance.now();
        log.apply(console, a);
      };
      const t0 = performance.now();
      try {
        await DiaryExchangeSync.sync();
      } finally {
        console.log = log;
      }
      const total = performance.now() - t0;
      going = false;
      await nextFrame();
      return { total, answer: marks.answer - t0, reload: marks.reloaded - marks.answer, longestFrameGap: longest, tiles: tiles() };
    },
  };
})();
