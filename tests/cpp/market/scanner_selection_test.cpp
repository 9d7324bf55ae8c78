// Coin selection from the 24-hour tickers, and the scanner's log texts.
#include <gtest/gtest.h>

#include "market/coin_selection.hpp"
#include "market/kline_feeds.hpp"

namespace pellomar::market {
namespace {

// Parses a Binance ticker body and fails the current test, printing the body, when the parser
// rejects it. The empty vector it then returns lets the caller go on without a second failure.
std::vector<BinanceTicker> tickers(std::string_view body) {
  auto list = parse_binance_tickers(body);
  EXPECT_TRUE(list) << body;
  return list ? *list : std::vector<BinanceTicker>{};
}

TEST(BinanceSelection, ThresholdQuoteAssetUnderscoreAndOrder) {
  // Each element tests one rule. AAA sits exactly on the threshold and BBB a cent below it. DDD
  // carries an underscore, EEE quotes in BUSD, and "usdtUSDt" ends in a lower-case "t". GGG has a
  // volume that is no number, and HHH writes its volume with an exponent.
  const auto futures = tickers(R"([
    {"symbol":"AAAUSDT","quoteVolume":"20000000"},
    {"symbol":"BBBUSDT","quoteVolume":"19999999.99"},
    {"symbol":"CCCUSDT","quoteVolume":"50000000"},
    {"symbol":"DDDUSDT_240628","quoteVolume":"90000000"},
    {"symbol":"EEEBUSD","quoteVolume":"90000000"},
    {"symbol":"usdtUSDt","quoteVolume":"90000000"},
    {"symbol":"FFFUSDT","quoteVolume":"50000000","lastPrice":"1"},
    {"symbol":"GGGUSDT","quoteVolume":"lots"},
    {"symbol":"HHHUSDT","quoteVolume":"7e7"}
  ])");
  // Kept symbols are sorted by volume, highest first. HHH (7e7) leads, and CCC and FFF tie at 5e7
  // and stay in input order. AAA passes because a volume equal to the threshold counts, and FFF's
  // extra "lastPrice" field is ignored.
  EXPECT_EQ(select_binance(futures, 20'000'000.0),
            (std::vector<std::string>{"HHHUSDT", "CCCUSDT", "FFFUSDT", "AAAUSDT"}));
  // With a threshold of 0 the unreadable volume passes and sorts after every readable one.
  EXPECT_EQ(select_binance(futures, 0.0).back(), "GGGUSDT");  // an unreadable volume counts as 0
  EXPECT_TRUE(select_binance(futures, 1e12).empty());
}

// An exchange writes its volumes as plain decimals: "inf", "nan" and a text
// beyond a double's range are unreadable, so they count as 0 and never pass a
// threshold above it.
TEST(CoinSelection, VolumesThatAreNoPlainDecimalCountAsZero) {
  // "0x1p40" is a hexadecimal float and "1e999" overflows a double. Both are rejected even though
  // "7e7" above is read.
  const char* texts[] = {"inf", "Infinity", "-inf", "NaN", "nan", "1e999", "0x1p40"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string volume = std::string("\"") + text + "\"";
    // The same text goes into a Binance list and a Bybit reply, so each exchange's reading is
    // checked.
    const auto futures = tickers(R"([{"symbol":"AUSDT","quoteVolume":)" + volume + R"(},
      {"symbol":"BUSDT","quoteVolume":"5"}])");
    EXPECT_EQ(select_binance(futures, 1.0), std::vector<std::string>{"BUSDT"});
    // At threshold 0 both pass, and Binance sorts BUSDT (5) before AUSDT (0).
    EXPECT_EQ(select_binance(futures, 0.0), (std::vector<std::string>{"BUSDT", "AUSDT"}));
    const auto bybit = R"({"result":{"list":[{"symbol":"AUSDT","turnover24h":)" + volume + R"(},
      {"symbol":"BUSDT","turnover24h":"5"}]}})";
    EXPECT_EQ(select_bybit(bybit, 1.0), std::vector<std::string>{"BUSDT"});
    // Bybit keeps reply order, so AUSDT stays first.
    EXPECT_EQ(select_bybit(bybit, 0.0), (std::vector<std::string>{"AUSDT", "BUSDT"}));
  }
}

TEST(BinanceSelection, UnreadableTickerLists) {
  // An unreadable volume text only counts as 0. The whole list is rejected, not one element, for
  // any of these: a missing volume, a volume written as a JSON number, a null symbol, an element
  // that is no object, or a body that is no array.
  const char* bad[] = {
      "not json",
      R"({"code":-1003,"msg":"Too many requests"})",
      R"([{"symbol":"AUSDT","quoteVolume":"1"},{"symbol":"BUSDT"}])",
      R"([{"symbol":"AUSDT","quoteVolume":1}])",
      R"([{"symbol":null,"quoteVolume":"1"}])",
      R"([1])",
  };
  for (const char* body : bad) EXPECT_FALSE(parse_binance_tickers(body)) << body;
  // An empty array is a readable list.
  EXPECT_TRUE(parse_binance_tickers("[]"));
}

