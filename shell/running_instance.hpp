#pragma once
// A second start on the same data folder shows the running window instead of
// vanishing: the instance that holds the lock listens on a socket in the
// user's private temporary folder, named after the data folder, and a later
// start knocks on it and ends.
#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/result.hpp"

namespace pellomar::shell {

class RaiseListener {
 public:
  RaiseListener() = default;
  ~RaiseListener();
  RaiseListener(const RaiseListener&) = delete;
  RaiseListener& operator=(const RaiseListener&) = delete;

  // Listens on the main loop; `raise` runs there for each knock from a
  // process of this user. Only the holder of the instance lock may call it:
  // it replaces a socket file a dead instance left behind.
  // `raise` answers false when this instance has no window to show (its
  // start failed); the asking start is then told kInstanceFailed.
  Result<void> listen(const std::filesystem::path& dir, std::function<bool()> raise);

 private:
  static int on_ready(int fd, unsigned condition, void* self);
  int fd_ = -1;
  unsigned source_ = 0;
  std::function<bool()> raise_;
  bool last_answer_ = true;
  std::chrono::steady_clock::time_point last_raise_{};
};

// The refusal of an instance whose start failed: its dialog says why.
inline constexpr const char* kInstanceFailed = "the running instance could not start; its dialog says why";

// Where the instance on `dir` listens.
std::filesystem::path instance_socket_path(const std::filesystem::path& dir);

// Asks the instance running on `dir` to show its window; succeeds once it
// has answered that it did.
Result<void> ask_running_instance_to_raise(const std::filesystem::path& dir);

}  // namespace pellomar::shell
