#include "one_shot.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "agent_state.hpp"
#include "app_identity.hpp"
#include "config_dir.hpp"
#include "link_proof.hpp"
#include "pairing_client.hpp"
#include "shared_folder.hpp"
#include "status_report.hpp"
#include "texts.hpp"
#include "worker_presence.hpp"

namespace zelvane::agent {

namespace {

namespace capability = agent_command_line::capability;

CommandOutcome failed(std::string sentence) {
  return {kExitFailure, "", std::move(sentence)};
}

}  // namespace

CommandOutcome capabilities_command(const std::optional<std::filesystem::path>& config_dir) {
  nlohmann::json answer = {{capability::kLifecycleModel, agent_command_line::kManagedWorkerModel},
                           {capability::kVersion, identity::kVersion},
                           {capability::kReportsWorkerPid, true},
                           {capability::kReportsRootError, true}};
  // Only where the folder is known; without it no worker can run either.
  if (config_dir) {
    answer[capability::kStatusFile] = (*config_dir / kStatusFileName).string();
    answer[capability::kStatusBeat] = kStatusBeat.count();
  }
  return {kExitOk, json_line(answer), ""};
}

CommandOutcome status_command(const std::filesystem::path& config_dir) {
  auto state = load_state(config_dir);
  if (!state) return failed(state.error());
  if (!state->has_value())
    return {kExitNotPaired, json_line(status_answer(std::nullopt, {}, std::nullopt)), ""};
  // Whatever runtime.json says: the lock holder is the one live worker.
  return {
      kExitOk,
      json_line(status_answer(*state, read_live_status(config_dir), live_worker_pid(config_dir))),
      ""};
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
  AgentState state;
  state.api_base = *base;
  state.device_key = key.seed_hex();
  state.root_dir = folder->path;
  state.root_identity = folder->identity;
  // A folder that cannot take the new pairing fails here, while the code is still unspent.
  auto reserved = reserve_state(config_dir, state);
  if (!reserved) return failed(reserved.error());

  auto grant = redeem_pair_code(*base, *code, g_get_host_name(), key.public_hex());
  if (!grant) return failed(grant.error());
  state.device_id = grant->device_id;
  state.service_key = grant->service_key;
  state.service_address = grant->service_address;
  // Should this fail (or the agent be killed before it), the service keeps the earlier pairing
  // working until the new device first links.
  if (auto saved = reserved->save(state); !saved) return failed(saved.error());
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
