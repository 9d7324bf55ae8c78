#pragma once
// Records kept in the shared state by the market tasks and commands.
#include <cstdint>
#include <string>

namespace pellomar {

// One one-minute candle kept in memory.
struct SimpleCandle {
  std::int64_t time = 0;  // open time, epoch ms
  double open = 0, high = 0, low = 0, close = 0;
  double volume = 0;  // quote volume
};

// The open momentum of one symbol.
struct MomentumState {
  std::int64_t time = 0;  // monotonic ms of the signal that opened or re-anchored it
  double price = 0;       // anchor price
  double direction = 0;   // +1.0 or -1.0
};

enum class Side { Resistance, Support };

struct Level {
  double price = 0;
  Side side = Side::Support;
  std::uint64_t touches = 0;
  bool is_flipped = false;
};

enum class AnchorMode { Body, Wick };

struct AssetProfile {
  std::string ticker;
  AnchorMode anchor_mode = AnchorMode::Body;
  double tolerance_pct = 0.015;
  std::uint32_t corrections_count = 0;
};

// What the scanner last said of its exchange, for a page that starts listening late.
struct ScannerStatus {
  std::string state = "connecting";  // "connecting", "connected", "degraded" or "unreachable"
  std::string reason{};              // unreachable, degraded: what the request or stream met
  std::int64_t retry_at_ms = 0;      // unreachable, degraded: wall-clock ms of the next try
  bool resumed = false;              // connected: after an outage, so what the page holds has a gap
  bool outage = false;               // "unreachable" was said since the last "connected"
};

// The exchange's time as its candles tell it: the newest open time seen and
// when, on the monotonic clock, it was first seen. Not the PC's clock, which
// may be minutes off or stepped.
struct MarketTime {
  bool known = false;
  std::int64_t newest_open_ms = 0;
  std::int64_t seen_at_steady_ms = 0;

  void saw(std::int64_t open_ms, std::int64_t steady_now_ms) {
    if (known && open_ms <= newest_open_ms) return;
    known = true;
    newest_open_ms = open_ms;
    seen_at_steady_ms = steady_now_ms;
  }
  // The exchange's time now (at most a minute behind: an open time is the
  // start of its minute); the wall clock until a candle has come.
  std::int64_t now_ms(std::int64_t steady_now_ms, std::int64_t wall_now_ms) const {
    if (!known) return wall_now_ms;
    return newest_open_ms + (steady_now_ms > seen_at_steady_ms ? steady_now_ms - seen_at_steady_ms : 0);
  }
};

struct TrendLineDraw {
  std::int64_t start_time = 0;
  double start_price = 0;
  std::int64_t end_time = 0;
  double end_price = 0;
  std::string color;
};

}  // namespace pellomar
