#include "shell_gtk/main_window.hpp"

#include <cstdio>
#include <string>

#include "app_identity.hpp"
#include "logging/log.hpp"
#include "shell/window_look.hpp"
#include "shell_gtk/gobject_ptr.hpp"

namespace zelvane::shell_gtk {

namespace {

constexpr const char* kWindowRole = "main";

// The web process takes from a fraction of a second to several on a busy
// machine to start and paint; until then the window shows its own background,
// which is the theme's grey unless it is the page's.
void wear_page_background(GtkWindow* window) {
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%06x; }", shell::kPageBackgroundRgb);
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(provider.get(), css, -1, &error)) {
    log::warning(std::string("the window keeps the theme's background: ") + error->message);
    g_error_free(error);
    return;
  }
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

GtkWindow* create_main_window() {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_role(window, kWindowRole);
  gtk_window_set_title(window, identity::kProductName);
  gtk_window_set_default_size(window, shell::kWindowWidth, shell::kWindowHeight);
  gtk_window_set_resizable(window, TRUE);

  auto icon = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, shell::kWindowIconSize, shell::kWindowIconSize));
  gdk_pixbuf_fill(icon.get(), shell::kIconColour);
  gtk_window_set_icon(window, icon.get());
  wear_page_background(window);
  return window;
}

}  // namespace zelvane::shell_gtk
