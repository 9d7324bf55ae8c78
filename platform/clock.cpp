/*
 * Supplies the real Clock: wall time from std::chrono::system_clock and monotonic time from
 * steady_clock, both truncated to whole milliseconds.
 */
#include "platform/clock.hpp"

#include <chrono>

namespace pellomar::platform {
namespace {
class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  std::int64_t steady_ms() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};
}  // namespace

const Clock& system_clock() {
  // A function-local static is built once, thread-safely, on the first call and lives until the
  // program exits.
  static const SystemClock clock;
  return clock;
}

}  // namespace pellomar::platform
