/*
 * Serves account history and public lists to a client under test through routes on a FakeExchange,
 * paged the way each exchange pages them. The add_ methods file rows under mutex_ into Books kept
 * in time order, keyed by income type or symbol. Each route handler locks, finds its window by
 * bisection, copies a page, then unlocks and calls count, which tallies the answer and hands any
 * due scripted faults to fake_. The constructor wraps every route in binance_limited or
 * bybit_limited; once a clock and a limit are set, these charge each request and may refuse it.
 */
#include "fakes/fake_account.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace pellomar::test {
namespace {

using nlohmann::json;

// A missing or empty parameter gives the fallback, as does text that stoll cannot read or that
// overflows; stoll reads a leading number and ignores the rest, so "12x" gives 12.
std::int64_t number_param(const FakeRequest& r, const char* name, std::int64_t fallback) {
  auto v = r.param(name);
  if (!v || v->empty()) return fallback;
  try {
    return std::stoll(*v);
  } catch (...) {
    return fallback;
  }
}

// Times may be JSON integers or decimal text, as Bybit sends them; an absent key, any other type
// or unreadable text gives 0, so such a row sorts as time 0.
std::int64_t time_of(const json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (...) {
    }
  }
  return 0;
}

constexpr const char* kCursorPrefix = "o%3A";  // an escape, as Bybit's cursors carry

// Where a Bybit list request's cursor points.
std::size_t cursor_offset(const FakeRequest& r) {
  auto cursor = r.param("cursor");
  // A missing cursor, or one without the prefix, starts at the first row; otherwise the digits
  // after the prefix are the offset that bybit_list and bybit_positions write into their next
  // cursor.
  if (!cursor || cursor->rfind(kCursorPrefix, 0) != 0) return 0;
  return std::stoul(cursor->substr(std::string(kCursorPrefix).size()));
}

// A Bybit list reply: one page, and the cursor of the next ("" at the end).
json bybit_page(json list, const std::string& next) {
  // Wraps the page in Bybit's success envelope; an empty nextPageCursor tells the client there are
  // no more pages.
  return {{"retCode", 0},
          {"retMsg", "OK"},
          {"result", {{"category", "linear"}, {"list", std::move(list)}, {"nextPageCursor", next}}},
          {"retExtInfo", json::object()},
          {"time", 1}};
}

}  // namespace

FakeAccount::FakeAccount(FakeExchange& fake) : fake_(fake) {
  // The limiter wraps the signed handler, so it charges the request before the signed handler
  // runs; klines and fundingRate are public and wrapped without signing.
  auto binance = [&](const std::string& path, Handler h) { fake_.route(path, binance_limited(path, std::move(h))); };
  auto bybit = [&](const std::string& path, Handler h) { fake_.route(path, bybit_limited(path, std::move(h))); };
  binance("/fapi/v1/income", fake_.binance_signed([this](const FakeRequest& r) { return binance_income(r); }));
  binance("/fapi/v1/userTrades", fake_.binance_signed([this](const FakeRequest& r) { return binance_fills(r); }));
  bybit("/v5/position/closed-pnl", fake_.bybit_signed([this](const FakeRequest& r) { return bybit_list(r, false); }));
  binance("/fapi/v1/klines", [this](const FakeRequest& r) { return public_window(r, klines_, 500); });
  binance("/fapi/v1/fundingRate", [this](const FakeRequest& r) { return public_window(r, rates_, 100); });
  bybit("/v5/execution/list", fake_.bybit_signed([this](const FakeRequest& r) { return bybit_list(r, true); }));
  bybit("/v5/position/list", fake_.bybit_signed([this](const FakeRequest& r) { return bybit_positions(r); }));
  binance("/fapi/v2/positionRisk", fake_.binance_signed([this](const FakeRequest& r) { return binance_positions(r); }));
}

