// Trade view metrics card: a journal trade's entry, exit, ROI, volume,
// commission and funding, or a live symbol's price, 24 h figures and funding
// (with the header's funding warning), the volatility from the candles, and
// the correlation with BTC. One part of the trade view owning the live
// symbol's funding state; its figure rules are exported beside it.
import { LocalStore } from '../base/local-store.js';
import { NumberText } from '../base/number-text.js';
import { TypedNumber } from '../base/typed-number.js';
import { Market } from '../services/market.js';
import { ChartUtil } from '../chart/chart-util.js';
import { normExchange, cleanSymbol, DAY_MS } from './candle-rules.js';

// ------------------------------------------------------------ pure rules

const figure = TypedNumber.figure;

function pearson(xs, ys) {
  const n = xs.length;
  let mx = 0, my = 0;
  for (let i = 0; i < n; i++) { mx += xs[i]; my += ys[i]; }
  mx /= n; my /= n;
  let sxy = 0, sxx = 0, syy = 0;
  for (let i = 0; i < n; i++) {
    const dx = xs[i] - mx, dy = ys[i] - my;
    sxy += dx * dy; sxx += dx * dx; syy += dy * dy;
  }
  if (!(sxx > 0) || !(syy > 0)) return 0;
  return Math.max(-1, Math.min(1, sxy / Math.sqrt(sxx * syy)));
}

// Correlation of the returns of two series over the candle times both
// have (a coin listed later pairs with BTC of the same times, not with
// BTC's first candles). null when there is too little to say.
function correlation(a, b) {
  if (!Array.isArray(a) || !Array.isArray(b) || a.length < 2 || b.length < 2) return null;
  const closes = new Map();
  for (const c of b) closes.set(c.time, c.close);
  const ra = [], rb = [];
  let pa = null, pb = null;
  for (const c of a) {
    if (!closes.has(c.time)) continue;
    const cb = closes.get(c.time);
    if (pa !== null && pa > 0 && pb > 0) {
      ra.push((c.close - pa) / pa);
      rb.push((cb - pb) / pb);
    }
    pa = c.close; pb = cb;
  }
  if (ra.length < 2) return null;
  return pearson(ra, rb);
}

// ATR-based figures of a series: true ranges from the second candle on.
function atrPercent(candles, n) {
  const len = candles.length;
  if (len < 2) return null;
  const close = candles[len - 1].close;
  if (!(close > 0)) return 0;
  const from = Math.max(1, len - n);
  let sum = 0;
  for (let i = from; i < len; i++) {
    const c = candles[i], pc = candles[i - 1].close;
    sum += Math.max(c.high - c.low, Math.abs(c.high - pc), Math.abs(c.low - pc));
  }
  return (sum / n) / close * 100;
}

// Rounded first, so the sign is that of what is shown; zero has none.
function signed(v, digits, prefix, suffix) {
  const x = Number(figure(v).toFixed(digits));
  return (x > 0 ? '+' : x < 0 ? '-' : '') + (prefix || '') + Math.abs(x).toFixed(digits) + (suffix || '');
}

// A trade's price with the digits its coin needs, as the chart writes it.
function tradePrice(p) {
  return ChartUtil.formatPrice(p);
}

function priceText(p) {
  const v = TypedNumber.read(p);
  return Number.isFinite(v) ? tradePrice(v) : '—';
}

function turnoverText(v) {
  const x = figure(v);
  if (x >= 1e9) return (x / 1e9).toFixed(2) + 'B';
  if (x >= 1e6) return (x / 1e6).toFixed(2) + 'M';
  return x.toFixed(0);
}


export const rules = Object.freeze({ correlation, pearson, atrPercent, signed, tradePrice, priceText, turnoverText });

// A journal trade's figures, by the journal's own rules: `journal` (the
// journal cache) holds them.
export function recordFigures(journal) {
  // A trade's amount or percentage as every journal screen writes it: {text, tone}.
  const amount = (v, digits, unit) => journal.shown(figure(v), digits, unit);
  // Paid funding negative, received positive, whichever exchange.
  const fundingIncome = (trade) => journal.fundingIncome(trade);
  const netPnl = (trade) => figure(journal.netPnl(trade));
  const roi = (trade) => {
    const vol = figure(trade && trade.volume);
    return vol > 0 ? netPnl(trade) / vol * 100 : 0;
  };
  return Object.freeze({ amount, fundingIncome, netPnl, roi });
}

// ------------------------------------------------------------- DOM bits

function byId(id) { return globalThis.document ? globalThis.document.getElementById(id) : null; }
function setText(id, text, color, cls) {
  const e = byId(id);
  if (!e) return;
  e.textContent = text;
  e.style.color = color || '';
  e.classList.remove('pos', 'neg');
  if (cls) e.classList.add(cls);
}
const css = (name, fallback) => {
  try {
    const v = globalThis.getComputedStyle(globalThis.document.documentElement).getPropertyValue(name).trim();
    return v || fallback;
  } catch (e) { return fallback; }
};
const POS = () => css('--positive-text', '#22c55e');
const NEG = () => css('--negative-text', '#f15e5e');
const MUTED = () => css('--text-muted', '#64748b');

