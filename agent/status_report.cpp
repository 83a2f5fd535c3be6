#include "status_report.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "agent_command_line.hpp"
#include "config_dir.hpp"
#include "files.hpp"
#include "shared_folder.hpp"
#include "texts.hpp"

namespace zelvane::agent {

namespace {

// Sets the modification time of the regular file at `path` to now, which needs no free space.
// Never through a link, and only on a regular file (checked first: only the folder's owner could
// put something else in its place in between, and then only a time would change). False when no
// regular file is there or its time cannot be set.
bool refresh_modification_time(const std::filesystem::path& path) {
  struct stat info {};
  if (::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(info.st_mode)) return false;
  return ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0;
}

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
  if (text != answer_) write(std::move(text));
}

void StatusFile::tick(const nlohmann::json& answer) {
  std::string text = json_line(answer);
  if (text != answer_) return write(std::move(text));
  if (++ticks_ < ticks_per_beat_) return;
  if (held_ && refresh_modification_time(config_dir_ / kStatusFileName)) {
    ticks_ = 0;
    return;
  }
  // A write of this answer failed, or the file went away or was replaced by something else.
  write(std::move(text));
}

void StatusFile::write(std::string text) {
  // Nobody could read a failure here (all streams are null); the file ageing tells the reader.
  held_ = static_cast<bool>(platform::replace_file_atomically(
      config_dir_ / kStatusFileName, text, platform::NewFileMode::kPrivateOwnFile));
  answer_ = std::move(text);
  ticks_ = 0;
}

}  // namespace zelvane::agent