namespace {

// Binance's documented request weights (USD-M futures).
long long documented_weight(const std::string& path, const FakeRequest& r) {
  // No klines limit reads as 500 and weighs 5; limit 99 weighs 1, 100 to 499 weigh 2, 500 to 1000
  // weigh 5 and anything larger weighs 10. Paths not named here weigh 1.
  if (path == "/fapi/v1/income") return 30;
  if (path == "/fapi/v1/userTrades" || path == "/fapi/v2/positionRisk") return 5;
  if (path == "/fapi/v1/klines") {
    // atoll reads unreadable text as 0, which falls in the lightest band.
    const long long limit = std::atoll(r.param("limit").value_or("500").c_str());
    return limit < 100 ? 1 : limit < 500 ? 2 : limit <= 1000 ? 5 : 10;
  }
  return 1;
}

}  // namespace

// The limit is on only while a clock is set and per_minute is positive, so 0 turns it off; both
// limits share the clock, so setting either one sets it for both.
void FakeAccount::limit_binance_weight(const platform::Clock& clock, long long per_minute, bool retry_after) {
  std::lock_guard l(mutex_);
  limits_.clock = &clock;
  limits_.per_minute = per_minute;
  limits_.retry_after = retry_after;
}

void FakeAccount::limit_bybit_requests(const platform::Clock& clock, int per_window, std::int64_t window_ms) {
  std::lock_guard l(mutex_);
  limits_.clock = &clock;
  limits_.per_window = per_window;
  limits_.window_ms = window_ms;
}

// used and peak change only while the Binance limit is on, since binance_limited returns early
// otherwise.
long long FakeAccount::binance_peak_weight() const {
  std::lock_guard l(mutex_);
  return limits_.peak;
}

std::size_t FakeAccount::limited_count() const {
  std::lock_guard l(mutex_);
  return limits_.limited;
}

