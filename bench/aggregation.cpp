// Fill-to-trade aggregation over large histories, plus the two matching steps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sync/aggregation.hpp"
#include "sync/binance_sync.hpp"
#include "sync/bybit_sync.hpp"

namespace {

using nlohmann::json;

// Fills of 50 symbols: positions are built in a few steps and closed in one
// or two, with an occasional reversal, so most fills make or end a trade.
// `grouped`: symbol after symbol, as the synchronisation appends them;
// otherwise the symbols interleave, which costs cache misses in the walk.
std::vector<json> binance_fills(std::size_t count, bool grouped = true) {
  std::mt19937_64 rng(42);
  std::vector<json> out;
  out.reserve(count);
  std::vector<double> net(50, 0.0);
  std::vector<std::int64_t> time(50, 1'700'000'000'000);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t sym = grouped ? i * 50 / count : rng() % 50;
    double qty = 0.001 * static_cast<double>(1 + rng() % 1000);
    bool buy = rng() % 2 == 0;
    if (net[sym] != 0 && rng() % 3 == 0) {
      buy = net[sym] < 0;  // close, sometimes past zero
      qty = std::abs(net[sym]) * (rng() % 5 == 0 ? 1.5 : 1.0);
    }
    net[sym] += buy ? qty : -qty;
    if (std::abs(net[sym]) < 1e-9) net[sym] = 0;
    time[sym] += static_cast<std::int64_t>(rng() % 120'000);
    out.push_back({{"symbol", "SYM" + std::to_string(sym) + "USDT"},
                   {"id", static_cast<std::int64_t>(i + 1)},
                   {"orderId", static_cast<std::int64_t>(8'000'000'000 + i)},
                   {"side", buy ? "BUY" : "SELL"},
                   {"price", std::to_string(100.0 + static_cast<double>(rng() % 1000) / 10.0)},
                   {"qty", std::to_string(qty)},
                   {"quoteQty", "0"},
                   {"realizedPnl", "0"},
                   {"marginAsset", "USDT"},
                   {"commissionAsset", "USDT"},
                   {"buyer", buy},
                   {"maker", false},
                   {"commission", "0.012"},
                   {"positionSide", "BOTH"},
                   {"time", time[sym]}});
  }
  return out;
}

std::vector<json> bybit_execs(const std::vector<json>& binance) {
  std::vector<json> out;
  out.reserve(binance.size());
  for (const auto& f : binance) {
    const double value = std::stod(f["qty"].get<std::string>()) * std::stod(f["price"].get<std::string>());
    out.push_back({{"symbol", f["symbol"]},
                   {"execType", "Trade"},
                   {"execId", fmt::format("3f1c9a2e-{:04x}-4b5d-9e7f-{:012x}", f["id"].get<std::int64_t>() % 65536,
                                          f["id"].get<std::int64_t>())},
                   {"orderId", fmt::format("b8e2{:032x}", f["orderId"].get<std::int64_t>())},
                   {"category", "linear"},
                   {"orderType", "Market"},
                   {"isMaker", false},
                   {"side", f["side"] == "BUY" ? "Buy" : "Sell"},
                   {"execPrice", f["price"]},
                   {"execQty", f["qty"]},
                   {"execValue", std::to_string(value)},
                   {"execFee", f["commission"]},
                   {"execTime", std::to_string(f["time"].get<std::int64_t>())}});
  }
  return out;
}

// range(1): 1 = symbol after symbol, 0 = interleaved.
void BM_AggBinance(benchmark::State& state) {
  const auto input = binance_fills(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  std::size_t trades = 0;
  for (auto _ : state) {
    auto out = pellomar::sync::agg_binance(input);
    trades = out.size();
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    out = {};  // freeing the result is not part of the aggregation
    state.ResumeTiming();
  }
  state.counters["trades"] = static_cast<double>(trades);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AggBinance)->Args({1'000'000, 1})->Args({1'000'000, 0})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AggBybit(benchmark::State& state) {
  const auto input = bybit_execs(binance_fills(static_cast<std::size_t>(state.range(0)), state.range(1) != 0));
  for (auto _ : state) {
    auto out = pellomar::sync::agg_bybit(input);
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    out = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AggBybit)->Args({1'000'000, 1})->Args({1'000'000, 0})->Unit(benchmark::kMillisecond)->Iterations(3);

// The reply bodies the synchronisations receive: Binance userTrades pages of
// 1,000 fills (a JSON array), Bybit execution pages of 100 in their envelope.
std::vector<std::string> binance_pages(const std::vector<json>& fills) {
  std::vector<std::string> pages;
  for (std::size_t i = 0; i < fills.size(); i += 1000) {
    json page = json::array();
    for (std::size_t k = i; k < std::min(fills.size(), i + 1000); ++k) page.push_back(fills[k]);
    pages.push_back(page.dump());
  }
  return pages;
}

std::vector<std::string> bybit_pages(const std::vector<json>& execs) {
  std::vector<std::string> pages;
  for (std::size_t i = 0; i < execs.size(); i += 100) {
    json list = json::array();
    for (std::size_t k = i; k < std::min(execs.size(), i + 100); ++k) list.push_back(execs[k]);
    json body = {{"retCode", 0},
                 {"retMsg", "OK"},
                 {"result", {{"category", "linear"}, {"list", std::move(list)}, {"nextPageCursor", ""}}},
                 {"retExtInfo", json::object()},
                 {"time", 1}};
    pages.push_back(body.dump());
  }
  return pages;
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Each iteration reads the pages twice: parsed and dropped (the floor, as
// the exchange's JSON has to be read once), then as the synchronisation does
// it: parsed, each element checked for duplicates and read into the compact
// rows, the page dropped, and the rows aggregated. "added" is the second
// pass's time beyond the first, as a share of it.
template <class Take>
void pages_against_parse(benchmark::State& state, const std::vector<std::string>& pages, pellomar::sync::Venue venue,
                         Take take) {
  double parse = 0, full = 0, take_s = 0, walk_s = 0;
  std::size_t trades = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& text : pages) {
      auto page = json::parse(text);
      benchmark::DoNotOptimize(page);
    }
    parse += seconds_since(t0);

    t0 = Clock::now();
    pellomar::sync::FillRows rows(venue);
    take(pages, rows);
    const auto t1 = Clock::now();
    take_s += std::chrono::duration<double>(t1 - t0).count();
    auto out = pellomar::sync::aggregate(std::move(rows));
    walk_s += seconds_since(t1);
    const double elapsed = seconds_since(t0);
    full += elapsed;
    trades = out.size();
    state.SetIterationTime(elapsed);
    state.PauseTiming();
    out = {};
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["parse_ms"] = parse / n * 1e3;
  state.counters["full_ms"] = full / n * 1e3;
  state.counters["read_ms"] = take_s / n * 1e3;
  state.counters["walk_ms"] = walk_s / n * 1e3;
  state.counters["added"] = (full - parse) / parse;
  state.counters["trades"] = static_cast<double>(trades);
}

void BM_BinancePagesAgainstParse(benchmark::State& state) {
  const auto pages = binance_pages(binance_fills(1'000'000));
  pages_against_parse(state, pages, pellomar::sync::Venue::Binance, [](const auto& texts, auto& rows) {
    pellomar::sync::SeenNumbers seen;
    for (const auto& text : texts) pellomar::sync::take_fills_page(json::parse(text), seen, rows);
  });
}
BENCHMARK(BM_BinancePagesAgainstParse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_BybitPagesAgainstParse(benchmark::State& state) {
  const auto pages = bybit_pages(bybit_execs(binance_fills(1'000'000)));
  pages_against_parse(state, pages, pellomar::sync::Venue::Bybit, [](const auto& texts, auto& rows) {
    pellomar::sync::SeenTexts seen;
    for (const auto& text : texts) {
      const auto page = json::parse(text);
      for (const auto& exec : page["result"]["list"]) pellomar::sync::take_execution(exec, seen, rows);
    }
  });
}
BENCHMARK(BM_BybitPagesAgainstParse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// Funding of two years (three payments a day) for 50 symbols over the trades
// of a million fills.
void BM_MatchBinanceFunding(benchmark::State& state) {
  const auto trades = pellomar::sync::agg_binance(binance_fills(1'000'000));
  std::vector<json> income;
  for (int sym = 0; sym < 50; ++sym)
    for (std::int64_t t = 1'700'000'000'000; t < 1'700'000'000'000 + 730LL * 86'400'000; t += 8 * 3'600'000)
      income.push_back({{"symbol", "SYM" + std::to_string(sym) + "USDT"}, {"time", t}, {"income", "-0.01"}});
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = trades;
    state.ResumeTiming();
    pellomar::sync::match_binance_funding(copy, income);
    benchmark::DoNotOptimize(copy);
  }
  state.counters["trades"] = static_cast<double>(trades.size());
  state.counters["rows"] = static_cast<double>(income.size());
}
BENCHMARK(BM_MatchBinanceFunding)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
