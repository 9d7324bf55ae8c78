#pragma once
// A thin RAII layer over SQLite: one connection, prepared statements with
// positional parameters, typed column reads. Failures throw DbError carrying
// SQLite's own error text and its kind; db_result turns a unit of work's
// failure into a Result, so the throw never leaves the work that runs the
// statements.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace pellomar::platform {

class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& text, ErrorKind kind = ErrorKind::other)
      : std::runtime_error(text), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// The kind of an SQLite result code (primary or extended).
ErrorKind sqlite_error_kind(int code);

enum class ColumnType { Integer, Real, Text, Blob, Null };

class Db;

class Stmt {
 public:
  Stmt(Db& db, std::string_view sql);
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  // Parameters are 1-based, as "?1", "?2", ...
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, double value);
  Stmt& bind(int index, std::string_view value);
  Stmt& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind_null(int index);
  template <class T>
  Stmt& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // Advances to the next row; false when there are no more.
  bool step();
  // Runs a statement that returns no rows.
  void run();
  void reset();

  int column_count() const;
  ColumnType column_type(int col) const;
  std::int64_t column_int64(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;
  // The text without a copy; valid until the next step or reset.
  std::string_view column_view(int col) const;
  std::string_view column_name(int col) const;

 private:
  Db* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Db {
 public:
  Db() = default;
  explicit Db(sqlite3* handle) : handle_(handle) {}
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  sqlite3* handle() const { return handle_; }

  // Runs a batch of statements without parameters.
  void exec(std::string_view sql);
  Stmt prepare(std::string_view sql) { return Stmt(*this, sql); }
  std::int64_t changes() const;
  std::string error_text() const;

 private:
  sqlite3* handle_ = nullptr;
};

// Nested-safe transaction: a SAVEPOINT released on commit() and rolled back
// when the scope ends without it.
class Savepoint {
 public:
  Savepoint(Db& db, std::string name);
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();
  void commit();

 private:
  Db& db_;
  std::string name_;
  bool done_ = false;
};

// A transaction that takes the write lock at its start (BEGIN IMMEDIATE), so
// a writer on another connection is waited for with the busy timeout; a
// deferred one that has read first cannot wait when its upgrade is refused.
// Rolled back unless committed; not to be nested.
class WriteTransaction {
 public:
  explicit WriteTransaction(Db& db);
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction();
  void commit();

 private:
  Db& db_;
  bool done_ = false;
};

// The value of `work`, or the text and kind of the DbError it threw. Other
// exceptions pass on.
template <class F>
auto db_result(F&& work) -> Result<std::invoke_result_t<F&&>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&&>>) {
      std::forward<F>(work)();
      return {};
    } else {
      return std::forward<F>(work)();
    }
  } catch (const DbError& e) {
    return Error{e.what(), e.kind()};
  }
}

}  // namespace pellomar::platform
