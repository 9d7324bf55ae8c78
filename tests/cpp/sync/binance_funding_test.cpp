// Funding and fees: to which trade and which side a row of money goes.
#include <gtest/gtest.h>

#include "cpp/sync/binance_sync_fixture.hpp"

namespace pellomar::sync {
namespace {

using namespace binance_fixture;

TEST_F(BinanceSync, HedgeModeFundingGoesToTheSideThatPaidIt) {
  // A hedge-mode long and short of BTC both open at a funding instant; the
  // long paid 0.1 (the short's row rounded to nothing and is not there).
  const std::int64_t t = kEnd - 3 * kDayMs;
  const std::int64_t h = 3'600'000;
  hedge_pair(t);
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", t + 8 * h, "-0.1", 3));

  reply_trades(run(0, kEnd));
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=-0.1 events=1 commission=0.02 fills=2", t,
                            t + 10 * h),
                fmt::format("bn_BTCUSDT_{}_{} SHORT qty=1 pnl=20 funding=0 events=0 commission=0.02 fills=2", t + h,
                            t + 12 * h),
            }));
  // Unequal rows tell the sides apart: no rate is asked.
  EXPECT_EQ(account_.request_count("/fapi/v1/fundingRate"), 0u);
  // Net of fees and funding: 9.88 + 19.98.
  auto db = state_->db.lock();
  EXPECT_NEAR(storage::compute_stats(*db).total_pnl, 29.86, 1e-9);
}

TEST_F(BinanceSync, HedgeModeFundingOfEqualSidesFollowsTheRate) {
  // An equal long and short of BTC across a funding instant: the rows alone
  // cannot say which side received. The rate was negative, so the short paid.
  const std::int64_t t = kEnd - 3 * kDayMs;
  const std::int64_t h = 3'600'000;
  hedge_pair(t);
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", t + 8 * h, "-0.1", 3));
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", t + 8 * h, "0.1", 4));
  account_.add_binance_funding_rate("BTCUSDT", t, "0.00010000");
  account_.add_binance_funding_rate("BTCUSDT", t + 8 * h, "-0.00100000");

  reply_trades(run(0, kEnd));
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0.1 events=1 commission=0.02 fills=2", t,
                            t + 10 * h),
                fmt::format("bn_BTCUSDT_{}_{} SHORT qty=1 pnl=20 funding=-0.1 events=1 commission=0.02 fills=2",
                            t + h, t + 12 * h),
            }));
  // One request, around the one instant that needed it.
  EXPECT_EQ(account_.queries("/fapi/v1/fundingRate"),
            (std::vector<std::string>{fmt::format("symbol=BTCUSDT&startTime={}&endTime={}&limit=1000",
                                                  t + 8 * h - 60'000, t + 8 * h + 60'000)}));
}

