/*
 * Looks up and stores the app_meta table's text values by key, one prepared statement per call.
 */
#include "storage/app_meta.hpp"

namespace pellomar::storage {

std::optional<std::string> read_meta(Db& db, std::string_view key) {
  Stmt row = db.prepare("SELECT value FROM app_meta WHERE key=?1");
  row.bind(1, key);
  // A missing row and a non-text value, NULL included, both give nullopt rather than a throw.
  if (!row.step() || row.column_type(0) != platform::ColumnType::Text) return std::nullopt;
  return row.column_text(0);
}

void write_meta(Db& db, std::string_view key, std::string_view value) {
  db.prepare("INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)").bind(1, key).bind(2, value).run();
}

}  // namespace pellomar::storage
