#pragma once

// The WebKit end of window.zelvaneBridge: the bridge scripts injected into
// the page, and the bridge world's messages handed to the shared request
// router, each answered as the reply to its message.

#include <string>

#include <webkit2/webkit2.h>

#include "shell/request_router.hpp"

namespace zelvane::shell_gtk {

// The script world that alone can post to the native side.
inline constexpr const char* kBridgeWorld = "zelvane-bridge";
// The message handler the bridge world posts to.
inline constexpr const char* kBridgeHandler = "zelvane";

// Main loop only. Runs `script` in the bridge's script world of `view`; a page
// that is gone or not yet loaded is not an error worth reporting.
void run_in_bridge_world(WebKitWebView* view, const std::string& script);

// Script that hands `message` (JSON text: an event) to the bridge world.
std::string bridge_world_call(const std::string& message);

class Bridge {
 public:
  // Both must outlive the bridge.
  Bridge(WebKitWebView* view, shell::RequestRouter& router) : view_(view), router_(router) {}

  // Injects the bridge scripts and listens for the bridge world's messages.
  // Call before the page loads. `app_info_json` is what appInfo() answers.
  void install(WebKitUserContentManager* manager, const std::string& app_info_json);

  // One message from the bridge world, as JSON text, and the reply that
  // settles the promise its postMessage returned (dropped unanswered, it
  // settles it with nothing). The message comes from whatever the view shows.
  void receive(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context);

 private:
  WebKitWebView* view_;
  shell::RequestRouter& router_;
};

}  // namespace zelvane::shell_gtk
