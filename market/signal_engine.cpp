#include "market/signal_engine.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "market/kline_message.hpp"
#include "market/range_detection.hpp"
#include "storage/database.hpp"
#include "storage/signals.hpp"

namespace pellomar::market {
namespace {

constexpr const char* kContinuationColor = "#f97316";
constexpr const char* kMomentumColor = "#22c55e";

struct RaisedSignal {
  const char* kind;
  std::string text;
  std::string drawings_json;
};

// Each signal gets a connection of its own. A database that cannot be opened
// or written drops the signal without a word: the engine has no caller to tell.
void store_and_announce(AppHandle& app, const std::filesystem::path& db_path, const std::string& symbol,
                        const SimpleCandle& candle, const RaisedSignal& signal) {
  auto db = storage::open_connection(db_path);
  if (!db) return;
  (void)save_bot_signal(*db, app, symbol, signal.kind, signal.text, candle.time, signal.drawings_json);
}

// The average relative size (percent) of the last `lookback` stored candles;
// not a number when lookback is 0, so that no candle ever passes.
double average_size_pct(const std::vector<SimpleCandle>& stored, std::size_t lookback) {
  double sum = 0;
  for (std::size_t i = stored.size() - lookback; i < stored.size(); ++i) {
    const auto& c = stored[i];
    if (c.low > 0) sum += (c.high - c.low) / c.low * 100.0;
  }
  return sum / static_cast<double>(lookback);
}

// The momentum test on the stored candles (the current kline not yet among
// them). Returns the signal and its direction.
std::optional<std::pair<RaisedSignal, double>> test_momentum(const std::vector<SimpleCandle>& stored,
                                                             const SimpleCandle& candle, const SignalParams& params) {
  if (stored.empty() || params.accel_lookback < 0 || stored.size() < static_cast<std::uint64_t>(params.accel_lookback))
    return std::nullopt;
  const double avg = average_size_pct(stored, static_cast<std::size_t>(params.accel_lookback));
  if (!(candle.low > 0)) return std::nullopt;
  const double size = (candle.high - candle.low) / candle.low * 100.0;
  if (!(size >= params.accel_pct + avg)) return std::nullopt;
  const double direction = candle.close >= candle.open ? 1.0 : -1.0;
  return std::pair{RaisedSignal{"momentum", fmt::format("🚀 Ускорение! Размер свечи: {:.2f}% (Средняя: {:.2f}%)", size, avg),
                                level_drawings(candle.time, {{candle.close, kMomentumColor}})},
                   direction};
}

// Folds one update of a minute into the candle's entry.
void merge_into(SimpleCandle& kept, const SimpleCandle& update) {
  kept.high = std::max(kept.high, update.high);
  kept.low = std::min(kept.low, update.low);
  kept.close = update.close;
  kept.volume = update.volume;
}

// One entry per minute, oldest first, whatever the order the feeds deliver
// in (the poll hands over the closed minute after the running one was
// stored): a newer minute is appended, a known one updated in place, an
// older one that is no longer kept is dropped.
void remember_candle(AppState& state, const std::string& symbol, const SimpleCandle& candle) {
  auto history = state.candle_history.lock();
  auto& list = (*history)[symbol];
  if (list.empty() || list.back().time < candle.time) {
    if (list.size() >= kCandleHistoryLimit) list.erase(list.begin());
    list.push_back(candle);
    return;
  }
  auto same = std::lower_bound(list.begin(), list.end(), candle.time,
                               [](const SimpleCandle& c, std::int64_t t) { return c.time < t; });
  if (same != list.end() && same->time == candle.time) merge_into(*same, candle);
}

// An update of a minute older than the newest one kept: it corrects that
// minute's history but is no market news to raise a signal on.
bool is_late(AppState& state, const std::string& symbol, const SimpleCandle& candle) {
  auto history = state.candle_history.lock();
  auto it = history->find(symbol);
  return it != history->end() && !it->second.empty() && candle.time < it->second.back().time;
}

}  // namespace

void fold_minutes(AppState& state, const std::string& symbol, const std::vector<SimpleCandle>& candles) {
  auto history = state.candle_history.lock();
  auto& list = (*history)[symbol];
  for (const SimpleCandle& c : candles) {
    if (!has_prices(c)) continue;
    auto at = std::lower_bound(list.begin(), list.end(), c.time,
                               [](const SimpleCandle& kept, std::int64_t t) { return kept.time < t; });
    if (at != list.end() && at->time == c.time) *at = c;
    else list.insert(at, c);
  }
  if (list.size() > kCandleHistoryLimit)
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kCandleHistoryLimit));
  if (list.empty()) history->erase(symbol);
}

std::optional<std::int64_t> last_minute(AppState& state, const std::string& symbol) {
  auto history = state.candle_history.lock();
  auto it = history->find(symbol);
  if (it == history->end() || it->second.empty()) return std::nullopt;
  return it->second.back().time;
}

