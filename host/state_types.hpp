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
  std::int64_t time = 0;  // wall-clock ms of the signal that opened or re-anchored it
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
  std::string state = "connecting";  // "connecting", "connected" or "unreachable"
  std::string reason{};              // unreachable: what the request met
  std::int64_t retry_at_ms = 0;      // unreachable: wall-clock ms of the next try
  bool resumed = false;              // connected: after an outage, so what the page holds has a gap
  bool outage = false;               // "unreachable" was said since the last "connected"
};

struct TrendLineDraw {
  std::int64_t start_time = 0;
  double start_price = 0;
  std::int64_t end_time = 0;
  double end_price = 0;
  std::string color;
};

}  // namespace pellomar
