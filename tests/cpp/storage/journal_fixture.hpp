/*
 * A fixture that gives each test a fresh journal file made by init_db in its own temporary folder,
 * plus a maker of closed trades to store in it. Tests use the fixture's db directly and call count
 * to read one integer back; make_trade fills every RawTrade field the stores read, with fixed
 * prices and fees, so each test overrides only the fields it checks.
 */
#pragma once
// A fresh journal database on disk, and trades to put in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cpp/support/must.hpp"
#include "cpp/support/temp_dir.hpp"
#include "storage/database.hpp"
#include "storage/trade_records.hpp"

namespace pellomar::test {

class JournalTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: path needs dir, and db needs path, so this order
  // must be kept.
  TempDir dir;
  std::filesystem::path path = dir / "diary.db";
  platform::Db db = must(storage::init_db(path));

  std::int64_t count(const std::string& sql) {
    auto stmt = db.prepare(sql);
    stmt.step();
    return stmt.column_int64(0);
  }
};

// A closed trade with `fills` fills one second apart, starting at its entry.
inline storage::RawTrade make_trade(std::string id, std::string exchange, std::string date, std::int64_t entry_time,
                                    double pnl = 1.0, int fills = 2) {
  storage::RawTrade t;
  t.id = std::move(id);
  t.exchange = std::move(exchange);
  t.date = std::move(date);
  t.entry_time = entry_time;
  t.exit_time = entry_time + 1000 * fills;
  t.pair = "BTCUSDT";
  t.side = "LONG";
  t.entry_price = 100.25;
  t.exit_price = 101.5;
  t.volume = 1002.5;
  t.pnl = pnl;
  t.funding = -0.125;
  t.funding_events = {{entry_time + 10, -0.125}};
  t.commission = 0.5;
  // The first fills/2 fills are BUY entries and the rest SELL exits; with fills=2, fill 0 buys at
  // entry_time, fill 1 sells at entry_time+1000, and exit_time is entry_time+2000.
  for (int i = 0; i < fills; ++i)
    t.fills.push_back({entry_time + 1000 * i, i < fills / 2 ? "BUY" : "SELL", 100.25 + i, 5, 501.25 + i, 0.125,
                       i < fills / 2, "order_" + std::to_string(i)});
  return t;
}

}  // namespace pellomar::test
