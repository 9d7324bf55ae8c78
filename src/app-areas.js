// The page's areas, built once, in order, each handed the peers it works
// with. An area never imports another: what it uses of one comes from here.
// The journal, the drawings and the screener call areas built after them
// only while the page runs, so they get those as functions, asked when used.

import { createJournal } from './journal/diary.js';
import { createSettings } from './settings/settings.js';
import { createDrawTools, pageReach } from './drawings/draw-tools.js';
import { createScreener, tradeViewReach } from './screener/bot-feed.js';
import { createTradeView } from './trade-view/trade-view.js';

// Answers the page objects by their page-wide names.
export function buildAreas() {
  const journal = createJournal({ tradeView: () => tradeView.td, settings: () => settings });
  const settings = createSettings({ journalSync: journal.DiaryExchangeSync });
  const drawings = createDrawTools(pageReach({ journal: journal.DiaryStorage, screener: () => screener.BotFeed }));
  const screener = createScreener({ tradeView: tradeViewReach(() => tradeView.td), drawings });
  const tradeView = createTradeView({
    bot: screener.BotFeed, densities: screener.BotDensities, draw: drawings, journal: journal.DiaryStorage,
  });
  return Object.freeze({
    ...journal,
    SettingsApp: settings,
    DiaryDraw: drawings,
    BotFeed: screener.BotFeed,
    BotDensities: screener.BotDensities,
    TradeDetail: tradeView.td,
    PL_Memory: tradeView.memory,
    // The page's position calculator (the one the trade view's chart shows).
    PositionCalc: tradeView.td.positionCalc,
    TradeIndicators: tradeView.indicators,
  });
}
