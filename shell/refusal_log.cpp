#include "shell/refusal_log.hpp"

#include <fmt/format.h>

namespace pellomar::shell {

void RefusalLog::refused(std::string_view reason) {
  for (auto& kind : kinds_)
    if (kind.reason == reason) return count(kind, reason);
  if (kinds_.size() < kKinds) {
    kinds_.push_back({std::string(reason), 0});
    return count(kinds_.back(), reason);
  }
  count(others_, reason);
}

void RefusalLog::count(Kind& kind, std::string_view reason) {
  const bool others = &kind == &others_;
  ++kind.count;
  if (kind.count == 1) {
    write_(fmt::format("[SHELL] refused a bridge message: {} ({})", reason,
                       others ? "this and further kinds are counted together" : "more of this kind are counted"));
    return;
  }
  std::size_t power = 10;
  while (power < kind.count) power *= 10;
  if (kind.count == power)
    write_(fmt::format("[SHELL] refused {} bridge messages so far: {}", kind.count,
                       others ? std::string_view("of further kinds") : std::string_view(kind.reason)));
}

}  // namespace pellomar::shell