// The limit check and the charge take mutex_ separately, and the wrapped handler runs only with
// mutex_ released, because the handlers lock the same non-recursive mutex.
Handler FakeAccount::binance_limited(const std::string& path, Handler handler) {
  return [this, path, handler = std::move(handler)](const FakeRequest& r) {
    long long used = 0;
    bool limited = false;
    {
      std::lock_guard l(mutex_);
      auto& lim = limits_;
      limited = lim.clock && lim.per_minute > 0;
    }
    if (!limited) return handler(r);
    {
      std::lock_guard l(mutex_);
      auto& lim = limits_;
      const std::int64_t now = lim.clock->now_ms();
      const std::int64_t minute = now / 60'000;
      // Minutes are whole multiples of 60,000 ms on the clock; the first request in a new minute
      // resets the weight.
      if (minute != lim.minute) lim.minute = minute, lim.used = 0;
      // The weight is charged before the check, so refused requests also count toward the minute
      // and the peak.
      lim.used += documented_weight(path, r);
      lim.peak = std::max(lim.peak, lim.used);
      used = lim.used;
      if (used > lim.per_minute) {
        ++lim.limited;
        FakeResponse refused{429, R"({"code":-1003,"msg":"Too many requests; current limit is 2400 requests per minute."})"};
        refused.headers.emplace_back("X-MBX-USED-WEIGHT-1M", std::to_string(used));
        if (lim.retry_after)
          refused.headers.emplace_back("Retry-After", std::to_string(((minute + 1) * 60'000 - now + 999) / 1000));
        return refused;
      }
    }
    FakeResponse out = handler(r);
    // A served request reports the weight including its own charge.
    out.headers.emplace_back("X-MBX-USED-WEIGHT-1M", std::to_string(used));
    return out;
  };
}

// Counts requests per path in windows aligned to multiples of window_ms; like binance_limited, it
// releases mutex_ before calling the handler.
Handler FakeAccount::bybit_limited(const std::string& path, Handler handler) {
  return [this, path, handler = std::move(handler)](const FakeRequest& r) {
    int left = 0, per_window = 0;
    std::int64_t reset = 0;
    bool limited = false;
    {
      std::lock_guard l(mutex_);
      limited = limits_.clock && limits_.per_window > 0;
    }
    if (!limited) return handler(r);
    {
      std::lock_guard l(mutex_);
      auto& lim = limits_;
      const std::int64_t now = lim.clock->now_ms();
      auto& [start, count] = lim.windows[path];
      // A window that has ended restarts at the aligned start: with window_ms 1,000 and now 2,350
      // it starts at 2,000 and resets at 3,000.
      if (now >= start + lim.window_ms) start = now - now % lim.window_ms, count = 0;
      ++count;
      per_window = lim.per_window;
      // left goes negative only once count passes per_window, so per_window requests are served in
      // each window; refused ones still count.
      left = per_window - count;
      reset = start + lim.window_ms;
      if (left < 0) {
        ++lim.limited;
        // The refusal comes as HTTP 200 with retCode 10006, not as an HTTP error, and reports
        // nothing left.
        FakeResponse refused{200, R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"retExtInfo":{},"time":0})"};
        refused.headers = {{"X-Bapi-Limit-Status", "0"},
                           {"X-Bapi-Limit", std::to_string(lim.per_window)},
                           {"X-Bapi-Limit-Reset-Timestamp", std::to_string(reset)}};
        return refused;
      }
    }
    FakeResponse out = handler(r);
    out.headers.emplace_back("X-Bapi-Limit-Status", std::to_string(left));
    out.headers.emplace_back("X-Bapi-Limit", std::to_string(per_window));
    out.headers.emplace_back("X-Bapi-Limit-Reset-Timestamp", std::to_string(reset));
    return out;
  };
}

void FakeAccount::Book::add(std::int64_t time, json row) {
  // Appending in time order keeps the book sorted and saves a sort; a time earlier than the last
  // one marks the book for sorting at the next read.
  if (!rows.empty() && rows.back().first > time) sorted = false;
  rows.emplace_back(time, std::move(row));
}

std::pair<std::size_t, std::size_t> FakeAccount::Book::window(std::int64_t from, std::int64_t to) {
  auto by_time = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!sorted) {
    // stable_sort keeps rows of equal time in the order they were added, so rows from the same
    // millisecond page in a fixed order.
    std::stable_sort(rows.begin(), rows.end(), by_time);
    sorted = true;
  }
  // lower_bound and upper_bound make both ends inclusive: times 1, 2, 2, 5 with from 2 and to 4
  // give indices [1, 3).
  auto lo = std::lower_bound(rows.begin(), rows.end(), std::pair<std::int64_t, json>{from, nullptr}, by_time);
  auto hi = std::upper_bound(rows.begin(), rows.end(), std::pair<std::int64_t, json>{to, nullptr}, by_time);
  // When from is after to, hi would fall before lo; the range becomes empty.
  if (hi < lo) hi = lo;
  return {static_cast<std::size_t>(lo - rows.begin()), static_cast<std::size_t>(hi - rows.begin())};
}

void FakeAccount::add_binance_income(json row) {
  std::lock_guard l(mutex_);
  const auto time = time_of(row, "time");
  // A row without incomeType goes to the empty type, which only a request without that parameter
  // reads.
  income_[row.value("incomeType", std::string())].add(time, std::move(row));
}
void FakeAccount::add_binance_fill(json fill) {
  std::lock_guard l(mutex_);
  const auto time = time_of(fill, "time");
  fills_[fill.value("symbol", std::string())].add(time, std::move(fill));
}
void FakeAccount::add_bybit_closed(json record) {
  std::lock_guard l(mutex_);
  const auto time = time_of(record, "createdTime");
  closed_.add(time, std::move(record));
}
void FakeAccount::add_bybit_exec(json exec) {
  std::lock_guard l(mutex_);
  const auto time = time_of(exec, "execTime");
  execs_[exec.value("symbol", std::string())].add(time, std::move(exec));
}

void FakeAccount::add_bybit_position(json position) {
  std::lock_guard l(mutex_);
  positions_.push_back(std::move(position));
}

void FakeAccount::set_bybit_positions(std::vector<json> positions) {
  std::lock_guard l(mutex_);
  positions_ = std::move(positions);
}

void FakeAccount::set_binance_positions(std::vector<json> positions) {
  std::lock_guard l(mutex_);
  binance_positions_ = std::move(positions);
}

// Oldest first, at most `limit`, as Binance answers a window.
static json oldest_first(const std::vector<std::pair<std::int64_t, json>>& rows, std::pair<std::size_t, std::size_t> range,
                  std::size_t limit) {
  json page = json::array();
  // Stops at the end of the range or once limit rows are copied; a limit of 0 gives an empty page.
  for (std::size_t i = range.first; i < range.second && page.size() < limit; ++i) page.push_back(rows[i].second);
  return page;
}

void FakeAccount::add_binance_kline(const std::string& symbol, std::int64_t open_time, const std::string& price) {
  std::lock_guard l(mutex_);
  // Binance's kline array layout with all four prices the same; the close time is the last
  // millisecond of the one-minute bar.
  klines_[symbol].add(open_time, json::array({open_time, price, price, price, price, "1", open_time + 59'999, price, 1,
                                              "0", "0", "0"}));
}

FakeResponse FakeAccount::public_window(const FakeRequest& r, std::map<std::string, Book>& books,
                                        std::int64_t default_limit) {
  json page = json::array();
  {
    std::lock_guard l(mutex_);
    // An unknown or missing symbol gives an empty array.
    auto book = books.find(r.param("symbol").value_or(""));
    if (book != books.end()) {
      auto range = book->second.window(number_param(r, "startTime", INT64_MIN), number_param(r, "endTime", INT64_MAX));
      page = oldest_first(book->second.rows, range, static_cast<std::size_t>(number_param(r, "limit", default_limit)));
    }
  }
  // count takes mutex_ itself, so it runs only after the lock above is released.
  count(r.path);
  return {200, page.dump()};
}

void FakeAccount::add_binance_funding_rate(const std::string& symbol, std::int64_t funding_time,
                                           const std::string& rate) {
  std::lock_guard l(mutex_);
  rates_[symbol].add(funding_time, json{{"symbol", symbol},
                                        {"fundingTime", funding_time},
                                        {"fundingRate", rate},
                                        {"markPrice", "100.00000000"}});
}

void FakeAccount::delist(const std::string& symbol, int from_request) {
  std::lock_guard l(mutex_);
  delisted_[symbol] = from_request;
}

void FakeAccount::fault_after(const std::string& path, int count, Scripted next) {
  std::lock_guard l(mutex_);
  // Several faults may wait on one path; each fires once.
  faults_[path].emplace_back(count, std::move(next));
}

void FakeAccount::count(const std::string& path) {
  std::vector<Scripted> due;
  {
    std::lock_guard l(mutex_);
    // A fault fires only when the answered count equals its count exactly, so one registered after
    // that count has passed never fires.
    const int answered = ++answered_[path];
    auto& list = faults_[path];
    for (auto it = list.begin(); it != list.end();) {
      if (it->first == answered) {
        due.push_back(std::move(it->second));
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Due scripts go to fake_.script after the lock is released, in the order they were registered.
  for (auto& s : due) fake_.script(path, std::move(s));
}

FakeResponse FakeAccount::binance_income(const FakeRequest& r) {
  json page = json::array();
  {
    std::lock_guard l(mutex_);
    const auto limit = static_cast<std::size_t>(number_param(r, "limit", 100));
    auto book = income_.find(r.param("incomeType").value_or(""));
    if (book != income_.end()) {
      auto range = book->second.window(number_param(r, "startTime", INT64_MIN), number_param(r, "endTime", INT64_MAX));
      // Of one symbol when asked so.
      const auto symbol = r.param("symbol");
      // The symbol filter runs before the limit, so the limit counts only matching rows.
      for (std::size_t i = range.first; i < range.second && page.size() < limit; ++i)
        if (!symbol || book->second.rows[i].second.value("symbol", std::string()) == *symbol)
          page.push_back(book->second.rows[i].second);
    }
  }
  count(r.path);
  return {200, page.dump()};
}

FakeResponse FakeAccount::binance_fills(const FakeRequest& r) {
  json page = json::array();
  bool delisted = false;
  {
    std::lock_guard l(mutex_);
    const std::string symbol = r.param("symbol").value_or("");
    // Each userTrades request of a symbol is numbered, even for a symbol with no fills, so
    // delist's 1-based start counts them all.
    const int nth = ++symbol_requests_[symbol];
    auto d = delisted_.find(symbol);
    delisted = d != delisted_.end() && nth >= d->second;
    auto book = fills_.find(symbol);
    const auto limit = static_cast<std::size_t>(number_param(r, "limit", 500));
    // With fromId the time window is ignored: the page holds rows whose id is at or above it, in
    // time order, up to limit.
    if (!delisted && book != fills_.end() && r.param("fromId")) {
      // By id from there on, whatever the time, as Binance answers fromId.
      const std::int64_t from_id = number_param(r, "fromId", 0);
      auto range = book->second.window(INT64_MIN, INT64_MAX);
      for (std::size_t i = range.first; i < range.second && page.size() < limit; ++i)
        if (book->second.rows[i].second.value("id", std::int64_t{0}) >= from_id) page.push_back(book->second.rows[i].second);
    } else if (!delisted && book != fills_.end()) {
      auto range = book->second.window(number_param(r, "startTime", INT64_MIN), number_param(r, "endTime", INT64_MAX));
      page = oldest_first(book->second.rows, range, limit);
    }
  }
  // Refused and served requests are both counted, so a scripted fault can follow a delisted
  // answer.
  count(r.path);
  if (delisted) return {400, R"({"code":-1121,"msg":"Invalid symbol."})"};
  return {200, page.dump()};
}

FakeResponse FakeAccount::bybit_list(const FakeRequest& r, bool executions) {
  json body;
  {
    std::lock_guard l(mutex_);
    const auto limit = static_cast<std::size_t>(number_param(r, "limit", 50));
    const std::size_t offset = cursor_offset(r);
    Book empty;
    Book* book = &closed_;
    if (executions) {
      // closed-pnl ignores symbol and uses one book; an execution request for an unknown symbol
      // reads a local empty book.
      auto it = execs_.find(r.param("symbol").value_or(""));
      book = it == execs_.end() ? &empty : &it->second;
    }
    auto [lo, hi] = book->window(number_param(r, "startTime", INT64_MIN), number_param(r, "endTime", INT64_MAX));
    // Newest first, as Bybit lists them.
    json list = json::array();
    // k counts back from the newest row of the window: with 5 rows, limit 2 and offset 4, only
    // rows[lo] is sent, and since 4 + 2 < 5 fails, the cursor is empty.
    for (std::size_t k = offset; k < hi - lo && list.size() < limit; ++k) list.push_back(book->rows[hi - 1 - k].second);
    // With repeat_cursor_, each page names offset limit and always gives a cursor, so the second
    // page comes back forever.
    const std::size_t next_offset = repeat_cursor_ ? limit : offset + limit;
    const std::string next = repeat_cursor_ || offset + limit < hi - lo ? kCursorPrefix + std::to_string(next_offset) : "";
    body = bybit_page(std::move(list), next);
  }
  count(r.path);
  return {200, body.dump()};
}

FakeResponse FakeAccount::bybit_positions(const FakeRequest& r) {
  json body;
  {
    std::lock_guard l(mutex_);
    const auto limit = static_cast<std::size_t>(number_param(r, "limit", 20));
    const std::size_t offset = cursor_offset(r);
    json list = json::array();
    for (std::size_t k = offset; k < positions_.size() && list.size() < limit; ++k) list.push_back(positions_[k]);
    // Positions page in insertion order with no time window.
    body = bybit_page(std::move(list), offset + limit < positions_.size() ? kCursorPrefix + std::to_string(offset + limit) : "");
  }
  count(r.path);
  return {200, body.dump()};
}

FakeResponse FakeAccount::binance_positions(const FakeRequest& r) {
  json list = json::array();
  {
    std::lock_guard l(mutex_);
    for (const auto& p : binance_positions_) list.push_back(p);
  }
  count(r.path);
  return {200, list.dump()};
}

std::vector<std::string> FakeAccount::queries(const std::string& path) const {
  std::vector<std::string> out;
  for (const auto& r : fake_.requests()) {
    if (r.path != path) continue;
    std::string q;
    for (const auto& [name, value] : r.params()) {
      // timestamp and signature change on every call, so leaving them out makes queries
      // comparable; the rest are joined in the order the request holds them.
      if (name == "timestamp" || name == "signature") continue;
      if (!q.empty()) q += '&';
      q += name + "=" + value;
    }
    out.push_back(std::move(q));
  }
  return out;
}

std::size_t FakeAccount::request_count(const std::string& path) const {
  std::size_t n = 0;
  for (const auto& r : fake_.requests())
    if (r.path == path) ++n;
  return n;
}

}  // namespace pellomar::test