// The cells that show a journal trade's ROI, volume, commission and funding.
const TRADE_FIGURES = ['td-info-change', 'td-info-low', 'td-info-volume', 'td-info-funding-total'];
function markSensitive(id, on) {
  const e = byId(id);
  if (e) e.classList.toggle('sensitive-data', on);
}
const INFO_CELLS = ['td-info-price', 'td-info-change', 'td-info-high', 'td-info-low', 'td-info-volume',
  'td-info-range', 'td-info-natr', 'td-info-vol5', 'td-info-funding-total', 'td-info-btc-corr'];
// The captions of the first five cells: [a live symbol's, a journal trade's].
const CAPTIONS = {
  'td-info-price': ['Текущая цена', 'Вход'],
  'td-info-change': ['Изм. 24ч (%)', 'ROI'],
  'td-info-high': ['Хай 24ч', 'Выход'],
  'td-info-low': ['Лоу 24ч', 'Объём'],
  'td-info-volume': ['Объём 24ч ($)', 'Комиссия'],
};
function setCaptions(journal) {
  for (const [id, texts] of Object.entries(CAPTIONS)) {
    const cell = byId(id);
    const label = cell && cell.previousElementSibling;
    if (label && label.classList.contains('td-metric-label')) label.textContent = texts[journal ? 1 : 0];
  }
}

function fundingThreshold() {
  let pct = 0.5;
  try {
    const v = TypedNumber.read(LocalStore.get('screener_funding_pct'));
    if (Number.isFinite(v)) pct = v;
  } catch (e) { /* default */ }
  return pct / 100;
}

// ------------------------------------------------------------- the part

