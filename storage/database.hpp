#pragma once
// The journal database file: connection settings, schema, upgrades, the
// one-time parameter migration and the start-up purge of old signals.
#include <cstdint>
#include <filesystem>

#include "platform/sqlite.hpp"

namespace pellomar::platform {
class Clock;
}

namespace pellomar::storage {

// The SQLite layer lives in platform/; storage code names its types briefly.
// The journal functions throw its DbError from inside a unit of work, which
// with_db (a command) or db_result (anything else) turns into its answer.
using platform::ColumnType;
using platform::Db;
using platform::db_result;
using platform::DbError;
using platform::Savepoint;
using platform::Stmt;
using platform::WriteTransaction;

// Opens a connection with the settings every connection of the program uses:
// read-write, created when missing, URI names, no connection mutex, extended
// result codes, a 5,000 ms busy timeout and foreign keys enforced. A failure
// answers SQLite's text.
Result<Db> open_connection(const std::filesystem::path& path);

// Opens `path` and prepares it (WAL, schema, upgrades, migration, purge).
// Fails with SQLite's text when opening, WAL or the schema fails.
Result<Db> init_db(const std::filesystem::path& path, const platform::Clock& clock);
Result<Db> init_db(const std::filesystem::path& path);

// The purge cutoff: whole UTC seconds of `now_ms` times 1,000, less 24 hours.
std::int64_t signal_purge_cutoff(std::int64_t now_ms);

}  // namespace pellomar::storage
