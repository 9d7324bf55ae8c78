/*
 * Finds the version an update's signature vouches for and compares dotted versions. signed_version
 * splits the comment on blanks and tabs, keeps the single "version:" field and checks it with
 * is_version; is_newer_version splits both versions on dots and compares them part by part through
 * part_value.
 */
#include "integrations/update_version.hpp"

#include <vector>

namespace pellomar::integrations {
namespace {

constexpr std::string_view kField = "version:";
constexpr std::size_t kMaxVersionChars = 32;

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The `<=` yields a final empty piece after a trailing separator ("1.2." gives "1", "2", ""), so
  // is_version rejects it.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool is_version(std::string_view v) {
  if (v.empty() || v.size() > kMaxVersionChars) return false;
  for (auto part : split(v, ".")) {
    if (part.empty()) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
  }
  return true;
}

// A part as a number; past the ninth digit it is the same large number.
unsigned long long part_value(std::string_view part) {
  unsigned long long n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    // Once n reaches 1e9, further digits are dropped, so n stays far below overflow.
    if (n < 1'000'000'000ULL) n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

}  // namespace

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  std::optional<std::string> found;
  for (auto field : split(trusted_comment, " \t")) {
    // A bare "version:" gives an empty value, which is_version rejects.
    if (field.substr(0, kField.size()) != kField) continue;
    if (found) return std::nullopt;  // two versions vouch for neither
    found = std::string(field.substr(kField.size()));
  }
  if (!found || !is_version(*found)) return std::nullopt;
  return found;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const auto a = split(candidate, ".");
  const auto b = split(current, ".");
  // The shorter version is padded with 0: "1.2" against "1.2.0" finds no difference and returns
  // false.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const auto x = i < a.size() ? part_value(a[i]) : 0;
    const auto y = i < b.size() ? part_value(b[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace pellomar::integrations
