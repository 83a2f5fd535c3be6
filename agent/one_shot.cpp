#include "one_shot.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "agent_state.hpp"
#include "link_proof.hpp"
#include "pairing_client.hpp"
#include "shared_folder.hpp"
#include "texts.hpp"
#include "worker_presence.hpp"

namespace zelvane::agent {

namespace {

constexpr const char* kLifecycleModel = "managed-worker-v1";

CommandOutcome failed(std::string sentence) {
  return {kExitFailure, "", std::move(sentence)};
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

std::string json_line(const nlohmann::json& json) {
  // Folder names are bytes, not necessarily UTF-8; replace what JSON cannot carry.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

CommandOutcome capabilities_command() {
  return {kExitOk,
          json_line({{"lifecycleModel", kLifecycleModel},
                     {"version", ZELVANE_VERSION},
                     {"reportsWorkerPid", true},
                     {"reportsRootError", true}}),
          ""};
}

CommandOutcome status_command(const std::filesystem::path& config_dir) {
  auto state = load_state(config_dir);
  if (!state) return failed(state.error());
  if (!state->has_value()) return {kExitNotPaired, json_line({{"configured", false}}), ""};

  const LiveStatus live = read_live_status(config_dir);
  nlohmann::json answer = {
      {"configured", true},
      {"connected", live.connected},
      {"wsConnected", live.ws_connected},
      {"lastError", live.last_error ? nlohmann::json(*live.last_error) : nlohmann::json()},
      {"rootDir", (*state)->root_dir},
  };
  // Whatever runtime.json says: the lock holder is the one live worker.
  if (auto pid = live_worker_pid(config_dir)) answer["workerPid"] = static_cast<long>(*pid);
  if (auto problem = shared_folder_problem(**state)) answer["rootError"] = *problem;
  return {kExitOk, json_line(answer), ""};
}

CommandOutcome pair_command(const std::filesystem::path& config_dir, const std::string& api_base,
                            const std::string& pair_code, const std::string& root_dir) {
  // Local checks first: no code is spent on a request that would fail anyway.
  auto folder = check_shareable_folder(root_dir);
  if (!folder) return failed(folder.error());
  auto base = normalize_api_base(api_base);
  if (!base) return failed(base.error());
  auto code = normalize_pair_code(pair_code);
  if (!code) return failed(code.error());

  // A new key for every pairing: the service knows this computer by its public half only.
  const wire::SigningKey key = wire::SigningKey::generate();
  auto grant = redeem_pair_code(*base, *code, g_get_host_name(), key.public_hex());
  if (!grant) return failed(grant.error());

  AgentState state;
  state.api_base = *base;
  state.device_id = grant->device_id;
  state.device_key = key.seed_hex();
  state.service_key = grant->service_key;
  state.root_dir = folder->path;
  state.root_identity = folder->identity;
  if (auto saved = save_state(config_dir, state); !saved) return failed(saved.error());
  return {kExitOk, "", ""};
}

CommandOutcome set_root_command(const std::filesystem::path& config_dir,
                                const std::string& root_dir) {
  auto folder = check_shareable_folder(root_dir);
  if (!folder) return failed(folder.error());
  auto state = load_state(config_dir);
  if (!state) return failed(state.error());
  if (!state->has_value()) return failed(texts::kNotPaired);

  // A running worker notices the new file by itself.
  AgentState updated = **state;
  updated.root_dir = folder->path;
  updated.root_identity = folder->identity;
  if (auto saved = save_state(config_dir, updated); !saved) return failed(saved.error());
  return {kExitOk, "", ""};
}

}  // namespace zelvane::agent