TEST(BinanceSelection, SpotSplitKeepsOrderAndMatchesExactly) {
  const std::vector<std::string> selected{"BTCUSDT", "XYZUSDT", "ETHUSDT", "ABCUSDT"};
  // ETHUSDT and ABCUSDT count as spot whatever their volume text. "btcusdt" does not match BTCUSDT
  // because matching is case-sensitive. ETHBTC is not selected and is ignored.
  const auto spot = tickers(R"([{"symbol":"ETHUSDT","quoteVolume":"0"},{"symbol":"btcusdt","quoteVolume":"0"},
    {"symbol":"ABCUSDT","quoteVolume":"x"},{"symbol":"ETHBTC","quoteVolume":"1"}])");
  const auto split = split_by_spot(selected, spot);
  EXPECT_EQ(split.all, selected);
  // Both halves keep the order of the selection, not of the spot reply, and together they hold
  // each selected symbol once.
  EXPECT_EQ(split.spot, (std::vector<std::string>{"ETHUSDT", "ABCUSDT"}));
  EXPECT_EQ(split.futures, (std::vector<std::string>{"BTCUSDT", "XYZUSDT"}));
  // An unreadable spot reply leaves the set empty: everything is polled.
  EXPECT_EQ(split_by_spot(selected, {}).futures, selected);
}

TEST(BybitSelection, ReplyOrderThresholdAndSkippedElements) {
  // Bybit leaves out unreadable elements one by one instead of failing the reply. Symbol 7, a
  // missing symbol, DDD without turnover and EEE with its turnover as a JSON number instead of a
  // string are all left out here.
  auto picked = select_bybit(R"({"retCode":0,"result":{"category":"linear","list":[
    {"symbol":"ZZZUSDT","turnover24h":"30000000"},
    {"symbol":"AAAUSDT","turnover24h":"20000000"},
    {"symbol":"BBBUSDT","turnover24h":"19999999"},
    {"symbol":"CCC_USDT","turnover24h":"90000000"},
    {"symbol":"BTCPERP","turnover24h":"90000000"},
    {"symbol":7,"turnover24h":"90000000"},
    {"turnover24h":"90000000"},
    {"symbol":"DDDUSDT"},
    {"symbol":"EEEUSDT","turnover24h":50000000}
  ]}})",
                             20'000'000.0);
  // The threshold is inclusive, so AAA at exactly 2e7 stays. BTCPERP, which lacks the USDT ending,
  // is left out.
  ASSERT_TRUE(picked);
  // Not sorted, and "_" is no reason to skip on Bybit.
  EXPECT_EQ(*picked, (std::vector<std::string>{"ZZZUSDT", "AAAUSDT", "CCC_USDT"}));
}

// Bybit lists pre-market perpetuals among the linear tickers; their listing
// phase is named while they are not yet trading as perpetuals.
TEST(BybitSelection, PreMarketPerpetualsAreNotFollowed) {
  // NEWUSDT and AUCUSDT name a listing phase and are dropped despite their turnover. BTCUSDT's
  // empty phase is treated like an absent one.
  auto picked = select_bybit(R"({"result":{"list":[
    {"symbol":"NEWUSDT","turnover24h":"90000000","curPreListingPhase":"ContinuousTrading"},
    {"symbol":"AUCUSDT","turnover24h":"90000000","curPreListingPhase":"CallAuction"},
    {"symbol":"BTCUSDT","turnover24h":"90000000","curPreListingPhase":""},
    {"symbol":"ETHUSDT","turnover24h":"90000000"}]}})",
                             20'000'000.0);
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
}

TEST(BybitSelection, MissingTurnoverIsZero) {
  const char* body = R"({"result":{"list":[{"symbol":"DDDUSDT"},{"symbol":"EEEUSDT","turnover24h":"junk"}]}})";
  // The test is turnover >= threshold. Both unreadable turnovers count as 0, so they pass at 0 and
  // fail at 0.01.
  EXPECT_EQ(select_bybit(body, 0.0)->size(), 2u);
  EXPECT_TRUE(select_bybit(body, 0.01)->empty());
}

TEST(BybitSelection, BodyShapes) {
  // Only a body that is not JSON makes the whole selection fail.
  EXPECT_FALSE(select_bybit("<html>", 0));
  // Each of these reads as a reply with no tickers: an error code, a "list" that is an object, a
  // "result" that is an array, or a bare array. The selection succeeds with nothing picked.
  const char* empty[] = {R"({"retCode":10006})", R"({"result":{"list":{}}})", R"({"result":[]})", R"([1,2])"};
  for (const char* body : empty) {
    auto picked = select_bybit(body, 0);
    ASSERT_TRUE(picked) << body;
    EXPECT_TRUE(picked->empty()) << body;
  }
}

TEST(FeedEndText, OkOrEscapedError) {
  EXPECT_EQ(describe_result(FeedResult{}), "Ok(())");
  EXPECT_EQ(describe_result(FeedResult{std::string("bad \"x\" \\ \n\t\x01")}),
            R"(Err("bad \"x\" \\ \n\t\u{1}"))");
}

}  // namespace
}  // namespace pellomar::market
