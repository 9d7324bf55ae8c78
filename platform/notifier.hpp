#pragma once
// Desktop notifications: a title and a body, nothing else.
#include <string>

namespace pellomar::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the notification; false with the service's error text when it
  // cannot be shown.
  virtual bool show(const std::string& title, const std::string& body, std::string& error) = 0;
};

// The desktop's notification service on the session bus (libnotify).
Notifier& desktop_notifier();

}  // namespace pellomar::platform
