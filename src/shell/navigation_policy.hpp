#pragma once

// Keeps the window on the page's own origin.

#include <string_view>

#include <webkit2/webkit2.h>

namespace zelvane::shell {

enum class NavigationVerdict {
  kAllow,
  kOpenInBrowser,  // a link the user clicked to the web: the system browser shows it
  kRefuse,
};

// The verdict for a request to show `uri`, in this window (`new_window`
// false) or in a new one, which is never opened.
NavigationVerdict judge_navigation(std::string_view uri, bool new_window, bool user_clicked_link);

// Applies the verdict to one of the view's policy decisions; returns whether
// the decision was taken (responses are left to WebKit).
gboolean apply_navigation_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 GtkWindow* window);

}  // namespace zelvane::shell
