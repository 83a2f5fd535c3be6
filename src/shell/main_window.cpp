/*
 * Builds the top-level window with its role, title, size and one-colour icon, and returns it
 * without showing it.
 */
#include "shell/main_window.hpp"

#include "shell/app_identity.hpp"
#include "shell/gobject_ptr.hpp"

namespace zelvane::shell {

namespace {
constexpr const char* kWindowRole = "main";
}

GtkWindow* create_main_window() {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_role(window, kWindowRole);
  gtk_window_set_title(window, kProductName);
  gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
  gtk_window_set_resizable(window, TRUE);

  auto icon = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize, kWindowIconSize));
  // A new pixbuf's pixels are uninitialised, so they are filled before the window takes the icon.
  gdk_pixbuf_fill(icon.get(), kIconColour);
  gtk_window_set_icon(window, icon.get());
  return window;
}

}  // namespace zelvane::shell
