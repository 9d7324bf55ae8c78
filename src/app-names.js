// The page-wide names: the page's objects that the desktop shell, the
// page's own markup and outside checks name, put on `window` once, here and
// nowhere else. Inside the page every part imports what it uses; nothing
// reads these back from `window`.

import { ApiManager } from './services/request-manager.js';
import { state } from './services/state.js';
import { UI, showAppNotification } from './services/toasts.js';
import { applyRiskMode, calcFromAmount, calcFromPercent, calcFromStop } from './services/calculator.js';
import { ChartEngine } from './chart/chart-engine.js';
import { ChartIndicators } from './chart/indicators.js';
import { initDeposit, initPosition, initStopLoss, initTakeProfit } from './calculators/calculators.js';
import { PL_Syncing } from './journal/diary.js';

// `areas`: the page objects the shell built (buildAreas); `shell`: the
// shell's own names (its sections, the switch between them and the section
// shown, read when asked).
export function publishPageNames(areas, shell) {
  const {
    DiaryApp, initDiary, DiaryCalendar, DiaryDayTrades, DiaryExchangeSync, DiaryStats, DiaryStorage,
    SettingsApp, TradeDetail, PL_Memory, PositionCalc, TradeIndicators, DiaryDraw, BotFeed, BotDensities,
  } = areas;
  const names = {
    ApiManager, state, UI, showAppNotification, applyRiskMode, calcFromAmount, calcFromPercent, calcFromStop,
    ChartEngine, ChartIndicators, initDeposit, initPosition, initStopLoss, initTakeProfit,
    DiaryApp, initDiary, DiaryCalendar, DiaryDayTrades, DiaryExchangeSync, DiaryStats, DiaryStorage,
    SettingsApp, TradeDetail, PL_Memory, PositionCalc, TradeIndicators, DiaryDraw, BotFeed, BotDensities,
    sections: shell.sections,
    switchSection: shell.switchSection,
  };
  for (const [name, value] of Object.entries(names)) {
    Object.defineProperty(window, name, { value, enumerable: true });
  }
  // Values that change: read when asked.
  Object.defineProperty(window, 'currentSection', { get: shell.currentSection, enumerable: true });
  Object.defineProperty(window, 'PL_Syncing', { get: () => PL_Syncing, enumerable: true });
}
