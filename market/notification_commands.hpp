#pragma once
// send_proximity_push: a desktop notification with the page's title and body.
#include <string>

#include "host/command.hpp"

namespace pellomar::platform {
class Notifier;
}

namespace pellomar::market {

// Null when shown, otherwise the service's error text.
CommandResult send_proximity_push(platform::Notifier& notifier, const std::string& title, const std::string& body);

}  // namespace pellomar::market
