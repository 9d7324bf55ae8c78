'use strict';
// The screener's scripts in the page's order under node, over an in-memory
// localStorage (a Map, cleared by the tests as they need).
const path = require('path');

const store = new Map();
globalThis.localStorage = {
  getItem: (k) => (store.has(k) ? store.get(k) : null),
  setItem: (k, v) => store.set(k, String(v)),
  removeItem: (k) => store.delete(k),
  clear: () => store.clear(),
};
const BOT = path.resolve(__dirname, '..', '..', 'src', 'components', 'bot');
for (const f of ['bot-feed-data.js', 'bot-feed-grid.js', 'bot-market-list.js', 'bot-sounds.js', 'bot-signals.js', 'bot-feed.js']) {
  require(path.join(BOT, f));
}

module.exports = { BotFeed: globalThis.BotFeed, store };
