#pragma once

// The agent's one-shot subcommands and its two JSON answers.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "result.hpp"

namespace zelvane {

// How much of an agent's text the window shows; the log gets it whole.
inline constexpr size_t kShownAgentTextBytes = 2048;

struct AgentCapabilities {
  std::optional<std::string> lifecycle_model;
  // Its status names the running worker's process ("workerPid").
  bool reports_worker_pid = false;
  // Its status says when the shared folder cannot be served ("rootError").
  bool reports_root_error = false;
  // Where its running worker keeps the answer "status --json" would give,
  // rewritten at each change ("statusFile", an absolute path), so the
  // application can watch the link instead of asking on a clock.
  std::optional<std::string> status_file;
  // How often the worker vouches for its status file ("statusBeat"), when it
  // does: a file older than a few beats means it cannot report.
  std::optional<std::chrono::seconds> status_beat;
};

struct AgentStatusResult {
  bool configured = false;
  std::optional<bool> connected;
  std::optional<bool> ws_connected;
  std::optional<std::string> last_error;
  std::optional<std::string> root_dir;
  // The process the agent vouches for as its running worker, if one runs.
  std::optional<long long> worker_pid;
  // Why the shared folder cannot be served, in the agent's words; only from
  // an agent that declares it.
  std::optional<std::string> root_error;
};

// Runs `agent` with `arguments` to its end, standard input empty, both output
// streams captured, within `limits`; `calls` can end it from elsewhere.
// Error: the system's error text.
Result<platform::CapturedRun> run_agent_command(const std::string& agent,
                                                const std::vector<std::string>& arguments,
                                                const platform::RunLimits& limits,
                                                platform::RunningCalls& calls);

// Why a run ended before the agent did, as a sentence for the user ("The
// agent did not answer within 15 seconds."); nothing when the agent ended by
// itself.
std::optional<std::string> cut_short_text(const platform::CapturedRun& run,
                                          const platform::RunLimits& limits);

// The agent's complaint: standard error as UTF-8 (bad bytes become U+FFFD),
// trimmed; else standard output alike; else `fallback`. The signal that ended
// the agent, if one did, is named. Cut as shown_agent_text cuts; a cut text
// goes to the log whole.
std::string agent_failure_text(const platform::CapturedRun& run, std::string_view fallback);

// `text` (UTF-8) as the window shows it: whole up to kShownAgentTextBytes,
// else cut at a character boundary within that and ended with "…".
std::string shown_agent_text(std::string text);

// Strict readers of the agent's answers (one JSON object, white space around
// it allowed); a member this application added, of another type, counts as
// absent and is logged once. Error: the JSON reader's text with its position.
Result<AgentCapabilities> parse_agent_capabilities(std::string_view text);
Result<AgentStatusResult> parse_agent_status(std::string_view text);

}  // namespace zelvane
