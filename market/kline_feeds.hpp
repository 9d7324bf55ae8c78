#pragma once
// What the three kline feeds share: their inputs, their timings, how a feed
// ends, the restart check and the delivery of one kline (emission to the
// page, then the signal engine).
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "market/bot_params.hpp"
#include "market/feed_health.hpp"
#include "market/followed_coins.hpp"
#include "market/kline_message.hpp"
#include "net/http_client.hpp"
#include "net/ws_client.hpp"
#include "platform/clock.hpp"

namespace pellomar {
class AppHandle;
}

namespace pellomar::market {

inline constexpr const char* kSignalTimeframe = "1m";

struct FeedTimings {
  // Silence (no frame at all, heartbeats' answers included) after which a
  // stream is stale: a laptop's sleep or a Wi-Fi change leaves a connection
  // that never closes.
  std::chrono::milliseconds read_timeout{20'000};
  std::chrono::milliseconds heartbeat{10'000};            // a ping (Bybit: its own) this often
  std::chrono::milliseconds connect_timeout{30'000};      // opening a stream, upgrade included
  std::chrono::milliseconds catch_up_retry{5'000};        // a stream's catch-up that failed is tried again after this
  std::chrono::milliseconds healthy_run{60'000};          // a stream closed sooner has failed
  int poll_failures_down = 3;                              // failed poll requests in a row that say unreachable
  std::chrono::milliseconds poll_pause_active{5'000};     // after a futures poll cycle, window active
  std::chrono::milliseconds poll_pause_inactive{30'000};  // ... window inactive
  // Each futures kline request: a minute poll answers in well under a second,
  // and three hanging requests in a row must not read "connected" for long.
  std::chrono::milliseconds request_timeout{3'000};
};

// The pause before the next try after `failures` (1 or more) in a row: the
// first pause, doubled with each further failure up to the longest.
struct Backoff {
  std::chrono::milliseconds first{5'000};
  std::chrono::milliseconds longest{120'000};
  std::int64_t pause_ms(int failures) const;
};

// The nine values a scanner pass hands to every feed, fixed for its life.
struct FeedInputs {
  AppHandle* app = nullptr;
  std::vector<std::string> symbols;
  std::filesystem::path db_path;
  std::string chart_tf;
  std::string signal_tf = kSignalTimeframe;
  SignalParams params;
  FeedTimings timings;
  const platform::Clock* clock = &platform::system_clock();
  FeedHealth* health = nullptr;  // the pass's, told when the feed is up or cannot reach the exchange
  Backoff retry;                 // a stream that cannot connect beside the poll is tried again after this
  FollowedCoins* followed = nullptr;  // the pass's list, when it may change while the feed runs
};

// The coins the feed follows now: the pass's list, or the fixed symbols.
std::vector<std::string> followed_symbols(const FeedInputs& in);

// How a feed ended: normally, or with the error text of its client (with
// the address, for the log) and the reason the screener shows.
struct FeedResult {
  std::optional<std::string> error;
  std::string reason{};  // empty: the error says it
  // The stream delivered before it ended: its end is a blip, and the next try
  // starts the back-off afresh.
  bool delivered = false;
  bool ok() const { return !error; }
  std::string shown() const { return reason.empty() ? error.value_or("") : reason; }
};

// A stream that could not be opened: the reason says why without the address
// ("сервер отклонил подключение (HTTP 403)").
FeedResult connect_failure(const std::string& error, const std::string& why, int http_status);

// Takes the restart request if one is raised: true (and the flag cleared)
// when the feed must end.
bool take_restart(AppHandle& app);

// Whether chart klines may go to the page: the window is active and "main"
// is not minimised.
bool page_visible(AppHandle& app);

// One kline in the order every feed keeps: the page first (chart timeframe,
// when `visible`), then the engine (signal timeframe). A kline without prices
// goes nowhere; the first of each symbol is logged.
void deliver_kline(const FeedInputs& in, const Kline& kline, bool is_chart, bool is_signal, bool visible);

// "Ok(())" or "Err(\"...\")" with the text escaped, as the scanner logs a feed's end.
std::string describe_result(const FeedResult& result);

// What an answer that cannot be read says: "HTTP 503: ответ биржи не читается".
// The exchange is not reachable from here in any way that helps (a region
// block answers with a page of its own).
std::string unreadable_answer(int http_status);

// What a request that got no answer says on screen, in a few words and
// without the address ("нет ответа биржи (время ожидания истекло)"); the
// client's own text, with the address, is for the log.
std::string request_failure_reason(const net::HttpError& error);

// Waits `ms` in short steps; true (and the request taken) as soon as a restart
// is raised, false when the time ran out. A retry asked for from the page
// (retry_scanner) ends the wait early too.
boost::asio::awaitable<bool> wait_unless_restart(AppHandle& app, std::int64_t ms);

}  // namespace pellomar::market


namespace pellomar::market {

// The read loop of a websocket feed: restart check before each read, reads
// limited to the read timeout, text messages to `on_text`, everything else
// ignored (the client answers pings itself). The first message tells the
// pass's health that `feed` is up. Ends normally on the restart request, or
// when the exchange closes (1000 or 1001) a stream that ran a healthy while;
// a stale stream, any other close, a close soon after the start and a broken
// stream are failures with their reason.
// `between` runs before each read (a catch-up still to do).
boost::asio::awaitable<FeedResult> read_stream(net::WsConnection& ws, const FeedInputs& in, FeedHealth::Feed feed,
                                               const std::function<void(const std::string&)>& on_text,
                                               const std::function<boost::asio::awaitable<void>()>& between = {});

// The client options of a feed's stream: the settings' trust and the feed's
// heartbeat (`heartbeat_text` for an exchange that wants its own).
net::WsOptions feed_ws_options(const FeedInputs& in, std::string heartbeat_text = {});

// `base` without a trailing "/", so settings may carry one.
std::string trim_base(std::string base);

}  // namespace pellomar::market
