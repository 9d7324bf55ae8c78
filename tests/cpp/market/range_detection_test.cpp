// Range detection on stored closes: how many candles, which window, the width
// limits, the edges and the current close.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/app_state.hpp"
#include "market/range_detection.hpp"

namespace pellomar::market {
namespace {

// Builds stored candles from closes, one minute apart; each candle has open, high, low and close
// all equal to its value, so only closes can set the range.
std::vector<SimpleCandle> closes(const std::vector<double>& values) {
  std::vector<SimpleCandle> out;
  std::int64_t t = 1'700'000'000'000;
  // The increment comes first, so the first candle opens at 1'700'000'060'000 ms and the next ones
  // follow at 60 s steps.
  for (double v : values) out.push_back({t += 60'000, v, v, v, v, 1});
  return out;
}

// n closes alternating between lo and hi, starting with lo.
std::vector<double> band(int n, double lo, double hi) {
  std::vector<double> v;
  // Even indices get lo, so index 0 is lo; band(20, 100, 101) gives ten closes of 100 and ten of
  // 101.
  for (int i = 0; i < n; ++i) v.push_back(i % 2 ? hi : lo);
  return v;
}

// The running candle, kept apart from the stored ones; check_range's drawings start at its open
// time in seconds, 1700009000.
SimpleCandle current(double close) { return {1'700'009'000'000, close, close, close, close, 1}; }

// a is taken by value, so callers' vectors stay unchanged; b's closes come after a's, as the newer
// candles.
std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RangeDetection, Table) {
  // Computed the same way as width_pct, so the band 100..101 gives exactly 1.0; the next case
  // moves the minimum one ulp above it.
  const double one_pct = (101.0 - 100.0) / 100.0 * 100.0;
  ASSERT_EQ((115.0 - 100.0) / 100.0 * 100.0, 15.0) << "the fixture relies on an exact width of 15";
  struct Case {
    const char* name;
    std::vector<double> stored;
    double current;
    double range_min_pct;
    bool range;
    // Cases without a range leave high and low at 0; they are never read.
    double high = 0, low = 0;
  };
  const std::vector<Case> cases = {
      {"19 candles", band(19, 100, 101), 100.5, 0.5, false},
      {"20 candles", band(20, 100, 101), 100.5, 0.5, true, 101, 100},
      // With 20 stored the two oldest closes still count: they are the bottom.
      {"20 candles, oldest at the bottom", concat({99, 99}, band(18, 100.9, 101)), 100, 0.5, true, 101, 99},
      // With 50 stored only the last 30 count; the older 20 would widen it past 15 %.
      {"50 candles", concat(std::vector<double>(20, 50), band(30, 100, 101)), 100.5, 0.5, true, 101, 100},
      {"30 equal closes", std::vector<double>(30, 100), 100, 0, false},
      {"width exactly at the minimum", band(20, 100, 101), 100.5, one_pct, true, 101, 100},
      {"width just under the minimum", band(20, 100, 101), 100.5, std::nextafter(one_pct, 2.0), false},
      {"width exactly 15", band(20, 100, 115), 110, 0.5, false},
      {"width just under 15", band(20, 100, 114.99), 110, 0.5, true, 114.99, 100},
      {"current close at the top", band(20, 100, 101), 101, 0.5, true, 101, 100},
      {"current close at the bottom", band(20, 100, 101), 100, 0.5, true, 101, 100},
      {"current close above", band(20, 100, 101), 101.01, 0.5, false},
      {"current close below", band(20, 100, 101), 99.99, 0.5, false},
      {"one close at the top", concat(std::vector<double>(19, 100), {101}), 100.5, 0.5, false},
      {"one close at the bottom", concat(std::vector<double>(19, 101), {100}), 100.5, 0.5, false},
      {"a close of 0", concat({0}, band(19, 100, 101)), 100.5, 0.5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = closes(c.stored);
    auto found = detect_range(stored, current(c.current), c.range_min_pct);
    // ASSERT leaves the whole test on the first mismatch, so later cases go unchecked until it
    // passes.
    ASSERT_EQ(found.has_value(), c.range);
    if (found) {
      // Exact comparison holds because high and low are stored closes, not computed values.
      EXPECT_EQ(found->high, c.high);
      EXPECT_EQ(found->low, c.low);
      EXPECT_DOUBLE_EQ(found->width_pct, (c.high - c.low) / c.low * 100.0);
    }
  }
}

TEST(RangeDetection, CheckRangeReadsTheSymbolsHistory) {
  AppState state{platform::Db()};
  EXPECT_FALSE(check_range(state, "BTCUSDT", current(100.5), 0.5)) << "no history";
  (*state.candle_history.lock())["BTCUSDT"] = closes(band(20, 100, 101));
  auto signal = check_range(state, "BTCUSDT", current(100.5), 0.5);
  ASSERT_TRUE(signal);
  // The width is printed with two decimals: band 100..101 gives 1.00%.
  EXPECT_EQ(signal->text, "📦 Ренж (Консолидация). Разброс: 1.00%");
  EXPECT_EQ(signal->drawings_json,
            R"([{"tool":"level","start":{"time":1700009000,"price":101},"end":null,"color":"#3b82f6","width":1,)"
            R"("style":"dashed"},{"tool":"level","start":{"time":1700009000,"price":100},"end":null,)"
            R"("color":"#ef4444","width":1,"style":"dashed"}])");
  // Only the asked symbol's history counts: ETHUSDT has none, though BTCUSDT now does.
  EXPECT_FALSE(check_range(state, "ETHUSDT", current(100.5), 0.5));
}

}  // namespace
}  // namespace pellomar::market
