#include "shell/running_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glib-unix.h>

namespace pellomar::shell {
namespace {

constexpr char kAnswer[] = "raised\n";
constexpr int kAnswerWaitMs = 3000;

Result<sockaddr_un> socket_address(const std::filesystem::path& dir) {
  const std::string path = (dir / kInstanceSocketName).string();
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return Error{"the data folder's path is too long for a socket: " + path};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

RaiseListener::~RaiseListener() {
  if (source_) g_source_remove(source_);
  if (fd_ >= 0) ::close(fd_);
}

Result<void> RaiseListener::listen(const std::filesystem::path& dir, std::function<void()> raise) {
  auto address = socket_address(dir);
  if (!address) return address.failure();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{system_error("cannot make the instance socket")};
  ::unlink(address->sun_path);  // left by an instance that died; the lock says none runs
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0 || ::listen(fd, 4) != 0) {
    auto error = Error{system_error(std::string("cannot listen on ") + address->sun_path)};
    ::close(fd);
    return error;
  }
  ::chmod(address->sun_path, 0600);
  fd_ = fd;
  raise_ = std::move(raise);
  source_ = g_unix_fd_add(fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&RaiseListener::on_ready), this);
  return {};
}

int RaiseListener::on_ready(int fd, unsigned, void* p) {
  auto* self = static_cast<RaiseListener*>(p);
  for (;;) {
    int peer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer < 0) break;
    ucred cred{};
    socklen_t len = sizeof cred;
    // The folder is the user's own; the peer's account is checked all the same.
    const bool same_user =
        ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    if (same_user) {
      if (self->raise_) self->raise_();
      (void)!::write(peer, kAnswer, sizeof kAnswer - 1);
    }
    ::close(peer);
  }
  return G_SOURCE_CONTINUE;
}

std::filesystem::path instance_socket_path(const std::filesystem::path& dir) { return dir / kInstanceSocketName; }

Result<void> ask_running_instance_to_raise(const std::filesystem::path& dir) {
  auto address = socket_address(dir);
  if (!address) return address.failure();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{system_error("cannot make a socket")};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0)
    return Error{system_error("the running instance does not answer")};
  std::string answer;
  char buffer[16];
  while (answer.size() < sizeof kAnswer - 1) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kAnswerWaitMs) <= 0) return Error{"the running instance does not answer"};
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  if (answer != kAnswer) return Error{"the running instance does not answer"};
  return {};
}

}  // namespace pellomar::shell
