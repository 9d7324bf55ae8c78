// The drawings store keeps each symbol's text exactly as it came.
#include "storage/drawings.hpp"

#include <gtest/gtest.h>

#include <map>

#include "cpp/storage/journal_fixture.hpp"

namespace pellomar::test {
namespace {

using DrawingsTest = JournalTest;

TEST_F(DrawingsTest, TextsComeBackByteForByte) {
  // A symbol with no row reads back as nullopt, which differs from a stored empty text.
  EXPECT_EQ(storage::load_symbol_drawings(db, "BTCUSDT"), std::nullopt);
  storage::save_symbol_drawings(db, "BTCUSDT", "[]");
  EXPECT_EQ(storage::load_symbol_drawings(db, "BTCUSDT"), "[]");

  const std::string texts[] = {
      R"([ {"tool":"level","start":{"time":1,"price":2.50},"notify":true} ])",
      "not json at all",
      "",
      "\t[\"Пробой\"]\n",
  };
  // Each save to the same symbol replaces its text, so the table still holds one row after all the
  // saves.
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
  // Lookup is by exact symbol text: a trailing space finds no row.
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
  // Raw SQL stores a NULL that save_symbol_drawings does not write; loading such a row throws
  // DbError and does not return nullopt.
  db.exec("INSERT INTO symbol_drawings (symbol, json) VALUES ('XRPUSDT', NULL)");
  EXPECT_THROW(storage::load_symbol_drawings(db, "XRPUSDT"), platform::DbError);
}

// The tracker's walk over every symbol: rows it cannot read as two texts are
// passed over, not an end of the walk and not a failure.
TEST_F(DrawingsTest, ReaderWalksTheTextRowsOnly) {
  storage::save_symbol_drawings(db, "BTCUSDT", "[1]");
  db.exec("INSERT INTO symbol_drawings (symbol, json) VALUES ('NULLUSDT', NULL)");
  // A blob in place of a symbol, or of the json, is not two texts, so the reader must pass over
  // these rows as it does over the NULL one.
  db.exec("INSERT INTO symbol_drawings (symbol, json) VALUES (X'41', '[2]')");
  db.exec("INSERT INTO symbol_drawings (symbol, json) VALUES ('BLOBUSDT', X'5B5D')");
  storage::save_symbol_drawings(db, "ETHUSDT", "");

  {
    storage::SymbolDrawingsReader reader(db);
    std::map<std::string, std::string> read;
    while (auto row = reader.next()) read.emplace(row->symbol, row->drawings_json);
    EXPECT_EQ(read, (std::map<std::string, std::string>{{"BTCUSDT", "[1]"}, {"ETHUSDT", ""}}));
    // Once the walk has ended, next keeps returning an empty result.
    EXPECT_FALSE(reader.next().has_value());
  }

  db.exec("DROP TABLE symbol_drawings");
  // The reader prepares its query when it is constructed, so a missing table makes the constructor
  // throw.
  EXPECT_THROW(storage::SymbolDrawingsReader{db}, platform::DbError);
}

}  // namespace
}  // namespace pellomar::test
