#include "shell/web_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"

namespace pellomar::shell {
namespace fs = std::filesystem;
namespace {

constexpr const char* kStoreExt = ".localstorage";
constexpr std::size_t kWriteCheckBytes = 64 * 1024;
constexpr const char* kHeadline = "Pellomar не может сохранять данные страницы";

std::string mib(std::uint64_t bytes) { return fmt::format("{:.1f} МиБ", static_cast<double>(bytes) / (1 << 20)); }

StartFailure not_writable(const fs::path& web, const std::string& error) {
  return {kHeadline,
          fmt::format("{}\nПапка: {}\n\nПрограмме нельзя писать в эту папку, а без неё настройки, комментарии и "
                      "расчёты страницы не сохранятся. Разрешите запись (папка должна принадлежать вашей учётной "
                      "записи) и запустите программу снова. Сохранённые данные не тронуты.",
                      error, web.string())};
}

// Writes, syncs and removes a file of some size: a folder that takes it
// takes the store's writes too.
std::optional<std::string> try_write(const fs::path& dir) {
  const fs::path probe = dir / ".pellomar-write-check";
  ::unlink(probe.c_str());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fmt::format("cannot write in {}: {}", dir.string(), std::strerror(errno));
  std::string block(kWriteCheckBytes, '\0');
  std::optional<std::string> failed;
  for (std::size_t done = 0; done < block.size() && !failed;) {
    const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
    if (n < 0) failed = fmt::format("cannot write in {}: {}", dir.string(), std::strerror(errno));
    else done += static_cast<std::size_t>(n);
  }
  if (!failed && ::fsync(fd) != 0) failed = fmt::format("cannot write in {}: {}", dir.string(), std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return failed;
}

// The items of a store file; none when it is missing or not a store.
std::optional<std::int64_t> item_count(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  sqlite3* db = nullptr;
  std::optional<std::int64_t> count;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM ItemTable", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      count = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return count;
}

bool copy_synced(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return false;
  int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Which file a store is. A store the browser dropped and started afresh is a
// new file: its inode number may come back at once, its birth time does not.
// None where the file system keeps no birth time: then no two are told apart.
std::optional<std::string> file_identity(const fs::path& file) {
  struct statx stx {};
  if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &stx) != 0 ||
      !(stx.stx_mask & STATX_BTIME))
    return std::nullopt;
  return fmt::format("{}:{} {} {}.{}", stx.stx_dev_major, stx.stx_dev_minor, stx.stx_ino, stx.stx_btime.tv_sec,
                     stx.stx_btime.tv_nsec);
}

void remove_set(const fs::path& file) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(file.string() + suffix, ec);
}

}  // namespace

std::optional<StartFailure> check_web_data(const fs::path& web, std::uint64_t margin, bool write_check) {
  const fs::path stores = web / "localstorage";
  for (const auto& dir : {web, stores})
    if (auto ec = platform::create_private_dir(dir))
      return not_writable(dir, fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  struct statvfs fsinfo {};
  if (::statvfs(stores.c_str(), &fsinfo) == 0) {
    const std::uint64_t free = std::uint64_t(fsinfo.f_bavail) * fsinfo.f_frsize;
    if (free < margin)
      return StartFailure{
          kHeadline,
          fmt::format("На диске с папкой {} свободно {}, а программе нужно не меньше {}: без места браузер окна "
                      "стирает сохранённые настройки, комментарии и расчёты страницы.\n\nОсвободите место на "
                      "диске и запустите программу снова. Сохранённые данные не тронуты.",
                      web.string(), mib(free), mib(margin))};
  }
  if (!write_check) {
    if (::access(stores.c_str(), W_OK | X_OK) != 0)
      return not_writable(stores, fmt::format("cannot write in {}: {}", stores.string(), std::strerror(errno)));
    return std::nullopt;
  }
  if (auto failed = try_write(stores)) return not_writable(stores, *failed);
  return std::nullopt;
}

std::vector<std::string> keep_store_copies(const fs::path& web) {
  const fs::path live = web / "localstorage";
  const fs::path kept = web / "localstorage-copy";
  std::vector<std::string> done;
  if (platform::create_private_dir(kept)) return done;
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& dir : {live, kept})
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == kStoreExt) names.insert(e.path().filename().string());
  for (const auto& name : names) {
    const fs::path store = live / name;
    const fs::path copy = kept / name;
    // The store's files as they are now (WebKit has not opened them yet),
    // counted in the copy: WebKit's own files are never opened here.
    const fs::path fresh = kept / (name + ".new");
    remove_set(fresh);
    std::optional<std::int64_t> now;
    if (fs::exists(store, ec) && copy_synced(store, fresh) &&
        (!fs::exists(store.string() + "-wal", ec) || copy_synced(store.string() + "-wal", fresh.string() + "-wal")))
      now = item_count(fresh);
    // Which store file the copy was taken from.
    const fs::path copied_from = kept / (name + ".from");
    if (now && *now > 0) {
      fs::rename(fresh, copy, ec);
      remove_set(fresh);
      if (auto id = file_identity(store)) (void)platform::write_file_atomic(copied_from, *id, 0600);
      else fs::remove(copied_from, ec);
      continue;
    }
    remove_set(fresh);
    const auto before = item_count(copy);
    if (!before || *before == 0) continue;
    // Emptied in the very file the copy came from: the page cleared it on
    // purpose, and the copy must not bring the data back.
    if (now) {
      const auto id = file_identity(store);
      const auto recorded = platform::read_file(copied_from, ec, 4096);
      if (id && recorded && *id == *recorded) {
        remove_set(copy);
        fs::remove(copied_from, ec);
        done.push_back(fmt::format("the page emptied its store {}; the copy of {} items was let go", store.string(),
                                   *before));
        continue;
      }
    }
    const fs::path back = live / (name + ".restore");
    if (!copy_synced(copy, back)) {
      done.push_back(fmt::format("the page's store {} is gone and its copy could not be put back", store.string()));
      continue;
    }
    remove_set(store);
    fs::rename(back, store, ec);
    // The store is now this file: the page may empty it on purpose too.
    if (auto id = file_identity(store); id && !ec) (void)platform::write_file_atomic(copied_from, *id, 0600);
    done.push_back(ec ? fmt::format("the page's store {} could not be put back: {}", store.string(), ec.message())
                      : fmt::format("the page's store {} was {}; its copy of {} items was put back", store.string(),
                                    now ? "empty" : "gone", *before));
  }
  return done;
}

}  // namespace pellomar::shell
