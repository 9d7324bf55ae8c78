#include "fakes/fake_account.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace pellomar::test {
namespace {

using nlohmann::json;

std::int64_t number_param(const FakeRequest& r, const char* name, std::int64_t fallback) {
  auto v = r.param(name);
  if (!v || v->empty()) return fallback;
  try {
    return std::stoll(*v);
  } catch (...) {
    return fallback;
  }
}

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

// Rows of [startTime, endTime] in time order (newest first when asked),
// matching `keep`.
template <class Keep>
std::vector<const json*> in_window(const std::vector<json>& rows, const FakeRequest& r, const char* time_key,
                                   bool newest_first, Keep keep) {
  const auto from = number_param(r, "startTime", INT64_MIN);
  const auto to = number_param(r, "endTime", INT64_MAX);
  std::vector<const json*> out;
  for (const auto& row : rows) {
    const auto t = time_of(row, time_key);
    if (t >= from && t <= to && keep(row)) out.push_back(&row);
  }
  std::stable_sort(out.begin(), out.end(), [&](const json* a, const json* b) {
    return newest_first ? time_of(*a, time_key) > time_of(*b, time_key) : time_of(*a, time_key) < time_of(*b, time_key);
  });
  return out;
}

json first_n(const std::vector<const json*>& rows, std::size_t offset, std::size_t n) {
  json page = json::array();
  for (std::size_t i = offset; i < rows.size() && i < offset + n; ++i) page.push_back(*rows[i]);
  return page;
}

constexpr const char* kCursorPrefix = "o%3A";  // an escape, as Bybit's cursors carry

}  // namespace

FakeAccount::FakeAccount(FakeExchange& fake) : fake_(fake) {
  fake_.route("/fapi/v1/income", fake_.binance_signed([this](const FakeRequest& r) { return binance_income(r); }));
  fake_.route("/fapi/v1/userTrades", fake_.binance_signed([this](const FakeRequest& r) { return binance_fills(r); }));
  fake_.route("/v5/position/closed-pnl",
              fake_.bybit_signed([this](const FakeRequest& r) { return bybit_list(r, false); }));
  fake_.route("/v5/execution/list", fake_.bybit_signed([this](const FakeRequest& r) { return bybit_list(r, true); }));
}

void FakeAccount::add_binance_income(json row) {
  std::lock_guard l(mutex_);
  income_.push_back(std::move(row));
}
void FakeAccount::add_binance_fill(json fill) {
  std::lock_guard l(mutex_);
  fills_.push_back(std::move(fill));
}
void FakeAccount::add_bybit_closed(json record) {
  std::lock_guard l(mutex_);
  closed_.push_back(std::move(record));
}
void FakeAccount::add_bybit_exec(json exec) {
  std::lock_guard l(mutex_);
  execs_.push_back(std::move(exec));
}

void FakeAccount::delist(const std::string& symbol, int from_request) {
  std::lock_guard l(mutex_);
  delisted_[symbol] = from_request;
}

void FakeAccount::fault_after(const std::string& path, int count, Scripted next) {
  std::lock_guard l(mutex_);
  faults_[path].emplace_back(count, std::move(next));
}

void FakeAccount::count(const std::string& path) {
  std::vector<Scripted> due;
  {
    std::lock_guard l(mutex_);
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
  for (auto& s : due) fake_.script(path, std::move(s));
}

FakeResponse FakeAccount::binance_income(const FakeRequest& r) {
  json page;
  {
    std::lock_guard l(mutex_);
    const auto type = r.param("incomeType");
    const auto limit = static_cast<std::size_t>(number_param(r, "limit", 100));
    auto rows = in_window(income_, r, "time", false, [&](const json& row) {
      return !type || row.value("incomeType", std::string()) == *type;
    });
    page = first_n(rows, 0, limit);
  }
  count(r.path);
  return {200, page.dump()};
}

FakeResponse FakeAccount::binance_fills(const FakeRequest& r) {
  json page;
  bool delisted = false;
  {
    std::lock_guard l(mutex_);
    const std::string symbol = r.param("symbol").value_or("");
    const int nth = ++symbol_requests_[symbol];
    auto d = delisted_.find(symbol);
    delisted = d != delisted_.end() && nth >= d->second;
    if (!delisted) {
      const auto limit = static_cast<std::size_t>(number_param(r, "limit", 500));
      auto rows = in_window(fills_, r, "time", false,
                            [&](const json& row) { return row.value("symbol", std::string()) == symbol; });
      page = first_n(rows, 0, limit);
    }
  }
  count(r.path);
  if (delisted) return {400, R"({"code":-1121,"msg":"Invalid symbol."})"};
  return {200, page.dump()};
}

FakeResponse FakeAccount::bybit_list(const FakeRequest& r, bool executions) {
  json body;
  {
    std::lock_guard l(mutex_);
    const auto symbol = r.param("symbol");
    const auto limit = static_cast<std::size_t>(number_param(r, "limit", 50));
    std::size_t offset = 0;
    if (auto cursor = r.param("cursor"); cursor && cursor->rfind(kCursorPrefix, 0) == 0)
      offset = std::stoul(cursor->substr(std::string(kCursorPrefix).size()));
    auto rows = in_window(executions ? execs_ : closed_, r, executions ? "execTime" : "createdTime", true,
                          [&](const json& row) { return !symbol || row.value("symbol", std::string()) == *symbol; });
    const std::string next = offset + limit < rows.size() ? kCursorPrefix + std::to_string(offset + limit) : "";
    body = {{"retCode", 0},
            {"retMsg", "OK"},
            {"result", {{"category", "linear"}, {"list", first_n(rows, offset, limit)}, {"nextPageCursor", next}}},
            {"retExtInfo", json::object()},
            {"time", 1}};
  }
  count(r.path);
  return {200, body.dump()};
}

std::vector<std::string> FakeAccount::queries(const std::string& path) const {
  std::vector<std::string> out;
  for (const auto& r : fake_.requests()) {
    if (r.path != path) continue;
    std::string q;
    for (const auto& [name, value] : r.params()) {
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
