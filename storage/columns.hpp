#pragma once
// Strict reads of result columns. A NULL, or a value of another storage
// class, fails with DbError naming the column; a real column also takes a
// stored integer. Texts must be valid UTF-8, since they go out as JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.hpp"

namespace pellomar::storage {

std::string read_text(const Stmt& stmt, int col);
// The same check, without a copy: valid until the next step.
std::string_view read_text_view(const Stmt& stmt, int col);
// NULL reads as no text.
std::optional<std::string> read_opt_text(const Stmt& stmt, int col);
std::int64_t read_int64(const Stmt& stmt, int col);
// Fails when the stored integer lies outside 32 bits.
std::int32_t read_int32(const Stmt& stmt, int col);
double read_real(const Stmt& stmt, int col);
// SQLite stores a NaN bound as a double as NULL, so a real column that was
// written from a float reads NULL back as NaN.
double read_written_real(const Stmt& stmt, int col);

}  // namespace pellomar::storage