// Binance books a hedge-mode long's and short's rows of one funding instant
// a few milliseconds apart, in either order: they are still one instant, and
// the rate's sign says which side paid (a positive rate is paid by the long).
TEST_F(BinanceSync, HedgeModeRowsMillisecondsApartFollowTheRate) {
  const std::int64_t t = kEnd - 3 * kDayMs;
  const std::int64_t h = 3'600'000;
  struct Case {
    const char* name;
    std::int64_t long_at, short_at;  // after the instant, ms
    const char* rate;
    const char* long_amount;
    const char* short_amount;
  };
  // Sizes 1 and 2 at a mark of 100: a rate of -0.0003 pays the long 0.03 and
  // takes 0.06 from the short.
  const Case cases[] = {
      {"negative rate, long's row first", 3, 17, "-0.00030000", "0.03", "-0.06"},
      {"negative rate, short's row first", 20, 0, "-0.00030000", "0.03", "-0.06"},
      {"positive rate, rows apart", 1, 9, "0.00030000", "-0.03", "0.06"},
      {"negative rate, one millisecond", 4, 4, "-0.00030000", "0.03", "-0.06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto db = state_->db.lock();
      db->exec("DELETE FROM fills; DELETE FROM trades;");
    }
    test::FakeAccount account(fake_);
    auto side = [](json f, const char* position_side) {
      f["positionSide"] = position_side;
      return f;
    };
    account.add_binance_fill(side(fill("BTCUSDT", 1, "BUY", "1", "100", t), "LONG"));
    account.add_binance_fill(side(fill("BTCUSDT", 2, "SELL", "2", "100", t + h), "SHORT"));
    account.add_binance_fill(side(fill("BTCUSDT", 3, "SELL", "1", "110", t + 10 * h, "10"), "LONG"));
    account.add_binance_fill(side(fill("BTCUSDT", 4, "BUY", "2", "80", t + 12 * h, "40"), "SHORT"));
    account.add_binance_income(income("REALIZED_PNL", "BTCUSDT", t + 10 * h, "10", 1));
    account.add_binance_income(income("REALIZED_PNL", "BTCUSDT", t + 12 * h, "40", 2));
    account.add_binance_income(income("FUNDING_FEE", "BTCUSDT", t + 8 * h + c.long_at, c.long_amount, 3));
    account.add_binance_income(income("FUNDING_FEE", "BTCUSDT", t + 8 * h + c.short_at, c.short_amount, 4));
    account.add_binance_funding_rate("BTCUSDT", t + 8 * h, c.rate);

    ASSERT_TRUE(run(0, kEnd).ok);
    EXPECT_EQ(fixture::describe(journal()),
              (std::vector<std::string>{
                  fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding={} events=1 commission=0.02 fills=2", t,
                              t + 10 * h, c.long_amount),
                  fmt::format("bn_BTCUSDT_{}_{} SHORT qty=2 pnl=40 funding={} events=1 commission=0.02 fills=2",
                              t + h, t + 12 * h, c.short_amount),
              }));
  }
}

TEST_F(BinanceSync, FundingRateRepliesThatCannotBeUsed) {
  // The equal hedge sides of the test above; the rate history answers badly.
  const std::int64_t t = kEnd - 3 * kDayMs;
  const std::int64_t h = 3'600'000;
  hedge_pair(t);
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", t + 8 * h, "-0.1", 3));
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", t + 8 * h, "0.1", 4));
  const std::string rates = "/fapi/v1/fundingRate";
  struct Case {
    const char* name;
    Scripted reply;
    std::string error;           // the sync's rejection, or empty
    const char* long_funding;    // else: what the long gets
  };
  const Case cases[] = {
      {"refused", {Fault::None, {400, R"({"code":-1003,"msg":"Too many requests."})"}}, "Binance ошибка: Too many requests.", ""},
      {"not JSON", {Fault::None, {502, "<html>Bad Gateway</html>"}}, "error decoding response body", ""},
      // Rows without a usable time or rate tell nothing: the usual sign, a
      // positive rate, stands.
      {"unusable rows",
       {Fault::None, {200, fmt::format(R"([{{"symbol":"BTCUSDT","fundingTime":"{}","fundingRate":"-0.001"}},)"
                                       R"({{"symbol":"BTCUSDT","fundingTime":{},"fundingRate":-0.001}},)"
                                       R"({{"symbol":"BTCUSDT","fundingTime":{},"fundingRate":"x"}}, 7, null])",
                                       t + 8 * h, t + 8 * h, t + 8 * h)}},
       "", "-0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto db = state_->db.lock();
      db->exec("DELETE FROM fills; DELETE FROM trades;");
    }
    fake_.script(rates, c.reply);
    auto result = run(0, kEnd);
    if (!c.error.empty()) {
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
      EXPECT_TRUE(stored().empty());
      continue;
    }
    ASSERT_TRUE(result.ok) << result.error;
    const auto trades = journal();
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[0].side, "LONG");
    EXPECT_EQ(fmt::format("{:g}", trades[0].funding), c.long_funding);
  }
}

