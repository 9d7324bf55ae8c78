#pragma once
// One running instance per data folder: two processes on one folder lose
// each other's localStorage writes. The lock is an advisory lock on a file of
// the folder, held for the life of the process and released by the system
// when the process ends, however it ends.
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/result.hpp"
#include "shell/start_failure.hpp"

namespace pellomar::shell {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock of `dir` (which must exist): true when taken, false when
  // another process holds it, an error when the file cannot be opened or locked.
  Result<bool> acquire(const std::filesystem::path& dir);

 private:
  int fd_ = -1;
};

// What the start-failure dialog says of a lock that could not be taken, by
// what stands at the lock's path.
StartFailure lock_failure(const std::filesystem::path& dir, const std::string& error);

// What the dialog says of a data folder that could not be made: the folder
// that failed (`failed_at`), the system's reason and the advice that fits it.
StartFailure data_folder_failure(const std::filesystem::path& dir, const std::filesystem::path& failed_at,
                                 std::error_code error);
// The advice for a folder on a read-only file system.
std::string read_only_advice(const std::filesystem::path& dir);

// The text of a second start that found the lock held.
std::string already_running_text(const std::filesystem::path& dir);

}  // namespace pellomar::shell
