#pragma once
// Account history behind a FakeExchange's signed routes, answered the way
// the exchanges page it: Binance income and userTrades by window and limit,
// oldest first (userTrades also from a fill id on, by `fromId`); Bybit
// closed-pnl and execution list by window and limit, newest first, with a
// cursor for the next page; the Bybit position list by limit and cursor;
// Binance's positionRisk, every position at once; Binance's public
// funding-rate history by symbol, window and limit, oldest first.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_exchange.hpp"
#include "platform/clock.hpp"

namespace pellomar::test {

class FakeAccount {
 public:
  // Installs the routes on `fake`; it must outlive this object's use.
  explicit FakeAccount(FakeExchange& fake);

  // Rows need "incomeType" and "time"; fills "symbol" and "time".
  void add_binance_income(nlohmann::json row);
  void add_binance_fill(nlohmann::json fill);
  // Records need "symbol" and "createdTime"; executions "symbol" and
  // "execTime", both as decimal text like Bybit's.
  void add_bybit_closed(nlohmann::json record);
  void add_bybit_exec(nlohmann::json exec);
  // An open position ("symbol", "size", ...) in the position list.
  void add_bybit_position(nlohmann::json position);
  // The whole position list from now on.
  void set_bybit_positions(std::vector<nlohmann::json> positions);
  // What /fapi/v2/positionRisk answers from now on: its elements ("symbol",
  // "positionSide", "positionAmt" signed, ...). None: every position is flat.
  void set_binance_positions(std::vector<nlohmann::json> positions);
  // A one-minute Binance futures kline of `symbol` opening at `open_time`
  // (a whole minute), every price `price`; answered by /fapi/v1/klines.
  void add_binance_kline(const std::string& symbol, std::int64_t open_time, const std::string& price);
  // One funding instant of `symbol` (a decimal text rate, such as "-0.0001"),
  // answered by /fapi/v1/fundingRate.
  void add_binance_funding_rate(const std::string& symbol, std::int64_t funding_time, const std::string& rate);

  // Binance's request-weight limit from now on, by the documented weight of
  // each request: every Binance reply says the weight used in the current
  // minute of `clock` (X-MBX-USED-WEIGHT-1M), and a request past
  // `per_minute` is refused with HTTP 429 and code -1003, with Retry-After
  // (the seconds to the minute's end) when `retry_after`.
  void limit_binance_weight(const platform::Clock& clock, long long per_minute, bool retry_after = true);
  // Bybit's limit from now on: `per_window` requests of each path in each
  // window of `window_ms` of `clock`; every reply says what is left
  // (X-Bapi-Limit-Status, X-Bapi-Limit, X-Bapi-Limit-Reset-Timestamp), and a
  // request past it is answered retCode 10006.
  void limit_bybit_requests(const platform::Clock& clock, int per_window, std::int64_t window_ms);
  // The most weight a Binance minute took, and the requests refused for the
  // limits.
  long long binance_peak_weight() const;
  std::size_t limited_count() const;

  // userTrades of `symbol` answer the delisted-symbol error (-1121) from its
  // `from_request`-th request on (1-based).
  void delist(const std::string& symbol, int from_request = 1);
  // Bybit lists hand out the first page's cursor again on every later page,
  // as a faulty server might: a client that follows it never ends.
  void repeat_cursor() { repeat_cursor_ = true; }
  // Once `count` requests of `path` were answered, the next one gets `next`.
  void fault_after(const std::string& path, int count, Scripted next);

  // The queries of `path` in the order received, without the timestamp and
  // signature the client adds.
  std::vector<std::string> queries(const std::string& path) const;
  std::size_t request_count(const std::string& path) const;

 private:
  FakeResponse binance_income(const FakeRequest& r);
  FakeResponse binance_fills(const FakeRequest& r);
  FakeResponse bybit_list(const FakeRequest& r, bool executions);
  FakeResponse bybit_positions(const FakeRequest& r);
  FakeResponse binance_positions(const FakeRequest& r);
  struct Book;
  // A public Binance list of one symbol (klines, funding rates) by window and limit.
  FakeResponse public_window(const FakeRequest& r, std::map<std::string, Book>& books, std::int64_t default_limit);
  void count(const std::string& path);
  // `handler` behind the limits of its exchange.
  Handler binance_limited(const std::string& path, Handler handler);
  Handler bybit_limited(const std::string& path, Handler handler);

  // Rows of one kind in time order (sorted when next read), so each request
  // finds its window by bisection however much history there is.
  struct Book {
    std::vector<std::pair<std::int64_t, nlohmann::json>> rows;
    bool sorted = true;
    void add(std::int64_t time, nlohmann::json row);
    // The rows of [from, to], oldest first.
    std::pair<std::size_t, std::size_t> window(std::int64_t from, std::int64_t to);
  };

  FakeExchange& fake_;
  mutable std::mutex mutex_;
  std::map<std::string, Book> income_;  // by income type
  std::map<std::string, Book> fills_;   // by symbol
  Book closed_;
  std::vector<nlohmann::json> positions_;
  std::vector<nlohmann::json> binance_positions_;
  std::map<std::string, Book> execs_;   // by symbol
  std::map<std::string, Book> klines_;  // by symbol
  std::map<std::string, Book> rates_;   // funding rates, by symbol
  std::map<std::string, int> delisted_;  // symbol -> first delisted request
  std::map<std::string, int> symbol_requests_;
  std::map<std::string, int> answered_;
  std::map<std::string, std::vector<std::pair<int, Scripted>>> faults_;
  bool repeat_cursor_ = false;
  struct Limits {
    const platform::Clock* clock = nullptr;
    long long per_minute = 0;
    bool retry_after = true;
    std::int64_t minute = 0;
    long long used = 0;
    long long peak = 0;
    int per_window = 0;
    std::int64_t window_ms = 0;
    std::map<std::string, std::pair<std::int64_t, int>> windows;  // by path: window start, requests
    std::size_t limited = 0;
  } limits_;
};

}  // namespace pellomar::test
