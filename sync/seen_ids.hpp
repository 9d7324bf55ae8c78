#pragma once
// The execution ids a fetch has already taken, so that an element repeated
// across pages is read once. A two-year history holds a million of them:
// open addressing over one text arena costs a few growing allocations where a
// node set costs two allocations an id (and most of the read time).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellomar::sync {

// Bybit execIds (texts).
class SeenTexts {
 public:
  // True when `id` was not there before (it is now).
  bool insert(std::string_view id);
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t at = 0;  // in arena_
    std::uint32_t size = 0;
    bool used = false;
  };
  void grow();

  std::vector<Slot> slots_;  // a power of two in size, at most half full
  std::string arena_;        // every id, end to end
  std::size_t count_ = 0;
};

// Binance fill ids (integers).
class SeenNumbers {
 public:
  bool insert(std::int64_t id);
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::int64_t id = 0;
    bool used = false;
  };
  void grow();

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// What tells a row of an exchange's list from another: the values of the
// fields `names`, each scalar as written, a missing one and a nested one
// only marked as such. Nested values are never walked: an element may nest
// as deep as a reply lets it.
std::string row_key(const nlohmann::json& row, std::initializer_list<std::string_view> names);

}  // namespace pellomar::sync
