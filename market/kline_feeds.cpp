/*
 * Helpers shared by the kline feeds. The restart and retry flags in the app state are polled by
 * the waits and the read loop. This file also holds kline delivery to the page and the engine,
 * short on-screen failure reasons, a doubling back-off, and the websocket read loop. read_stream
 * checks for a restart before each read, runs `between`, marks the feed up on its first text, and
 * hands any ending message to stream_end, which turns timeouts and close codes into a FeedResult.
 */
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
  // The test and the clear happen under the same lock, so only one caller takes a given restart.
  auto flag = state->scanner_restart.lock();
  if (!*flag) return false;
  *flag = false;
  return true;
}

std::vector<std::string> followed_symbols(const FeedInputs& in) {
  return in.followed ? in.followed->coins() : in.symbols;
}

bool page_visible(AppHandle& app) {
  AppState* state = app.state();
  // With no state or an inactive window, the window is not asked about at all.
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
    // insert reports false for a symbol already logged; the lock is released before logging.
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
  // The page is served before the engine.
  if (is_chart && visible) in.app->emit("bot_kline_update", kline_update_payload(kline));
  if (is_signal)
    process_kline_update(kline.symbol, kline.candle(), kline.closed, in.params, *in.app, in.db_path, *in.clock);
}

std::string describe_result(const FeedResult& result) {
  // The error text goes through quoted_debug, so quotes and escapes in it stay readable.
  return result.ok() ? std::string("Ok(())") : "Err(" + quoted_debug(*result.error) + ")";
}

std::string unreadable_answer(int http_status) {
  return fmt::format("HTTP {}: ответ биржи не читается", http_status);
}

std::string request_failure_reason(const net::HttpError& error) {
  switch (error.kind) {
    case net::HttpErrorKind::Timeout: return "нет ответа биржи (время ожидания истекло)";
    case net::HttpErrorKind::Send: return "нет подключения к бирже";
    case net::HttpErrorKind::Body: return "ответ биржи оборвался";
    case net::HttpErrorKind::TooLarge: return "ответ биржи слишком велик";
    case net::HttpErrorKind::Redirect: return "биржа перенаправила запрос";
    // InvalidRequest falls through to the final reason.
    case net::HttpErrorKind::InvalidRequest: break;
  }
  return "неверный адрес биржи";
}

std::int64_t Backoff::pause_ms(int failures) const {
  std::int64_t pause = first.count();
  // With 5,000 and 120,000: failures 1 gives 5,000, 3 gives 20,000, 5 gives 80,000, and 6 gives
  // 160,000, capped to 120,000. Doubling stops once the longest pause is reached, so a large count
  // cannot overflow. A count of 0 gives the first pause.
  for (int i = 1; i < failures && pause < longest.count(); ++i) pause *= 2;
  return std::min<std::int64_t>(pause, longest.count());
}

boost::asio::awaitable<bool> wait_unless_restart(AppHandle& app, std::int64_t ms) {
  constexpr std::int64_t kSlice = 100;
  // The wait goes in 100 ms slices: 250 ms waits 100, 100, then 50.
  for (std::int64_t waited = 0; waited < ms; waited += kSlice) {
    if (take_restart(app)) co_return true;
    // The retry flag is consumed and the function returns false, the same as when the time runs
    // out, so the caller tries again at once. A restart is checked first and wins.
    if (AppState* state = app.state(); state && state->scanner_retry.exchange(false)) co_return false;
    co_await sleep_for_ms(std::min(kSlice, ms - waited));
  }
  // A restart raised during the last slice still counts.
  co_return take_restart(app);
}

}  // namespace pellomar::market

namespace pellomar::market {

FeedResult connect_failure(const std::string& error, const std::string& why, int http_status) {
  // A positive status means the server answered the upgrade and refused it; otherwise the client's
  // `why` is shown.
  if (http_status > 0) return FeedResult{error, fmt::format("сервер отклонил подключение (HTTP {})", http_status)};
  return FeedResult{error, "нет подключения к потоку: " + why};
}

net::WsOptions feed_ws_options(const FeedInputs& in, std::string heartbeat_text) {
  net::WsOptions options = net::ws_options(in.app->settings());
  options.heartbeat = in.timings.heartbeat;
  options.connect_timeout = in.timings.connect_timeout;
  options.heartbeat_text = std::move(heartbeat_text);
  return options;
}

namespace {

FeedResult failed(std::string why) {
  FeedResult out;
  out.error = std::move(why);
  return out;
}

// How the stream's end reads for the pass (see read_stream).
FeedResult stream_end(const net::WsMessage& m, const FeedInputs& in, std::int64_t ran_ms) {
  using Kind = net::WsMessage::Kind;
  if (m.kind == Kind::TimedOut)
    return failed(fmt::format("поток молчит дольше {} с", (in.timings.read_timeout.count() + 999) / 1000));
  if (m.kind == Kind::Closed) {
    // 1005 is the WebSocket code for a close that carried no status code.
    const std::string code = m.close_code == 1005 ? std::string("без кода") : fmt::format("код {}", m.close_code);
    const std::string said = m.error.empty() ? code : code + ": " + m.error;
    if (m.close_code != 1000 && m.close_code != 1001) return failed("биржа закрыла поток (" + said + ")");
    // Even a normal close counts as failed when it comes before healthy_run; the seconds shown are
    // truncated.
    if (ran_ms < in.timings.healthy_run.count())
      return failed(fmt::format("биржа закрыла поток через {} с после подключения ({})", ran_ms / 1000, said));
    return FeedResult{};
  }
  return failed("поток прервался: " + m.error);
}

}  // namespace

boost::asio::awaitable<FeedResult> read_stream(net::WsConnection& ws, const FeedInputs& in, FeedHealth::Feed feed,
                                               const std::function<void(const std::string&)>& on_text,
                                               const std::function<boost::asio::awaitable<void>()>& between) {
  const std::int64_t opened_at = in.clock->steady_ms();
  bool heard = false;
  for (;;) {
    if (take_restart(*in.app)) {
      // The socket is closed before the feed ends normally.
      co_await ws.close();
      co_return FeedResult{};
    }
    if (between) co_await between();
    net::WsMessage message = co_await ws.read(in.timings.read_timeout);
    switch (message.kind) {
      case net::WsMessage::Kind::Text:
        // Up once the exchange says something: a stream it closes right
        // after the subscription never was.
        if (!heard && in.health) in.health->up(feed);
        heard = true;
        on_text(message.data);
        break;
      case net::WsMessage::Kind::Binary: break;
      default: {
        FeedResult end = stream_end(message, in, in.clock->steady_ms() - opened_at);
        // The caller reads this flag to start its back-off afresh.
        end.delivered = heard;
        co_return end;
      }
    }
  }
}

std::string trim_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace pellomar::market
