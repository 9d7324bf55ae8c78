'use strict';
// A generated journal of three years on both exchanges, written into a real
// diary.db, for the journal benchmarks through the real back-end: the trades
// as get_trades gives them back, the SQL that stores them, and the fake
// Binance history that a sync bringing one new trade reads (the last day
// again, as the incremental sync re-reads it, plus one trade closed since).
const { spawnSync } = require('child_process');

const HOUR = 3600000;
const DAY = 24 * HOUR;
const PAIRS = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT', 'DOGEUSDT', 'BNBUSDT', 'ADAUSDT', 'LINKUSDT', 'AVAXUSDT',
  'TONUSDT'];

function pad(x) {
  return (x < 10 ? '0' : '') + x;
}

function localDate(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// `n` trades spread evenly over the three years before `now`, the newest
// ending two hours ago; every other trade Bybit. Each holds 2 entry and 2
// exit fills; a Bybit trade carries its funding as an event.
function makeTrades(n, now) {
  const span = 3 * 365 * DAY;
  const last = now - 2 * HOUR;
  let seed = 7;
  const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const out = [];
  for (let i = 0; i < n; i++) {
    const exitTime = Math.round(last - span + span * (i + 1) / n);
    const entryTime = exitTime - Math.round(5 * 60000 + rnd() * 50 * 60000);
    const bybit = i % 2 === 1;
    const pair = PAIRS[i % PAIRS.length];
    const long = rnd() < 0.55;
    const entryPrice = Number((1 + rnd() * 5000).toFixed(4));
    const exitPrice = Number((entryPrice * (1 + (rnd() - 0.48) * 0.03)).toFixed(4));
    const qty = Number((500 / entryPrice).toFixed(6));
    const gross = (long ? exitPrice - entryPrice : entryPrice - exitPrice) * qty;
    const fee = Number((entryPrice * qty * 0.0004).toFixed(6));
    const side = long ? 'BUY' : 'SELL';
    const back = long ? 'SELL' : 'BUY';
    const oid = 7000000000 + i * 4;
    const fill = (k, time, s, price, q, entry) => ({ time, side: s, price, qty: q,
      usdValue: Number((price * q).toFixed(6)), commission: fee / 2, isEntry: entry,
      orderId: bybit ? `e${oid + k}` : String(oid + k) });
    const h = qty / 2;
    const funding = rnd() < 0.3 ? Number(((rnd() - 0.6) * 0.2).toFixed(4)) : 0;
    out.push({
      id: `${bybit ? 'bb' : 'bn'}_${pair}_${entryTime}_${exitTime}_${i}`, exchange: bybit ? 'bybit' : 'binance',
      date: localDate(exitTime), entryTime, exitTime, pair, side: long ? 'LONG' : 'SHORT',
      entryPrice, exitPrice, volume: Number((entryPrice * qty).toFixed(6)),
      // Binance keeps the price difference, Bybit the exchange's net closed PnL.
      pnl: Number((bybit ? gross - 2 * fee : gross).toFixed(6)), funding,
      fundingEvents: funding ? [{ time: entryTime + 60000, amount: funding }] : [], commission: 2 * fee, notes: null,
      fills: [fill(0, entryTime, side, entryPrice, h, true), fill(1, entryTime + 1000, side, entryPrice, h, true),
        fill(2, exitTime - 1000, back, exitPrice, h, false), fill(3, exitTime, back, exitPrice, h, false)],
    });
  }
  return out;
}

const q = (s) => (s === null || s === undefined ? 'NULL' : "'" + String(s).replace(/'/g, "''") + "'");

// Stores the trades into an existing diary.db (the program created its
// schema) in one transaction, with the daily rows rebuilt as a sync does.
function writeDb(dbPath, trades) {
  const lines = ['PRAGMA foreign_keys=ON;', 'BEGIN;'];
  for (const t of trades) {
    lines.push(`INSERT INTO trades VALUES (${q(t.id)},${q(t.exchange)},${q(t.date)},${t.entryTime},${t.exitTime},` +
      `${q(t.pair)},${q(t.side)},${t.entryPrice},${t.exitPrice},${t.volume},${t.pnl},${t.funding},${t.commission},` +
      `${q(t.notes)},${q(JSON.stringify(t.fundingEvents))});`);
    for (const f of t.fills) {
      lines.push(`INSERT INTO fills (trade_id,time,side,price,qty,usd_value,commission,is_entry,order_id) VALUES ` +
        `(${q(t.id)},${f.time},${q(f.side)},${f.price},${f.qty},${f.usdValue},${f.commission},${f.isEntry ? 1 : 0},` +
        `${q(f.orderId)});`);
    }
  }
  lines.push('DELETE FROM daily_stats;',
    'INSERT INTO daily_stats SELECT date,SUM(pnl),COUNT(*),SUM(pnl>0),SUM(pnl<0),100.0*SUM(pnl>0)/COUNT(*),0 ' +
    'FROM trades GROUP BY date;', 'COMMIT;');
  const r = spawnSync('sqlite3', [dbPath], { input: lines.join('\n'), maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error('sqlite3: ' + r.stderr);
}

// The Binance account as the fake exchange answers it: the stored Binance
// trades that closed within two days of the newest Binance exit (a sync
// re-reads from one day before it) and one more trade, closed an hour ago.
function binanceHistory(trades, now) {
  const history = { income: [], fills: [] };
  const binance = trades.filter((t) => t.exchange === 'binance');
  const from = Math.max(...binance.map((t) => t.exitTime)) - 2 * DAY;
  const recent = binance.filter((t) => t.exitTime >= from);
  const added = { pair: 'BTCUSDT', long: true, entryTime: now - 90 * 60000, exitTime: now - 60 * 60000,
    entryPrice: 60000, exitPrice: 60300, qty: 0.01 };
  let id = 900000000;
  const push = (symbol, side, price, qty, time, realized) => {
    id++;
    history.fills.push({ symbol, id, orderId: id, side, price: String(price), qty: String(qty), realizedPnl: String(realized),
      commission: String(Number((price * qty * 0.0004).toFixed(6))), commissionAsset: 'USDT', positionSide: 'BOTH', time });
  };
  const trip = (pair, long, entryTime, exitTime, entryPrice, exitPrice, qty) => {
    const realized = (long ? exitPrice - entryPrice : entryPrice - exitPrice) * qty;
    push(pair, long ? 'BUY' : 'SELL', entryPrice, qty, entryTime, 0);
    push(pair, long ? 'SELL' : 'BUY', exitPrice, qty, exitTime, realized);
    history.income.push({ symbol: pair, incomeType: 'REALIZED_PNL', income: String(realized), asset: 'USDT',
      time: exitTime, tranId: id });
  };
  for (const t of recent) {
    const qty = t.fills[0].qty + t.fills[1].qty;
    trip(t.pair, t.side === 'LONG', t.entryTime, t.exitTime, t.entryPrice, t.exitPrice, Number(qty.toFixed(8)));
  }
  trip(added.pair, added.long, added.entryTime, added.exitTime, added.entryPrice, added.exitPrice, added.qty);
  return { history, recent: recent.length };
}

module.exports = { makeTrades, writeDb, binanceHistory, localDate, HOUR, DAY };