std::string signal_id(std::string_view symbol, std::int64_t time_ms) { return fmt::format("bot_{}_{}", symbol, time_ms); }

std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fixed notation without a precision is the shortest text that reads back
  // exactly; the largest double needs 309 digits.
  char buf[400];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, result.ptr);
}

std::string level_drawings(std::int64_t open_time_ms, std::initializer_list<LevelMark> marks) {
  const std::int64_t seconds = open_time_ms / 1000;
  std::string out = "[";
  for (const auto& mark : marks) {
    if (out.size() > 1) out += ',';
    out += fmt::format(R"({{"tool":"level","start":{{"time":{},"price":{}}},"end":null,"color":"{}","width":1,"style":"dashed"}})",
                       seconds, std::isfinite(mark.price) ? shortest_decimal(mark.price) : "null", mark.color);
  }
  out += ']';
  return out;
}

Result<void> save_bot_signal(platform::Db& db, AppHandle& app, std::string_view symbol, std::string_view kind,
                             std::string_view text, std::int64_t time_ms, std::string_view drawings_json) {
  auto stored = platform::db_result([&] {
    storage::insert_bot_signal(db, signal_id(symbol, time_ms), symbol, time_ms, kind, text, drawings_json);
  });
  if (!stored) return stored;
  // Also for an id that was already stored: the page hears of every signal.
  try {
    app.emit("bot_signal_triggered", {{"symbol", symbol}, {"kind", kind}, {"text", text}});
  } catch (const std::exception&) {
  }
  return {};
}

void process_kline_update(const std::string& symbol, const SimpleCandle& candle, bool /*closed*/,
                          const SignalParams& params, AppHandle& app, const std::filesystem::path& db_path,
                          const platform::Clock& clock) {
  AppState* state = app.state();
  if (!state) return;
  // A price of 0 (an unreadable reply) would open a momentum at 0 or move
  // one by 100 %: such a candle is no market information.
  if (!has_prices(candle)) return;
  state->market_time.lock()->saw(candle.time, clock.steady_ms());
  if (is_late(*state, symbol, candle)) {
    remember_candle(*state, symbol, candle);
    return;
  }
  // Cool-downs are spans: measured on the monotonic clock, so a wall clock
  // stepped back (or forward) neither blocks signals nor lets them flood.
  const std::int64_t now = clock.steady_ms();

  // Held for the whole call: engine calls never overlap, so the cool-down test
  // and the updates after a signal are one step across all feeds.
  auto last_by_symbol = state->symbol_last_signal.lock();
  auto last_any = state->last_signal_at.lock();
  auto mark_signalled = [&] {
    (*last_by_symbol)[symbol] = now;
    *last_any = now;
  };

  auto previous = last_by_symbol->find(symbol);
  const bool gate = now - *last_any >= kGlobalCooldownMs &&
                    (previous == last_by_symbol->end() || now - previous->second >= kSymbolCooldownMs);
  bool raised = false;
  {
    auto momentum = state->momentum.lock();
    auto open = momentum->find(symbol);
    if (open != momentum->end() && !(std::isfinite(open->second.price) && open->second.price > 0)) {
      momentum->erase(open);  // no anchor to measure from: the symbol may signal afresh
      open = momentum->end();
    }
    if (open != momentum->end()) {
      auto& m = open->second;
      const double move = (candle.close - m.price) / m.price * 100.0 * m.direction;
      if (-move >= params.delta_pct) {
        momentum->erase(open);  // failed: the price went back by a full step
        open = momentum->end();
      } else if (move >= params.delta_pct && gate) {
        store_and_announce(app, db_path, symbol, candle,
                           {"continuation", fmt::format("🔥 Продолжение импульса! Прошло: +{:.2f}%", move),
                            level_drawings(candle.time, {{candle.close, kContinuationColor}})});
        m.time = now;
        m.price = candle.close;
        mark_signalled();
        raised = true;
      }
    }
    if (gate && !raised && open == momentum->end()) {
      // The save happens under candle_history too, as the test holds it.
      auto history = state->candle_history.lock();
      auto stored = history->find(symbol);
      if (stored != history->end()) {
        if (auto found = test_momentum(stored->second, candle, params)) {
          store_and_announce(app, db_path, symbol, candle, found->first);
          (*momentum)[symbol] = MomentumState{now, candle.close, found->second};
          mark_signalled();
          raised = true;
        }
      }
    }
  }

  if (gate && !raised) {
    if (auto range = check_range(*state, symbol, candle, params.range_min_pct)) {
      store_and_announce(app, db_path, symbol, candle, {"range", std::move(range->text), std::move(range->drawings_json)});
      mark_signalled();
    }
  }

  remember_candle(*state, symbol, candle);
}

}  // namespace pellomar::market
