#pragma once
// A simulated trading account: a random but realistic history of one
// account on Binance USD-M or Bybit linear, built from the trader's actions
// (orders filled in parts, several fills of one millisecond, flips in one
// order, break-even closes and same-price re-entries, funding paid and
// received, fees in USDT and BNB, liquidations and auto-deleveraging), with
// what the exchange books for each (realised profit, fees, funding, the
// insurance clearance fee, Bybit's closed-PnL records some seconds late).
//
// The simulation keeps its own books of every round trip: the oracle the
// synchronisation tests check the journal against. It shares nothing with
// the aggregation: positions are followed per order as the trader placed
// them, not read back from the fills.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_account.hpp"

namespace pellomar::test::sim {

enum class Venue { Binance, Bybit };

// One part of a fill inside one round trip (a flip's fill has two).
struct Part {
  std::string order_id;
  std::int64_t time = 0;
  double qty = 0;
  bool entry = false;
};

// A round trip as the trader lived it.
struct RoundTrip {
  std::string symbol;
  std::string side;  // "LONG" or "SHORT"
  std::int64_t entry_time = 0;
  std::int64_t exit_time = 0;  // 0 while open
  std::vector<Part> parts;
  double realised = 0;    // price differences of its closes
  double fees = 0;        // in USDT (BNB fees at the price they were taken at), liquidation clearance included
  double funding = 0;     // as the journal signs it: Binance income, Bybit execFee
  double closed_pnl = 0;  // Bybit: sum of its closed-PnL records
};

struct Options {
  std::uint64_t seed = 1;
  Venue venue = Venue::Binance;
  std::int64_t start = 0;  // first activity
  std::int64_t end = 0;    // last activity (none in its last minute)
  std::int64_t quiet = 0;  // no activity in the minute up to this instant either (an earlier sync's)
  int hedge = -1;          // 1 hedge mode, 0 one-way, -1 either at random
};

class Account {
 public:
  explicit Account(const Options& options);
  ~Account();

  // Adds the history from `from` (exclusive) up to `to` (inclusive) to
  // `fake`, and sets its position list to the positions open at `to`.
  // Bybit's closed-PnL records are added once created.
  void serve(FakeAccount& fake, std::int64_t from, std::int64_t to) const;

  // The round trips as they stood at `at`: those closed by then and those
  // open at it (with their parts up to it).
  std::vector<RoundTrip> round_trips(std::int64_t at) const;

  // The history as text, for a failing seed.
  std::string describe() const;
  bool hedge() const { return hedge_; }

 private:
  struct Slot;
  struct Row {
    std::int64_t time;
    std::string kind;  // "fill", "income", "exec", "closed", "kline" (BNB price), "rate" (funding rate)
    nlohmann::json body;
  };
  // One entry of a round trip's books at `time`: a fill part, money, or both.
  struct Entry {
    std::size_t trip = 0;
    std::int64_t time = 0;
    bool has_part = false;
    Part part;
    double realised = 0, fee = 0, funding = 0, pnl = 0;
  };

  void generate();
  void act(Slot& slot, std::int64_t time);
  void fill(Slot& slot, std::int64_t time, int direction, double qty, double price, const std::string& type);
  void fund(std::int64_t instant);
  void step_price(const std::string& symbol);
  nlohmann::json position_row(const Slot& slot, double net) const;

  Options o_;
  std::uint64_t rng_;
  std::uint64_t next();
  double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

  bool hedge_ = false;
  std::vector<std::string> symbols_;
  std::map<std::string, double> prices_;
  std::vector<Slot*> slots_;
  std::vector<std::unique_ptr<Slot>> owned_;
  std::vector<Row> rows_;
  std::vector<RoundTrip> trips_;        // entry data; exits and money filled as they come
  std::vector<Entry> ledger_;  // every part and money movement
  std::int64_t next_id_ = 1;
  std::int64_t next_order_ = 7'000'000;
  std::vector<std::string> log_;
};

}  // namespace pellomar::test::sim
