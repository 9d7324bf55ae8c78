/*
 * Decodes the candle argument of a level correction, answers a symbol's active levels and trend
 * lines from shared state, and adapts an asset profile from a user's correction. decode_candles
 * checks each element with read_candle. Because the parsed value keeps only the last of any
 * repeated key, it also runs RepeatedFieldScan over the raw argument text to catch candle objects
 * that name a field twice. candles_from_decoded turns the resulting six-value arrays back into
 * Candle structs. get_active_levels releases blacklist entries near the last close before hiding
 * levels that sit close to the prices still blocked.
 */
#include "market/level_analysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "host/app_state.hpp"
#include "host/arg_decode.hpp"
#include "platform/log.hpp"

namespace pellomar::market {
namespace {

// The order matters: index 0 is the timestamp and 1 to 5 follow Candle's price fields, so
// read_candle maps both object keys and array positions through it.
constexpr const char* kCandleFields[] = {"ts", "open", "high", "low", "close", "volume"};

bool is_candle_field(std::string_view key) {
  return std::find(std::begin(kCandleFields), std::end(kCandleFields), key) != std::end(kCandleFields);
}

// The parsed value has lost repeated keys, so the arguments text is read once
// more, as events, to find a candle object that names a field twice. Only the
// last "candles" of the arguments object counts, as in the parsed value.
class RepeatedFieldScan : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Per element of the candles array: the first field named twice, or empty.
  std::vector<std::string> repeated;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }

  bool start_object(std::size_t) override {
    // The element check must happen before depth_ grows, because elements sit exactly at
    // candles_depth_; an object element then records its inner depth so key() matches only its
    // direct keys.
    const bool element = starts_element();
    // Any value at the root consumes a pending "candles" key, so a non-array "candles" value
    // cannot make a later array count.
    if (depth_ == 1) candles_next_ = false;
    ++depth_;
    if (element) {
      element_depth_ = depth_;
      seen_.clear();
    }
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      candles_next_ = k == "candles";
    } else if (element_depth_ && depth_ == element_depth_ && is_candle_field(k)) {
      if (std::find(seen_.begin(), seen_.end(), k) != seen_.end()) {
        if (repeated.back().empty()) repeated.back() = k;
      } else {
        seen_.push_back(k);
      }
    }
    return true;
  }
  bool end_object() override {
    // Only the element's own closing brace matches, since nested objects close at greater depths.
    if (depth_ == element_depth_) element_depth_ = 0;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    starts_element();
    const bool candles = depth_ == 1 && candles_next_;
    if (depth_ == 1) candles_next_ = false;
    ++depth_;
    // A later "candles" array clears the slots of an earlier one, so
    // {"candles":[...],"candles":[{...}]} is judged by the second array only.
    if (candles) {
      repeated.clear();
      candles_depth_ = depth_;
    }
    return true;
  }
  bool end_array() override {
    if (depth_ == candles_depth_) candles_depth_ = 0;
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Each value directly inside the candles array adds one slot, keeping indexes aligned with
  // elements: [[...], {"ts":1,"ts":2,...}] gives {"", "ts"}.
  bool starts_element() {
    if (!candles_depth_ || depth_ != candles_depth_) return false;
    repeated.emplace_back();
    return true;
  }
  bool scalar() {
    starts_element();
    if (depth_ == 1) candles_next_ = false;
    return true;
  }

  int depth_ = 0;
  bool candles_next_ = false;
  int candles_depth_ = 0;
  int element_depth_ = 0;
  std::vector<std::string> seen_;
};

std::optional<std::string> read_price(const nlohmann::json& v, double& out) {
  // Integers pass too and are converted to double; strings and other types give the message.
  if (!v.is_number()) return fmt::format("invalid type: {}, expected f64", describe_json(v));
  out = v.get<double>();
  return std::nullopt;
}

