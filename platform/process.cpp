/*
 * Locates the running program and its resource folder through the kernel's /proc/self/exe link,
 * and starts child processes with posix_spawn. Each child runs in its own session with its
 * standard streams on /dev/null, no other descriptors, default signal handling and nothing
 * blocked.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

// POSIX requires no header to declare environ; the child receives this environment unchanged.
extern char** environ;

namespace pellomar::platform {
namespace fs = std::filesystem;

std::optional<fs::path> running_program_path(std::string& error) {
  std::error_code ec;
  // The kernel keeps this link pointing at the running executable, however the program was
  // launched.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    error = ec.message();
    return std::nullopt;
  }
  return exe;
}

std::optional<fs::path> program_dir(std::string& error) {
  auto exe = running_program_path(error);
  if (!exe) return std::nullopt;
  return exe->parent_path();
}

fs::path resource_dir_for(const fs::path& program_dir) {
  // Set by the build from the install layout; relative, so any prefix works.
#ifndef PELLOMAR_INSTALLED_RESOURCES
#define PELLOMAR_INSTALLED_RESOURCES "../share/pellomar"
#endif
  std::error_code ec;
  // For example, /usr/bin with ../share/pellomar normalizes to /usr/share/pellomar.
  fs::path installed = (program_dir / PELLOMAR_INSTALLED_RESOURCES).lexically_normal();
  // A missing folder and an error both give false, and the program's folder is used.
  if (fs::is_directory(installed, ec)) return installed;
  return program_dir;
}

std::optional<fs::path> resource_dir(std::string& error) {
  auto dir = program_dir(error);
  if (!dir) return std::nullopt;
  return resource_dir_for(*dir);
}

std::optional<std::string> start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::string("nothing to start");
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Descriptor 0 is opened for reading, 1 and 2 for writing, so the child never blocks on input or
  // writes into our streams.
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Sockets, the database and the lock file stay with this process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A new session: the child outlives us and gets no signal meant for our group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The full default set resets every signal this process ignores or handles, and the empty mask
  // unblocks all signals in the child.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH and returns its error number rather than setting errno.
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::string(std::strerror(rc));
  return std::nullopt;
}

}  // namespace pellomar::platform
