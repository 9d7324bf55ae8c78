/*
 * Finds and makes the program's per-user folders: the data folder comes from the XDG environment,
 * the private folder chain is made one prefix at a time with mkdir, and the per-user temporary
 * folder is checked with lstat for type, owner and mode before use.
 */
#include "platform/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace pellomar::platform {
namespace fs = std::filesystem;

std::optional<fs::path> local_data_dir(std::string& error) {
  // A relative or empty XDG_DATA_HOME is skipped, and HOME is tried next.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return fs::path(home) / ".local" / "share";
  error = "neither XDG_DATA_HOME nor HOME names an absolute folder";
  return std::nullopt;
}

std::error_code create_private_dir(const fs::path& dir, fs::path* failed_at) {
  std::error_code ec;
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // The root always exists, so it is skipped; then /home, /home/u and so on are each made in
    // turn, and EEXIST counts as success.
    if (partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      const int why = errno;
      if (failed_at) *failed_at = partial;
      return {why, std::generic_category()};
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {errno, std::generic_category()};
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  // Only a folder owned by the current user is narrowed, since chmod on someone else's folder is
  // refused.
  if ((st.st_mode & 0777) != 0700 && st.st_uid == ::getuid()) ::chmod(dir.c_str(), 0700);
  return ec;
}

bool on_read_only_file_system(const fs::path& path) {
  struct statvfs info {};
  return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY);
}

std::optional<fs::path> private_temp_dir(std::string& error) {
  fs::path base;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') base = run;
  else {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    // temp_directory_path fails when the folder it finds (TMPDIR, say) is not a directory.
    if (ec) base = "/tmp";
  }
  // The user id in the name (pellomar-1000) keeps users apart in a shared temporary folder.
  const fs::path dir = base / fmt::format("pellomar-{}", ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  // Someone else may have made the name first: accept only our own real folder.
  struct stat st {};
  // lstat rather than stat, so a symbolic link at this name is seen as a link and refused below
  // instead of followed.
  if (::lstat(dir.c_str(), &st) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    error = fmt::format("{} is not a private folder of this user", dir.string());
    return std::nullopt;
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  return dir;
}

}  // namespace pellomar::platform
