#include "platform/notifier.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <mutex>

#include "platform/g_owned.hpp"

namespace pellomar::platform {
namespace {

void free_string_list(GList* list) { g_list_free_full(list, g_free); }

class LibnotifyNotifier final : public Notifier {
 public:
  bool show(const std::string& title, const std::string& body, std::string& error) override {
    // libnotify keeps process-wide state; one caller at a time.
    std::lock_guard lock(mutex_);
    if (!notify_is_initted() && !notify_init("Pellomar")) {
      error = "the notification library could not start";
      return false;
    }
    keep_running_without_bus();
    // Servers that understand body markup would read tags and entities in
    // outside text; the summary is plain text by definition.
    const bool markup = server_has("body-markup");
    GOwned<gchar, g_free> escaped(markup ? g_markup_escape_text(body.c_str(), -1) : nullptr);
    GOwned<NotifyNotification> n(
        notify_notification_new(title.c_str(), escaped ? escaped.get() : body.c_str(), nullptr));
    GError* gerror = nullptr;
    const bool shown = notify_notification_show(n.get(), &gerror);
    GOwned<GError, g_error_free> failure(gerror);
    if (!shown) error = failure ? failure->message : "the notification could not be shown";
    return shown;
  }

 private:
  bool server_has(const char* capability) {
    GOwned<GList, free_string_list> caps(notify_get_server_caps());
    bool found = false;
    for (GList* c = caps.get(); c; c = c->next)
      if (g_strcmp0(static_cast<const char*>(c->data), capability) == 0) found = true;
    return found;
  }

  // The session bus connection ends the process when the bus goes away; a lost
  // notification service must not take the program with it.
  void keep_running_without_bus() {
    if (bus_checked_) return;
    if (GOwned<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)}) {
      g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
      bus_checked_ = true;
    }
  }

  std::mutex mutex_;
  bool bus_checked_ = false;
};

}  // namespace

Notifier& desktop_notifier() {
  static LibnotifyNotifier notifier;
  return notifier;
}

}  // namespace pellomar::platform
