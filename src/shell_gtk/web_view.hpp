#pragma once

// The web engine's context and the one view, set up for the embedded page.

#include <webkit2/webkit2.h>

#include "shell_gtk/gobject_ptr.hpp"

namespace zelvane::shell_gtk {

// A context with its own data and cache folders under the application's
// settings folder, the web process sandbox on, the page scheme registered and,
// only in automation mode, automation allowed.
GObjectPtr<WebKitWebContext> create_web_context(bool automation);

// A view on `context` using `content` for its scripts, with the inspector only
// in automation mode, refusing new windows and navigations off the page
// origin. `window` is where links the user opens in the browser come from.
// The view is floating: the widget that takes it owns it.
WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* content,
                               GtkWindow* window, bool automation);

}  // namespace zelvane::shell_gtk
