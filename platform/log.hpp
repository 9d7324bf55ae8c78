#pragma once
// Plain log lines on the standard streams. Each line is written whole, so lines
// from different threads never interleave.
#include <string_view>

namespace pellomar::platform {

void log_out(std::string_view line);
void log_err(std::string_view line);

}  // namespace pellomar::platform
