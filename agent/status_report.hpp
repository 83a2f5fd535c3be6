#pragma once

// The answer `status --json` gives, in one place: the one-shot command prints it, and the running
// worker keeps the same answer in status.json, rewritten at each change, so the application can
// watch the file instead of running `status` on a clock.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent_state.hpp"
#include "worker_presence.hpp"

namespace zelvane::agent {

// The answer for `state` (nothing: not paired, and then only {"configured":false}), with `live`
// as the worker's link and `worker_pid` as the live worker, if one runs.
nlohmann::json status_answer(const std::optional<AgentState>& state, const LiveStatus& live,
                             std::optional<pid_t> worker_pid);

// One JSON line as the agent prints and writes it: folder names are bytes, not necessarily UTF-8,
// so what JSON cannot carry is replaced.
std::string json_line(const nlohmann::json& json);

// The worker's status file: the answer written only when it differs from the last one written,
// so every change of the file is a change of the answer.
class StatusFile {
 public:
  explicit StatusFile(std::filesystem::path config_dir) : config_dir_(std::move(config_dir)) {}

  // Writes `answer` (replaced atomically, mode 0600) unless it is what the file already holds.
  // A failed write is tried again at the next report.
  void report(const nlohmann::json& answer);

 private:
  std::filesystem::path config_dir_;
  std::string written_;
};

}  // namespace zelvane::agent
