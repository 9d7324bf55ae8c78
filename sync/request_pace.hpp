#pragma once
// One synchronisation's pace: how much of the exchange's request limit the
// account has used, as the exchange itself says in its reply headers, and
// the waits that keep the requests inside it. Binance counts request weight
// per minute (X-MBX-USED-WEIGHT-1M, 2,400 allowed); Bybit counts requests
// per window of each endpoint (X-Bapi-Limit-Status left until
// X-Bapi-Limit-Reset-Timestamp). The clock and the wait are given, so tests
// pass time by hand instead of waiting it out.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/clock.hpp"

namespace pellomar::sync {

inline constexpr long long kBinanceWeightPerMinute = 2400;
// Left unused for other programs of the same address and for the wait's
// error against the exchange's minute.
inline constexpr long long kBinanceWeightHeadroom = 240;
// Past a minute's turn, so that the exchange's minute has turned too.
inline constexpr long long kMinuteTurnMarginMs = 1'000;

// What a reply's headers say of the limits.
struct LimitHeaders {
  std::optional<long long> used_weight_1m;  // Binance
  std::optional<long long> limit_left;      // Bybit: requests left in the window
  std::int64_t limit_reset_ms = 0;          // Bybit: when the window turns (epoch ms), 0 when not said
};

// The documented weight of a Binance USD-M request by its path (and, for
// klines, its limit).
long long binance_weight(std::string_view path, long long limit = 0);

using WaitMs = std::function<boost::asio::awaitable<void>(long long ms)>;

class RequestPace {
 public:
  // `wait` empty: the runtime's timer.
  explicit RequestPace(const platform::Clock& clock = platform::system_clock(), WaitMs wait = {});

  // Before a Binance request of `weight`: waits for the next minute when
  // this one has no room left for it.
  boost::asio::awaitable<void> before_binance(long long weight);
  // Before a Bybit request: waits for its window to turn when the last
  // reply said no request was left.
  boost::asio::awaitable<void> before_bybit();
  // After a reply: what its headers said.
  void after(const LimitHeaders& headers);
  // Waits `ms` (a back-off), counted with the pace's waits.
  boost::asio::awaitable<void> wait(long long ms);

  const platform::Clock& clock() const { return clock_; }
  std::size_t requests() const { return requests_; }
  long long waited_ms() const { return waited_ms_; }
  // The most weight one minute used, by the headers or the own count.
  long long peak_weight() const { return peak_; }

 private:
  std::int64_t minute() const;

  const platform::Clock& clock_;
  WaitMs wait_;
  std::size_t requests_ = 0;
  long long waited_ms_ = 0;
  std::int64_t minute_ = 0;  // of `used_`
  long long used_ = 0;
  long long peak_ = 0;
  std::optional<long long> left_;
  std::int64_t reset_ms_ = 0;
};

}  // namespace pellomar::sync
