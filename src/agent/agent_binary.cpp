/*
 * Settles which agent executable the supervisor runs. resolve_agent_binary is the way in: under
 * the path lock it tries the cached path, then the environment override, then a search. The search
 * builds an ordered list of places and runs each existing file through verify_agent_capabilities,
 * stopping at the first that passes. Rejections are collected on the way, so a failed search can
 * tell "nothing there" from "found, but unsuitable".
 */
#include "agent/agent_binary.hpp"

#include <vector>

#include "agent/agent_command.hpp"
#include "platform/names.hpp"
#include "platform/paths.hpp"
#include "text.hpp"

namespace zelvane {

namespace {

constexpr const char* kOverrideMissing = "AGENT_BINARY_PATH is set but file does not exist";
constexpr const char* kExecutablePathFailed = "failed to resolve current executable path: ";
constexpr const char* kExecutableDirectoryFailed = "failed to resolve executable directory";
constexpr const char* kNoneCompatible =
    "No compatible agent binary found. Incompatible candidates: ";
constexpr const char* kNotFound =
    "Agent binary not found. Set AGENT_BINARY_PATH or package agent alongside desktop app.";

constexpr const char* kCapabilitiesUnreadable = "failed to read agent capabilities: ";
constexpr const char* kCapabilityCheckFailed = "agent capability check failed";
constexpr const char* kCapabilitiesUnparsable = "failed to parse agent capabilities: ";
constexpr const char* kLifecycleMismatch =
    "bundled agent lifecycle model mismatch (expected managed-worker-v1)";

// Appends components with the platform separator; ".." stays as written.
std::string join(std::string base, std::initializer_list<std::string> components) {
  // The separator goes before each component, so `base` should not end in one. With "/" as
  // separator, "/opt/app" and {"..", "agent"} give "/opt/app/../agent".
  for (const auto& component : components) {
    base += platform::kPathSeparator;
    base += component;
  }
  return base;
}

// Maps between two common namings of the same processor, so folders named either way are found: on
// Linux "linux-x86_64" and "linux-amd64". A name not listed comes back unchanged, which makes both
// platform folders the same.
std::string architecture_alias(const std::string& architecture) {
  if (architecture == "x86_64") return "amd64";
  if (architecture == "aarch64") return "arm64";
  return architecture;
}

// The order is the precedence, since the search takes the first candidate that passes: places
// beside the executable come before those under the working directory or the development tree.
std::vector<std::string> candidate_paths(const std::string& executable_dir,
                                         const std::string& working_dir,
                                         const std::string& tree_root) {
  const std::string agent = platform::kAgentExecutableName;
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
  // Added before the plain "agent" folders, so that the packaged builds of both roots outrank
  // them.
  if (tree) candidates.push_back(join(tree_root, {"dist", "agent", first_platform, agent}));
  if (tree) candidates.push_back(join(tree_root, {"dist", "agent", second_platform, agent}));
  candidates.push_back(join(working_dir, {"agent", agent}));
  if (tree) candidates.push_back(join(tree_root, {"agent", agent}));
  return candidates;
}

Result<std::string> search_candidates(const SupervisorSettings& settings) {
  auto executable = settings.executable_path ? Result<std::string>(*settings.executable_path)
                                             : platform::current_executable_path();
  if (!executable) return make_error(kExecutablePathFailed + executable.error());
  auto executable_dir = platform::parent_directory(*executable);
  if (!executable_dir) return make_error(kExecutableDirectoryFailed);
  // Unlike the executable's path, an unknown working directory does not end the search; "." stands
  // in for it.
  auto working_dir =
      settings.working_directory ? settings.working_directory : platform::current_directory();

  std::vector<std::string> incompatible;
  for (const auto& candidate :
       candidate_paths(*executable_dir, working_dir.value_or("."), settings.dev_tree_root)) {
    // Absent places are skipped without a record, so the final message lists only files that exist
    // and were rejected.
    if (!platform::path_exists(candidate)) continue;
    auto verdict = verify_agent_capabilities(candidate);
    if (verdict) return candidate;
    // A path may hold bytes that are not UTF-8, so it is cleaned for the message; the path that is
    // returned keeps its exact bytes.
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

// The checks go from running to exit code to parsing, because output is only worth parsing after a
// successful exit. An answer without a lifecycle model is rejected like one with the wrong model.
Result<void> verify_agent_capabilities(const std::string& candidate) {
  auto run = run_agent_command(candidate, {"capabilities", "--json"});
  if (!run) return make_error(kCapabilitiesUnreadable + run.error());
  if (run->exit_code != 0) return make_error(kCapabilityCheckFailed);
  auto capabilities = parse_agent_capabilities(run->standard_output);
  if (!capabilities) return make_error(kCapabilitiesUnparsable + capabilities.error());
  if (capabilities->lifecycle_model != kExpectedLifecycleModel) {
    return make_error(kLifecycleMismatch);
  }
  return {};
}

Result<std::string> resolve_agent_binary(AgentSupervisor& supervisor) {
  auto agent_path = supervisor.agent_path.lock();
  if (agent_path.poisoned()) return make_error(kLockPoisoned);
  // The cache comes before the environment, so changing AGENT_BINARY_PATH after a success has no
  // effect in this run.
  if (agent_path->has_value()) return **agent_path;

  // An override that is not valid UTF-8 is treated as unset.
  auto override_path = platform::environment_variable(kAgentOverrideVariable);
  if (override_path && is_valid_utf8(*override_path)) {
    // A set override that names no file is an error and does not fall through to the search, so a
    // mistyped path cannot silently start another agent. An existing one is taken without the
    // capability check.
    if (!platform::path_exists(*override_path)) return make_error(kOverrideMissing);
    *agent_path = *override_path;
    return *override_path;
  }

  auto found = search_candidates(supervisor.settings);
  // Only a success is kept. After a failure the next call searches again, so an agent installed
  // meanwhile is found.
  if (found) *agent_path = *found;
  return found;
}

}  // namespace zelvane
