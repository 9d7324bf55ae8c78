#pragma once
// The window's lines about refused bridge messages: a page that sends
// malformed messages in a loop must not flood standard error. Each kind (the
// refusal's text) is said once; the rest of that kind are counted, and the
// count is said when it reaches 10, 100, 1000 and so on. Only the first few
// kinds are told apart, since a refusal's text may quote the page (a repeated
// key): later kinds are counted together.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::shell {

class RefusalLog {
 public:
  static constexpr std::size_t kKinds = 16;

  explicit RefusalLog(std::function<void(const std::string&)> write) : write_(std::move(write)) {}

  // One refused message, `reason` its refusal text.
  void refused(std::string_view reason);

 private:
  struct Kind {
    std::string reason;
    std::size_t count = 0;
  };
  void count(Kind& kind, std::string_view reason);

  std::function<void(const std::string&)> write_;
  std::vector<Kind> kinds_;
  Kind others_;  // every kind past the first kKinds
};

}  // namespace pellomar::shell
