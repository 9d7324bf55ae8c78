// Replies that end the sync: refusals, rate limits, clocks, missing keys.
#include <gtest/gtest.h>

#include <optional>

#include "cpp/sync/binance_sync_fixture.hpp"
#include "platform/clock.hpp"

namespace pellomar::sync {
namespace {

using namespace binance_fixture;

// A computer clock ahead of the exchange's: the first refusal for the
// timestamp reads the exchange's time once, and every request after it is
// signed with the difference.
TEST_F(BinanceSync, ClockAheadOfTheExchangeIsCorrectedOnce) {
  fake_.set_clock_offset(-3000);
  round_trip("BTCUSDT", 1, kEnd - 5 * kDayMs, kEnd - 4 * kDayMs);
  const auto result = run(0, kEnd);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(journal().size(), 1u);
  EXPECT_EQ(account_.request_count("/fapi/v1/time"), 1u);

  // An exchange whose time does not help: said in words, not as a dump.
  fake_.script("/fapi/v1/time", {Fault::None, {200, fmt::format(R"({{"serverTime":{}}})",
                                                                     platform::system_clock().now_ms() + 60'000)}});
  const auto refused = run(0, kEnd);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Binance: часы компьютера расходятся с биржей на 60 с");
}

// A rate limit with Retry-After is waited out when short; a long one says
// when to try again.
TEST_F(BinanceSync, RateLimitsWithRetryAfter) {
  round_trip("BTCUSDT", 1, kEnd - 5 * kDayMs, kEnd - 4 * kDayMs);
  test::FakeResponse limited{429, R"({"code":-1003,"msg":"Too many requests."})"};
  limited.headers = {{"Retry-After", "1"}};
  fake_.script(kIncome, {Fault::None, limited});
  const auto waited = run(0, kEnd);
  ASSERT_TRUE(waited.ok) << waited.error;
  EXPECT_EQ(journal().size(), 1u);

  limited.headers = {{"Retry-After", "120"}};
  fake_.script(kIncome, {Fault::None, limited});
  const auto refused = run(0, kEnd);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Binance ошибка: Too many requests. (HTTP 429), повторите через 120 с");
}

TEST_F(BinanceSync, RefusalEndsTheSyncAtOnce) {
  const std::int64_t s = kEnd - 30 * kDayMs;
  round_trip("AAAUSDT", 1, s + kDayMs, s + 2 * kDayMs);
  round_trip("BBBUSDT", 3, s + kDayMs, s + 2 * kDayMs);
  round_trip("CCCUSDT", 5, s + kDayMs, s + 2 * kDayMs);
  account_.fault_after(kFills, 1, {Fault::None, {429, R"({"code":-1003,"msg":"Too many requests."})"}});

  auto result = run(0, kEnd);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("Binance ошибка: ", 0), 0u) << result.error;
  // Of the 15 fills windows, the refused second one is the last asked.
  EXPECT_EQ(account_.request_count(kFills), 2u);
  EXPECT_TRUE(stored().empty());
}

TEST_F(BinanceSync, FailuresLeaveTheJournalAsItWas) {
  struct Case {
    const char* name;
    const char* path;
    int after;
    Scripted reply;
    std::string error_prefix;
  };
  const std::string rate_limit = R"({"code":-1003,"msg":"Too many requests."})";
  const Case cases[] = {
      {"transport failure midway", kFills, 2, {Fault::Drop, {}}, "error sending request for url ("},
      {"funding refused", kIncome, 1, {Fault::None, {429, rate_limit}},
       "Binance ошибка: Too many requests."},
      {"fills window refused", kFills, 3,
       {Fault::None, {400, R"({"code":-1130,"msg":"Data sent for parameter 'limit' is not valid."})"}},
       "Binance ошибка: Data sent for parameter 'limit' is not valid."},
  };
  const std::int64_t t = kEnd - 40 * kDayMs;
  seed(binance_trade("bn_BTCUSDT_before", "BTCUSDT", t - 1000, t));
  round_trip("BTCUSDT", 1, t - 1000, t);
  round_trip("BTCUSDT", 3, t + 12 * kDayMs, t + 30 * kDayMs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = stored();
    const auto stats_before = daily();
    fake_.clear_log();
    test::FakeAccount account(fake_);  // fresh counters for the fault
    account.add_binance_income(income("REALIZED_PNL", "BTCUSDT", t, "10", 1));
    account.add_binance_fill(fill("BTCUSDT", 1, "BUY", "1", "100", t - 1000));
    account.add_binance_fill(fill("BTCUSDT", 2, "SELL", "1", "110", t));
    account.fault_after(c.path, c.after, c.reply);
    // The client sends a GET once more when a kept connection drops.
    if (c.reply.fault == Fault::Drop) account.fault_after(c.path, c.after, c.reply);
    auto result = run(0, kEnd);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.rfind(c.error_prefix, 0), 0u) << result.error;
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(daily(), stats_before);
  }
}

TEST_F(BinanceSync, RefusedRequestsRejectWithTheExchangeText) {
  // A refusal is no "nothing new": the sync rejects with the exchange's own
  // message and the journal stays as it was.
  struct Case {
    const char* name;
    const char* secret;
    std::optional<Scripted> first_income;
    const char* message;
  };
  const Case cases[] = {
      {"wrong secret", "wrong-secret", std::nullopt, "Signature for this request is not valid."},
      {"key without the permission", "test-secret",
       Scripted{Fault::None, {401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"}},
       "Invalid API-key, IP, or permissions for action."},
  };
  const std::int64_t t = kEnd - 5 * kDayMs;
  seed(binance_trade("bn_keep", "BTCUSDT", t - 1000, t));
  round_trip("BTCUSDT", 1, t + 1000, t + 2000);
  const auto before = stored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(test::failure_text(save_keys_entry(app_, "binance", {"test-key", c.secret, std::nullopt})), "");
    if (c.first_income) fake_.script(kIncome, *c.first_income);
    fake_.clear_log();
    auto result = run(0, kEnd);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, std::string("Binance ошибка: ") + c.message);
    EXPECT_EQ(account_.request_count(kFills), 0u);
    EXPECT_EQ(stored(), before);
  }
  // Unknown key, through the other route of the fake.
  ASSERT_EQ(test::failure_text(save_keys_entry(app_, "binance", {"other-key", "test-secret", std::nullopt})), "");
  auto result = run(0, kEnd);
  EXPECT_EQ(result.error, "Binance ошибка: Invalid API-key, IP, or permissions for action.");
  EXPECT_EQ(stored(), before);
}

TEST_F(BinanceSync, RefusesWithoutKeysOrWithAPoisonedJournal) {
  test::TempDir other;
  test::FakeApp no_keys(other.path());
  no_keys.settings_.binance_futures_rest = fake_.base_url();
  BinanceSyncOptions options;
  options.pause_ms = 0;
  auto r = test::run_async([&] { return sync_binance(no_keys, *state_, 0, kEnd, options); });
  EXPECT_EQ(r.error, "Ключи не найдены");

  // A journal that cannot be read fails the sync before anything is asked:
  // where it would start is not known.
  {
    auto db = state_->db.lock();
    db->exec("ALTER TABLE trades RENAME TO trades_elsewhere");
  }
  round_trip("BTCUSDT", 1, kEnd - 2 * kDayMs, kEnd - kDayMs);
  r = run(0, kEnd);
  EXPECT_EQ(r.error, "Журнал не читается: no such table: trades");
  EXPECT_TRUE(fake_.requests().empty());

  state_->db.poison();
  r = run(0, kEnd);
  EXPECT_EQ(r.error, "poisoned lock: another task failed inside");
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace pellomar::sync
