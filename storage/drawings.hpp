#pragma once
// The page's chart drawings, one opaque JSON text per symbol, kept exactly as
// sent (neither parsed nor checked). Functions throw DbError on failure.
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.hpp"

namespace pellomar::storage {

// Inserts or replaces the symbol's text. Symbols are compared exactly.
void save_symbol_drawings(Db& db, std::string_view symbol, std::string_view drawings_json);

// The symbol's text, or nullopt when it was never saved.
std::optional<std::string> load_symbol_drawings(Db& db, std::string_view symbol);

}  // namespace pellomar::storage
