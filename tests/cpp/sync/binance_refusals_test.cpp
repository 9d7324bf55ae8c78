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

// A rate limit that does not say how long is waited out 1, 2, 4, 8 and
// 16 s (on the test's clock); once more is said.
TEST_F(BinanceSync, RateLimitWithoutRetryAfterIsWaitedOutWithABackOff) {
  round_trip("BTCUSDT", 1, kEnd - 5 * kDayMs, kEnd - 4 * kDayMs);
  const test::FakeResponse limited{429, R"({"code":-1003,"msg":"Too many requests."})"};
  for (int i = 0; i < 5; ++i) fake_.script(kIncome, {Fault::None, limited});
  const auto waited = run(0, kEnd);
  ASSERT_TRUE(waited.ok) << waited.error;
  EXPECT_EQ(journal().size(), 1u);
  EXPECT_EQ(account_.request_count(kIncome), 9u);  // five refused, then one of each kind

  for (int i = 0; i < 6; ++i) fake_.script(kIncome, {Fault::None, limited});
  const auto refused = run(0, kEnd);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Binance ошибка: Too many requests. (HTTP 429), повторите позже");
}

// Paced by the exchange's own count of weight: a two-year history of 3,530
// weight against 2,400 a minute is read over two minutes without a refusal.
TEST_F(BinanceSync, RequestsArePacedByTheUsedWeightHeader) {
  platform::ManualClock clock(kEnd);
  account_.limit_binance_weight(clock, 2400);
  seed(binance_trade("bn_BTCUSDT_old", "BTCUSDT", kEnd - 731 * kDayMs, kEnd - 730 * kDayMs));
  round_trip("BTCUSDT", 1, kEnd - 5 * kDayMs, kEnd - 4 * kDayMs);
  BinanceSyncOptions options;
  options.pause_ms = 0;  // the used weight alone paces it
  options.http = http_options();
  options.clock = &clock;
  options.wait = fixture::pass_time(clock);
  ::testing::internal::CaptureStdout();
  const auto result = test::run_async([&] { return sync_binance(app_, *state_, 0, kEnd, options); });
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(account_.limited_count(), 0u);
  EXPECT_LE(account_.binance_peak_weight(), 2400 - 240);
  // The position list's 5, 100 income windows of 30, 105 fills windows of
  // 5: 2,160 allowed a minute, so the 73rd request waits for the minute's
  // turn. The clock stood 40 s into its minute: 20 s and the margin of 1 s.
  EXPECT_EQ(account_.request_count(kIncome), 100u);
  EXPECT_EQ(clock.now_ms() - kEnd, 21'000);
  // The stored record entered in the range: rebuilt from what the exchange
  // holds, it is gone; the round trip is the one record.
  EXPECT_EQ(journal().size(), 1u);
  // How far it came, as it went: the months of the history, then the one symbol.
  std::vector<std::string> progress;
  for (const auto& e : app_.events())
    if (e.name == "sync_progress") progress.push_back(e.payload.dump());
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), R"({"exchange":"binance","month":")" + fmt_date(kEnd - 731 * kDayMs + 30 * kDayMs).substr(0, 7) + R"("})");
  EXPECT_EQ(progress.back(), R"({"done":1,"exchange":"binance","total":1})");
  EXPECT_NE(log.find("[SYNC BINANCE] Монет прочитано: 1 из 1"), std::string::npos) << log;
}

TEST_F(BinanceSync, RefusalEndsTheSyncAtOnce) {
  const std::int64_t s = kEnd - 30 * kDayMs;
  round_trip("AAAUSDT", 1, s + kDayMs, s + 2 * kDayMs);
  round_trip("BBBUSDT", 3, s + kDayMs, s + 2 * kDayMs);
  round_trip("CCCUSDT", 5, s + kDayMs, s + 2 * kDayMs);
  account_.fault_after(kFills, 1, {Fault::None, limited_for_long()});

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
  const Case cases[] = {
      {"transport failure midway", kFills, 2, {Fault::Drop, {}}, "error sending request for url ("},
      {"funding refused", kIncome, 1, {Fault::None, limited_for_long()},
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
