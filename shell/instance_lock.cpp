#include "shell/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellomar::shell {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool> InstanceLock::acquire(const std::filesystem::path& dir) {
  const auto path = dir / "instance.lock";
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

std::string already_running_text(const std::filesystem::path& dir) {
  return "another instance is already running on " + dir.string();
}

}  // namespace pellomar::shell
