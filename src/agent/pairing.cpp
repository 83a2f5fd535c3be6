/*
 * Carries out two requests from the user, pairing and changing the shared folder, by running the
 * agent with the matching command. Both trim and check their input before looking for the agent,
 * so a blank form costs no search. They differ at the end: pairing goes on to start the worker,
 * while a folder change only asks for the status.
 */
#include "agent/pairing.hpp"

#include "agent/agent_binary.hpp"
#include "agent/agent_command.hpp"
#include "agent/status_probe.hpp"
#include "supervisor/worker_start.hpp"
#include "text.hpp"

namespace zelvane {

namespace {
constexpr const char* kMissingFields = "Missing required fields";
constexpr const char* kPairLaunchFailed = "failed to launch agent pair: ";
constexpr const char* kPairingFailed = "Pairing failed: ";
constexpr const char* kPairingFallback = "Verify pairing code, folder, and API URL.";
constexpr const char* kSetRootLaunchFailed = "failed to update shared folder: ";
constexpr const char* kSetRootFailed = "Unable to update shared folder: ";
}  // namespace

Result<ConnectionStatusV2> pair_agent(const ConnectInput& input, AgentSupervisor& supervisor,
                                      AppHandle& app) {
  auto api_base_url = trim_unicode_white_space(input.api_base_url);
  auto pair_code = trim_unicode_white_space(input.pair_code);
  auto root_dir = trim_unicode_white_space(input.root_dir);
  // Tested after trimming, so a field of nothing but blanks counts as missing.
  if (api_base_url.empty() || pair_code.empty() || root_dir.empty()) {
    return make_error(kMissingFields);
  }

  auto agent = resolve_agent_binary(supervisor);
  if (!agent) return std::move(agent).take_error();
  // The arguments are passed as separate list items, so a folder name with spaces stays one
  // argument.
  auto run = run_agent_command(*agent, {"pair", "--api-base", api_base_url, "--pair-code",
                                        to_unicode_upper(pair_code), "--root-dir", root_dir});
  if (!run) return make_error(kPairLaunchFailed + run.error());
  // The agent's own words come first; the fallback advice shows only when it printed nothing and
  // no signal ended it.
  if (run->exit_code != 0)
    return make_error(kPairingFailed + agent_failure_text(*run, kPairingFallback));
  // Reached only after exit code 0, so a failed pairing never starts a worker.
  return start_worker(supervisor, app);
}

Result<ConnectionStatusV2> set_agent_root(const UpdateRootInput& input, AgentSupervisor& supervisor,
                                          AppHandle& app) {
  auto root_dir = trim_unicode_white_space(input.root_dir);
  if (root_dir.empty()) return make_error(kMissingFields);

  auto agent = resolve_agent_binary(supervisor);
  if (!agent) return std::move(agent).take_error();
  auto run = run_agent_command(*agent, {"set-root", "--root-dir", root_dir});
  if (!run) return make_error(kSetRootLaunchFailed + run.error());
  // A refusal is reported at once, without a status probe, so the person sees why the folder was
  // not changed.
  if (run->exit_code != 0) {
    return make_error(kSetRootFailed + agent_failure_text(*run, kUnknownAgentError));
  }
  return probe_agent_status(supervisor, app);
}

}  // namespace zelvane
