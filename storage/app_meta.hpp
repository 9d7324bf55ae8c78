#pragma once
// Small values the program keeps for itself between starts, by key, in the
// `app_meta` table. Functions throw DbError on failure.
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.hpp"

namespace pellomar::storage {

// The exchange the screener was last told to follow.
inline constexpr std::string_view kMetaScreenerExchange = "screener_exchange";

// The value kept under `key`, or nullopt when there is none (or it is not text).
std::optional<std::string> read_meta(Db& db, std::string_view key);
// Inserts or replaces the value under `key`.
void write_meta(Db& db, std::string_view key, std::string_view value);

}  // namespace pellomar::storage
