#pragma once

// Automation mode: WebKitWebDriver drives the real window.

#include <webkit2/webkit2.h>

namespace zelvane::shell_gtk {

// Hands `view` to every automation session `context` starts. The context
// must already allow automation. `view` must have been made controllable by
// automation and outlive the context.
void serve_automation_sessions(WebKitWebContext* context, WebKitWebView* view);

// Gives `session` the application's name and version and `view` as its
// browsing context.
void adopt_automation_session(WebKitAutomationSession* session, WebKitWebView* view);

}  // namespace zelvane::shell_gtk
