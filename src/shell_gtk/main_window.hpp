#pragma once

// Window "main": the one window, showing the view.

#include <gtk/gtk.h>

namespace zelvane::shell_gtk {

// An unshown top-level window titled "Zelvane", 820 × 640, resizable, with the
// solid #0E756E icon and the system theme, its background the page's own.
GtkWindow* create_main_window();

}  // namespace zelvane::shell_gtk
