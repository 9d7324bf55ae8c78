// The signal engine on a real diary.db: gates and cool-downs, momentum and
// continuation, the candle history, storage and announcement.
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "cpp/market/market_fixture.hpp"
#include "market/signal_engine.hpp"

namespace pellomar::market {
namespace {

using test::kMinute;
using test::kOpen;
using test::kStart;

// One bot_signals row as stored() reads it, in the query's column order.
struct StoredSignal {
  std::string id, pair;
  std::int64_t time;
  std::string type, text, drawings, status;
};

// Feeds candles through process_kline_update under a manual clock, then inspects the database and
// the engine's shared state. With the default params, a momentum needs a candle size at least 1
// point above the average of the last 3 stored candles. A range would need a 100 % spread.
class SignalEngineTest : public test::MarketFixture {
 protected:
  // Kline open times follow one another minute by minute, per symbol.
  SimpleCandle next(const std::string& symbol, double open, double high, double low, double close) {
    // Each symbol keeps its own minute sequence, starting at kOpen the first time it is seen.
    auto& t = open_time[symbol];
    if (t == 0) t = kOpen;
    // Volume is fixed at 1000.
    SimpleCandle c{t, open, high, low, close, 1000};
    t += kMinute;
    return c;
  }
  SimpleCandle flat(const std::string& symbol, double price) { return next(symbol, price, price, price, price); }
  // A 3.06 % candle (low 98, high 101) closing at 100 above its open.
  SimpleCandle big_up(const std::string& symbol) { return next(symbol, 99, 101, 98, 100); }

  void feed(const std::string& symbol, const SimpleCandle& c) {
    process_kline_update(symbol, c, false, params, app, db_path, clock);
  }
  // Candles of size 0 at one price: they raise nothing themselves.
  void seed(const std::string& symbol, int n, double price = 100) {
    // Flat candles have size 0, so seeding fills the history and keeps the average at 0.
    for (int i = 0; i < n; ++i) feed(symbol, flat(symbol, price));
  }

  std::vector<StoredSignal> stored() {
    auto db = connect();
    // Rows are sorted by signal time, with rowid breaking ties, so equal times come back in
    // insertion order.
    auto stmt = db.prepare(
        "SELECT id, pair, time, signal_type, text, drawings_json, status FROM bot_signals ORDER BY time, rowid");
    std::vector<StoredSignal> out;
    while (stmt.step())
      out.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_int64(2), stmt.column_text(3),
                     stmt.column_text(4), stmt.column_text(5), stmt.column_text(6)});
    return out;
  }
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto& s : stored()) out.push_back(s.type);
    return out;
  }
  // Copies the state out under the lock, so the caller keeps a value that no longer depends on the
  // lock.
  std::optional<MomentumState> momentum_of(const std::string& symbol) {
    auto m = state->momentum.lock();
    auto it = m->find(symbol);
    if (it == m->end()) return std::nullopt;
    return it->second;
  }
  std::vector<SimpleCandle> history_of(const std::string& symbol) {
    auto h = state->candle_history.lock();
    // operator[] inserts an empty history for an unknown symbol, so an unseen symbol reads as
    // having no candles.
    return (*h)[symbol];
  }
  // Opens a momentum on `symbol` at anchor 100, at the current clock.
  void open_momentum(const std::string& symbol, bool up = true) {
    // Three flat candles fill the lookback with size 0. The up candle (3.06 %), or the down one
    // from 101 to 100 with range 99 to 102 (3.03 %), then exceeds 0 + 1 and opens a momentum
    // anchored at its close of 100.
    seed(symbol, 3);
    feed(symbol, up ? big_up(symbol) : next(symbol, 101, 102, 99, 100));
    ASSERT_TRUE(momentum_of(symbol)) << symbol;
  }

  // Time stays at kStart until a test sets or advances it.
  platform::ManualClock clock{kStart};
  SignalParams params{.accel_pct = 1.0, .delta_pct = 1.0, .accel_lookback = 3, .range_min_pct = 100.0};
  std::map<std::string, std::int64_t> open_time;
};

