#pragma once
// What the Binance account sync tests share: rows as Binance lists them, and
// a fixture that runs the sync against the fake exchange with a fixed clock.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cpp/support/must.hpp"
#include "cpp/sync/account_sync_fixture.hpp"
#include "platform/clock.hpp"
#include "sync/binance_sync.hpp"

namespace pellomar::sync::binance_fixture {

using nlohmann::json;
using test::Fault;
using test::Scripted;

inline constexpr std::int64_t kEnd = 1'750'000'000'000;  // 2025-06-15
inline constexpr const char* kIncome = "/fapi/v1/income";
inline constexpr const char* kFills = "/fapi/v1/userTrades";
inline constexpr const char* kPositions = "/fapi/v2/positionRisk";

inline json fill(const std::string& symbol, std::int64_t id, const char* side, const char* qty, const char* price,
                 std::int64_t time, const char* realised = "0") {
  return {{"symbol", symbol},     {"id", id},       {"orderId", 9000 + id}, {"side", side},
          {"price", price},       {"qty", qty},     {"realizedPnl", realised}, {"commission", "0.01"},
          {"commissionAsset", "USDT"}, {"positionSide", "BOTH"}, {"time", time}};
}

inline json income(const char* type, const std::string& symbol, std::int64_t time, const char* amount,
                   std::int64_t tran) {
  return {{"symbol", symbol}, {"incomeType", type}, {"income", amount}, {"asset", "USDT"},
          {"time", time},     {"tranId", tran}};
}

// An element of positionRisk, as Binance lists every symbol's side.
inline json position(const std::string& symbol, const char* amount, const char* side = "BOTH",
                     const char* entry = "0.0") {
  return {{"symbol", symbol},        {"positionSide", side}, {"positionAmt", amount}, {"entryPrice", entry},
          {"markPrice", "0.0"},      {"unRealizedProfit", "0.00000000"}, {"leverage", "10"},
          {"marginType", "cross"},   {"updateTime", 0}};
}

inline std::string window(const char* first, const std::string& value, std::int64_t from, std::int64_t to) {
  return fmt::format("{}={}&limit=1000&startTime={}&endTime={}", first, value, from, to);
}

// Binance's rate-limit refusal whose wait is too long to be waited out.
inline test::FakeResponse limited_for_long() {
  test::FakeResponse r{429, R"({"code":-1003,"msg":"Too many requests."})"};
  r.headers = {{"Retry-After", "120"}};
  return r;
}

inline RawTrade binance_trade(std::string id, std::string pair, std::int64_t entry, std::int64_t exit) {
  return fixture::stored_trade(std::move(id), "binance", std::move(pair), entry, exit);
}

class BinanceSync : public fixture::AccountSyncTest {
 protected:
  BinanceSync() : AccountSyncTest("binance") {}

  // `listed_at`: when the positions open now are read (by default at the end
  // asked for).
  CommandResult run(std::int64_t start_time, std::int64_t end_time, std::optional<std::int64_t> listed_at = {}) {
    platform::ManualClock clock(listed_at.value_or(end_time));
    BinanceSyncOptions options;
    options.pause_ms = 0;
    options.http = http_options();
    options.clock = &clock;
    options.wait = fixture::pass_time(clock);
    ::testing::internal::CaptureStdout();
    auto result = test::run_async([&] { return sync_binance(app_, *state_, start_time, end_time, options); });
    log_ = ::testing::internal::GetCapturedStdout();
    return result;
  }
  static std::vector<RawTrade> reply_trades(const CommandResult& r) {
    EXPECT_TRUE(r.ok) << r.error;
    std::vector<RawTrade> out;
    if (!r.encoded) return out;
    for (const auto& t : json::parse(*r.encoded)) {
      RawTrade rt;
      rt.id = t["id"];
      rt.pair = t["pair"];
      rt.entry_time = t["entryTime"];
      rt.exit_time = t["exitTime"];
      out.push_back(rt);
    }
    return out;
  }
  // A closed long on `symbol`, with its income row.
  void round_trip(const std::string& symbol, std::int64_t id, std::int64_t open, std::int64_t close) {
    account_.add_binance_fill(fill(symbol, id, "BUY", "1", "100", open));
    account_.add_binance_fill(fill(symbol, id + 1, "SELL", "1", "110", close, "10"));
    account_.add_binance_income(income("REALIZED_PNL", symbol, close, "10", id));
  }
  // A hedge-mode long and short of BTC, both of 1 and both open from t + 1 h
  // to t + 10 h: the long from 100 to 110, the short from 100 to 80.
  void hedge_pair(std::int64_t t) {
    const std::int64_t h = 3'600'000;
    auto side = [](json f, const char* position_side) {
      f["positionSide"] = position_side;
      return f;
    };
    account_.add_binance_fill(side(fill("BTCUSDT", 1, "BUY", "1", "100", t), "LONG"));
    account_.add_binance_fill(side(fill("BTCUSDT", 2, "SELL", "1", "100", t + h), "SHORT"));
    account_.add_binance_fill(side(fill("BTCUSDT", 3, "SELL", "1", "110", t + 10 * h, "10"), "LONG"));
    account_.add_binance_fill(side(fill("BTCUSDT", 4, "BUY", "1", "80", t + 12 * h, "20"), "SHORT"));
    account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", t + 10 * h, "10", 1));
    account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", t + 12 * h, "20", 2));
  }

  std::string log_;
};

}  // namespace pellomar::sync::binance_fixture
