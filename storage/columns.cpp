/*
 * Implements the strict column reads. Each checks the stored type first and throws through
 * wrong_type, whose message names the type, the index and the column. Text reads also validate the
 * bytes as UTF-8 before returning; the owning and optional forms build on the view, and the 32-bit
 * and NaN-for-NULL reads build on the integer and real ones.
 */
#include "storage/columns.hpp"

#include <limits>
#include <string_view>

#include <fmt/format.h>

namespace pellomar::storage {
namespace {

// Names used in error messages; the trailing return covers a value outside the listed enumerators.
std::string_view type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "Unknown";
}

[[noreturn]] void wrong_type(const Stmt& stmt, int col, ColumnType type) {
  throw DbError(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), col,
                            stmt.column_name(col)));
}

// The lead byte sets the length (2–4) and its payload bits, and each following byte must be
// 10xxxxxx and adds six bits. Lone continuation bytes and F8–FF fail at once, as does a sequence
// cut off by the end. Example: C0 80 decodes to 0, below kMin[2] = 0x80, so the overlong form is
// refused.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string_view read_text_view(const Stmt& stmt, int col) {
  const ColumnType type = stmt.column_type(col);
  if (type != ColumnType::Text) wrong_type(stmt, col, type);
  const std::string_view text = stmt.column_view(col);
  if (!valid_utf8(text))
    throw DbError(fmt::format("Invalid UTF-8 text at index: {}, name: {}", col, stmt.column_name(col)));
  return text;
}

std::string read_text(const Stmt& stmt, int col) { return std::string(read_text_view(stmt, col)); }

std::optional<std::string> read_opt_text(const Stmt& stmt, int col) {
  if (stmt.column_type(col) == ColumnType::Null) return std::nullopt;
  return read_text(stmt, col);
}

std::int64_t read_int64(const Stmt& stmt, int col) {
  const ColumnType type = stmt.column_type(col);
  if (type != ColumnType::Integer) wrong_type(stmt, col, type);
  return stmt.column_int64(col);
}

// The range is checked on the 64-bit value, so an out-of-range integer throws instead of wrapping.
std::int32_t read_int32(const Stmt& stmt, int col) {
  const std::int64_t v = read_int64(stmt, col);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw DbError(fmt::format("Integer {} out of range at index {}", v, col));
  return static_cast<std::int32_t>(v);
}

double read_real(const Stmt& stmt, int col) {
  const ColumnType type = stmt.column_type(col);
  if (type == ColumnType::Real) return stmt.column_double(col);
  if (type == ColumnType::Integer) return static_cast<double>(stmt.column_int64(col));
  // wrong_type never returns, so no return statement follows it.
  wrong_type(stmt, col, type);
}

// Only NULL becomes NaN; any other non-numeric type still throws through read_real.
double read_written_real(const Stmt& stmt, int col) {
  if (stmt.column_type(col) == ColumnType::Null) return std::numeric_limits<double>::quiet_NaN();
  return read_real(stmt, col);
}

}  // namespace pellomar::storage