TEST_F(BinanceSync, SuccessiveSyncsKeepEveryRoundTripOnceWithItsFunding) {
  // Three syncs as the days go by, each starting a day before the newest
  // exit. ETH and SOL are opened before the first and realise nothing until
  // after the second (ETH only pays funding, SOL only commission, and SOL
  // closes at break-even); XRP reverses at the very instant funding is
  // charged, which the long that was open then pays.
  const std::int64_t t = kEnd - 20 * kDayMs;
  const std::int64_t h = 3'600'000;
  auto commission = [&](const std::string& symbol, std::int64_t time, std::int64_t tran) {
    account_.add_binance_income(income("COMMISSION", symbol, time, "-0.01", tran));
  };
  round_trip("BTCUSDT", 1, t, t + h);
  account_.add_binance_fill(fill("ETHUSDT", 20, "BUY", "2", "50", t + 2 * kDayMs));
  commission("ETHUSDT", t + 2 * kDayMs, 200);
  account_.add_binance_income(income("FUNDING_FEE", "ETHUSDT", t + 3 * kDayMs, "-0.5", 201));
  account_.add_binance_fill(fill("SOLUSDT", 30, "BUY", "1", "20", t + 2 * kDayMs + h));
  commission("SOLUSDT", t + 2 * kDayMs + h, 300);
  round_trip("BTCUSDT", 3, t + 5 * kDayMs, t + 5 * kDayMs + h);
  account_.add_binance_fill(fill("XRPUSDT", 40, "BUY", "10", "1", t + 5 * kDayMs));
  account_.add_binance_fill(fill("XRPUSDT", 41, "SELL", "20", "1.1", t + 5 * kDayMs + 2 * h, "1"));
  account_.add_binance_income(income("REALIZED_PNL", "XRPUSDT", t + 5 * kDayMs + 2 * h, "1", 400));
  account_.add_binance_income(income("FUNDING_FEE", "XRPUSDT", t + 5 * kDayMs + 2 * h, "-0.3", 401));
  account_.add_binance_fill(fill("ETHUSDT", 21, "SELL", "2", "60", t + 7 * kDayMs, "20"));
  account_.add_binance_income(income("REALIZED_PNL", "ETHUSDT", t + 7 * kDayMs, "20", 202));
  account_.add_binance_fill(fill("SOLUSDT", 31, "SELL", "1", "20", t + 7 * kDayMs + h));
  commission("SOLUSDT", t + 7 * kDayMs + h, 301);
  account_.add_binance_fill(fill("XRPUSDT", 42, "BUY", "10", "1", t + 7 * kDayMs + 2 * h, "1"));
  account_.add_binance_income(income("REALIZED_PNL", "XRPUSDT", t + 7 * kDayMs + 2 * h, "1", 402));

  const std::string btc_a = fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2",
                                        t, t + h);
  const std::string btc_b = fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2",
                                        t + 5 * kDayMs, t + 5 * kDayMs + h);
  const std::string xrp_long =
      fmt::format("bn_XRPUSDT_{}_{} LONG qty=10 pnl=1 funding=-0.3 events=1 commission=0.015 fills=2",
                  t + 5 * kDayMs, t + 5 * kDayMs + 2 * h);
  // What the exchange holds at each sync.
  account_.set_binance_positions({position("ETHUSDT", "2"), position("SOLUSDT", "1")});
  reply_trades(run(0, t + 4 * kDayMs));
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                btc_a,
                fmt::format("bn_ETHUSDT_{}_open LONG qty=2 pnl=0 funding=0 events=0 commission=0.01 fills=1 Открыта",
                            t + 2 * kDayMs),
                fmt::format("bn_SOLUSDT_{}_open LONG qty=1 pnl=0 funding=0 events=0 commission=0.01 fills=1 Открыта",
                            t + 2 * kDayMs + h),
            }));

  account_.set_binance_positions({position("ETHUSDT", "2"), position("SOLUSDT", "1"), position("XRPUSDT", "-10")});
  reply_trades(run(0, t + 6 * kDayMs));
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                btc_a,
                btc_b,
                fmt::format("bn_ETHUSDT_{}_open LONG qty=2 pnl=0 funding=0 events=0 commission=0.01 fills=1 Открыта",
                            t + 2 * kDayMs),
                fmt::format("bn_SOLUSDT_{}_open LONG qty=1 pnl=0 funding=0 events=0 commission=0.01 fills=1 Открыта",
                            t + 2 * kDayMs + h),
                xrp_long,
                fmt::format("bn_XRPUSDT_{}_open SHORT qty=10 pnl=0 funding=0 events=0 commission=0.005 fills=1 Открыта",
                            t + 5 * kDayMs + 2 * h),
            }));

  account_.set_binance_positions({});
  reply_trades(run(0, t + 8 * kDayMs));
  const std::vector<std::string> all = {
      btc_a,
      btc_b,
      fmt::format("bn_ETHUSDT_{}_{} LONG qty=2 pnl=20 funding=-0.5 events=1 commission=0.02 fills=2", t + 2 * kDayMs,
                  t + 7 * kDayMs),
      fmt::format("bn_SOLUSDT_{}_{} LONG qty=1 pnl=0 funding=0 events=0 commission=0.02 fills=2", t + 2 * kDayMs + h,
                  t + 7 * kDayMs + h),
      xrp_long,
      fmt::format("bn_XRPUSDT_{}_{} SHORT qty=10 pnl=1 funding=0 events=0 commission=0.015 fills=2",
                  t + 5 * kDayMs + 2 * h, t + 7 * kDayMs + 2 * h),
  };
  EXPECT_EQ(fixture::describe(journal()), all);
  // Nothing happened since: the same again.
  reply_trades(run(0, t + 9 * kDayMs));
  EXPECT_EQ(fixture::describe(journal()), all);
}

