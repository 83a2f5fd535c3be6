#pragma once

// The answer `status --json` gives, in one place: the one-shot command prints it, and the running
// worker keeps the same answer in status.json, rewritten at each change, so the application can
// watch the file instead of running `status` on a clock.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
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

// How often the worker refreshes its status file's modification time while the file holds its
// current answer: the capabilities' "statusBeat".
inline constexpr std::chrono::seconds kStatusBeat{2};

// The worker's status file: the answer written only when it differs from the last one written,
// so every change of the file's content is a change of the answer; between changes only its
// modification time moves, on the beat, so a reader can tell a quiet worker from a stuck one.
class StatusFile {
 public:
  // `tick_period`: how often the worker calls tick(), at most kStatusBeat.
  StatusFile(std::filesystem::path config_dir, std::chrono::milliseconds tick_period)
      : config_dir_(std::move(config_dir)),
        ticks_per_beat_(std::max<int>(1, static_cast<int>(kStatusBeat / tick_period))) {}

  // Writes `answer` (replaced atomically, mode 0600) when it differs from the last answer
  // reported; a failed write is left for tick() to try again.
  void report(const nlohmann::json& answer);

  // The same, and on every beat's last tick, when the file holds `answer`, sets its modification
  // time to now (which needs no free space). After a failed write the file is left to age; the
  // write is tried again at the next change of the answer or the next beat, whichever is first.
  void tick(const nlohmann::json& answer);

 private:
  void write(std::string text);

  std::filesystem::path config_dir_;
  int ticks_per_beat_;
  std::string answer_;  // the last answer reported
  bool held_ = false;   // whether the file holds answer_, as far as this worker knows
  int ticks_ = 0;       // since the last write, tried or done, or refresh
};

}  // namespace zelvane::agent
