#pragma once
// The key hash of the embedded asset table. The build-time generator and the
// run-time lookup must agree on it, so it lives in one header used by both.
#include <cstdint>
#include <string_view>

namespace pellomar::config {

// FNV-1a over the key, started from a seed-dependent basis and finished with
// a murmur-style mix so that different seeds give independent-looking hashes.
constexpr std::uint32_t asset_key_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = 2166136261u ^ (seed * 0x9e3779b9u);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// Bucket of a key: seed 0. Slot of a key: the bucket's displacement seed.
constexpr std::uint32_t asset_bucket(std::string_view key, std::uint32_t buckets) {
  return asset_key_hash(key, 0) % buckets;
}
constexpr std::uint32_t asset_slot(std::string_view key, std::uint32_t seed, std::uint32_t slots) {
  return asset_key_hash(key, seed) % slots;
}

}  // namespace pellomar::config