// Binance keeps income three months: a trade read back to an older opening
// says that its funding before then cannot be had; one inside them says
// nothing.
TEST_F(BinanceSync, FundingOlderThanTheExchangeKeepsIsSaidOnTheTrade) {
  const std::int64_t d = kDayMs;
  account_.add_binance_fill(fill("BTCUSDT", 1, "BUY", "1", "100", kEnd - 120 * d));
  account_.add_binance_fill(fill("BTCUSDT", 2, "SELL", "1", "110", kEnd - 5 * d, "10"));
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", kEnd - 5 * d, "10", 1));
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", kEnd - 60 * d, "-0.2", 2));
  account_.add_binance_fill(fill("ETHUSDT", 3, "BUY", "1", "10", kEnd - 80 * d));
  account_.add_binance_fill(fill("ETHUSDT", 4, "SELL", "1", "12", kEnd - 4 * d, "2"));
  account_.add_binance_income(income("REALIZED_PNL", "ETHUSDT", kEnd - 4 * d, "2", 3));

  const auto result = run(0, kEnd);
  ASSERT_TRUE(result.ok) << result.error;
  // 90 days before the end: 2025-03-17 in the time zones of Europe.
  const std::string note = "Биржа не хранит фандинг ранее " + fmt_date(kEnd - 90 * d);
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=-0.2 events=1 commission=0.02 fills=2 {}",
                            kEnd - 120 * d, kEnd - 5 * d, note),
                fmt::format("bn_ETHUSDT_{}_{} LONG qty=1 pnl=2 funding=0 events=0 commission=0.02 fills=2",
                            kEnd - 80 * d, kEnd - 4 * d),
            }));
  EXPECT_EQ(json::parse(*result.encoded).at(0).at("notes"), note);
}

