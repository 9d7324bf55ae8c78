#pragma once
// The page's chart drawings, one opaque JSON text per symbol, kept exactly as
// sent (neither parsed nor checked). Functions throw DbError on failure.
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.hpp"

namespace pellomar::storage {

// The largest drawings text of one symbol: thousands of drawings fit, and a
// runaway page cannot fill the journal and the memory with one call.
inline constexpr std::size_t kMaxDrawingsBytes = std::size_t{4} << 20;

// Why a text of `bytes` cannot be saved for `symbol`; none when it can.
std::optional<std::string> drawings_too_large(std::string_view symbol, std::size_t bytes);

// Inserts or replaces the symbol's text. Symbols are compared exactly.
void save_symbol_drawings(Db& db, std::string_view symbol, std::string_view drawings_json);

// The symbol's text, or nullopt when it was never saved.
std::optional<std::string> load_symbol_drawings(Db& db, std::string_view symbol);

// One saved row, as read: valid until the reader's next step.
struct SymbolDrawingsView {
  std::string_view symbol;
  std::string_view drawings_json;
};

// Every saved symbol's text, row by row, in no set order. A row whose symbol
// or text is not stored as text is passed over. Opening and each step throw
// DbError; the rows read before a failure stand.
class SymbolDrawingsReader {
 public:
  explicit SymbolDrawingsReader(Db& db);
  // The next row, or nullopt after the last (and from then on).
  std::optional<SymbolDrawingsView> next();

 private:
  Stmt rows_;
  bool done_ = false;
};

}  // namespace pellomar::storage
