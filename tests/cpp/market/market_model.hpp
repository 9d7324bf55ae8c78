#pragma once
// A market whose every price is a fixed function of the exchange's time, so
// a test knows what the exchange's candles are at any moment without asking
// the code under test: the stream's running candles and the REST klines
// (with startTime/start and limit, as the exchanges read them) come from it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_exchange.hpp"
#include "host/state_types.hpp"
#include "platform/clock.hpp"

namespace pellomar::test {

class MarketModel {
 public:
  static constexpr std::int64_t kMinuteMs = 60'000;

  explicit MarketModel(const platform::Clock& exchange_time) : time_(exchange_time) {}

  // The last trade price in the whole second that holds `ms`.
  static double price(const std::string& symbol, std::int64_t ms) {
    double h = 0;
    for (char c : symbol) h = h * 1.3 + static_cast<unsigned char>(c);
    const double s = static_cast<double>(ms / 1000);
    return std::round((100 + 5 * std::sin(s * 0.013 + h) + 2 * std::sin(s * 0.31 + h)) * 1e4) / 1e4;
  }

  // The candle of `span_ms` opening at `open_ms`, as it stands at `at_ms`.
  static SimpleCandle candle(const std::string& symbol, std::int64_t open_ms, std::int64_t span_ms, std::int64_t at_ms) {
    SimpleCandle c{open_ms, price(symbol, open_ms), 0, 1e300, 0, 0};
    const std::int64_t last = std::min(at_ms, open_ms + span_ms - 1);
    for (std::int64_t t = open_ms; t <= last; t += 1000) {
      const double p = price(symbol, t);
      c.high = std::max(c.high, p);
      c.low = std::min(c.low, p);
      c.close = p;
      c.volume += 1000;
    }
    return c;
  }
  SimpleCandle running(const std::string& symbol, std::int64_t span_ms = kMinuteMs) const {
    const std::int64_t now = time_.now_ms();
    return candle(symbol, now / span_ms * span_ms, span_ms, now);
  }

  // The exchange's candles now: opening at or after `since` (none: the
  // latest), at most `limit`, oldest first, the running one last.
  std::vector<SimpleCandle> candles(const std::string& symbol, std::int64_t span_ms, std::optional<std::int64_t> since,
                                    int limit) const {
    const std::int64_t now = time_.now_ms();
    const std::int64_t newest = now / span_ms * span_ms;
    std::int64_t first = since ? (*since + span_ms - 1) / span_ms * span_ms : newest - (limit - 1) * span_ms;
    std::vector<SimpleCandle> out;
    for (std::int64_t open = first; open <= newest && static_cast<int>(out.size()) < limit; open += span_ms)
      out.push_back(candle(symbol, open, span_ms, now));
    return out;
  }

  static std::int64_t span_of(const std::string& interval) {
    if (interval == "1m" || interval == "1") return kMinuteMs;
    if (interval == "5m" || interval == "5") return 5 * kMinuteMs;
    if (interval == "15m" || interval == "15") return 15 * kMinuteMs;
    return 60 * kMinuteMs;
  }

  // Candles one a line, for comparing and for failure messages.
  static std::string describe(const std::vector<SimpleCandle>& candles) {
    std::string out;
    for (const auto& c : candles)
      out += fmt::format("{} o{} h{} l{} c{} v{}\n", c.time, c.open, c.high, c.low, c.close, c.volume);
    return out;
  }

  static std::string text(double v) { return fmt::format("{}", v); }

  // /fapi/v1/klines and /api/v3/klines.
  Handler binance_klines() const {
    return [this](const FakeRequest& r) {
      const auto since = r.param("startTime");
      const auto found = candles(r.param("symbol").value_or(""), span_of(r.param("interval").value_or("")),
                                 since ? std::optional<std::int64_t>(std::stoll(*since)) : std::nullopt,
                                 std::stoi(r.param("limit").value_or("500")));
      nlohmann::json out = nlohmann::json::array();
      for (const auto& c : found)
        out.push_back({c.time, text(c.open), text(c.high), text(c.low), text(c.close), "0", c.time + 59'999,
                       text(c.volume), 1, "0", "0", "0"});
      return FakeResponse{200, out.dump()};
    };
  }

  // /v5/market/kline: newest first.
  Handler bybit_klines() const {
    return [this](const FakeRequest& r) {
      const auto since = r.param("start");
      auto found = candles(r.param("symbol").value_or(""), span_of(r.param("interval").value_or("")),
                           since ? std::optional<std::int64_t>(std::stoll(*since)) : std::nullopt,
                           std::stoi(r.param("limit").value_or("200")));
      nlohmann::json list = nlohmann::json::array();
      for (auto c = found.rbegin(); c != found.rend(); ++c)
        list.push_back({std::to_string(c->time), text(c->open), text(c->high), text(c->low), text(c->close), "0",
                        text(c->volume)});
      return FakeResponse{200, nlohmann::json{{"retCode", 0}, {"result", {{"category", "linear"}, {"list", list}}}}.dump()};
    };
  }

 private:
  const platform::Clock& time_;
};

}  // namespace pellomar::test
