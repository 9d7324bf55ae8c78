#include "shell/running_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include <glib-unix.h>

#include "platform/paths.hpp"

namespace pellomar::shell {
namespace {

constexpr std::string_view kAnswer = "raised\n";
constexpr std::string_view kFailedAnswer = "failed\n";
constexpr int kAnswerWaitMs = 3000;

constexpr auto kRaiseGap = std::chrono::milliseconds(250);

// FNV-1a: the same folder gives the same name in every build of the program.
std::uint64_t folder_hash(const std::string& text) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  return h;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& dir) {
  const std::string path = instance_socket_path(dir).string();
  if (path.empty()) return Error{"there is no private temporary folder for the instance socket"};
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

Result<void> RaiseListener::listen(const std::filesystem::path& dir, std::function<bool()> raise) {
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
      // A burst of starts (a double click held down) brings the window up once.
      const auto now = std::chrono::steady_clock::now();
      if (self->raise_ && now - self->last_raise_ >= kRaiseGap) {
        self->last_raise_ = now;
        self->last_answer_ = self->raise_();
      }
      const std::string_view answer = self->last_answer_ ? kAnswer : kFailedAnswer;
      (void)!::write(peer, answer.data(), answer.size());
    }
    ::close(peer);
  }
  return G_SOURCE_CONTINUE;
}

// In the user's private temporary folder (under the runtime folder), named
// after the data folder: a deep data folder would not fit a socket's address.
std::filesystem::path instance_socket_path(const std::filesystem::path& dir) {
  std::string error;
  auto temp = platform::private_temp_dir(error);
  if (!temp) return {};
  return *temp / fmt::format("instance-{:016x}.sock", folder_hash(std::filesystem::absolute(dir).lexically_normal().string()));
}

Result<void> ask_running_instance_to_raise(const std::filesystem::path& dir) {
  auto address = socket_address(dir);
  if (!address) return address.failure();
  // Non-blocking: a connect to an instance whose backlog is full would
  // otherwise wait for ever. One time limit covers connecting and the answer.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{system_error("cannot make a socket")};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  auto wait_for = [&](short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0;
  };
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) break;
    // A Unix socket answers EAGAIN while the listener's backlog is full.
    if (errno != EAGAIN && errno != EINPROGRESS) return Error{system_error("the running instance does not answer")};
    if (errno == EINPROGRESS) {
      if (!wait_for(POLLOUT)) return Error{"the running instance does not answer"};
      break;
    }
    if (std::chrono::steady_clock::now() >= until) return Error{"the running instance does not answer"};
    ::poll(nullptr, 0, 20);
  }
  std::string answer;
  char buffer[16];
  while (answer.size() < kAnswer.size()) {
    if (!wait_for(POLLIN)) return Error{"the running instance does not answer"};
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  if (answer == kFailedAnswer) return Error{kInstanceFailed, ErrorKind::instance_failed};
  if (answer != kAnswer) return Error{"the running instance does not answer"};
  return {};
}

}  // namespace pellomar::shell
