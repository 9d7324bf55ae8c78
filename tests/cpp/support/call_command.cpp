/*
 * Dispatches a named command with its JSON argument text through a command table into a new
 * recording reply, and records a test failure when the table lacks the name.
 */
#include "cpp/support/call_command.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "host/dispatcher.hpp"

namespace pellomar::test {

std::shared_ptr<RecordingReply> call_command(AppHandle& app, std::string_view name, std::string args,
                                             const CommandTable& table) {
  auto reply = std::make_shared<RecordingReply>();
  EXPECT_TRUE(dispatch(table, app, name, std::move(args), reply)) << "no command " << name;
  return reply;
}

}  // namespace pellomar::test
