#pragma once

// Applies the navigation verdict to WebKit's policy decisions.

#include <webkit2/webkit2.h>

namespace zelvane::shell_gtk {

// Applies the verdict to one of the view's policy decisions; returns whether
// the decision was taken (responses are left to WebKit).
gboolean apply_navigation_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 GtkWindow* window);

}  // namespace zelvane::shell_gtk
