#pragma once
// Journal days: the local calendar date of an instant.
#include <cstdint>
#include <string>

namespace pellomar::storage {

// The local calendar date "%Y-%m-%d" of `epoch_ms`, with the local offset in
// force at that instant (daylight saving included). An instant too far from
// today for the calendar gives today's local date.
std::string fmt_date(std::int64_t epoch_ms);

}  // namespace pellomar::storage
