#include "shell/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace pellomar::shell {
namespace {

constexpr const char* kLockName = "instance.lock";

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool> InstanceLock::acquire(const std::filesystem::path& dir) {
  const auto path = dir / kLockName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error{"cannot open " + path.string() + ": " + std::strerror(errno)};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return false;
    return Error{"cannot lock " + path.string() + ": " + std::strerror(e)};
  }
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
  if (fs::is_symlink(status))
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

std::string already_running_text(const std::filesystem::path& dir) {
  return "another instance is already running on " + dir.string();
}

}  // namespace pellomar::shell
