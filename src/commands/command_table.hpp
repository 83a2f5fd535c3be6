#pragma once

// The eight commands the page may invoke, by exact name.

#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/folder_picker.hpp"
#include "result.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

class CommandTable {
 public:
  CommandTable(AgentSupervisor& supervisor, AppHandle& app, FolderPicker& picker)
      : supervisor_(supervisor), app_(app), picker_(picker) {}

  // Runs `command` with the invocation's argument object to completion on the
  // calling thread. Result: the JSON text sent back to the page. Error: the text the
  // page's request is rejected with (an unknown command, an undecodable
  // "input", or the command's own failure).
  Result<std::string> invoke(std::string_view command, const nlohmann::json& arguments);

 private:
  AgentSupervisor& supervisor_;
  AppHandle& app_;
  FolderPicker& picker_;
};

}  // namespace zelvane
