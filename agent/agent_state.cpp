/*
 * Keeps the agent's pairing on disk as JSON and reads it back. load_state checks the folder and
 * the file before it reads, then the size, nesting and required fields, before it hands out an
 * AgentState. Both ways of saving build their text with state_text, so the length reserve_state
 * measures comes from the layout written later. Pairing reserves first, asks the service, then
 * calls ReservedState::save; set-root uses save_state.
 */
#include "agent_state.hpp"

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "config_dir.hpp"
#include "files.hpp"
#include "json_depth.hpp"
#include "link_proof.hpp"
#include "private_folder.hpp"
#include "texts.hpp"
#include "wire_protocol.hpp"

namespace zelvane::agent {

namespace {

// Format 1 held a bearer token; format 2 holds this computer's key and the service's.
constexpr int kStateFormat = 2;
// A pairing and a folder path; anything near this size is not ours.
constexpr size_t kMaxStateBytes = 64 * 1024;
// The service's address as text, the longest IPv6 form with a scope included.
constexpr size_t kLongestAddressText = 64;

// An absent key, a value of another type and an empty string all come back as nullopt, so callers
// have one case to test.
std::optional<std::string> text_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Both numbers or nothing, since an inode identifies a folder only together with its device.
// Negative or fractional numbers also give nullopt, and load_state then goes on without an
// identity.
std::optional<FolderIdentity> identity_field(const nlohmann::json& object) {
  auto device = object.find("rootDevice");
  auto inode = object.find("rootInode");
  if (device == object.end() || inode == object.end() || !device->is_number_unsigned() ||
      !inode->is_number_unsigned()) {
    return std::nullopt;
  }
  return FolderIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
}

// GLib parses literal addresses here and looks up no names, so a host name gives null. The parsed
// object is ours to release.
bool is_ip_address(const std::string& text) {
  GInetAddress* address = g_inet_address_new_from_string(text.c_str());
  if (address == nullptr) return false;
  g_object_unref(address);
  return true;
}

std::string state_text(const AgentState& state) {
  nlohmann::json json = {
      {"format", kStateFormat},
      {"apiBase", state.api_base},
      {"deviceId", state.device_id},
      {"rootDir", state.root_dir},
  };
  // A pairing without keys goes back as format 1 with its token, so set-root can load, change and
  // save it. load_state goes by the keys present, not by the format number.
  if (state.needs_new_pairing()) {
    json["format"] = 1;
    json["deviceToken"] = state.legacy_token;
  } else {
    json["deviceKey"] = state.device_key;
    json["serviceKey"] = state.service_key;
  }
  if (!state.service_address.empty()) json["serviceAddress"] = state.service_address;
  if (state.root_identity) {
    json["rootDevice"] = state.root_identity->device;
    json["rootInode"] = state.root_identity->inode;
  }
  return json.dump(2) + "\n";
}

}  // namespace

Result<std::optional<AgentState>> load_state(const std::filesystem::path& config_dir) {
  const auto file = config_dir / kStateFileName;
  // Whoever else could change the folder or the file could have put another pairing in it.
  if (auto checked = check_config_dir(config_dir); !checked) return std::move(checked).take_error();
  if (auto own = platform::check_private_file(file.string()); !own) {
    return make_error(texts::files_not_private(own.error()));
  }
  auto content = platform::read_small_file(file, kMaxStateBytes, platform::LinkPolicy::kRefuse);
  if (!content) return make_error(texts::state_damaged(file.string()));
  // No file is a success with an empty optional, which the commands tell apart from a damaged one.
  if (!content->has_value()) return std::optional<AgentState>{};
  if (!json_depth_within(**content)) return make_error(texts::state_damaged(file.string()));

  // With exceptions off, a syntax error yields a discarded value, which is not an object, so the
  // next test refuses broken text as well as an array or a bare number.
  auto json = nlohmann::json::parse(**content, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return make_error(texts::state_damaged(file.string()));
  auto api_base = text_field(json, "apiBase");
  auto device_id = text_field(json, "deviceId");
  auto device_key = text_field(json, "deviceKey");
  auto service_key = text_field(json, "serviceKey");
  auto legacy_token = text_field(json, "deviceToken");
  auto root_dir = text_field(json, "rootDir");
  auto service_address = text_field(json, "serviceAddress");
  // Both keys must be present and well formed. If one is not, the file still loads when it holds a
  // token, as a pairing to be renewed; without a token it counts as damaged.
  const bool keyed = device_key && service_key && wire::is_hex_of(*device_key, wire::kKeyBytes) &&
                     wire::is_hex_of(*service_key, wire::kKeyBytes);
  if (!api_base || !device_id || !root_dir || (!keyed && !legacy_token) ||
      (service_address && !is_ip_address(*service_address))) {
    return make_error(texts::state_damaged(file.string()));
  }
  AgentState state;
  state.api_base = *api_base;
  state.device_id = *device_id;
  if (keyed) {
    state.device_key = *device_key;
    state.service_key = *service_key;
  } else {
    state.legacy_token = *legacy_token;
  }
  state.service_address = service_address.value_or("");
  state.root_dir = *root_dir;
  state.root_identity = identity_field(json);
  return std::optional<AgentState>{std::move(state)};
}

Result<void> save_state(const std::filesystem::path& config_dir, const AgentState& state) {
  if (auto made = prepare_config_dir(config_dir); !made) return made;
  const auto file = config_dir / kStateFileName;
  auto saved = platform::replace_file_atomically(file, state_text(state),
                                                 platform::NewFileMode::kPrivateOwnFile);
  if (!saved) return make_error(texts::cannot_save(file.string(), saved.error()));
  return {};
}

Result<ReservedState> reserve_state(const std::filesystem::path& config_dir, AgentState draft) {
  if (auto made = prepare_config_dir(config_dir); !made) return std::move(made).take_error();
  // The longest that the service's answer can make them.
  draft.device_id.assign(wire::kMaxTokenBytes, 'x');
  // Two hex digits for a byte. With the draft's device key set, filling this also makes
  // needs_new_pairing() false, so state_text measures the format 2 layout and not the token one.
  draft.service_key.assign(2 * wire::kKeyBytes, '0');
  draft.service_address.assign(kLongestAddressText, '0');
  const auto file = config_dir / kStateFileName;
  // Only the length of the filled draft is used. The fillers need no JSON escaping, so a filler
  // character adds exactly one byte.
  auto reserved = platform::ReservedReplacement::reserve(file, state_text(draft).size());
  if (!reserved) return make_error(texts::cannot_save(file.string(), reserved.error()));
  return ReservedState(file, std::move(*reserved));
}

Result<void> ReservedState::save(const AgentState& state) {
  auto saved = replacement_.commit(state_text(state));
  if (!saved) return make_error(texts::cannot_save(file_.string(), saved.error()));
  return {};
}

}  // namespace zelvane::agent
