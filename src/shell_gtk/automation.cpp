/*
 * Connects automation sessions to the one existing view: a session starting on the context gets
 * the application's name and version, then answers its requests for a web view with that same
 * view. The view travels as plain signal data, with no reference taken.
 */
#include "shell_gtk/automation.hpp"

#include "app_identity.hpp"

namespace zelvane::shell_gtk {

namespace {

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  adopt_automation_session(session, static_cast<WebKitWebView*>(view));
}

// Returns the window's own view instead of making one, so the driver controls the real page.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return static_cast<WebKitWebView*>(view);
}

}  // namespace

void serve_automation_sessions(WebKitWebContext* context, WebKitWebView* view) {
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

void adopt_automation_session(WebKitAutomationSession* session, WebKitWebView* view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity::kProductName);
  webkit_application_info_set_version(info, identity::kVersionMajor, identity::kVersionMinor,
                                      identity::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  // Drops only the reference made above; the session holds its own.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

}  // namespace zelvane::shell_gtk
