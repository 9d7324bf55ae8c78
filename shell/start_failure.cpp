#include "shell/start_failure.hpp"

#include <nlohmann/json.hpp>

#include "platform/g_owned.hpp"
#include "shell/probe.hpp"

#include <gtk/gtk.h>

namespace pellomar::shell {
namespace {

using platform::GOwned;

GtkWidget* shown_dialog = nullptr;  // the dialog while it is up

void collect_labels(GtkWidget* widget, nlohmann::json& texts) {
  if (GTK_IS_LABEL(widget)) {
    if (gtk_widget_get_visible(widget)) texts.push_back(gtk_label_get_text(GTK_LABEL(widget)));
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GOwned<GList, g_list_free> children(gtk_container_get_children(GTK_CONTAINER(widget)));
  for (GList* c = children.get(); c; c = c->next) collect_labels(GTK_WIDGET(c->data), texts);
}

// What the mapped dialog shows, its title and every visible label, read
// from its widgets.
gboolean on_map(GtkWidget* dialog, GdkEvent*, gpointer p) {
  nlohmann::json texts = nlohmann::json::array();
  collect_labels(dialog, texts);
  static_cast<ShellProbe*>(p)->dialog_shown(
      nlohmann::json{{"title", gtk_window_get_title(GTK_WINDOW(dialog))}, {"labels", texts}}.dump());
  return FALSE;
}

}  // namespace

void show_start_failure(const std::string& title, const StartFailure& failure, ShellProbe* probe) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             failure.headline.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", failure.details.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // The path can be copied out of the dialog; the focus stays on "Close", so
  // the text is not selected on show.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GOwned<GList, g_list_free> labels(gtk_container_get_children(GTK_CONTAINER(area)));
  for (GList* c = labels.get(); c; c = c->next)
    if (GTK_IS_LABEL(c->data)) gtk_label_set_selectable(GTK_LABEL(c->data), TRUE);
  if (GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE))
    gtk_widget_grab_focus(close);
  if (probe) g_signal_connect(dialog, "map-event", G_CALLBACK(on_map), probe);
  shown_dialog = dialog;
  gtk_dialog_run(GTK_DIALOG(dialog));
  shown_dialog = nullptr;
  gtk_widget_destroy(dialog);
}

void raise_start_failure() {
  if (shown_dialog) gtk_window_present(GTK_WINDOW(shown_dialog));
}

}  // namespace pellomar::shell
