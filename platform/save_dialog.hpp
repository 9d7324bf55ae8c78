#pragma once
// The native save-file dialog with one file-type filter.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pellomar::platform {

struct SaveRequest {
  std::string filter_name;  // "PNG Image"
  std::string extension;    // "png"
  std::string suggested_name;
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Opens the dialog (main thread) and later calls `done` on the main thread
  // with the chosen path, or with nothing when the user cancelled.
  virtual void ask(const SaveRequest& request, std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  // Why no dialog can be shown now (no display), or nothing when one can.
  virtual std::optional<std::string> unavailable() const { return std::nullopt; }
};

// GtkFileChooserNative: the desktop portal's dialog where there is one, GTK's
// own otherwise.
SaveDialog& native_save_dialog();

}  // namespace pellomar::platform
