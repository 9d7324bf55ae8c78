#include "market/proximity_tracker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "host/arg_decode.hpp"
#include "host/runtime.hpp"
#include "market/kline_message.hpp"
#include "market/price_text.hpp"
#include "platform/log.hpp"
#include "storage/database.hpp"
#include "storage/drawings.hpp"

namespace pellomar::market {

using nlohmann::json;

namespace {

constexpr std::size_t kAtrCandles = 14;

const json* object_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> as_int64(const json* v) {
  if (!v) return std::nullopt;
  auto value = decode_i64(*v);
  if (!value) return std::nullopt;
  return *value;
}

// Floor division, so a clock before 1970 still gives whole seconds downward.
std::int64_t whole_seconds(std::int64_t ms) { return ms / 1000 - (ms % 1000 < 0 ? 1 : 0); }

// The newest candle's open time may lag the clock by this much: the running
// minute's open, and two more minutes without a kline.
constexpr std::int64_t kFreshCandleMs = 3 * 60'000;

}  // namespace

json proximity_alert_payload(const ProximityAlert& a) {
  json out = json::object();
  out["symbol"] = a.symbol;
  out["price"] = a.price;
  out["currentPrice"] = a.current_price;
  out["message"] = a.message;
  return out;
}

namespace {

// Which way from its start a ray is painted: +1 to later times, -1 to
// earlier ones, 0 along its start's time only.
int ray_side(std::int64_t t0, std::optional<std::int64_t> t1, bool horizontal) {
  if (horizontal || !t1) return 1;
  return *t1 > t0 ? 1 : *t1 < t0 ? -1 : 0;
}

}  // namespace

double line_price_now(const json& drawing, std::int64_t now_s) {
  const json* start = object_member(drawing, "start");
  const json* end = object_member(drawing, "end");
  const json* start_price = start ? object_member(*start, "price") : nullptr;
  const double p0 = start_price && start_price->is_number() ? start_price->get<double>() : 0.0;
  const std::int64_t t0 = start ? read_int64(object_member(*start, "time")) : 0;
  const json* end_price = end ? object_member(*end, "price") : nullptr;
  const json* end_time = end ? object_member(*end, "time") : nullptr;
  const auto t1 = as_int64(end_time);
  // A ray is painted from its start one way only: where it is not painted
  // there is no line to reach.
  const json* tool = object_member(drawing, "tool");
  if (tool && tool->is_string() && (*tool == "ray" || *tool == "hray")) {
    const int side = ray_side(t0, t1, *tool == "hray");
    if ((side > 0 && now_s < t0) || (side < 0 && now_s > t0) || (side == 0 && now_s != t0)) return 0;
  }
  // A trend line drawn right to left (end before start) is the same line.
  if (end_price && end_price->is_number() && t1 && *t1 != t0) {
    const double p1 = end_price->get<double>();
    // In doubles: the time spans of outside data may not fit a 64-bit difference.
    return p0 + (static_cast<double>(now_s) - static_cast<double>(t0)) * (p1 - p0) /
                    (static_cast<double>(*t1) - static_cast<double>(t0));
  }
  return p0;
}

std::vector<WatchedLine> watched_lines(const json& drawings, std::int64_t now_s) {
  std::vector<WatchedLine> out;
  if (!drawings.is_array()) return out;
  for (const auto& d : drawings) {
    const json* is_bot = object_member(d, "isBot");
    if (is_bot && is_bot->is_boolean() && is_bot->get<bool>()) continue;
    const json* notify = object_member(d, "notify");
    if (!notify || !notify->is_boolean() || !notify->get<bool>()) continue;
    const double price = line_price_now(d, now_s);
    if (!(price > 0)) continue;
    // The page gives every drawing an id; one without is known by where it lies.
    const json* id = object_member(d, "id");
    std::string key = id && (id->is_number() || id->is_string()) ? "id:" + id->dump() : "at:";
    if (key == "at:") {
      for (const char* k : {"start", "end"})
        if (const json* point = object_member(d, k)) key += point->dump();
    }
    out.push_back(WatchedLine{std::move(key), price});
  }
  return out;
}

double proximity_threshold(const std::vector<SimpleCandle>& c) {
  if (c.size() <= kAtrCandles) return 1.0;
  double sum = 0;
  for (std::size_t i = c.size() - kAtrCandles; i < c.size(); ++i) {
    const double prev = c[i - 1].close;
    sum += std::max({c[i].high - c[i].low, std::abs(c[i].high - prev), std::abs(c[i].low - prev)});
  }
  return sum / kAtrCandles / c.back().close * 100.0;
}

bool line_hit(const std::vector<SimpleCandle>& c, double price) {
  if (c.empty()) return false;
  const double prev_close = c.size() >= 2 ? c[c.size() - 2].close : c.back().close;
  return line_hit(c, c.size() - 1, prev_close, price);
}

bool line_hit(const std::vector<SimpleCandle>& c, std::size_t from, double prev_close, double price) {
  for (std::size_t i = from; i < c.size(); ++i)
    if (c[i].low <= price && c[i].high >= price) return true;
  const double last = c.back().close;
  return std::min(prev_close, last) <= price && price <= std::max(prev_close, last);
}

ProximityDecision decide_proximity(std::string_view s, bool hit, double dist, double threshold) {
  if (hit) {
    if (s == kProximityTouched) return {kProximityTouched, std::nullopt};
    return {kProximityTouched, AlertKind::Breakout};
  }
  if (dist <= threshold) {
    if (s == kProximityApproaching) return {kProximityApproaching, std::nullopt};
    return {kProximityApproaching, AlertKind::Approach};
  }
  if (dist <= 3 * threshold) return {std::string(s), std::nullopt};
  return {kProximityNone, std::nullopt};
}

std::optional<ProximityReading> read_proximity(const std::vector<SimpleCandle>& candles,
                                               std::string_view drawings_json, std::int64_t now_ms,
                                               std::optional<SeenCandle> previous) {
  if (candles.empty()) return std::nullopt;
  // A history that stopped (an outage, a coin no longer followed) is no
  // market to judge a line against.
  const std::int64_t oldest_fresh = now_ms - kFreshCandleMs;
  if (candles.back().time < oldest_fresh) return std::nullopt;
  ProximityReading r;
  r.current = candles.back().close;
  if (!(r.current > 0)) return std::nullopt;
  const json drawings = json::parse(drawings_json, nullptr, false);
  auto lines = watched_lines(drawings, whole_seconds(now_ms));
  if (lines.empty()) return std::nullopt;
  r.threshold_pct = proximity_threshold(candles);
  // Every candle since the one the previous scan saw last, while the history
  // still holds it: a wick that came and went between two scans counts.
  // Otherwise the last candle and the one before it, if that is fresh.
  std::size_t from = candles.size() - 1;
  double prev_close = candles.size() >= 2 && candles[from - 1].time >= oldest_fresh ? candles[from - 1].close : r.current;
  if (previous && previous->time >= oldest_fresh) {
    for (std::size_t i = candles.size(); i-- > 0 && candles[i].time >= previous->time;) {
      if (candles[i].time == previous->time) {
        from = i;
        prev_close = previous->close;
        break;
      }
    }
  }
  for (auto& line : lines) {
    LineReading l;
    l.key = std::move(line.key);
    l.price = line.price;
    l.dist_pct = std::abs(l.price - r.current) / r.current * 100.0;
    l.hit = line_hit(candles, from, prev_close, l.price);
    r.lines.push_back(std::move(l));
  }
  r.seen = SeenCandle{candles.back().time, r.current};
  return r;
}

std::string proximity_key(std::string_view symbol, std::string_view line_key) {
  std::string key(symbol);
  key += '\x1f';
  key += line_key;
  return key;
}

std::string alert_message(AlertKind kind, double price) {
  return (kind == AlertKind::Breakout ? "🚀 Пробой уровня " : "⚠️ Приближение к уровню ") + format_price(price);
}

void scan_proximity(AppHandle& app, const std::filesystem::path& db_path, const platform::Clock& clock,
                    ProximityMemory& seen) {
  AppState* state = app.state();
  if (!state) return;
  // A journal that cannot be read costs this cycle only.
  auto db = storage::open_connection(db_path);
  if (!db) return;
  auto rows = platform::db_result([&] { return storage::SymbolDrawingsReader(*db); });
  if (!rows) return;
  // Held for the whole scan: the engine's candles cannot move under a check.
  auto history = state->candle_history.lock();
  // The exchange's time, not the PC's: a clock minutes fast (or stepped)
  // must neither call every candle stale nor move sloped lines.
  const std::int64_t now_ms = state->market_time.lock()->now_ms(clock.steady_ms(), clock.now_ms());
  // What was seen of a symbol whose history is gone would not follow on.
  std::erase_if(seen, [&](const auto& entry) { return !history->contains(entry.first); });
  for (;;) {
    auto row = platform::db_result([&] { return rows->next(); });
    if (!row || !*row) break;
    const std::string symbol((*row)->symbol);
    auto candles = history->find(symbol);
    if (candles == history->end()) continue;
    auto known_seen = seen.find(symbol);
    auto reading = read_proximity(candles->second, (*row)->drawings_json, now_ms,
                                  known_seen == seen.end() ? std::nullopt : std::optional(known_seen->second));
    if (!reading) continue;
    seen[symbol] = reading->seen;
    // Every signal line has its state of its own: a support below and a
    // resistance above are each approached and broken in turn.
    auto states = state->proximity_state.lock();
    for (const auto& line : reading->lines) {
      const std::string key = proximity_key(symbol, line.key);
      auto known = states->find(key);
      const std::string current_state = known == states->end() ? kProximityNone : known->second;
      auto decision = decide_proximity(current_state, line.hit, line.dist_pct, reading->threshold_pct);
      if (decision.alert) {
        ProximityAlert alert{symbol, line.price, reading->current, alert_message(*decision.alert, line.price)};
        platform::log_out(fmt::format("[ЛОГ BACKEND] >>> {} - {}", alert.symbol, alert.message));
        app.emit("proximity_alert", proximity_alert_payload(alert));
      }
      (*states)[key] = std::move(decision.state);
    }
  }
}

boost::asio::awaitable<void> run_proximity_tracker(AppHandle& app, std::filesystem::path db_path,
                                                   TrackerTimings timings, const platform::Clock& clock) {
  ProximityMemory seen;
  for (;;) {
    AppState* state = app.state();
    const bool active = state && state->window_active.load();
    co_await sleep_for_ms((active ? timings.wait_active : timings.wait_inactive).count());
    scan_proximity(app, db_path, clock, seen);
  }
}

}  // namespace pellomar::market
