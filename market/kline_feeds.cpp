#include "market/kline_feeds.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "host/runtime.hpp"
#include "market/signal_engine.hpp"
#include "market/sound_commands.hpp"
#include "net/ws_client.hpp"
#include "platform/log.hpp"

namespace pellomar::market {

bool take_restart(AppHandle& app) {
  AppState* state = app.state();
  if (!state) return false;
  auto flag = state->scanner_restart.lock();
  if (!*flag) return false;
  *flag = false;
  return true;
}

bool page_visible(AppHandle& app) {
  AppState* state = app.state();
  if (!state || !state->window_active.load()) return false;
  return app.window_shown(config::kMainWindow);
}

namespace {

// One line per symbol for the life of the process: a feed that keeps sending
// broken klines must not fill the log.
void log_dropped_once(const Kline& k) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  {
    std::lock_guard lock(mutex);
    if (!logged.insert(k.symbol).second) return;
  }
  platform::log_err(fmt::format("[BOT] Свеча {} без цены отброшена (open {}, high {}, low {}, close {})", k.symbol,
                                k.open, k.high, k.low, k.close));
}

}  // namespace

void deliver_kline(const FeedInputs& in, const Kline& kline, bool is_chart, bool is_signal, bool visible) {
  // An empty or unreadable number reads as 0: such a kline would paint a wick
  // to zero and give the engine a level at 0.
  if (!has_prices(kline.candle())) {
    log_dropped_once(kline);
    return;
  }
  if (is_chart && visible) in.app->emit("bot_kline_update", kline_update_payload(kline));
  if (is_signal)
    process_kline_update(kline.symbol, kline.candle(), kline.closed, in.params, *in.app, in.db_path, *in.clock);
}

std::string describe_result(const FeedResult& result) {
  return result.ok() ? std::string("Ok(())") : "Err(" + quoted_debug(*result.error) + ")";
}

std::string unreadable_answer(int http_status) {
  return fmt::format("HTTP {}: ответ биржи не читается", http_status);
}

std::int64_t Backoff::pause_ms(int failures) const {
  std::int64_t pause = first.count();
  for (int i = 1; i < failures && pause < longest.count(); ++i) pause *= 2;
  return std::min<std::int64_t>(pause, longest.count());
}

boost::asio::awaitable<bool> wait_unless_restart(AppHandle& app, std::int64_t ms) {
  constexpr std::int64_t kSlice = 100;
  for (std::int64_t waited = 0; waited < ms; waited += kSlice) {
    if (take_restart(app)) co_return true;
    if (AppState* state = app.state(); state && state->scanner_retry.exchange(false)) co_return false;
    co_await sleep_for_ms(std::min(kSlice, ms - waited));
  }
  co_return take_restart(app);
}

}  // namespace pellomar::market

namespace pellomar::market {

boost::asio::awaitable<void> read_stream(net::WsConnection& ws, const FeedInputs& in,
                                         const std::function<void(const std::string&)>& on_text) {
  for (;;) {
    if (take_restart(*in.app)) {
      co_await ws.close();
      co_return;
    }
    net::WsMessage message = co_await ws.read(in.timings.read_timeout);
    switch (message.kind) {
      case net::WsMessage::Kind::Text: on_text(message.data); break;
      case net::WsMessage::Kind::Binary: break;
      default: co_return;  // closed, silent too long, or broken: a normal end
    }
  }
}

std::string trim_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace pellomar::market