TEST_F(SignalEngineTest, MomentumIsStoredAndAnnouncedExactly) {
  seed("BTCUSDT", 3);
  const auto c = big_up("BTCUSDT");
  // Size is (high - low) / low * 100, so big_up gives 3 / 98 * 100 = 3.06 %, against an average of
  // 0 from the flat seed.
  feed("BTCUSDT", c);

  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  // The id is "bot_", the symbol, and the candle's open time in ms.
  EXPECT_EQ(rows[0].id, "bot_BTCUSDT_" + std::to_string(c.time));
  EXPECT_EQ(rows[0].pair, "BTCUSDT");
  EXPECT_EQ(rows[0].time, c.time);
  EXPECT_EQ(rows[0].type, "momentum");
  EXPECT_EQ(rows[0].text, "🚀 Ускорение! Размер свечи: 3.06% (Средняя: 0.00%)");
  // The drawing is one green level at the close of 100, placed at the candle time in seconds (ms /
  // 1000).
  EXPECT_EQ(rows[0].drawings, R"([{"tool":"level","start":{"time":)" + std::to_string(c.time / 1000) +
                                  R"(,"price":100},"end":null,"color":"#22c55e","width":1,"style":"dashed"}])");
  EXPECT_EQ(rows[0].status, "new");

  // The announcement carries the symbol, the kind and the same text as the row.
  auto events = events_named("bot_signal_triggered");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (nlohmann::json{{"symbol", "BTCUSDT"}, {"kind", "momentum"}, {"text", rows[0].text}}));

  auto m = momentum_of("BTCUSDT");
  ASSERT_TRUE(m);
  // The momentum records the clock reading, not the candle's open time. Its anchor is the close,
  // and +1 marks a close above the open.
  EXPECT_EQ(m->time, kStart);
  EXPECT_EQ(m->price, 100.0);
  EXPECT_EQ(m->direction, 1.0);
  // The per-symbol and the global last-signal times both move to the clock reading.
  EXPECT_EQ(state->symbol_last_signal.lock()->at("BTCUSDT"), kStart);
  EXPECT_EQ(*state->last_signal_at.lock(), kStart);
}

