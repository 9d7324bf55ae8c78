#include "storage/drawings.hpp"

#include "storage/columns.hpp"

namespace pellomar::storage {

void save_symbol_drawings(Db& db, std::string_view symbol, std::string_view drawings_json) {
  db.prepare("INSERT OR REPLACE INTO symbol_drawings (symbol, json) VALUES (?1, ?2)")
      .bind(1, symbol)
      .bind(2, drawings_json)
      .run();
}

std::optional<std::string> load_symbol_drawings(Db& db, std::string_view symbol) {
  Stmt row = db.prepare("SELECT json FROM symbol_drawings WHERE symbol=?1");
  row.bind(1, symbol);
  if (!row.step()) return std::nullopt;
  return read_text(row, 0);
}

}  // namespace pellomar::storage
