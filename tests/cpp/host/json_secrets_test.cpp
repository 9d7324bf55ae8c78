// The string literals read past the JSON library must read exactly as the
// library reads them: the library is the oracle, over a table and random
// literals.
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "host/json_secrets.hpp"

namespace pellomar {
namespace {

// What the JSON library makes of `literal`: its text, or nothing.
std::optional<std::string> library_reading(const std::string& literal) {
  auto v = nlohmann::json::parse(literal, nullptr, false);
  if (v.is_discarded() || !v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<std::string> our_reading(const std::string& literal) {
  auto v = decode_json_string(literal);
  if (!v) return std::nullopt;
  return std::string(v->view());
}

TEST(JsonSecrets, LiteralsReadAsTheLibraryReadsThem) {
  const std::string table[] = {
      R"("")", R"("p4ss")", R"("Пароль-😀")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0041\u00e9\u4e2d")",
      R"("\ud83d\ude00")", R"("\uD83D\uDE00x")", R"("\ud83d")", R"("\ude00")", R"("\ud83dx")", R"("\u12")",
      R"("\x")", "\"tab\there\"", "\"\x01\"", "\"\xff\"", "\"\xc3\x28\"", "\"\xed\xa0\x80\"", R"("unterminated)",
      R"("a"b")", R"(x)", R"("\")", "\"\xf0\x9f\x98\x80\"",
  };
  for (const auto& literal : table) EXPECT_EQ(our_reading(literal), library_reading(literal)) << literal;

  std::mt19937 random(66);
  const std::string alphabet = std::string("ab\\\"u0dD8eEfF/ntr\x01\x7f") + "\xc3\xa9\xed\xa0\x80\xf0\x9f\x98\x80";
  for (int i = 0; i < 20000; ++i) {
    std::string literal = "\"";
    const int length = static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) literal += alphabet[random() % alphabet.size()];
    literal += "\"";
    ASSERT_EQ(our_reading(literal), library_reading(literal)) << literal;
  }
}

TEST(JsonSecrets, BlanksThePickedValuesOnly) {
  std::vector<std::pair<std::string, std::string>> taken;
  const std::string text = R"({"exchange":"binance","apiSecret":"s\"3","nested":{"apiSecret":"deep"},"apiKey":"k",)"
                           R"("list":["x"],"apiSecret" : "last"})";
  const std::string blanked = blank_strings(
      text, [](std::size_t depth, std::string_view key) { return depth == 1 && key == "apiSecret"; },
      [&](std::string_view key, platform::SecretText value) { taken.emplace_back(key, value.view()); });
  EXPECT_EQ(blanked, R"({"exchange":"binance","apiSecret":"","nested":{"apiSecret":"deep"},"apiKey":"k",)"
                     R"("list":["x"],"apiSecret" : ""})");
  EXPECT_EQ(taken, (std::vector<std::pair<std::string, std::string>>{{"apiSecret", "s\"3"}, {"apiSecret", "last"}}));

  // Everything below the top level, for the envelope's reader.
  const std::string envelope = R"({"id":1,"cmd":"create_password","args":{"password":"p\u00e9","n":[1,"t"]}})";
  EXPECT_EQ(blank_strings(envelope, [](std::size_t depth, std::string_view) { return depth >= 2; }),
            R"({"id":1,"cmd":"create_password","args":{"password":"","n":[1,""]}})");
  // A picked literal that is not valid stays invalid for the reader.
  const std::string bad = "{\"args\":{\"password\":\"\x01\"}}";
  EXPECT_TRUE(nlohmann::json::parse(blank_strings(bad, [](std::size_t d, std::string_view) { return d >= 2; }), nullptr,
                                    false)
                  .is_discarded());
}

}  // namespace
}  // namespace pellomar