// The six values in field order, from either form.
std::optional<std::string> read_candle(const nlohmann::json& element, const std::string& repeated, Candle& c) {
  std::array<const nlohmann::json*, 6> values{};
  if (element.is_object()) {
    // A repeated field is reported before any missing one.
    if (!repeated.empty()) return fmt::format("duplicate field `{}`", repeated);
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto it = element.find(kCandleFields[i]);
      if (it == element.end()) return fmt::format("missing field `{}`", kCandleFields[i]);
      values[i] = &*it;
    }
  } else if (element.is_array()) {
    // For example, five values give "invalid length 5, expected struct Candle with 6 elements",
    // and seven give the "fewer elements" message.
    if (element.size() < values.size())
      return fmt::format("invalid length {}, expected struct Candle with 6 elements", element.size());
    if (element.size() > values.size())
      return fmt::format("invalid length {}, expected fewer elements in array", element.size());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = &element[i];
  } else {
    return fmt::format("invalid type: {}, expected struct Candle", describe_json(element));
  }
  // The timestamp goes through decode_i64 and its error text is passed on unchanged; the five
  // prices follow in field order, and the first bad one stops the read.
  auto ts = decode_i64(*values[0]);
  if (!ts) return ts.error();
  c.ts = *ts;
  double* prices[] = {&c.open, &c.high, &c.low, &c.close, &c.volume};
  for (std::size_t i = 0; i < 5; ++i)
    if (auto e = read_price(*values[i + 1], *prices[i])) return e;
  return std::nullopt;
}

const char* side_text(Side side) { return side == Side::Resistance ? "Resistance" : "Support"; }
const char* anchor_text(AnchorMode mode) { return mode == AnchorMode::Wick ? "Wick" : "Body"; }

// A blocked level is released once the price comes within 1 % of it.
constexpr double kReleaseDistance = 0.01;
// A level this close to a blocked one stays hidden.
constexpr double kBlockedDistance = 0.002;

}  // namespace

Result<nlohmann::json> decode_candles(const nlohmann::json& value, std::string_view raw_args) {
  if (!value.is_array()) return Error{fmt::format("invalid type: {}, expected a sequence", describe_json(value))};
  RepeatedFieldScan scan;
  // The parse result is not checked: an element with no slot recorded by the scan counts as having
  // no repeated field.
  nlohmann::json::sax_parse(raw_args, &scan);
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string none;
    const std::string& repeated = i < scan.repeated.size() ? scan.repeated[i] : none;
    Candle c;
    if (auto e = read_candle(value[i], repeated, c)) return Error{*e};
    out.push_back({c.ts, c.open, c.high, c.low, c.close, c.volume});
  }
  return out;
}

// Expects the output of decode_candles, where every element is a six-value array in field order.
std::vector<Candle> candles_from_decoded(const nlohmann::json& decoded) {
  std::vector<Candle> candles;
  candles.reserve(decoded.size());
  for (const auto& v : decoded)
    candles.push_back({v[0].get<std::int64_t>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>(),
                       v[4].get<double>(), v[5].get<double>()});
  return candles;
}

nlohmann::ordered_json level_json(const Level& level) {
  return {{"price", level.price}, {"side", side_text(level.side)}, {"touches", level.touches},
          {"is_flipped", level.is_flipped}};
}

nlohmann::ordered_json trendline_json(const TrendLineDraw& line) {
  return {{"start_time", line.start_time}, {"start_price", line.start_price}, {"end_time", line.end_time},
          {"end_price", line.end_price},   {"color", line.color}};
}

nlohmann::ordered_json profile_json(const AssetProfile& p) {
  return {{"ticker", p.ticker}, {"anchor_mode", anchor_text(p.anchor_mode)}, {"tolerance_pct", p.tolerance_pct},
          {"corrections_count", p.corrections_count}};
}

