#pragma once
// One running instance per data folder: two processes on one folder lose
// each other's localStorage writes. The lock is an advisory lock on a file of
// the folder, held for the life of the process and released by the system
// when the process ends, however it ends.
#include <filesystem>
#include <string>

namespace pellomar::shell {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock of `dir` (which must exist). False, with the reason in
  // `error`, when another process holds it or the file cannot be opened.
  bool acquire(const std::filesystem::path& dir, std::string& error);

 private:
  int fd_ = -1;
};

}  // namespace pellomar::shell
