/*
 * Two open-addressing hash sets with linear probing. SeenTexts keeps each id once in an arena
 * string, and its slot holds the hash, offset and length; SeenNumbers keeps the integer in the
 * slot itself. Both double their table before it would pass half full, so a probe always reaches a
 * free slot. row_key flattens chosen fields of a row into one comparable text.
 */
#include "sync/seen_ids.hpp"

#include <functional>
#include <iterator>
#include <utility>

#include <fmt/format.h>

namespace pellomar::sync {
namespace {

constexpr std::size_t kFirstSlots = 1024;

// Ids that differ in few bits (sequential integers) still spread.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Doubles the table and puts every used slot back at its new place.
template <class Slot, class Place>
void grow_table(std::vector<Slot>& slots, Place place) {
  // Sizes stay powers of two, so `& mask` stands in for the modulo.
  const std::size_t size = slots.empty() ? kFirstSlots : slots.size() * 2;
  std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(size));
  const std::size_t mask = size - 1;
  for (const Slot& slot : old) {
    if (!slot.used) continue;
    std::size_t i = place(slot) & mask;
    while (slots[i].used) i = (i + 1) & mask;
    slots[i] = slot;
  }
}

}  // namespace

bool SeenTexts::insert(std::string_view id) {
  // The empty table first grows to 1024 slots. With 512 ids stored, the 513th insert doubles it to
  // 2048.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  // The full hash is kept so that growing never rereads the arena and most unequal ids are told
  // apart without comparing text.
  const std::uint64_t hash = std::hash<std::string_view>{}(id);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = mix(hash) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.used) {
      slot = {hash, arena_.size(), static_cast<std::uint32_t>(id.size()), true};
      arena_.append(id);
      ++count_;
      return true;
    }
    if (slot.hash == hash && std::string_view(arena_).substr(slot.at, slot.size) == id) return false;
  }
}

void SeenTexts::grow() {
  grow_table(slots_, [](const Slot& slot) { return mix(slot.hash); });
}

bool SeenNumbers::insert(std::int64_t id) {
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = mix(static_cast<std::uint64_t>(id)) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.used) {
      slot = {id, true};
      ++count_;
      return true;
    }
    if (slot.id == id) return false;
  }
}

void SeenNumbers::grow() {
  grow_table(slots_, [](const Slot& slot) { return mix(static_cast<std::uint64_t>(slot.id)); });
}

std::string row_key(const nlohmann::json& row, std::initializer_list<std::string_view> names) {
  std::string key;
  for (const std::string_view name : names) {
    const nlohmann::json* value = nullptr;
    if (row.is_object())
      if (auto it = row.find(name); it != row.end()) value = &*it;
    // Each value with its kind and length before it, so that no two rows of
    // different values run together into one key.
    char kind = '-';
    std::string text;
    if (value && value->is_string()) {
      kind = 's';
      text = value->get_ref<const std::string&>();
    } else if (value && value->is_primitive()) {
      kind = 'n';
      text = value->dump();
    } else if (value) {
      kind = value->is_array() ? 'a' : 'o';
    }
    // A string "abc" gives s3:abc, the number 12 gives n2:12, a missing field gives -0: and an
    // array gives a0:. This way the string "12" and the number 12 also differ.
    fmt::format_to(std::back_inserter(key), "{}{}:", kind, text.size());
    key += text;
  }
  return key;
}

}  // namespace pellomar::sync
