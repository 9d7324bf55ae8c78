/*
 * Keeps each exchange's request budget for one synchronisation. Binance weight is counted per
 * clock minute and raised to the exchange's own figure in after(). Bybit's remaining count and
 * reset time come only from after(). Every pause goes through wait(), which totals it.
 */
#include "sync/request_pace.hpp"

#include <algorithm>

#include "host/runtime.hpp"

namespace pellomar::sync {

namespace {
constexpr std::int64_t kPaceMinuteMs = 60'000;  // Binance counts weight by the minute
}  // namespace

long long binance_weight(std::string_view path, long long limit) {
  if (path == "/fapi/v1/income") return 30;
  if (path == "/fapi/v1/userTrades" || path == "/fapi/v2/positionRisk" || path == "/fapi/v2/account") return 5;
  if (path == "/fapi/v1/klines") return limit < 100 ? 1 : limit < 500 ? 2 : limit <= 1000 ? 5 : 10;
  return 1;  // the time, the funding-rate history (which has a limit of its own)
}

RequestPace::RequestPace(const platform::Clock& clock, WaitMs wait) : clock_(clock), wait_(std::move(wait)) {}

std::int64_t RequestPace::minute() const {
  const std::int64_t now = clock_.now_ms();
  // Floor division, so that -1 ms falls in minute -1, not minute 0.
  return now / kPaceMinuteMs - (now % kPaceMinuteMs < 0 ? 1 : 0);
}

boost::asio::awaitable<void> RequestPace::wait(long long ms) {
  if (ms <= 0) co_return;
  waited_ms_ += ms;
  if (wait_) co_await wait_(ms);
  else co_await sleep_for_ms(ms);
}

boost::asio::awaitable<void> RequestPace::before_binance(long long weight) {
  ++requests_;
  if (minute() != minute_) minute_ = minute(), used_ = 0;
  // The room is 2400 - 240 = 2160. With 2100 used, a weight of 30 fits, while a weight of 100
  // waits until a second past the next minute's start.
  if (used_ + weight > kBinanceWeightPerMinute - kBinanceWeightHeadroom) {
    const std::int64_t turn = (minute_ + 1) * kPaceMinuteMs + kMinuteTurnMarginMs;
    co_await wait(turn - clock_.now_ms());
    minute_ = minute();
    used_ = 0;
  }
  used_ += weight;
  peak_ = std::max(peak_, used_);
}

boost::asio::awaitable<void> RequestPace::before_bybit() {
  ++requests_;
  if (left_ && *left_ <= 0 && reset_ms_ > clock_.now_ms()) {
    co_await wait(reset_ms_ - clock_.now_ms() + 10);
    left_.reset();
  }
}

void RequestPace::after(const LimitHeaders& headers) {
  if (headers.used_weight_1m) {
    // The exchange's count holds every request of the address this minute,
    // this one included.
    if (minute() != minute_) minute_ = minute(), used_ = 0;
    used_ = std::max(used_, *headers.used_weight_1m);
    peak_ = std::max(peak_, used_);
  }
  if (headers.limit_left) {
    left_ = headers.limit_left;
    // A reset of 0 makes before_bybit skip its wait, since 0 is never later than now.
    reset_ms_ = headers.limit_reset_ms;
  }
}

}  // namespace pellomar::sync
