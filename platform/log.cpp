/*
 * Each line gets its newline, then goes out in one fwrite under a shared mutex and is flushed at
 * once.
 */
#include "platform/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace pellomar::platform {
namespace {
std::mutex log_mutex;

void write_line(std::FILE* stream, std::string_view line) {
  std::string text(line);
  // The newline is added before locking, so the text and its end go out as one write.
  text.push_back('\n');
  std::lock_guard lock(log_mutex);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
}  // namespace

void log_out(std::string_view line) { write_line(stdout, line); }
void log_err(std::string_view line) { write_line(stderr, line); }

}  // namespace pellomar::platform
