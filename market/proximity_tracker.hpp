#pragma once
// The level proximity tracker: every few seconds it compares each of a
// symbol's signal lines with the latest one-minute candles and raises
// "proximity_alert" on approach and breakout.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "host/state_types.hpp"
#include "platform/clock.hpp"

namespace pellomar {
class AppHandle;
}

namespace pellomar::market {

inline constexpr const char* kProximityNone = "none";
inline constexpr const char* kProximityApproaching = "approaching";
inline constexpr const char* kProximityTouched = "touched";

struct ProximityAlert {
  std::string symbol;
  double price = 0;          // the line's price now
  double current_price = 0;  // close of the latest candle
  std::string message;
};
nlohmann::json proximity_alert_payload(const ProximityAlert& alert);

// The price of one drawing's line at `now_s`: its start price, or the line
// through start and end extended to now when the two times differ. A ray
// ("ray", "hray") has no price where it is not painted (0): before its start
// in the direction it points.
double line_price_now(const nlohmann::json& drawing, std::int64_t now_s);

// A line the user marked for notification: who it is (its id, else where it
// lies) and its price now.
struct WatchedLine {
  std::string key;
  double price = 0;
};
// Every drawing marked for notification (not the bot's own) whose price now
// is above 0, in drawing order.
std::vector<WatchedLine> watched_lines(const nlohmann::json& drawings, std::int64_t now_s);

// Percent distance that counts as near: the 14-candle average true range
// relative to the last close, or 1.0 with 14 candles or fewer.
double proximity_threshold(const std::vector<SimpleCandle>& candles);
// Whether the latest candle reaches the line, or the line lies between the
// last two closes.
bool line_hit(const std::vector<SimpleCandle>& candles, double price);
// Whether a candle from index `from` on reaches the line, or the line lies
// between `prev_close` and the last close.
bool line_hit(const std::vector<SimpleCandle>& candles, std::size_t from, double prev_close, double price);

enum class AlertKind { Breakout, Approach };
struct ProximityDecision {
  std::string state;
  std::optional<AlertKind> alert;
};
ProximityDecision decide_proximity(std::string_view state, bool hit, double dist_pct, double threshold_pct);

// The newest candle a scan judged a symbol by: its open time (ms) and close.
struct SeenCandle {
  std::int64_t time = 0;
  double close = 0;
};
// The tracker's own memory between scans, by symbol.
using ProximityMemory = std::unordered_map<std::string, SeenCandle>;

// One watched line against the latest candles.
struct LineReading {
  std::string key;
  double price = 0;  // the line now
  bool hit = false;
  double dist_pct = 0;
};

// Everything one symbol's check needs but its states.
struct ProximityReading {
  double current = 0;  // last close
  double threshold_pct = 0;
  std::vector<LineReading> lines;
  SeenCandle seen;     // for the next scan
};
// Empty when the symbol is skipped this cycle (no candles, a newest candle
// older than a few minutes, no positive close, drawings that are not an
// array, no watched line); its states then stay. A hit is any candle since
// `previous` (the newest one the last scan saw) reaching the line, or the
// line between that scan's close and now. `now_ms` is the exchange's time.
std::optional<ProximityReading> read_proximity(const std::vector<SimpleCandle>& candles,
                                               std::string_view drawings_json, std::int64_t now_ms,
                                               std::optional<SeenCandle> previous = std::nullopt);

// The key of one line's state in `proximity_state`.
std::string proximity_key(std::string_view symbol, std::string_view line_key);

std::string alert_message(AlertKind kind, double price);

struct TrackerTimings {
  std::chrono::milliseconds wait_active{5'000};
  std::chrono::milliseconds wait_inactive{30'000};
};

// One scan of every saved symbol's drawings (the work of one cycle, without
// its wait); `seen` carries what it saw to the next one.
void scan_proximity(AppHandle& app, const std::filesystem::path& db_path, const platform::Clock& clock,
                    ProximityMemory& seen);

// The tracker task: waits, scans, forever.
boost::asio::awaitable<void> run_proximity_tracker(AppHandle& app, std::filesystem::path db_path,
                                                   TrackerTimings timings = {},
                                                   const platform::Clock& clock = platform::system_clock());

}  // namespace pellomar::market
