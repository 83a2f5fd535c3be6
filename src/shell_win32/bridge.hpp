#pragma once

// The native end of window.zelvaneBridge in WebView2: takes the page's
// messages, runs commands on the command thread and folder pickers on the
// window thread, and posts the answers back. Window thread only.

#include <windows.h>

#include <functional>
#include <string>

#include "commands/command_table.hpp"
#include "shell/bridge_messages.hpp"
#include "shell/command_thread.hpp"

namespace zelvane::shell {

class Bridge {
 public:
  // Sends one message (JSON text) to the page.
  using Post = std::function<void(const std::string& message)>;

  // Everything given must outlive the bridge. `owner` parents the page's
  // folder pickers.
  Bridge(HWND owner, CommandTable& commands, CommandThread& thread, Post post)
      : owner_(owner), commands_(commands), thread_(thread), post_(std::move(post)) {}

  // One message the page's main frame posted from the document at `source`.
  // Messages from any other origin are refused (logged, never answered).
  void receive(const std::string& source, const std::string& text);

 private:
  void run_command(InvokeRequest request);
  void open_dialog(const DialogRequest& request);
  void answer(const std::string& id, const Result<std::string>& outcome);

  HWND owner_;
  CommandTable& commands_;
  CommandThread& thread_;
  Post post_;
};

}  // namespace zelvane::shell
