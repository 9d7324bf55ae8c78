#include "app/setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "integrations/updater.hpp"
#include "market/sound_commands.hpp"
#include "market/tasks.hpp"
#include "platform/atomic_file.hpp"
#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "storage/database.hpp"

namespace pellomar {

TaskStarters market_task_starters() { return {market::start_scanner_task, market::start_proximity_tracker}; }

std::optional<Error> run_setup(AppHandle& app, const TaskStarters& tasks, const platform::Clock& clock) {
  auto dir = app.app_data_dir();
  if (!dir) return Error{"no app dir: " + dir.error(), ErrorKind::no_data_dir};
  // A failure here shows up as the database's own error just below.
  platform::create_private_dir(*dir);
  // A write killed before its rename leaves its temporary file (sealed keys,
  // a password hash) behind; nothing else removes it.
  for (const char* name : {"keys.json", "password.hash"}) platform::remove_stale_temps(*dir / name);
  // The restart script of the last update may have left word of a failure.
  integrations::report_update_failure(*dir);
  market::report_default_sounds(app);
  const auto db_path = *dir / "diary.db";
  // The journal is the user's own record: create it owner-only (SQLite gives
  // its WAL files the same mode). An existing file is left as it is.
  if (int fd = ::open(db_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) ::close(fd);

  auto db = storage::init_db(db_path, clock);
  if (!db) return db.failure();
  app.manage(std::make_shared<AppState>(std::move(db).value()));
  if (tasks.scanner) tasks.scanner(app, db_path);
  if (tasks.proximity_tracker) tasks.proximity_tracker(app, db_path);
  return std::nullopt;
}

std::optional<Error> run_setup(AppHandle& app) {
  return run_setup(app, market_task_starters(), platform::system_clock());
}

}  // namespace pellomar
