/*
 * Carries out the verdict of judge_navigation on each navigation or new-window decision: WebKit
 * goes ahead, drops it, or drops it while the link opens through the desktop.
 */
#include "shell_gtk/navigation_policy.hpp"

#include "shell/navigation_verdict.hpp"
#include "shell/page_origin.hpp"

namespace zelvane::shell_gtk {

gboolean apply_navigation_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 GtkWindow* window) {
  // A response decision is not a navigation decision, so it has to leave before the cast below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
  // Both must hold: a link navigation without a user gesture does not count as clicked.
  bool clicked = webkit_navigation_action_get_navigation_type(navigation) ==
                     WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                 webkit_navigation_action_is_user_gesture(navigation);

  switch (shell::judge_navigation(shell::page_origin(), uri ? uri : "",
                                  type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, clicked)) {
    case shell::NavigationVerdict::kAllow:
      webkit_policy_decision_use(decision);
      break;
    case shell::NavigationVerdict::kOpenInBrowser:
      webkit_policy_decision_ignore(decision);
      gtk_show_uri_on_window(window, uri, GDK_CURRENT_TIME, nullptr);
      break;
    case shell::NavigationVerdict::kRefuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  // TRUE tells WebKit the decision is settled, so each case above calls use or ignore.
  return TRUE;
}

}  // namespace zelvane::shell_gtk