TEST_F(BinanceSync, FeesInAnotherAssetAreCountedAtTheirUsdtPrice) {
  // BNB fees at the BNBUSDT price of their minute: 0.0001 BNB at 600 and at
  // 650 make 0.125 USDT. Minutes within 1,000 of the first are read in one
  // request.
  const std::int64_t m = (kEnd - 10 * kDayMs) / 60'000 * 60'000;
  json open = fill("BTCUSDT", 1, "BUY", "1", "100", m + 5'000);
  json close = fill("BTCUSDT", 2, "SELL", "1", "110", m + 600 * 60'000 + 7'000, "10");
  json later = fill("BTCUSDT", 3, "BUY", "1", "100", m + 2 * kDayMs);
  for (json* f : {&open, &close, &later}) {
    (*f)["commission"] = "0.0001";
    (*f)["commissionAsset"] = "BNB";
    account_.add_binance_fill(*f);
  }
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", m + 600 * 60'000 + 7'000, "10", 1));
  account_.add_binance_kline("BNBUSDT", m, "600");
  account_.add_binance_kline("BNBUSDT", m + 600 * 60'000, "650");
  account_.add_binance_kline("BNBUSDT", m + 2 * kDayMs, "700");
  account_.set_binance_positions({position("BTCUSDT", "1")});

  reply_trades(run(0, kEnd));
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.125 fills=2", m + 5'000,
                            m + 600 * 60'000 + 7'000),
                fmt::format("bn_BTCUSDT_{}_open LONG qty=1 pnl=0 funding=0 events=0 commission=0.07 fills=1 Открыта",
                            m + 2 * kDayMs),
            }));
  EXPECT_EQ(account_.queries("/fapi/v1/klines"),
            (std::vector<std::string>{fmt::format("symbol=BNBUSDT&interval=1m&startTime={}&endTime={}&limit=1000", m,
                                                  m + 999 * 60'000),
                                      fmt::format("symbol=BNBUSDT&interval=1m&startTime={}&endTime={}&limit=1000",
                                                  m + 2 * kDayMs, m + 2 * kDayMs + 999 * 60'000)}));

  // Without a price for a fee's minute nothing is stored: adding BNB to
  // USDT amounts would misstate the journal.
  const auto before = stored();
  json unpriced = fill("BTCUSDT", 4, "SELL", "1", "100", m + 3 * kDayMs, "0.5");
  unpriced["commission"] = "0.0001";
  unpriced["commissionAsset"] = "BNB";
  account_.add_binance_fill(unpriced);
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", m + 3 * kDayMs, "0.5", 2));
  auto result = run(0, kEnd);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, fmt::format("Binance ошибка: нет цены BNB в USDT на {} для комиссии; журнал не изменён",
                                      format_local_instant(m + 3 * kDayMs)));
  EXPECT_EQ(stored(), before);
}

// A liquidation's clearance fee is money the account paid for that trade.
TEST_F(BinanceSync, LiquidationClearanceFeeGoesToTheTradeItClosed) {
  const std::int64_t t = kEnd - 5 * kDayMs;
  account_.add_binance_fill(fill("BTCUSDT", 1, "BUY", "1", "100", t));
  account_.add_binance_fill(fill("BTCUSDT", 2, "SELL", "1", "90", t + 60'000, "-10"));
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", t + 60'000, "-10", 1));
  account_.add_binance_income(income("INSURANCE_CLEAR", "BTCUSDT", t + 60'000, "-0.5", 2));
  // A later round trip of the same symbol keeps its own fees.
  round_trip("BTCUSDT", 3, t + 120'000, t + 180'000);

  ASSERT_TRUE(run(0, kEnd).ok);
  const auto trades = journal();
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_DOUBLE_EQ(trades[0].pnl, -10);
  EXPECT_DOUBLE_EQ(trades[0].commission, 0.52);
  EXPECT_DOUBLE_EQ(trades[0].pnl + trades[0].funding - trades[0].commission, -10.52);
  EXPECT_DOUBLE_EQ(trades[1].commission, 0.02);
}

}  // namespace
}  // namespace pellomar::sync
