/*
 * Puts a GtkWindow behind the Window interface. The constructor connects four signals that carry
 * `this`. On destroy, window_ becomes null, so every later request returns false, and the monitor
 * and frame queries pass a null GdkWindow. Window-state and map/unmap events store iconified and
 * mapped in atomics that other threads read. The handlers are never disconnected, so the object
 * must outlive the window's signals.
 */
#include "shell/window_state.hpp"

#include "platform/screen_capture.hpp"

// After our own headers: Xlib's macros (None, Bool) would break their enums.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace pellomar::shell {
namespace {

// Only the iconified bit of the new state is kept. Returning FALSE lets other handlers still see
// the event.
gboolean window_state_changed(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<GtkMainWindow*>(self)->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}
gboolean window_mapped(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkMainWindow*>(self)->mapped = true;
  return FALSE;
}
gboolean window_unmapped(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkMainWindow*>(self)->mapped = false;
  return FALSE;
}

}  // namespace

GtkMainWindow::GtkMainWindow(GtkWindow* window) : window_(window) {
  // The unary + turns the captureless lambda into a plain function pointer that G_CALLBACK can
  // cast.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkMainWindow*>(self)->window_ = nullptr;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&window_state_changed), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(&window_mapped), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(&window_unmapped), this);
}

bool GtkMainWindow::show() {
  if (!window_) return false;
  gtk_widget_show(GTK_WIDGET(window_));
  return true;
}

bool GtkMainWindow::unminimize() {
  if (!window_) return false;
  gtk_window_deiconify(window_);
  return true;
}

bool GtkMainWindow::set_focus() {
  if (!window_) return false;
  // A real server time stamp, so the window manager does not take the
  // request for focus stealing.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // The server time is fetched only for an X11 window. When there is no GdkWindow yet, or another
  // backend is in use, GDK_CURRENT_TIME is used.
  guint32 stamp = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(window_, stamp);
  return true;
}

bool GtkMainWindow::set_always_on_top(bool on_top) {
  if (!window_) return false;
  gtk_window_set_keep_above(window_, on_top);
  return true;
}

bool GtkMainWindow::is_visible() { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

// A destroyed window passes null instead of touching a freed widget.
Result<std::optional<PixelRect>> GtkMainWindow::current_monitor() {
  return platform::gdk_window_monitor(window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr);
}

Result<PixelRect> GtkMainWindow::outer_frame() {
  return platform::gdk_window_frame(window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr);
}

}  // namespace pellomar::shell
