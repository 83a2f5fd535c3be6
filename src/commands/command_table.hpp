#pragma once

// The eight commands the page may invoke, by exact name: each name's input
// decoder and the supervisor operation it calls, side by side.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/folder_picker.hpp"
#include "result.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

class CommandTable {
 public:
  CommandTable(AgentSupervisor& supervisor, FolderPicker& picker);

  // Runs `command` with the invocation's argument object to completion on the
  // calling thread. Result: the JSON text sent back to the page. Error: the text the
  // page's request is rejected with (an unknown command, an undecodable
  // "input", or the command's own failure).
  Result<std::string> invoke(std::string_view command, const nlohmann::json& arguments);

  // Told of `command` as it arrives, before it waits for the commands ahead
  // of it: a Disconnect makes a start that is waiting for health give up, so
  // it is answered at once. Any thread; returns at once.
  void announce(std::string_view command);

 private:
  using Handler = std::function<Result<std::string>(const nlohmann::json& arguments)>;

  AgentSupervisor& supervisor_;
  FolderPicker& picker_;
  const std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace zelvane
