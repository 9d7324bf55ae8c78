/*
 * Wraps the SQLite C API: Db owns the connection handle, and Stmt owns a prepared statement and
 * keeps a pointer to its Db for error text, so the Db must outlive its statements. Every failing
 * call throws DbError with SQLite's message and a kind from sqlite_error_kind. Savepoint and
 * WriteTransaction issue their SQL through Db::exec and roll back in their destructors unless
 * commit() finished, swallowing DbError there through db_result.
 */
#include "platform/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

namespace pellomar::platform {
namespace {
[[noreturn]] void fail(sqlite3* db) {
  // A null handle is reported as out of memory.
  if (!db) throw DbError("out of memory", ErrorKind::other);
  throw DbError(sqlite3_errmsg(db), sqlite_error_kind(sqlite3_extended_errcode(db)));
}
}  // namespace

ErrorKind sqlite_error_kind(int code) {
  // The low byte of an extended code is its primary code; e.g. SQLITE_IOERR_READ is 266, and 266 &
  // 0xff is 10, SQLITE_IOERR.
  switch (code & 0xff) {
    case SQLITE_READONLY: return ErrorKind::read_only;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_NOLFS: return ErrorKind::io;
    default: return ErrorKind::other;
  }
}

Stmt::Stmt(Db& db, std::string_view sql) : db_(&db) {
  // The length is passed, so sql need not end in a NUL; only the first statement is prepared and
  // any text after it is ignored.
  if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    fail(db.handle());
}

// The source's statement is nulled so its destructor finalizes nothing.
Stmt::Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Stmt::~Stmt() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_->handle());
  return *this;
}
Stmt& Stmt::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_->handle());
  return *this;
}
Stmt& Stmt::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end right after the bind.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    fail(db_->handle());
  return *this;
}
Stmt& Stmt::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_->handle());
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // fail never returns, so no value is needed after it.
  fail(db_->handle());
}

void Stmt::run() {
  while (step()) {
  }
}

void Stmt::reset() {
  // The result of reset is ignored; clear_bindings sets every parameter back to NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Stmt::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Stmt::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::int64_t Stmt::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::column_double(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Stmt::column_text(int col) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The text is fetched before the byte count; a NULL column gives an empty string, and the byte
  // count keeps embedded zeros.
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}
std::string_view Stmt::column_view(int col) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string_view();
}
std::string_view Stmt::column_name(int col) const { return sqlite3_column_name(stmt_, col); }

Db::Db(Db&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    // close_v2 defers the close while statements of the connection are still unfinalized.
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}
Db::~Db() {
  if (handle_) sqlite3_close_v2(handle_);
}

void Db::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  // sqlite3_exec needs a NUL-terminated string and runs each statement in it in turn.
  if (int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message); rc != SQLITE_OK) {
    std::string error = message ? message : sqlite3_errmsg(handle_);
    sqlite3_free(message);
    throw DbError(error, sqlite_error_kind(rc));
  }
}

std::int64_t Db::changes() const { return sqlite3_changes64(handle_); }
std::string Db::error_text() const { return handle_ ? sqlite3_errmsg(handle_) : "no connection"; }

Savepoint::Savepoint(Db& db, std::string name) : db_(db), name_(std::move(name)) {
  db_.exec("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
  if (done_) return;
  // A failure means the connection is gone or broken: nothing more can be undone.
  (void)db_result([&] {
    // ROLLBACK TO undoes the work but leaves the savepoint open; RELEASE then removes it.
    db_.exec("ROLLBACK TO " + name_);
    db_.exec("RELEASE " + name_);
  });
}

void Savepoint::commit() {
  // If RELEASE throws, done_ stays false and the destructor rolls back.
  db_.exec("RELEASE " + name_);
  done_ = true;
}

WriteTransaction::WriteTransaction(Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

WriteTransaction::~WriteTransaction() {
  if (done_) return;
  // A failure means the connection is gone or broken: nothing more can be undone.
  (void)db_result([&] { db_.exec("ROLLBACK"); });
}

void WriteTransaction::commit() {
  // If COMMIT throws, done_ stays false and the destructor issues ROLLBACK.
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace pellomar::platform
