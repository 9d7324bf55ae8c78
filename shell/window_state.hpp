#pragma once
// The main window as the commands see it (shown, minimised, focused, kept
// above, its monitor and frame), and the state it follows from the window's
// own events: minimised and mapped, read from any thread.
#include <atomic>
#include <optional>

#include "host/app_handle.hpp"

typedef struct _GtkWindow GtkWindow;

namespace pellomar::shell {

class GtkMainWindow final : public Window {
 public:
  // Follows `window`'s events from here on; once it is destroyed, every
  // request answers false. Lives as long as the window's signals may fire.
  explicit GtkMainWindow(GtkWindow* window);

  bool show() override;
  bool unminimize() override;
  bool set_focus() override;
  bool set_always_on_top(bool on_top) override;
  bool is_minimized() override { return iconified.load(); }
  bool is_visible() override;
  Result<std::optional<PixelRect>> current_monitor() override;
  Result<PixelRect> outer_frame() override;

  std::atomic<bool> iconified{false};
  std::atomic<bool> mapped{false};

 private:
  GtkWindow* window_;
};

}  // namespace pellomar::shell
