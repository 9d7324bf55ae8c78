/*
 * Stores each symbol's drawings text in symbol_drawings under its symbol; commands check the size
 * with drawings_too_large first. A single symbol is read back as an owned string that has passed
 * the UTF-8 check, and all rows are read through SymbolDrawingsReader as views.
 */
#include "storage/drawings.hpp"

#include <fmt/format.h>

#include "storage/columns.hpp"

namespace pellomar::storage {

std::optional<std::string> drawings_too_large(std::string_view symbol, std::size_t bytes) {
  if (bytes <= kMaxDrawingsBytes) return std::nullopt;
  // Sizes are shown in MiB: for example, 5,000,000 bytes shows as 4.8 against a limit of 4.
  return fmt::format("Рисунки {} не сохранены: {:.1f} МиБ, а на один символ можно не больше {} МиБ. Удалите "
                     "лишние рисунки с графика.",
                     symbol, bytes / 1048576.0, kMaxDrawingsBytes >> 20);
}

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

SymbolDrawingsReader::SymbolDrawingsReader(Db& db) : rows_(db.prepare("SELECT symbol, json FROM symbol_drawings")) {}

std::optional<SymbolDrawingsView> SymbolDrawingsReader::next() {
  // A statement stepped past its end would start over.
  while (!done_ && rows_.step()) {
    // Rows not stored as text are skipped rather than thrown on, unlike the strict read_text in
    // load_symbol_drawings.
    if (rows_.column_type(0) != ColumnType::Text || rows_.column_type(1) != ColumnType::Text) continue;
    return SymbolDrawingsView{rows_.column_view(0), rows_.column_view(1)};
  }
  done_ = true;
  return std::nullopt;
}

}  // namespace pellomar::storage
