#include "status_report.hpp"

#include "agent_command_line.hpp"
#include "config_dir.hpp"
#include "files.hpp"
#include "shared_folder.hpp"
#include "texts.hpp"

namespace zelvane::agent {

namespace {

// Why the worker cannot serve the chosen folder now, or nothing when it can.
std::optional<std::string> shared_folder_problem(const AgentState& state) {
  auto folder = check_shareable_folder(state.root_dir);
  if (!folder) return folder.error();
  if (state.root_identity && folder->identity != *state.root_identity) {
    return texts::folder_replaced(state.root_dir);
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json status_answer(const std::optional<AgentState>& state, const LiveStatus& live,
                             std::optional<pid_t> worker_pid) {
  namespace member = agent_command_line::status;
  nlohmann::json answer = {{member::kConfigured, state.has_value()}};
  if (state) {
    answer[member::kConnected] = live.connected;
    answer[member::kWsConnected] = live.ws_connected;
    answer[member::kLastError] =
        live.last_error ? nlohmann::json(*live.last_error) : nlohmann::json();
    answer[member::kRootDir] = state->root_dir;
  }
  if (worker_pid) answer[member::kWorkerPid] = static_cast<long>(*worker_pid);
  if (state) {
    if (auto problem = shared_folder_problem(*state)) answer[member::kRootError] = *problem;
  }
  return answer;
}

std::string json_line(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void StatusFile::report(const nlohmann::json& answer) {
  std::string text = json_line(answer);
  if (text == written_) return;
  // Nobody could read a failure here (all streams are null); the next report tries again.
  if (platform::replace_file_atomically(config_dir_ / kStatusFileName, text,
                                        platform::NewFileMode::kPrivateOwnFile)) {
    written_ = std::move(text);
  }
}

}  // namespace zelvane::agent