// `view`: { td (subject read only), gen(), parts: { data, fundingLine },
// peers: { bot, journal } }.
export function createMetrics(view) {
  const td = view.td;
  const parts = view.parts;
  let fundingRate = 0;
  let nextFunding = 0;
  // The subject (its generation) whose price cell a live price has written:
  // the ticker's answer, older, no longer does.
  let livePriceGen = -1;
  const subject = () => td.currentTrade;

  const part = {
    fundingRate: () => fundingRate,
    nextFundingTime: () => nextFunding,
    fundingThreshold,

    renderInfo() {
      for (const id of INFO_CELLS) setText(id, '—');
      // Live market figures are no secret; a trade's are hidden in privacy mode.
      for (const id of TRADE_FIGURES) markSensitive(id, false);
      const trade = subject();
      if (!trade) return;
      setCaptions(!td.isBotSignal);
      const gen = view.gen();
      if (td.isBotSignal) {
        fundingRate = 0;
        nextFunding = 0;
        part.renderLiveMetrics(gen);
        return;
      }
      const fmt = (p) => {
        const v = TypedNumber.read(p);
        return p === undefined || p === null || p === '' || !Number.isFinite(v) || v === 0 ? '—' : tradePrice(v);
      };
      const { amount, roi, fundingIncome } = recordFigures(view.peers.journal);
      setText('td-info-price', fmt(trade.entryPrice));
      const r = amount(roi(trade), 2, '%');
      setText('td-info-change', r.text, null, r.tone);
      setText('td-info-high', fmt(trade.exitPrice));
      const vol = figure(trade.volume);
      setText('td-info-low', vol > 0 ? NumberText.money(vol, 0) : '—');
      const com = TypedNumber.read(trade.commission);
      setText('td-info-volume', Number.isFinite(com) && trade.commission !== null && trade.commission !== undefined ? NumberText.money(-Math.abs(com)) : '—');
      const funding = fundingIncome(trade);
      if (funding) {
        const f = amount(funding, 2, '$');
        setText('td-info-funding-total', f.text, f.tone === 'pos' ? POS() : f.tone === 'neg' ? NEG() : '');
      }
      for (const id of TRADE_FIGURES) markSensitive(id, true);
      renderCorrelation(trade.pair, parts.data.tf() || '1h', gen);
    },

    // Volatility figures of a journal trade from its loaded candles.
    calculateIndicators() {
      if (td.isBotSignal) return;
      const candles = parts.data.candles();
      if (!Array.isArray(candles) || candles.length < 15) return;
      setText('td-info-natr', atrPercent(candles, 14).toFixed(2) + '%');
      setText('td-info-vol5', atrPercent(candles, 5).toFixed(2) + '%');
    },

    async calculateBtcCorrelation(symbol, t) {
      try {
        const now = Date.now();
        const from = now - 50 * DAY_MS;
        const a = await parts.data.fetchCandles(symbol, t, from, now);
        const b = await parts.data.fetchCandles('BTCUSDT', t, from, now);
        return correlation(a, b);
      } catch (e) {
        return null;
      }
    },

    renderLiveMetrics,

    // A live symbol's price the chart holds back behind a failing catch-up:
    // the card says what the chart's axis and its banner say.
    showLivePrice(p) {
      if (!td.isBotSignal || !subject() || !(Number.isFinite(p) && p > 0)) return;
      livePriceGen = view.gen();
      setText('td-info-price', priceText(p));
    },

    // The funding of a live symbol again (its time has passed): the next one.
    refreshFunding() {
      if (!td.isBotSignal || !subject()) return Promise.resolve(false);
      return loadFunding(view.gen());
    },
  };

  async function renderCorrelation(pair, t, gen) {
    setText('td-info-btc-corr', '...', MUTED());
    let v = null;
    try { v = await part.calculateBtcCorrelation(pair, t); } catch (e) { v = null; }
    if (view.gen() !== gen) return;
    if (v === null || !Number.isFinite(v)) { setText('td-info-btc-corr', '—'); return; }
    const color = Math.abs(v) > 0.7 ? (v > 0 ? POS() : NEG()) : MUTED();
    setText('td-info-btc-corr', v.toFixed(2), color);
  }

  async function renderLiveMetrics(gen) {
    const trade = subject();
    const symbol = cleanSymbol(trade.pair);
    const exchange = normExchange(trade.exchange);
    const bot = view.peers.bot;
    const stale = () => view.gen() !== gen;
    // No ticker (an unknown symbol, a ban): no figures, no funding.
    let ticker = null;
    try {
      [ticker] = await Market.ticker24h(exchange, symbol);
    } catch (e) {
      console.warn('Ошибка загрузки метрик', e);
    }
    if (stale() || !ticker) return;
    try {
      const rate = bot.fundingMap && bot.fundingMap[symbol];
      if (rate !== undefined && rate !== null && Number.isFinite(rate)) {
        setText('td-info-funding-total', signed(rate * 100, 4, '', '%'), rate >= 0 ? NEG() : POS());
      }
      if (livePriceGen !== gen) setText('td-info-price', priceText(ticker.lastPrice));
      const change = figure(bot.changeMap && bot.changeMap[symbol]);
      setText('td-info-change', signed(change, 2, '', '%'), null, change >= 0 ? 'pos' : 'neg');
      if (Number.isFinite(ticker.highPrice)) setText('td-info-high', priceText(ticker.highPrice));
      if (Number.isFinite(ticker.lowPrice)) setText('td-info-low', priceText(ticker.lowPrice));
      setText('td-info-volume', turnoverText(bot.volumeMap && bot.volumeMap[symbol]));
      const interval = exchange === 'bybit' ? 5 : '5m';
      const c = Market.parseKlines(await Market.getJson(Market.klinesUrl(exchange, { symbol, interval, limit: 15 })), exchange);
      if (stale()) return;
      if (c.length >= 2 && c[c.length - 1].close > 0) {
        const last = c[c.length - 1];
        setText('td-info-natr', atrPercent(c, 14).toFixed(2) + '%');
        setText('td-info-vol5', atrPercent(c, 5).toFixed(2) + '%');
        setText('td-info-range', ((last.high - last.low) / last.close * 100).toFixed(2) + '%');
      }
    } catch (e) {
      console.warn('Ошибка загрузки метрик', e);
    }
    if (stale()) return;
    if (await loadFunding(gen)) renderCorrelation(trade.pair, '1h', gen);
  }

  // The funding step of the live metrics: rate, next funding time, the
  // header's warning and the upcoming-funding line. Answers whether it got
  // through (the correlation follows only then).
  async function loadFunding(gen) {
    const trade = subject();
    if (!trade) return false;
    const symbol = cleanSymbol(trade.pair);
    const bybit = normExchange(trade.exchange) === 'bybit';
    const stale = () => view.gen() !== gen;
    try {
      const [t] = bybit ? await Market.bybitTickers(symbol) : await Market.premiumIndex(symbol);
      if (!t) return false;
      const rate = t.fundingRate, next = t.nextFundingTime, mark = t.markPrice;
      if (stale()) return false;
      fundingRate = Number.isFinite(rate) ? rate : 0;
      nextFunding = Number.isFinite(next) ? next : 0;
      const warn = byId('td-header-funding');
      if (warn) {
        const r = fundingRate;
        if (Math.abs(r) >= fundingThreshold() && r !== 0) {
          warn.textContent = '⚠️';
          warn.style.color = r > 0 ? '#ef4444' : '#22c55e';
          let tip = 'Фандинг: ' + (r * 100).toFixed(4) + '%';
          const left = nextFunding - Date.now();
          if (left > 0) tip += '\nИсполнение через: ' + Math.floor(left / 3600000) + 'ч ' + Math.floor((left % 3600000) / 60000) + 'м';
          warn.title = tip;
          warn.classList.remove('section-hidden');
        } else {
          warn.classList.add('section-hidden');
        }
      }
      if (Number.isFinite(mark)) parts.fundingLine.update(mark);
      return true;
    } catch (e) {
      console.warn('Ошибка загрузки фандинга', e);
      return false;
    }
  }

  return part;
}
