'use strict';
// The screener's scripts in the page's order under node, over the in-memory
// localStorage of memory-storage.js.
const path = require('path');

const { store } = require('./memory-storage');
const BOT = path.resolve(__dirname, '..', '..', 'src', 'components', 'bot');
for (const f of ['bot-feed-data.js', 'bot-feed-grid.js', 'bot-market-list.js', 'bot-sounds.js', 'bot-signals.js', 'bot-feed.js']) {
  require(path.join(BOT, f));
}

module.exports = { BotFeed: globalThis.BotFeed, store };