CommandResult get_active_levels(AppState& state, const std::string& symbol) {
  // All three locks are held together until the function returns, so the release and the filtering
  // see one consistent state.
  auto levels = state.active_levels.lock();
  auto blacklist = state.level_blacklist.lock();
  auto history = state.candle_history.lock();

  // With no history the last close stays 0, and no blocked level is released.
  double last = 0;
  if (auto it = history->find(symbol); it != history->end() && !it->second.empty()) last = it->second.back().close;

  std::vector<std::pair<double, std::int64_t>> blocked;
  if (auto it = blacklist->find(symbol); it != blacklist->end()) blocked = it->second;

  // With a last close of 100, a level blocked at 100.8 is 0.8 % away, within 1 %, so it is logged
  // and dropped.
  if (last > 0) {
    const auto before = blocked.size();
    std::erase_if(blocked, [&](const auto& entry) {
      const double distance = std::abs(entry.first - last) / last;
      if (distance > kReleaseDistance) return false;
      platform::log_out(fmt::format("[BLACKLIST] Цена подошла к уровню {:.4f} на {:.2f}%. Снимаем блокировку.",
                                    entry.first, distance * 100.0));
      return true;
    });
    // The blacklist is written back only when something was released; a symbol whose list empties
    // is removed entirely.
    if (blocked.size() != before) {
      if (blocked.empty()) blacklist->erase(symbol);
      else (*blacklist)[symbol] = blocked;
    }
  }

  nlohmann::ordered_json result = nlohmann::ordered_json::array();
  if (auto it = levels->find(symbol); it != levels->end()) {
    for (const auto& level : it->second) {
      // A level at 50 with a blocked price of 50.05 is 0.1 % away, under 0.2 %, so it is left out.
      const bool hidden = std::any_of(blocked.begin(), blocked.end(), [&](const auto& entry) {
        return std::abs(entry.first - level.price) / level.price < kBlockedDistance;
      });
      if (!hidden) result.push_back(level_json(level));
    }
  }
  return CommandResult::success_encoded(result.dump());
}

CommandResult get_active_trendlines(AppState& state, const std::string& symbol) {
  std::vector<TrendLineDraw> lines;
  {
    // The lines are copied inside this scope, so the lock is released before the JSON is built.
    auto all = state.active_trendlines.lock();
    if (auto it = all->find(symbol); it != all->end()) lines = it->second;
  }
  nlohmann::ordered_json result = nlohmann::ordered_json::array();
  for (const auto& line : lines) result.push_back(trendline_json(line));
  return CommandResult::success_encoded(result.dump());
}

AssetProfile correct_level(AppState& state, const std::string& ticker, double bot_price, double user_price,
                           const std::vector<Candle>& candles) {
  auto profiles = state.asset_profiles.lock();
  // The first correction of a ticker creates a default profile and stamps its ticker; later ones
  // reuse it.
  auto [it, created] = profiles->try_emplace(ticker);
  AssetProfile& profile = it->second;
  if (created) profile.ticker = ticker;

  // The count grows even when the distance below turns out unusable.
  ++profile.corrections_count;
  const double rel = std::abs(user_price - bot_price) / bot_price;
  // Without a usable proposal (a bot price of 0) there is no distance to learn
  // from; a NaN would stay in the tolerance for good.
  if (!std::isfinite(rel)) return profile;

  // A correction over 1 % changes the anchor: with a user price of 100, a candle high of 100.4 is
  // 0.4 % away, so the mode becomes Wick.
  if (rel > 0.01) {
    const bool at_wick = std::any_of(candles.begin(), candles.end(), [&](const Candle& c) {
      return std::abs(c.high - user_price) / user_price < 0.005 || std::abs(c.low - user_price) / user_price < 0.005;
    });
    profile.anchor_mode = at_wick ? AnchorMode::Wick : AnchorMode::Body;
  } else {
    // A small correction widens the tolerance by a tenth of the distance, between 0.5 % and 5 %: a
    // tolerance of 0.01 and a distance of 0.008 give 0.0108.
    profile.tolerance_pct = std::min(profile.tolerance_pct + rel * 0.1, 0.05);
    if (profile.tolerance_pct < 0.005) profile.tolerance_pct = 0.005;
  }
  return profile;
}

}  // namespace pellomar::market
