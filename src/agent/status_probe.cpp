/*
 * Turns one answer from the agent into the shared connection status. Finding the agent, asking it
 * and checking the worker come first, and each returns on error, so the shared status is touched
 * only when all three results are in hand. The fold and the copy then happen under one lock.
 */
#include "agent/status_probe.hpp"

#include "agent/agent_binary.hpp"
#include "agent/agent_command.hpp"
#include "agent/status_fold.hpp"

namespace zelvane {

namespace {

constexpr const char* kStatusCheckFailed = "failed to check agent status: ";
constexpr const char* kStatusUnparsable = "failed to parse agent status: ";
constexpr const char* kStatusRejected = "agent status check failed: ";
constexpr int kNotConfiguredExitCode = 2;

Result<AgentStatusResult> ask_agent_status(const std::string& agent) {
  auto run = run_agent_command(agent, {"status", "--json"});
  if (!run) return make_error(kStatusCheckFailed + run.error());
  // This test must come before the general one for nonzero codes: exit code 2 is an answer, given
  // as the default result with configured = false, and its output is not parsed.
  if (run->exit_code == kNotConfiguredExitCode) return AgentStatusResult{};
  if (run->exit_code != 0) {
    return make_error(kStatusRejected + agent_failure_text(*run, kUnknownAgentError));
  }
  auto answer = parse_agent_status(run->standard_output);
  if (!answer) return make_error(kStatusUnparsable + answer.error());
  return answer;
}

}  // namespace

Result<ConnectionStatusV2> probe_agent_status(AgentSupervisor& supervisor, AppHandle& app) {
  auto agent = resolve_agent_binary(supervisor);
  if (!agent) return std::move(agent).take_error();
  auto answer = ask_agent_status(*agent);
  if (!answer) return std::move(answer).take_error();
  auto worker_alive = worker_is_running(supervisor);
  if (!worker_alive) return std::move(worker_alive).take_error();

  ConnectionStatusV2 snapshot;
  {
    auto status = supervisor.current_status.lock();
    if (status.poisoned()) return make_error(kLockPoisoned);
    fold_agent_status(*status, *answer, *worker_alive, supervisor.keep_alive_on_exit.load());
    // The copy is taken under the lock and published after its release, so publish_status runs
    // without the status held.
    snapshot = *status;
  }
  publish_status(app, snapshot);
  return snapshot;
}

}  // namespace zelvane
