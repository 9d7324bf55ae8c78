#pragma once
// What the account synchronisation tests share: a data folder with keys, the
// real journal file, a plain-http fake exchange with account history, and
// helpers to seed and read the journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cpp/support/fake_app.hpp"
#include "cpp/support/must.hpp"
#include "cpp/support/temp_dir.hpp"
#include "cpp/sync/trade_lines.hpp"
#include "fakes/fake_account.hpp"
#include "fakes/fake_exchange.hpp"
#include "fakes/run_async.hpp"
#include "net/http_client.hpp"
#include "storage/database.hpp"
#include "storage/stats.hpp"
#include "storage/trades.hpp"
#include "sync/key_store.hpp"
#include "sync/request_pace.hpp"
#include "platform/clock.hpp"
#include "sync/trade_records.hpp"

namespace pellomar::sync::fixture {

// Waits that pass `clock`'s time at once instead of waiting it out.
inline WaitMs pass_time(platform::ManualClock& clock) {
  return [&clock](long long ms) -> boost::asio::awaitable<void> {
    clock.advance(ms);
    co_return;
  };
}

inline RawTrade stored_trade(std::string id, std::string exchange, std::string pair, std::int64_t entry,
                             std::int64_t exit) {
  RawTrade t;
  t.id = std::move(id);
  t.exchange = std::move(exchange);
  t.date = fmt_date(exit ? exit : entry);
  t.entry_time = entry;
  t.exit_time = exit;
  t.pair = std::move(pair);
  t.side = "LONG";
  if (!exit) t.notes = std::string(kOpenTradeNote);
  t.fills.push_back({entry, "BUY", 1, 1, 1, 0, true, "1"});
  return t;
}

// The journal with the running number cut off every id: it follows the order
// in which a call visits the symbols, which may differ between calls. Sorted
// by pair and times, so two journals of the same round trips compare equal.
inline std::vector<RawTrade> comparable(std::vector<RawTrade> trades) {
  for (auto& t : trades) t.id.erase(t.id.rfind('_'));
  std::sort(trades.begin(), trades.end(), [](const RawTrade& a, const RawTrade& b) {
    return std::tie(a.pair, a.entry_time, a.exit_time, a.id) < std::tie(b.pair, b.entry_time, b.exit_time, b.id);
  });
  return trades;
}

class AccountSyncTest : public ::testing::Test {
 protected:
  explicit AccountSyncTest(const std::string& exchange) {
    (exchange == "bybit" ? app_.settings_.bybit_rest : app_.settings_.binance_futures_rest) = fake_.base_url();
    fake_.add_account("test-key", "test-secret");
    EXPECT_EQ(test::failure_text(save_keys_entry(app_, exchange, {"test-key", "test-secret", std::nullopt})), "");
    state_ = std::make_shared<AppState>(test::must(storage::init_db(dir_ / "diary.db")));
    app_.manage(state_);
  }
  net::HttpClientOptions http_options() {
    auto options = net::client_options(app_.settings());
    options.timeout = std::chrono::seconds(5);
    return options;
  }
  void seed(const RawTrade& t) {
    auto db = state_->db.lock();
    storage::save_trade_db(*db, t);
    storage::recalc(*db);
  }
  std::vector<RawTrade> journal() { return comparable(stored()); }
  std::vector<RawTrade> stored() {
    auto db = state_->db.lock();
    return storage::load_trades(*db);
  }
  std::vector<storage::DailyStat> daily() {
    auto db = state_->db.lock();
    return storage::load_daily_stats(*db);
  }

  test::TempDir dir_;
  test::FakeApp app_{dir_.path()};
  test::FakeExchange fake_{test::FakeExchange::Tls::None};
  test::FakeAccount account_{fake_};
  std::shared_ptr<AppState> state_;
};

}  // namespace pellomar::sync::fixture
