#include "sync/seen_ids.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace pellomar::sync {
namespace {

TEST(SeenIdsTest, TextsAreTakenOnceByWholeText) {
  // Ids that are prefixes of one another, differ in case or only in their
  // last byte are different ids; the empty text is an id like any other.
  SeenTexts seen;
  const std::vector<std::pair<std::string, bool>> steps = {
      {"ab", true},  {"abc", true}, {"ab", false},  {"a", true},    {"abc", false}, {"AB", true},
      {"abd", true}, {"", true},    {"", false},    {"a", false},   {std::string("a\0b", 3), true},
      {std::string("a\0c", 3), true}, {std::string("a\0b", 3), false}};
  for (const auto& [id, fresh] : steps) EXPECT_EQ(seen.insert(id), fresh) << '"' << id << '"';
  EXPECT_EQ(seen.size(), 8u);
}

TEST(SeenIdsTest, ManyIdsSurviveTheTableGrowing) {
  // Far past the first table, then every id again: each is known, none lost
  // while the table was rebuilt.
  SeenTexts texts;
  SeenNumbers numbers;
  constexpr int kCount = 200'000;
  auto uuid = [](int i) { return "3f1c9a2e-" + std::to_string(i % 65536) + "-4b5d-9e7f-" + std::to_string(i); };
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(texts.insert(uuid(i))) << i;
    ASSERT_TRUE(numbers.insert(8'000'000'000LL + i)) << i;
  }
  for (int i = 0; i < kCount; ++i) {
    ASSERT_FALSE(texts.insert(uuid(i))) << i;
    ASSERT_FALSE(numbers.insert(8'000'000'000LL + i)) << i;
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kCount));
}

TEST(SeenIdsTest, NumbersOfEveryRange) {
  SeenNumbers seen;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::pair<std::int64_t, bool>> steps = {{0, true},     {kMin, true}, {kMax, true}, {-1, true},
                                                            {1, true},     {0, false},   {kMin, false}, {kMax, false},
                                                            {-1, false},   {kMax - 1, true}};
  for (const auto& [id, fresh] : steps) EXPECT_EQ(seen.insert(id), fresh) << id;
  EXPECT_EQ(seen.size(), 6u);
}

TEST(SeenIdsTest, RowKeysAreTheNamedFieldsOnly) {
  using nlohmann::json;
  const json row = {{"tranId", 7}, {"symbol", "BTCUSDT"}, {"income", "-1"}, {"info", "x"}};
  const auto with = [&](json changes) {
    json out = row;
    out.update(changes);
    return out;
  };
  struct Case {
    const char* name;
    json other;
    bool same;
  };
  const Case cases[] = {
      {"the same row", row, true},
      {"another field besides", with({{"note", {{"a", 1}}}}), true},
      {"another amount", with({{"income", "-2"}}), false},
      {"the id as text", with({{"tranId", "7"}}), false},
      {"the id missing", json{{"symbol", "BTCUSDT"}, {"income", "-1"}, {"info", "x"}}, false},
      {"the id null", with({{"tranId", nullptr}}), false},
      // Values that would run together without their lengths.
      {"text moved between fields", with({{"symbol", "BTCUSDT-"}, {"income", "1"}}), false},
  };
  const auto key = [](const json& r) { return row_key(r, {"tranId", "symbol", "income", "info"}); };
  for (const auto& c : cases) EXPECT_EQ(key(c.other) == key(row), c.same) << c.name;
  EXPECT_EQ(key(json::array()), key(json::object()));  // no fields at all
}

TEST(SeenIdsTest, DeeplyNestedRowsAreKeyedWithoutWalkingThem) {
  // Hashing a whole row walks it by recursion: 200,000 levels overflow the
  // stack. A key reads only the top level.
  using nlohmann::json;
  json deep = json::array();
  for (int i = 0; i < 200'000; ++i) deep = json::array({std::move(deep)});
  json row = {{"orderId", "o-1"}, {"closedPnl", "5"}, {"extra", std::move(deep)}};
  json nested_id = {{"orderId", json::array({1})}, {"closedPnl", "5"}};
  SeenTexts seen;
  EXPECT_TRUE(seen.insert(row_key(row, {"orderId", "closedPnl", "extra"})));
  EXPECT_FALSE(seen.insert(row_key(row, {"orderId", "closedPnl", "extra"})));
  EXPECT_TRUE(seen.insert(row_key(nested_id, {"orderId", "closedPnl", "extra"})));
}

}  // namespace
}  // namespace pellomar::sync
