/*
 * Shows a notification through the given notifier; a refused show becomes a failed command
 * carrying the notifier's error text.
 */
#include "market/notification_commands.hpp"

#include "platform/notifier.hpp"

namespace pellomar::market {

CommandResult send_proximity_push(platform::Notifier& notifier, const std::string& title, const std::string& body) {
  std::string error;
  if (!notifier.show(title, body, error)) return CommandResult::failure(error);
  return CommandResult::success(nullptr);
}

}  // namespace pellomar::market
