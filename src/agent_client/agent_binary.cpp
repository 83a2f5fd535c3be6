/*
 * Finds an agent executable to use and puts into words why one cannot be used. A valid UTF-8
 * override from the environment decides alone, whether or not its file exists. Otherwise the
 * candidate paths are tried in order, and each one that exists is run to ask for its capabilities;
 * the first with the expected lifecycle model is returned. Rejections are collected on the way, so
 * a failed search can tell "nothing there" from "found but refused".
 */
#include "agent_client/agent_binary.hpp"

#include <vector>

#include "agent_client/agent_command.hpp"
#include "agent_client/agent_texts.hpp"
#include "agent_command_line.hpp"
#include "platform/names.hpp"
#include "platform/paths.hpp"
#include "text.hpp"

namespace zelvane {

namespace {

using namespace agent_texts;

// Appends components with the platform separator; ".." stays as written.
std::string join(std::string base, std::initializer_list<std::string> components) {
  // The separator goes before each component, so base "/a" with ".." and "b" gives "/a/../b" where
  // the separator is "/".
  for (const auto& component : components) {
    base += platform::kPathSeparator;
    base += component;
  }
  return base;
}

// Folders may carry either spelling of an architecture. Any other name comes back unchanged, which
// makes both platform folder names equal and lists the same path twice.
std::string architecture_alias(const std::string& architecture) {
  if (architecture == "x86_64") return "amd64";
  if (architecture == "aarch64") return "arm64";
  return architecture;
}

// The order is the preference, since the search stops at the first compatible file. With os
// "linux", architecture "x86_64" and working directory "/w", the folder
// "/w/dist/agent/linux-x86_64" is tried before "/w/dist/agent/linux-amd64".
std::vector<std::string> candidate_paths(const std::string& executable_dir,
                                         const std::string& working_dir,
                                         const std::string& tree_root, bool beside_only) {
  const std::string agent = platform::kAgentExecutableName;
  if (beside_only) return {join(executable_dir, {agent})};
  const std::string os = platform::kOsName;
  const std::string arch = platform::kArchName;
  const std::string first_platform = os + "-" + arch;
  const std::string second_platform = os + "-" + architecture_alias(arch);
  // An empty root is a build without a development tree (an installed one).
  const bool tree = !tree_root.empty();
  std::vector<std::string> candidates = {
      join(executable_dir, {agent}),
      join(executable_dir, {"..", agent}),
      join(executable_dir, {"resources", agent}),
      join(working_dir, {"dist", "agent", first_platform, agent}),
      join(working_dir, {"dist", "agent", second_platform, agent}),
  };
  if (tree) candidates.push_back(join(tree_root, {"dist", "agent", first_platform, agent}));
  if (tree) candidates.push_back(join(tree_root, {"dist", "agent", second_platform, agent}));
  candidates.push_back(join(working_dir, {"agent", agent}));
  if (tree) candidates.push_back(join(tree_root, {"agent", agent}));
  return candidates;
}

// A path given in the settings replaces the one the platform reports. An unknown executable path
// ends the search with an error, while an unknown working directory falls back to ".".
Result<std::string> search_candidates(const AgentSearch& settings,
                                      const platform::RunLimits& limits,
                                      platform::RunningCalls& calls) {
  auto executable = settings.executable_path ? Result<std::string>(*settings.executable_path)
                                             : platform::current_executable_path();
  if (!executable) return make_error(kExecutablePathFailed + executable.error());
  auto executable_dir = platform::parent_directory(*executable);
  if (!executable_dir) return make_error(kExecutableDirectoryFailed);
  auto working_dir =
      settings.working_directory ? settings.working_directory : platform::current_directory();

  std::vector<std::string> incompatible;
  for (const auto& candidate :
       candidate_paths(*executable_dir, working_dir.value_or("."), settings.dev_tree_root,
                       settings.beside_executable_only)) {
    // Absent files leave no trace in the list, so an empty list after the loop means that no
    // candidate existed at all.
    if (!platform::path_exists(candidate)) continue;
    auto verdict = verify_agent_capabilities(candidate, limits, calls);
    if (verdict) return candidate;
    // The path is made valid UTF-8 only for the message; the raw path is what gets tested, run and
    // returned.
    incompatible.push_back(to_valid_utf8(candidate) + " (" + verdict.error() + ")");
  }
  if (incompatible.empty()) return make_error(kNotFound);
  std::string text = kNoneCompatible;
  for (size_t i = 0; i < incompatible.size(); ++i) {
    if (i > 0) text += ", ";
    text += incompatible[i];
  }
  return make_error(text);
}

}  // namespace

Result<AgentCapabilities> read_agent_capabilities(const std::string& agent,
                                                  const platform::RunLimits& limits,
                                                  platform::RunningCalls& calls) {
  auto run = run_agent_command(
      agent, {agent_command_line::kCapabilities, agent_command_line::kJsonOption}, limits, calls);
  if (!run) return make_error(kCapabilitiesUnreadable + run.error());
  // Checked before the exit code, so a run stopped at its time or output limit is reported as that
  // and not as a failed capability check.
  if (auto cut = cut_short_text(*run, limits)) return make_error(*cut);
  if (run->exit_code != agent_command_line::kExitOk) return make_error(kCapabilityCheckFailed);
  auto capabilities = parse_agent_capabilities(run->standard_output);
  if (!capabilities) return make_error(kCapabilitiesUnparsable + capabilities.error());
  return capabilities;
}

Result<void> verify_agent_capabilities(const std::string& candidate,
                                       const platform::RunLimits& limits,
                                       platform::RunningCalls& calls) {
  auto capabilities = read_agent_capabilities(candidate, limits, calls);
  if (!capabilities) return std::move(capabilities).take_error();
  // An agent that declares no lifecycle model is refused here too, because an empty optional
  // differs from any string.
  if (capabilities->lifecycle_model != agent_command_line::kManagedWorkerModel) {
    return make_error(kLifecycleMismatch);
  }
  return {};
}

std::string describe_unrunnable_agent(const std::string& agent, const std::string& system_text) {
  std::string subject = to_valid_utf8(agent);
  // An unset variable gives an empty optional, which equals no path, so the variable is named only
  // when its value is exactly this path.
  if (platform::environment_variable(kAgentOverrideVariable) == agent) {
    subject += std::string(" (") + kAgentOverrideVariable + ")";
  }
  return unrunnable(subject, platform::program_file_problem(agent), system_text);
}

std::string default_dev_tree_root() {
  return ZELVANE_DEV_TREE_ROOT;
}

Result<std::string> find_agent_binary(const AgentSearch& search, const platform::RunLimits& limits,
                                      platform::RunningCalls& calls) {
  // An override that is not valid UTF-8 is treated as unset.
  auto override_path = platform::environment_variable(kAgentOverrideVariable);
  // Once the override is accepted as text there is no way on to the search: an existing file is
  // returned without running it, and a missing one is an error, so a mistyped path is not hidden
  // by some other agent.
  if (override_path && is_valid_utf8(*override_path)) {
    if (platform::path_exists(*override_path)) return *override_path;
    // Asked only after the existence check has failed, to give a loop of links its own message
    // instead of "does not exist".
    if (platform::program_file_problem(*override_path) == platform::ProgramFileProblem::kLinkLoop)
      return make_error(override_loops(*override_path));
    return make_error(override_missing(*override_path));
  }
  return search_candidates(search, limits, calls);
}

}  // namespace zelvane
