// The window's lines about refused bridge messages stay few, whatever the page sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/refusal_log.hpp"

namespace pellomar::shell {
namespace {

TEST(RefusalLog, SaysEachKindOnceAndTheCountAtPowersOfTen) {
  std::vector<std::string> lines;
  RefusalLog log([&](const std::string& line) { lines.push_back(line); });
  for (int i = 0; i < 150; ++i) log.refused("bridge message is not JSON");
  for (int i = 0; i < 3; ++i) log.refused("bridge message has no `id`");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[SHELL] refused a bridge message: bridge message is not JSON (more of this kind are counted)",
                       "[SHELL] refused 10 bridge messages so far: bridge message is not JSON",
                       "[SHELL] refused 100 bridge messages so far: bridge message is not JSON",
                       "[SHELL] refused a bridge message: bridge message has no `id` (more of this kind are counted)",
                   }));
}

// A refusal may quote the page (a repeated key): endless distinct texts are
// told apart only up to a bound, then counted together.
TEST(RefusalLog, KindsPastTheBoundAreCountedTogether) {
  std::vector<std::string> lines;
  RefusalLog log([&](const std::string& line) { lines.push_back(line); });
  for (int i = 0; i < 10000; ++i) log.refused("bridge message repeats the key `k" + std::to_string(i) + "`");
  ASSERT_EQ(lines.size(), RefusalLog::kKinds + 4);
  EXPECT_EQ(lines[RefusalLog::kKinds],
            "[SHELL] refused a bridge message: bridge message repeats the key `k16` (this and further kinds are "
            "counted together)");
  EXPECT_EQ(lines.back(), "[SHELL] refused 1000 bridge messages so far: of further kinds");
}

}  // namespace
}  // namespace pellomar::shell
