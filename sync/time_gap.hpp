#pragma once
// The distance of two instants of the exchanges' records. Times read from
// texts can carry any 64-bit value, so the difference is taken unsigned.
#include <cstdint>

namespace pellomar::sync {

inline std::uint64_t time_gap(std::int64_t a, std::int64_t b) {
  return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
               : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

}  // namespace pellomar::sync
