// The drawings store keeps each symbol's text exactly as it came.
#include "storage/drawings.hpp"

#include <gtest/gtest.h>

#include "cpp/storage/journal_fixture.hpp"

namespace pellomar::test {
namespace {

using DrawingsTest = JournalTest;

TEST_F(DrawingsTest, TextsComeBackByteForByte) {
  EXPECT_EQ(storage::load_symbol_drawings(db, "BTCUSDT"), std::nullopt);
  storage::save_symbol_drawings(db, "BTCUSDT", "[]");
  EXPECT_EQ(storage::load_symbol_drawings(db, "BTCUSDT"), "[]");

  const std::string texts[] = {
      R"([ {"tool":"level","start":{"time":1,"price":2.50},"notify":true} ])",
      "not json at all",
      "",
      "\t[\"Пробой\"]\n",
  };
  for (const auto& text : texts) {
    storage::save_symbol_drawings(db, "BTCUSDT", text);
    EXPECT_EQ(storage::load_symbol_drawings(db, "BTCUSDT"), text);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM symbol_drawings"), 1);
}

TEST_F(DrawingsTest, SymbolsAreExact) {
  storage::save_symbol_drawings(db, "BTCUSDT", "[1]");
  storage::save_symbol_drawings(db, "btcusdt", "[2]");
  storage::save_symbol_drawings(db, " BTCUSDT", "[3]");
  EXPECT_EQ(storage::load_symbol_drawings(db, "BTCUSDT"), "[1]");
  EXPECT_EQ(storage::load_symbol_drawings(db, "btcusdt"), "[2]");
  EXPECT_EQ(storage::load_symbol_drawings(db, " BTCUSDT"), "[3]");
  EXPECT_EQ(storage::load_symbol_drawings(db, "BTCUSDT "), std::nullopt);
}

TEST_F(DrawingsTest, LargeText) {
  std::string text = "[";
  while (text.size() < 1024 * 1024) text += R"({"tool":"trendline","price":12345.678},)";
  text.back() = ']';
  storage::save_symbol_drawings(db, "ETHUSDT", text);
  EXPECT_EQ(storage::load_symbol_drawings(db, "ETHUSDT"), text);
}

TEST_F(DrawingsTest, RowWithoutTextFails) {
  db.exec("INSERT INTO symbol_drawings (symbol, json) VALUES ('XRPUSDT', NULL)");
  EXPECT_THROW(storage::load_symbol_drawings(db, "XRPUSDT"), platform::DbError);
}

}  // namespace
}  // namespace pellomar::test
