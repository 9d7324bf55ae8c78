/*
 * Runs the Bybit kline feed of a pass. Timeframe names are mapped to Bybit interval codes, which
 * are packed into subscribe frames of at most ten coins. run_bybit_ws connects, sends those
 * frames, and attaches a callback that moves subscriptions as the followed coins change. It then
 * fills what a drop lost by REST through StreamCatchUp before reading the stream. Incoming klines
 * are matched by interval code, and any that are older than the catch-up are dropped.
 */
#include "market/bybit_feed.hpp"

#include <array>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/settings.hpp"
#include "host/app_handle.hpp"
#include "market/feed_health.hpp"
#include "market/kline_catch_up.hpp"
#include "net/ws_client.hpp"

namespace pellomar::market {

namespace asio = boost::asio;

namespace {
// With chart and one-minute topics, one frame can hold up to twenty topics.
constexpr std::size_t kSymbolsPerFrame = 10;
}

std::string bybit_interval(std::string_view tf) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> codes{{
      {"1m", "1"}, {"5m", "5"}, {"15m", "15"}, {"30m", "30"}, {"1h", "60"},
      {"2h", "120"}, {"4h", "240"}, {"1d", "D"}, {"1w", "W"},
  }};
  // The lookup is a linear scan over nine pairs with an exact, case-sensitive match.
  for (const auto& [name, code] : codes)
    if (name == tf) return std::string(code);
  // Any unknown name falls back to the hour, so "3m" or "1H" both give "60".
  return "60";
}

std::vector<std::string> bybit_subscribe_frames(const std::vector<std::string>& symbols,
                                                const std::string& chart_tf, const std::string& op) {
  const std::string chart = bybit_interval(chart_tf);
  const std::string signal = bybit_interval(kSignalTimeframe);
  std::vector<std::string> frames;
  // For example, 25 symbols give frames of 10, 10 and 5 coins, and an empty list gives no frames
  // at all.
  for (std::size_t start = 0; start < symbols.size(); start += kSymbolsPerFrame) {
    const std::size_t end = std::min(symbols.size(), start + kSymbolsPerFrame);
    nlohmann::json topics = nlohmann::json::array();
    for (std::size_t i = start; i < end; ++i) topics.push_back("kline." + chart + "." + symbols[i]);
    // When both timeframes map to the same code, the topics would repeat, so only the chart ones
    // are sent.
    if (chart != signal)
      for (std::size_t i = start; i < end; ++i) topics.push_back("kline." + signal + "." + symbols[i]);
    // Sorted keys and compact output: {"args":[...],"op":"subscribe"}.
    frames.push_back(nlohmann::json{{"op", op}, {"args", std::move(topics)}}.dump());
  }
  return frames;
}

asio::awaitable<FeedResult> run_bybit_ws(FeedInputs in) {
  const std::vector<std::string> symbols = followed_symbols(in);
  // With no coins, the feed ends at once with a default result and never connects.
  if (symbols.empty()) co_return FeedResult{};
  // The stream's klines carry Bybit codes, so incoming intervals are compared with these codes and
  // not with the timeframe names.
  const std::string chart = bybit_interval(in.chart_tf);
  const std::string signal = bybit_interval(in.signal_tf);
  const auto& settings = in.app->settings();
  // Bybit wants its own heartbeat, a text message (at least every 20 s).
  auto opened = co_await net::WsConnection::connect(trim_base(settings.bybit_ws) + "/v5/public/linear",
                                                    feed_ws_options(in, R"({"op":"ping"})"));
  if (!opened.connection) co_return connect_failure(opened.error, opened.reason, opened.http_status);
  std::shared_ptr<net::WsConnection> ws = std::move(opened.connection);
  // A failed subscribe send ends the feed with that error text instead of a normal end.
  for (auto& frame : bybit_subscribe_frames(symbols, in.chart_tf)) {
    std::string error = co_await ws->send_text(std::move(frame));
    if (!error.empty()) co_return FeedResult{std::move(error), {}};
  }
  // Coins that come and go move on this socket; a failed send shows in the
  // reader as a broken stream.
  const AttachedStream attached(
      in.followed, [weak = std::weak_ptr(ws), chart_tf = in.chart_tf](std::vector<std::string> added,
                                                                      std::vector<std::string> removed)
                       -> asio::awaitable<void> {
        // Unsubscribe frames go out before subscribe frames, and an empty list adds no frames.
        auto frames = bybit_subscribe_frames(removed, chart_tf, "unsubscribe");
        for (auto& f : bybit_subscribe_frames(added, chart_tf)) frames.push_back(std::move(f));
        for (auto& frame : frames) {
          // The callback holds only a weak reference, so it does not keep the connection alive.
          // Once the connection is gone, the remaining frames are dropped.
          auto live = weak.lock();
          if (!live) co_return;
          // The first send error stops the remaining frames.
          if (!(co_await live->send_text(std::move(frame))).empty()) co_return;
        }
      });
  // The stream sends only the running minute: what a drop lost comes by REST,
  // from the minutes kept when it broke.
  StreamCatchUp catching(in, KlineSource::Bybit, symbols);
  // The catch-up completes before any stream message is read.
  co_await catching.first();
  // The retry is given to read_stream, which decides when to catch up again.
  const std::function<asio::awaitable<void>()> retry = [&catching] { return catching.again(); };
  const std::function<void(const std::string&)> on_text = [&](const std::string& text) {
    auto kline = parse_bybit_stream_message(text);
    if (!kline) return;
    const bool is_chart = kline->interval == chart;
    const bool is_signal = kline->interval == signal;
    // This keeps a late stream update from overwriting minutes the REST catch-up already
    // delivered.
    if (catching.older_than_caught_up(*kline, is_chart, is_signal)) return;
    deliver_kline(in, *kline, is_chart, is_signal, is_chart && page_visible(*in.app));
  };
  co_return co_await read_stream(*ws, in, FeedHealth::Feed::Bybit, on_text, retry);
}

}  // namespace pellomar::market
