#pragma once

// The native end of window.zelvaneBridge, the same in every window: reads the
// page's requests, runs commands on the command thread and folder dialogs
// through the port, one dialog at a time, and hands every answer back on the
// UI thread.

#include <functional>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "result.hpp"
#include "shell/bridge_messages.hpp"
#include "shell/command_thread.hpp"
#include "shell/folder_dialogs.hpp"

namespace zelvane::shell {

class RequestRouter {
 public:
  // Hands one answer (JSON text, see answer_message) to the page that asked.
  // Called, if at all, on the UI thread, and dropped there: a port's reply
  // may hold the web engine's objects, which belong to that thread.
  using Reply = std::function<void(const std::string& message)>;

  // Everything given must outlive the router. `dialogs` is asked for one
  // dialog at a time (see OneFolderDialogAtATime).
  RequestRouter(CommandTable& commands, CommandThread& thread, FolderDialogs& dialogs)
      : commands_(commands), thread_(thread), dialogs_(dialogs) {}

  // UI thread. One message `text` that the document at `source` sent. A
  // message from anywhere but the page's origin is refused (logged, never
  // answered): a page from elsewhere that got into the window would
  // otherwise drive the agent. Text that is no request is ignored.
  void route(std::string_view source, std::string_view text, Reply reply);

 private:
  void run_command(InvokeRequest request, Reply reply);
  void open_dialog(const DialogRequest& request, Reply reply);

  CommandTable& commands_;
  CommandThread& thread_;
  OneFolderDialogAtATime dialogs_;
};

}  // namespace zelvane::shell