TEST_F(SignalEngineTest, CooldownBoundaries) {
  struct Case {
    const char* name;
    std::int64_t after;
    bool same_symbol;  // a continuation of the same symbol, else a momentum of another
    bool raised;
  };
  // Any two signals need 3,000 ms between them, and two on one symbol need 300,000 ms. Both limits
  // are inclusive: 2,999 ms is held back and 3,000 ms passes.
  const Case cases[] = {
      {"any symbol, 2,999 ms later", 2'999, false, false},
      {"any symbol, 3,000 ms later", 3'000, false, true},
      {"same symbol, 299,999 ms later", 299'999, true, false},
      {"same symbol, 300,000 ms later", 300'000, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    clock.set(kStart);
    open_momentum("BTCUSDT");
    seed("ETHUSDT", 3);
    const auto before = events_named("bot_signal_triggered").size();

    clock.set(kStart + c.after);
    // A flat candle at 101 is exactly the 1 % delta above the anchor 100, so it is a continuation
    // once the symbol's cool-down has passed.
    if (c.same_symbol) feed("BTCUSDT", next("BTCUSDT", 101, 101, 101, 101));
    else feed("ETHUSDT", big_up("ETHUSDT"));

    EXPECT_EQ(events_named("bot_signal_triggered").size(), before + (c.raised ? 1 : 0));
    const auto last = *state->last_signal_at.lock();
    // A held-back signal leaves the global time where it was.
    EXPECT_EQ(last, c.raised ? kStart + c.after : kStart);
  }
}

TEST_F(SignalEngineTest, ExactDeltaMovesContinueOrFail) {
  struct Case {
    const char* name;
    bool up;       // direction of the opening candle
    double close;  // of the next kline, 300,000 ms later
    bool continuation;
    std::optional<double> anchor;  // afterwards; none: the momentum failed
  };
  // delta_pct is 1, so a move of exactly 1 % the momentum's way continues it and 1 % against it
  // drops it. 0.99 % either way changes nothing. These flat candles have size 0, so a failure
  // cannot open a new momentum.
  const Case cases[] = {
      {"+delta with an up momentum", true, 101, true, 101},
      {"just short of +delta", true, 100.99, false, 100},
      {"-delta with an up momentum", true, 99, false, std::nullopt},
      {"just short of -delta", true, 99.01, false, 100},
      {"+delta with a down momentum", false, 99, true, 99},
      {"-delta with a down momentum", false, 101, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    clock.set(kStart);
    open_momentum("BTCUSDT", c.up);
    const auto before = stored().size();

    clock.set(kStart + 300'000);
    feed("BTCUSDT", next("BTCUSDT", c.close, c.close, c.close, c.close));

    auto rows = stored();
    ASSERT_EQ(rows.size(), before + (c.continuation ? 1 : 0));
    if (c.continuation) {
      EXPECT_EQ(rows.back().type, "continuation");
      // The move is shown signed in the momentum's direction, so a down momentum falling to 99
      // also reads +1.00 %.
      EXPECT_EQ(rows.back().text, "🔥 Продолжение импульса! Прошло: +1.00%");
      // Continuations use the colour #f97316.
      EXPECT_NE(rows.back().drawings.find(R"("color":"#f97316")"), std::string::npos);
    }
    auto m = momentum_of("BTCUSDT");
    ASSERT_EQ(m.has_value(), c.anchor.has_value());
    if (m) {
      EXPECT_EQ(m->price, *c.anchor);
      EXPECT_EQ(m->direction, c.up ? 1.0 : -1.0) << "a continuation keeps the direction";
      // A continuation moves the anchor to the new close and the time to the clock reading. A
      // momentum left unchanged keeps both.
      EXPECT_EQ(m->time, c.continuation ? kStart + 300'000 : kStart);
    }
  }
}

TEST_F(SignalEngineTest, ContinuationInCooldownKeepsTheOldAnchor) {
  open_momentum("BTCUSDT");
  // One ms short of the symbol's cool-down, the +1 % move is held back and the anchor does not
  // move either.
  clock.set(kStart + 299'999);
  feed("BTCUSDT", flat("BTCUSDT", 101));
  EXPECT_EQ(momentum_of("BTCUSDT")->price, 100.0);

  // 1.5 % from the old anchor; from 101 it would be below the step.
  clock.set(kStart + 300'000);
  feed("BTCUSDT", flat("BTCUSDT", 101.5));
  ASSERT_EQ(kinds(), (std::vector<std::string>{"momentum", "continuation"}));
  // The move is measured from the kept anchor: 101.5 / 100 gives +1.50 %.
  EXPECT_EQ(stored().back().text, "🔥 Продолжение импульса! Прошло: +1.50%");
}

TEST_F(SignalEngineTest, FailedMomentumCanReopenInTheSameCall) {
  open_momentum("BTCUSDT");
  clock.set(kStart + 300'000);
  // Back by a full step, and itself a large candle closing below its open.
  feed("BTCUSDT", next("BTCUSDT", 100, 100, 95, 99));
  // The failure is handled before the momentum check in the same call. Close 99 is 1 % below the
  // anchor. The size (100 - 95) / 95 = 5.26 % is above the average 1.02 of the flat, flat and 3.06
  // % candles plus 1, so a down momentum opens at 99.
  ASSERT_EQ(kinds(), (std::vector<std::string>{"momentum", "momentum"}));
  auto m = momentum_of("BTCUSDT");
  EXPECT_EQ(m->price, 99.0);
  EXPECT_EQ(m->direction, -1.0);
}

TEST_F(SignalEngineTest, MomentumSizeThreshold) {
  // 2 %, the size of a candle with low 100 and high 102.
  const double size = (102.0 - 100.0) / 100.0 * 100.0;
  struct Case {
    const char* name;
    double accel_pct;
    SimpleCandle shape;  // time is filled in
    bool raised;
  };
  // An accel_pct equal to the size passes, since the average is 0 and the comparison is inclusive.
  // The next double above it fails. A low of 0 or below gives no size, so it never raises, even
  // with accel_pct 0.
  const Case cases[] = {
      {"size exactly at the threshold", size, {0, 100, 102, 100, 101, 0}, true},
      {"size just below it", std::nextafter(size, 1e9), {0, 100, 102, 100, 101, 0}, false},
      {"low of 0", 0.0, {0, 1, 2, 0, 1, 0}, false},
      {"negative low", 0.0, {0, 1, 2, -1, 1, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    seed(c.name, 3);  // flat: the average is 0
    params.accel_pct = c.accel_pct;
    // The case name doubles as the symbol, so each case has its own history and minute sequence.
    auto k = next(c.name, c.shape.open, c.shape.high, c.shape.low, c.shape.close);
    feed(c.name, k);
    EXPECT_EQ(momentum_of(c.name).has_value(), c.raised);
    // Moves past the 300,000 ms cool-down before the next case.
    clock.advance(300'000);
  }
}

TEST_F(SignalEngineTest, CloseEqualToOpenIsAnUpMomentum) {
  seed("BTCUSDT", 3);
  // Close equals open, and the size 5 / 98 = 5.1 % passes. The tie counts as up.
  feed("BTCUSDT", next("BTCUSDT", 100, 103, 98, 100));
  EXPECT_EQ(momentum_of("BTCUSDT")->direction, 1.0);
}

TEST_F(SignalEngineTest, LookbackAgainstStoredCandles) {
  struct Case {
    std::int64_t lookback;
    int stored;
    bool raised;
  };
  // A momentum needs a lookback above 0 and at least that many stored candles. The history keeps
  // 50, so a lookback of 51 never passes, even after 60 candles.
  const Case cases[] = {{0, 5, false},  {-1, 5, false}, {5, 5, true},   {6, 5, false},
                        {50, 50, true}, {51, 50, false}, {51, 60, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lookback " << c.lookback << ", stored " << c.stored);
    restart();
    params.accel_lookback = c.lookback;
    // A fresh symbol per case keeps the histories apart.
    const std::string symbol = "S" + std::to_string(c.lookback) + "_" + std::to_string(c.stored);
    seed(symbol, c.stored);
    feed(symbol, big_up(symbol));
    EXPECT_EQ(momentum_of(symbol).has_value(), c.raised);
    clock.advance(300'000);
  }
}

TEST_F(SignalEngineTest, AverageIsOverTheLastStoredCandlesIncludingTheRunningMinute) {
  // Three stored candles of 2 %: the average is 2, so 3.06 % needs accel <= 1.06.
  for (int i = 0; i < 3; ++i) feed("BTCUSDT", next("BTCUSDT", 100, 102, 100, 101));
  // 2 + 1.1 = 3.1 is above 3.06, so nothing opens.
  params.accel_pct = 1.1;
  feed("BTCUSDT", big_up("BTCUSDT"));
  EXPECT_FALSE(momentum_of("BTCUSDT"));

  // The running minute updated: its earlier state is the newest stored candle.
  params.accel_pct = 0.5;
  // The last history entry is the big_up minute itself. Feeding it again with the same time
  // updates that running minute.
  auto again = history_of("BTCUSDT").back();
  again.close = 100.5;
  feed("BTCUSDT", again);
  ASSERT_TRUE(momentum_of("BTCUSDT"));
  // The average now covers the three newest stored entries, the running minute as it stood before
  // this update among them. (2 + 2 + 3.06) / 3 = 2.35, and 3.06 >= 2.35 + 0.5.
  EXPECT_EQ(stored().back().text, "🚀 Ускорение! Размер свечи: 3.06% (Средняя: 2.35%)");
}

TEST_F(SignalEngineTest, OpenMomentumBlocksMomentumNotRange) {
  // Twenty flat candles alternating between 100 and 101 give zero-size candles spread over 1 %.
  for (int i = 0; i < 20; ++i) feed("BTCUSDT", flat("BTCUSDT", i % 2 ? 101 : 100));
  // A size of 2.5 / 99 = 2.53 % over an average of 0 opens an up momentum anchored at 100.5.
  feed("BTCUSDT", next("BTCUSDT", 100, 101.5, 99, 100.5));
  ASSERT_TRUE(momentum_of("BTCUSDT"));

  // The range check now applies, since 0.5 is below the 1.00 % spread.
  params.range_min_pct = 0.5;
  clock.set(kStart + 300'000);
  const auto c = next("BTCUSDT", 100, 103, 98, 100.5);  // large, but a momentum is open
  // Its 5.1 % size would open a momentum, but one is already open, and its close equals the
  // anchor, so only the range is raised.
  feed("BTCUSDT", c);

  auto rows = stored();
  ASSERT_EQ(kinds(), (std::vector<std::string>{"momentum", "range"}));
  // The range draws its upper level (101) in blue and its lower one (100) in red, at the candle
  // time in seconds.
  EXPECT_EQ(rows[1].text, "📦 Ренж (Консолидация). Разброс: 1.00%");
  const auto t = std::to_string(c.time / 1000);
  EXPECT_EQ(rows[1].drawings,
            R"([{"tool":"level","start":{"time":)" + t +
                R"(,"price":101},"end":null,"color":"#3b82f6","width":1,"style":"dashed"},)"
                R"({"tool":"level","start":{"time":)" +
                t + R"(,"price":100},"end":null,"color":"#ef4444","width":1,"style":"dashed"}])");
  EXPECT_EQ(momentum_of("BTCUSDT")->price, 100.5) << "a range leaves the momentum alone";
}

// One unreadable reply reads as price 0: against a short at 100 that was a
// "+100.00%" continuation anchored at 0, after which the symbol never
// signalled again.
TEST_F(SignalEngineTest, CandlesWithoutPricesRaiseNothingAndMoveNothing) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double open, high, low, close;
  } cases[] = {
      {"all zero", 0, 0, 0, 0},
      {"close zero", 101, 102, 99, 0},
      {"low zero", 100, 100, 0, 100},
      {"negative", -1, -1, -1, -1},
      {"not a number", nan, nan, nan, nan},
      {"infinite", inf, inf, inf, inf},
  };
  open_momentum("BTCUSDT", false);  // a short anchored at 100
  const auto history = history_of("BTCUSDT").size();
  std::int64_t t = kStart;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t += 10 * 60'000;  // past every cool-down
    clock.set(t);
    feed("BTCUSDT", next("BTCUSDT", c.open, c.high, c.low, c.close));
    // Each bad candle is dropped before any check: no signal, no move of the anchor, and no
    // history entry.
    EXPECT_EQ(kinds(), std::vector<std::string>{"momentum"});
    EXPECT_EQ(momentum_of("BTCUSDT")->price, 100.0);
    EXPECT_EQ(history_of("BTCUSDT").size(), history);
  }
}

TEST_F(SignalEngineTest, AMomentumAnchoredAtZeroIsDroppedSoTheSymbolSignalsAgain) {
  seed("BTCUSDT", 3);
  // Plants a down momentum whose anchor is 0.
  state->momentum.lock()->emplace("BTCUSDT", MomentumState{kStart, 0.0, -1.0});
  clock.set(kStart + 600'000);
  feed("BTCUSDT", big_up("BTCUSDT"));
  // The zero-anchored momentum is discarded instead of being measured against. big_up then opens a
  // fresh one at 100, and that is the only row.
  EXPECT_EQ(kinds(), std::vector<std::string>{"momentum"});
  ASSERT_TRUE(momentum_of("BTCUSDT"));
  EXPECT_EQ(momentum_of("BTCUSDT")->price, 100.0);
}

TEST_F(SignalEngineTest, RangeRunsWhenNoMomentumCanBeRaised) {
  // A lookback of 0 means no momentum can be raised, which leaves the range check free to run.
  params.accel_lookback = 0;
  for (int i = 0; i < 20; ++i) feed("BTCUSDT", flat("BTCUSDT", i % 2 ? 101 : 100));
  params.range_min_pct = 0.5;
  feed("BTCUSDT", next("BTCUSDT", 100, 103, 98, 100.5));
  // Only the range is raised, and no momentum opens.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"range"}));
  EXPECT_FALSE(momentum_of("BTCUSDT"));
}

TEST_F(SignalEngineTest, HistoryMergesTheRunningMinuteAndKeepsFifty) {
  const SimpleCandle first{kOpen, 10, 12, 9, 11, 5};
  feed("BTCUSDT", first);
  feed("BTCUSDT", {kOpen, 99, 11, 9.5, 10.5, 7});  // high and low may only widen
  auto h = history_of("BTCUSDT");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].open, 10);
  EXPECT_EQ(h[0].high, 12);
  EXPECT_EQ(h[0].low, 9);
  EXPECT_EQ(h[0].close, 10.5);
  // Within the same minute, open stays 10. High and low keep 12 and 9, since 11 and 9.5 lie inside
  // them. Close and volume take the latest values.
  EXPECT_EQ(h[0].volume, 7);
  feed("BTCUSDT", {kOpen, 99, 13, 8, 10, 8});
  h = history_of("BTCUSDT");
  EXPECT_EQ(h[0].high, 13);
  EXPECT_EQ(h[0].low, 8);

  // Fifty more minutes make 51 entries, so the oldest one, at kOpen, is dropped to keep 50.
  for (int i = 1; i <= 50; ++i) feed("BTCUSDT", {kOpen + i * kMinute, 10, 10, 10, 10, 1});
  h = history_of("BTCUSDT");
  ASSERT_EQ(h.size(), 50u);
  EXPECT_EQ(h.front().time, kOpen + kMinute) << "the 51st minute pushes the oldest out";
  EXPECT_EQ(h.back().time, kOpen + 50 * kMinute);
}

// The futures poll hands over the closed minute after the running one was
// stored. The history keeps one entry per minute: a late update corrects
// its own minute (or is dropped when that minute is no longer kept) and
// raises nothing.
TEST_F(SignalEngineTest, AnOlderMinuteUpdatesItsOwnEntryAndRaisesNothing) {
  params.accel_lookback = 1;
  // Fifty minutes of size 0.2 % fill the history to its limit, and lookback is 1.
  for (int i = 0; i < 50; ++i) feed("BTCUSDT", {kOpen + i * kMinute, 10, 10.01, 9.99, 10, 1});
  const std::int64_t last = kOpen + 49 * kMinute;
  // The closed minute 48 with its final wick, which on its own would be a momentum.
  feed("BTCUSDT", {last - kMinute, 10, 12, 9, 11, 3});
  // The running minute itself updates in place.
  feed("BTCUSDT", {last, 10, 10.02, 9.98, 10.01, 2});
  feed("BTCUSDT", {kOpen - kMinute, 1, 50, 1, 2, 1});  // older than anything kept
  auto h = history_of("BTCUSDT");
  ASSERT_EQ(h.size(), 50u);
  // Times stay one per minute from kOpen to kOpen + 49 minutes: nothing was inserted, duplicated
  // or shifted.
  for (std::size_t i = 0; i < h.size(); ++i) ASSERT_EQ(h[i].time, kOpen + static_cast<std::int64_t>(i) * kMinute) << i;
  // Entry 48 takes the late values, including the wider high and low.
  EXPECT_EQ(h[48].high, 12);
  EXPECT_EQ(h[48].low, 9);
  EXPECT_EQ(h[48].close, 11);
  EXPECT_EQ(h[48].open, 10);
  EXPECT_EQ(h[49].close, 10.01);
  // Neither the late update nor the running one raises anything.
  EXPECT_TRUE(events_named("bot_signal_triggered").empty());
}

// Cool-downs are spans of time: a wall clock stepped back an hour (a time
// sync, the user) must not hold every signal back for that hour.
TEST_F(SignalEngineTest, ASteppedWallClockNeitherBlocksNorShortensTheCooldowns) {
  open_momentum("BTCUSDT");
  ASSERT_EQ(events_named("bot_signal_triggered").size(), 1u);
  // Cool-downs follow advance(), not the wall clock. After the wall steps back an hour, 300,000 ms
  // of advance is enough for the continuation at 101.
  clock.step_wall(-3'600'000);
  clock.advance(300'000);
  feed("BTCUSDT", next("BTCUSDT", 101, 101, 101, 101));
  EXPECT_EQ(kinds(), (std::vector<std::string>{"momentum", "continuation"}));
  // Forward an hour: still five minutes' cool-down for the symbol.
  clock.step_wall(7'200'000);
  clock.advance(1'000);
  // 103 is +1.98 % from the new anchor 101 and would continue again, but only 1,000 ms have passed
  // since the last signal.
  feed("BTCUSDT", next("BTCUSDT", 103, 103, 103, 103));
  EXPECT_EQ(kinds().size(), 2u);
}

TEST_F(SignalEngineTest, UnwritableDatabaseDropsTheSignalButNotTheCooldown) {
  struct Case {
    const char* name;
    std::filesystem::path path;
  };
  const Case cases[] = {
      {"folder missing", dir / "missing" / "diary.db"},
      {"file without the schema", dir / "empty.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    clock.set(kStart);
    seed("BTCUSDT", 3);
    seed("ETHUSDT", 3);
    // Uses the bad path instead of db_path for this one candle.
    process_kline_update("BTCUSDT", big_up("BTCUSDT"), false, params, app, c.path, clock);
    EXPECT_TRUE(stored().empty());
    // Nothing lands in the fixture's database and nothing is announced, since the save failed.
    EXPECT_TRUE(events_named("bot_signal_triggered").empty());
    // The momentum in memory and the symbol's cool-down are set despite the failed save.
    EXPECT_TRUE(momentum_of("BTCUSDT")) << "the momentum opens all the same";
    EXPECT_EQ(state->symbol_last_signal.lock()->at("BTCUSDT"), kStart);

    clock.set(kStart + 2'999);
    feed("ETHUSDT", big_up("ETHUSDT"));
    // ETH at 2,999 ms is held back by the global gap that the unsaved signal started.
    EXPECT_FALSE(momentum_of("ETHUSDT")) << "the global cool-down holds";
  }
}

TEST_F(SignalEngineTest, DuplicateIdKeepsTheFirstRowAndAnnouncesBoth) {
  auto db = connect();
  // The same pair and open time give the same id, and both calls report success.
  EXPECT_TRUE(save_bot_signal(db, app, "BTCUSDT", "momentum", "first", kOpen, "[]"));
  EXPECT_TRUE(save_bot_signal(db, app, "BTCUSDT", "range", "second", kOpen, "[1]"));
  auto rows = stored();
  // The first row stays, and the second insert is ignored rather than replacing it.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "first");
  EXPECT_EQ(rows[0].drawings, "[]");
  auto events = events_named("bot_signal_triggered");
  // Each call announces, even the one whose row was ignored.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["text"], "second");
  EXPECT_EQ(events[1]["kind"], "range");
}

TEST_F(SignalEngineTest, RestartWithinTheMinuteAnnouncesAgainWithoutANewRow) {
  seed("BTCUSDT", 3);
  const auto c = big_up("BTCUSDT");
  feed("BTCUSDT", c);
  const auto stored_history = history_of("BTCUSDT");

  restart();  // cool-downs and history are gone
  // Refeeds every stored minute except the last, which is the signal's own, so the history matches
  // its state before that candle.
  for (auto h : std::vector<SimpleCandle>(stored_history.begin(), stored_history.end() - 1)) feed("BTCUSDT", h);
  feed("BTCUSDT", c);
  EXPECT_EQ(stored().size(), 1u);
  // The repeated momentum is announced again, but its id matches the stored row, so no second row
  // appears.
  EXPECT_EQ(events_named("bot_signal_triggered").size(), 2u);
}

TEST_F(SignalEngineTest, FailedInsertReportsTheDatabaseText) {
  auto db = connect();
  db.exec("DROP TABLE bot_signals");
  auto saved = save_bot_signal(db, app, "BTCUSDT", "momentum", "t", kOpen, "[]");
  ASSERT_FALSE(saved);
  // The SQLite error text is returned and nothing is announced.
  EXPECT_EQ(saved.error(), "no such table: bot_signals");
  EXPECT_TRUE(events_named("bot_signal_triggered").empty());
}

TEST_F(SignalEngineTest, NothingHappensBeforeTheStateIsRegistered) {
  // A FakeApp with no registered state, so the engine finds no state to work on.
  test::FakeApp bare;
  process_kline_update("BTCUSDT", big_up("BTCUSDT"), false, params, bare, db_path, clock);
  EXPECT_TRUE(bare.events().empty());
}

// A clock several feeds may read at once; every reading is 100 ms later.
class SteppingClock final : public platform::Clock {
 public:
  // fetch_add returns the value before the step, so readers on different threads each get a
  // distinct time 100 ms apart. The member is mutable so the const reader can advance it.
  std::int64_t now_ms() const override { return now_.fetch_add(100); }
  // Public so the test can read the final time.
  mutable std::atomic<std::int64_t> now_{kStart};
};

TEST_F(SignalEngineTest, ConcurrentFeedsKeepTheGlobalSpacing) {
  // Nearly every kline of every feed would raise a signal; the cool-down lets
  // one through per 3,000 ms across all of them, while the page reads levels.
  params.accel_pct = -1e9;
  params.accel_lookback = 1;
  SteppingClock stepping;
  // One flat candle per feed meets lookback 1 from the first kline.
  for (int f = 0; f < 4; ++f) seed("F" + std::to_string(f), 1);
  std::vector<std::thread> feeds;
  for (int f = 0; f < 4; ++f) {
    feeds.emplace_back([&, f] {
      const std::string symbol = "F" + std::to_string(f);
      for (int i = 0; i < 150; ++i) {
        // Closes of 100 and 102 in turn: momenta, continuations and failures.
        const double p = i % 2 ? 102 : 100;
        // Open equals close, so sizes are about 2 %. Each close is about 2 % from the previous
        // one, well past the 1 % delta.
        const SimpleCandle c{kOpen + (i + 10) * kMinute, p, p + 1, p - 1, p, 1};
        process_kline_update(symbol, c, false, params, app, db_path, stepping);
      }
    });
  }
  // Reads levels on the test thread while the feeds run, so the shared state is used from several
  // threads at once.
  for (int i = 0; i < 200; ++i) call("get_active_levels", R"({"symbol":"F0"})");
  for (auto& t : feeds) t.join();

  const std::int64_t elapsed = stepping.now_.load() - kStart;
  const auto events = events_named("bot_signal_triggered").size();
  EXPECT_GE(events, 1u);
  // With at least 3,000 ms between signals, n signals need (n - 1) * 3,000 ms of clock readings,
  // which gives this upper bound.
  EXPECT_LE(static_cast<std::int64_t>(events), elapsed / 3'000 + 1);
  // Every announced signal has a row. Minute times within a feed differ and feeds use different
  // symbols, so ids never collide.
  EXPECT_EQ(stored().size(), events);
}

TEST(SignalTexts, PricesAreShortestDecimalsWithoutExponent) {
  const std::pair<double, const char*> cases[] = {
      {2.0, "2"},
      {0.00001234, "0.00001234"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {65432.1, "65432.1"},
      {123456789.125, "123456789.125"},
      {1e21, "1000000000000000000000"},
      {-0.5, "-0.5"},
      {5e-7, "0.0000005"},
  };
  // shortest_decimal writes the fewest digits that read back as the same double, never in exponent
  // form. 1e21 spells out all its zeros, and 5e-7 becomes 0.0000005.
  for (const auto& [value, text] : cases) EXPECT_EQ(shortest_decimal(value), text) << text;
}

TEST(SignalTexts, DrawingsAreCompactAndNeverInvalidJson) {
  // The time is cut from ms to whole seconds, so 1,700,000,059,999 becomes 1700000059.
  EXPECT_EQ(level_drawings(1'700'000'059'999, {{0.00001234, "#22c55e"}}),
            R"([{"tool":"level","start":{"time":1700000059,"price":0.00001234},"end":null,"color":"#22c55e",)"
            R"("width":1,"style":"dashed"}])");
  // A price JSON cannot hold is written as null, so the text still parses.
  auto parsed = nlohmann::json::parse(level_drawings(0, {{std::numeric_limits<double>::infinity(), "#f97316"}}));
  EXPECT_TRUE(parsed[0]["start"]["price"].is_null());
  // The id joins "bot_", the symbol and the time in ms.
  EXPECT_EQ(signal_id("1000PEPEUSDT", 1'700'000'040'000), "bot_1000PEPEUSDT_1700000040000");
}

}  // namespace
}  // namespace pellomar::market
