'use strict';
// The screener's scripts in the page's order under node, over an in-memory
// localStorage (`store` is its Map of items).
const path = require('path');

const { items: store } = require('../kit/storage').installStorage();
const BOT = path.resolve(__dirname, '..', '..', 'src', 'components', 'bot');
for (const f of ['bot-feed-data.js', 'bot-feed-grid.js', 'bot-market-list.js', 'bot-sounds.js', 'bot-signals.js', 'bot-feed.js']) {
  require(path.join(BOT, f));
}

module.exports = { BotFeed: globalThis.BotFeed, store };
