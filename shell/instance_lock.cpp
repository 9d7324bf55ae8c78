/*
 * Takes an exclusive, non-blocking flock on a lock file in the data folder and keeps its
 * descriptor in the InstanceLock until the lock is destroyed or acquires again. It also builds the
 * start-failure dialog texts for a lock or data folder that could not be had. lock_failure picks
 * its advice by what stands at the lock's path, and data_folder_failure picks by the error code;
 * both use read_only_advice for a read-only file system.
 */
#include "shell/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/paths.hpp"

namespace pellomar::shell {
namespace {

constexpr const char* kLockName = "instance.lock";

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool> InstanceLock::acquire(const std::filesystem::path& dir) {
  const auto path = dir / kLockName;
  // O_NOFOLLOW makes the open fail when the path is a symbolic link, a case lock_failure then
  // reports as a link. O_CREAT makes a missing file with mode 0600.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A lock that exists is taken as well through a descriptor for reading: the
  // folder may have turned read-only (a disk error), and the journal can still
  // be shown.
  if (fd < 0 && (errno == EROFS || errno == EACCES)) {
    // The second open overwrites errno, so the first reason is restored when the retry also fails,
    // and the message tells why the read-write open failed.
    const int why = errno;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) errno = why;
  }
  if (fd < 0) return Error{"cannot open " + path.string() + ": " + std::strerror(errno)};
  // LOCK_NB returns at once instead of waiting for the holder. flock takes the lock on a read-only
  // descriptor as well.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    // Another holder is not an error: false lets the caller say that another instance is running.
    if (e == EWOULDBLOCK) return false;
    return Error{"cannot lock " + path.string() + ": " + std::strerror(e)};
  }
  // An earlier descriptor is closed only after the new lock is held.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

StartFailure lock_failure(const std::filesystem::path& dir, const std::string& error) {
  namespace fs = std::filesystem;
  const auto path = dir / kLockName;
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  std::string advice;
  // Checked first because on a read-only file system the advice below would not help.
  if (platform::on_read_only_file_system(dir))
    advice = read_only_advice(dir);
  else if (fs::is_symlink(status))
    advice = fmt::format("Файл {} оказался ссылкой, а программа не идёт по ссылкам в своей папке данных. Удалите "
                         "ссылку и запустите программу снова: файл будет создан заново.",
                         path.string());
  else if (fs::is_directory(status))
    advice = fmt::format("На месте файла {} лежит папка. Удалите или переименуйте её и запустите программу снова: "
                         "файл будет создан заново.",
                         path.string());
  else if (::access(dir.c_str(), W_OK) != 0)
    advice = fmt::format("Папка: {}\nРазрешите запись в эту папку и запустите программу снова.", dir.string());
  else
    advice = fmt::format("Удалите файл {} и запустите программу снова: он будет создан заново.", path.string());
  return {"Pellomar не может открыть свою папку данных", fmt::format("{}\n\n{}", error, advice)};
}

std::string read_only_advice(const std::filesystem::path& dir) {
  return fmt::format("Папка {} находится на файловой системе, доступной только для чтения (read-only file system). "
                     "Так бывает после ошибки диска: система сама перемонтирует диск только для чтения. Сохраните "
                     "копию папки, проверьте диск и перезагрузите компьютер. Данные в папке не тронуты.",
                     dir.string());
}

StartFailure data_folder_failure(const std::filesystem::path& dir, const std::filesystem::path& failed_at,
                                 std::error_code error) {
  // The folder in which creation was tried, which the advice names.
  const std::filesystem::path parent = failed_at.parent_path();
  std::string advice;
  // An error_code compares equal to an errc through its category's equivalence, so system errors
  // such as EROFS match.
  if (error == std::errc::read_only_file_system)
    advice = read_only_advice(parent);
  else if (error == std::errc::permission_denied)
    advice = fmt::format("Учётной записи нельзя создавать папки в {}. Разрешите ей запись туда (или задайте "
                         "XDG_DATA_HOME с папкой, в которую ей можно писать) и запустите программу снова.",
                         parent.string());
  else if (error == std::errc::not_a_directory)
    advice = fmt::format("На пути {} лежит файл, а не папка. Переименуйте его и запустите программу снова.",
                         dir.string());
  else
    advice = "Проверьте, что диск подключён и на нём есть место, и запустите программу снова.";
  return {"Pellomar не может создать свою папку данных",
          fmt::format("Не удалось создать папку {}: {}\n\n{}", failed_at.string(), error.message(), advice)};
}

std::string already_running_text(const std::filesystem::path& dir) {
  return "another instance is already running on " + dir.string();
}

}  // namespace pellomar::shell
