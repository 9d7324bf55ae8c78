// The level-analysis commands through the real command table: levels and
// trend lines, the blacklist release, correct_level and its candles argument.
#include <gmock/gmock.h>

#include <fmt/format.h>

#include "cpp/market/market_fixture.hpp"
#include "host/arg_decode.hpp"

namespace pellomar::market {
namespace {

using ::testing::HasSubstr;

// Each test works on one fixture with a fresh diary.db, so levels, blacklists and correction
// profiles start empty.
class LevelAnalysisTest : public test::MarketFixture {
 protected:
  // Builds the correct_level arguments by formatting: prices go in as fmt prints a double (100 as
  // 100, 100.5 as 100.5), and `candles` is pasted in as raw JSON text, so malformed candle text
  // reaches the command's own argument check unchanged.
  std::shared_ptr<test::RecordingReply> correct(const std::string& ticker, double bot, double user,
                                                const std::string& candles = "[]") {
    return call("correct_level", fmt::format(R"({{"ticker":"{}","botPrice":{},"userPrice":{},"candles":{}}})", ticker,
                                             bot, user, candles));
  }
  // Replaces the whole kept history of the symbol with one candle whose open, high, low and close
  // all equal `close`. This is the last close that the blacklist check reads.
  void set_last_close(const std::string& symbol, double close) {
    (*state->candle_history.lock())[symbol] = {{1'700'000'000'000, close, close, close, close, 1}};
  }
};

// With no active levels or trend lines stored, a known symbol and a symbol never seen both give an
// empty array rather than an error.
TEST_F(LevelAnalysisTest, NothingFillsLevelsOrTrendLines) {
  set_last_close("BTCUSDT", 100);
  EXPECT_EQ(call("get_active_levels", R"({"symbol":"BTCUSDT"})")->value(), nlohmann::json::array());
  EXPECT_EQ(call("get_active_levels", R"({"symbol":"NONE"})")->value(), nlohmann::json::array());
  EXPECT_EQ(call("get_active_trendlines", R"({"symbol":"BTCUSDT"})")->value(), nlohmann::json::array());
}

// The stored tuples come back as objects: a level as price, side name, touches and is_flipped, and
// a trend line as start and end time and price plus its color.
TEST_F(LevelAnalysisTest, LevelsAndTrendLinesAsRecords) {
  (*state->active_levels.lock())["BTCUSDT"] = {{100, Side::Resistance, 3, true}, {90, Side::Support, 1, false}};
  (*state->active_trendlines.lock())["BTCUSDT"] = {{1, 2.5, 3, 4.5, "#fff"}};
  EXPECT_EQ(call("get_active_levels", R"({"symbol":"BTCUSDT"})")->value(),
            nlohmann::json::parse(R"([{"price":100.0,"side":"Resistance","touches":3,"is_flipped":true},
                                      {"price":90.0,"side":"Support","touches":1,"is_flipped":false}])"));
  EXPECT_EQ(call("get_active_trendlines", R"({"symbol":"BTCUSDT"})")->value(),
            nlohmann::json::parse(
                R"([{"start_time":1,"start_price":2.5,"end_time":3,"end_price":4.5,"color":"#fff"}])"));
}

// At close 110, the blocked 100.1 is 9.9 away, so it is kept and hides the level at 100; 120 has
// no blocked price near it. No line is printed while nothing is released.
TEST_F(LevelAnalysisTest, BlockedLevelsHideNearbyLevelsUntilThePriceComes) {
  (*state->active_levels.lock())["BTCUSDT"] = {{100, Side::Resistance, 1, false},  // near the blocked 100.1
                                               {120, Side::Resistance, 1, false}};
  (*state->level_blacklist.lock())["BTCUSDT"] = {{100.1, 1}, {130, 2}};
  // At 101 the price is 0.9 from 100.1, which is 0.89 % of 101 and within 1 %. That entry is
  // dropped and 130 stays; at 130 the last entry goes and the symbol's key is erased.
  set_last_close("BTCUSDT", 110);

  testing::internal::CaptureStdout();
  auto hidden = call("get_active_levels", R"({"symbol":"BTCUSDT"})");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(hidden->value().size(), 1u);
  EXPECT_EQ(hidden->value()[0]["price"], 120.0);

  // Within 1 % of 100.1: released, logged, and the level shows again.
  set_last_close("BTCUSDT", 101);
  testing::internal::CaptureStdout();
  auto shown = call("get_active_levels", R"({"symbol":"BTCUSDT"})");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[BLACKLIST] Цена подошла к уровню 100.1000 на 0.89%. Снимаем блокировку.\n");
  EXPECT_EQ(shown->value().size(), 2u);
  EXPECT_EQ(state->level_blacklist.lock()->at("BTCUSDT").size(), 1u);

  set_last_close("BTCUSDT", 130);
  testing::internal::CaptureStdout();
  call("get_active_levels", R"({"symbol":"BTCUSDT"})");
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(state->level_blacklist.lock()->contains("BTCUSDT")) << "an emptied list goes away";
}

TEST_F(LevelAnalysisTest, CorrectionsAdaptTheProfile) {
  // The steps run in order on one ticker, so each one checks the profile left by all the steps
  // before it.
  struct Step {
    const char* name;
    double bot, user;
    const char* candles;
    const char* anchor;
    double tolerance;
    int count;
  };
  // Tolerance goes 0.0155, 0.016, 0.017 and then stays at 0.017 for the larger gaps of 100 against
  // 110. The anchor turns Wick when a candle's low or high lies within 0.4 % of the user's price
  // (110.44 is 0.4 % above 110, while 110.56 is 0.51 %). Calls with a zero price keep the last
  // anchor but still add to the count.
  const Step steps[] = {
      {"rel 0.005", 100, 100.5, "[]", "Body", 0.0155, 1},
      {"rel 0.005 again", 100, 100.5, "[]", "Body", 0.016, 2},
      {"rel exactly 0.01 moves the tolerance", 100, 101, "[]", "Body", 0.017, 3},
      {"low 0.4 % from the user's price", 100, 110, R"([{"ts":1,"open":1,"high":1,"low":110.44,"close":1,"volume":1}])",
       "Wick", 0.017, 4},
      {"a bot price of 0 is only counted", 0, 110, "[]", "Wick", 0.017, 5},
      {"both prices 0", 0, 0, "[]", "Wick", 0.017, 6},
      {"high 0.51 % away is not a wick", 100, 110, R"([[1,1,110.56,1,1,1]])", "Body", 0.017, 7},
      {"high 0.4 % away", 100, 110, R"([[1,1,110.44,1,1,1]])", "Wick", 0.017, 8},
      {"no candles", 100, 110, "[]", "Body", 0.017, 9},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    auto reply = correct("BTC", s.bot, s.user, s.candles);
    ASSERT_TRUE(reply->ok()) << reply->error();
    const auto p = reply->value();
    EXPECT_EQ(p["ticker"], "BTC");
    EXPECT_EQ(p["anchor_mode"], s.anchor);
    EXPECT_DOUBLE_EQ(p["tolerance_pct"].get<double>(), s.tolerance);
    EXPECT_EQ(p["corrections_count"], s.count);
  }
  EXPECT_EQ(correct("ETH", 100, 100)->value()["corrections_count"], 1) << "profiles are per ticker";
}

// One hundred corrections are enough to pin the tolerance at its clamp. The test compares exactly,
// so the tolerance must land on 0.05 and 0.005 themselves, not just come near them. Negative
// prices drive it down to the floor.
TEST_F(LevelAnalysisTest, ToleranceStaysWithinItsBounds) {
  double tolerance = 0;
  for (int i = 0; i < 100; ++i) tolerance = correct("UP", 100, 101)->value()["tolerance_pct"].get<double>();
  EXPECT_EQ(tolerance, 0.05);
  for (int i = 0; i < 100; ++i) tolerance = correct("DOWN", -100, -100.5)->value()["tolerance_pct"].get<double>();
  EXPECT_EQ(tolerance, 0.005);
}

// Candles come as six-element arrays or as objects with named fields in any order. Unknown keys
// are ignored, even ones holding duplicates. ts must be an integer within i64, so 2^63−1 is
// accepted and 2^63 is not.
TEST_F(LevelAnalysisTest, CandlesArgumentTable) {
  const std::string prefix = "invalid args `candles` for command `correct_level`: ";
  struct Case {
    const char* candles;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {R"([])", nullptr},
      {R"([{"ts":1,"open":1,"high":2,"low":0.5,"close":1.5,"volume":10}])", nullptr},
      {R"([{"volume":10,"close":1.5,"low":0.5,"high":2,"open":1,"ts":1}])", nullptr},
      {R"([{"ts":1,"open":1,"high":2,"low":0.5,"close":1.5,"volume":10,"extra":{"ts":"x","ts":1}}])", nullptr},
      {R"([[1,1,2,0.5,1.5,10],{"ts":-5,"open":1.0,"high":2,"low":0,"close":1,"volume":0}])", nullptr},
      {R"([[9223372036854775807,1,1,1,1,1]])", nullptr},
      {R"([{"ts":1,"open":1,"high":2,"low":0.5,"close":1.5}])", "missing field `volume`"},
      {R"([{"ts":1,"open":1,"high":2,"low":0.5,"close":1.5,"volume":10,"ts":2}])", "duplicate field `ts`"},
      {R"([[1,1,2,0.5,1.5,10],{"ts":1,"open":1,"open":1,"high":2,"low":0.5,"close":1.5,"volume":10}])",
       "duplicate field `open`"},
      {R"([[1,1,2,0.5,1.5]])", "invalid length 5, expected struct Candle with 6 elements"},
      {R"([[1,1,2,0.5,1.5,10,7]])", "invalid length 7, expected fewer elements in array"},
      {R"([{"ts":1.5,"open":1,"high":2,"low":0.5,"close":1.5,"volume":10}])",
       "invalid type: floating point `1.5`, expected i64"},
      {R"([["1",1,2,0.5,1.5,10]])", "invalid type: string \"1\", expected i64"},
      {R"([[9223372036854775808,1,1,1,1,1]])", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([[1,"1",2,0.5,1.5,10]])", "invalid type: string \"1\", expected f64"},
      {R"([{"ts":1,"open":1,"high":null,"low":0.5,"close":1.5,"volume":10}])", "invalid type: null, expected f64"},
      {R"([5])", "invalid type: integer `5`, expected struct Candle"},
      {R"({"ts":1})", "invalid type: map, expected a sequence"},
  };
  // The six accepted cases each add one correction to ticker T, and every rejected case adds none.
  // That is why the final call reports 7.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candles);
    auto reply = correct("T", 100, 100.5, c.candles);
    if (c.error) {
      ASSERT_FALSE(reply->ok());
      EXPECT_EQ(reply->error(), prefix + c.error);
    } else {
      EXPECT_TRUE(reply->ok()) << reply->error();
    }
  }
  EXPECT_EQ(correct("T", 100, 100.5)->value()["corrections_count"], 7) << "rejected calls change nothing";
}

// The arguments hold "candles" twice. In the first call the earlier array, which has a duplicate
// ts, is dropped, so the call succeeds. In the second call the later array carries the duplicate,
// and the error names it.
TEST_F(LevelAnalysisTest, OnlyTheLastCandlesKeyCounts) {
  // The parsed arguments keep the last of two "candles"; the check follows it.
  auto first_bad = call("correct_level",
                        R"({"ticker":"T","botPrice":1,"userPrice":1,"candles":[{"ts":1,"ts":2}],"candles":[]})");
  EXPECT_TRUE(first_bad->ok()) << first_bad->error();
  auto last_bad = call(
      "correct_level",
      R"({"ticker":"T","botPrice":1,"userPrice":1,"candles":[],"candles":[{"ts":1,"ts":1,"open":1,"high":1,"low":1,"close":1,"volume":1}]})");
  EXPECT_THAT(last_bad->error(), HasSubstr("duplicate field `ts`"));
}

}  // namespace
}  // namespace pellomar::market
