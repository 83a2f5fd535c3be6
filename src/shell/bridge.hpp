#pragma once

// The native end of window.zelvaneBridge: takes the page's requests, runs
// commands on the command thread and folder dialogs on the main loop, and
// answers through the main loop.

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "commands/command_table.hpp"
#include "shell/bridge_messages.hpp"
#include "shell/command_thread.hpp"
#include "shell/gobject_ptr.hpp"

namespace zelvane::shell {

// Main loop only. Runs `script` in the bridge's script world of `view`; a page
// that is gone or not yet loaded is not an error worth reporting.
void run_in_bridge_world(WebKitWebView* view, const std::string& script);

class Bridge {
 public:
  // Everything given must outlive the bridge. `owner` parents the page's
  // folder dialogs.
  Bridge(WebKitWebView* view, GtkWindow* owner, CommandTable& commands, CommandThread& thread)
      : view_(view), owner_(owner), commands_(commands), thread_(thread) {}

  // Injects the bridge scripts and listens for the bridge world's messages.
  // Call before the page loads. `app_info_json` is what appInfo() answers.
  void install(WebKitUserContentManager* manager, const std::string& app_info_json);

  // Where a request's answer goes: the reply to the page's message, which
  // settles the promise its postMessage returned. Dropped unanswered, it
  // settles that promise with nothing.
  struct Reply {
    std::shared_ptr<WebKitScriptMessageReply> to;
    GObjectPtr<JSCContext> context;
  };

  // One message from the bridge world, as JSON text, and its reply. Messages
  // while the main frame is not on the page origin are ignored.
  void receive(const std::string& text, Reply reply);

 private:
  void run_command(InvokeRequest request, Reply reply);
  void open_dialog(const DialogRequest& request, Reply reply);
  void answer(const Reply& reply, const std::string& id, const Result<std::string>& outcome);

  WebKitWebView* view_;
  GtkWindow* owner_;
  CommandTable& commands_;
  CommandThread& thread_;
};

}  // namespace zelvane::shell
