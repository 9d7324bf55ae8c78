/*
 * Shows GTK's native save chooser asynchronously. ask() builds the dialog and moves it, together
 * with the callback, into a heap Pending that the response signal receives; on_response takes that
 * ownership back, hands on the chosen path and frees both.
 */
#include "platform/save_dialog.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "platform/g_owned.hpp"

namespace pellomar::platform {
namespace {

struct Pending {
  GOwned<GtkFileChooserNative> dialog;
  std::function<void(std::optional<std::filesystem::path>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Adopting the raw pointer here frees Pending and the dialog whatever the response is.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::filesystem::path> chosen;
  // Any other response, a closed dialog included, gives an empty path.
  if (response == GTK_RESPONSE_ACCEPT) {
    // The filename is a newly allocated string, freed once the path has copied it; it is null when
    // there is no local file.
    if (GOwned<gchar, g_free> name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))})
      chosen = std::filesystem::path(name.get());
  }
  // The dialog is dropped with `pending`, after the answer is handed on.
  pending->done(std::move(chosen));
}

class GtkSaveDialog final : public SaveDialog {
 public:
  void ask(const SaveRequest& request, std::function<void(std::optional<std::filesystem::path>)> done) override {
    GOwned<GtkFileChooserNative> owned(
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    GtkFileChooserNative* dialog = owned.get();
    // The chooser takes ownership of the filter, so it is not unreferenced here.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    // For example, the extension "png" gives the pattern "*.png".
    gtk_file_filter_add_pattern(filter, ("*." + request.extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), request.suggested_name.c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    // The dialog must live on until it answers, so its reference moves into Pending instead of
    // being dropped when this call returns.
    auto* pending = new Pending{std::move(owned), std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
  // Without a display GTK cannot make the dialog and would abort the process.
  std::optional<std::string> unavailable() const override {
    if (!gdk_display_get_default()) return "no display is open to show the save dialog";
    return std::nullopt;
  }
};

}  // namespace

SaveDialog& native_save_dialog() {
  static GtkSaveDialog dialog;
  return dialog;
}

}  // namespace pellomar::platform
