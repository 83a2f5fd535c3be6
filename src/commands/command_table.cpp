#include "commands/command_table.hpp"

#include "agent/pairing.hpp"
#include "agent/status_probe.hpp"
#include "json/record_decoder.hpp"
#include "prefs/prefs.hpp"
#include "supervisor/worker_start.hpp"
#include "supervisor/worker_stop.hpp"
#include "text.hpp"

namespace zelvane {

namespace {

using json::FieldSpec;
using json::FieldType;

constexpr const char* kInputKey = "input";

constexpr FieldSpec kConnectFields[] = {
    {"apiBaseUrl", FieldType::kString, true},
    {"pairCode", FieldType::kString, true},
    {"rootDir", FieldType::kString, true},
};
constexpr FieldSpec kKeepAliveFields[] = {
    {"keepAliveOnExit", FieldType::kBoolean, true},
};
constexpr FieldSpec kUpdateRootFields[] = {
    {"rootDir", FieldType::kString, true},
};

std::string unknown_command_text(std::string_view command) {
  return "unknown command `" + std::string(command) + "`";
}

std::string invalid_input_text(std::string_view command, const std::string& reason) {
  return "invalid args `" + std::string(kInputKey) + "` for command `" + std::string(command) +
         "`: " + reason;
}

// Decodes the invocation's "input" as the record `record_name`.
Result<std::vector<json::FieldValue>> decode_input(std::string_view command,
                                                   const nlohmann::json& arguments,
                                                   std::string_view record_name,
                                                   std::span<const FieldSpec> fields) {
  if (!arguments.is_object() || !arguments.contains(kInputKey)) {
    return make_error(
        invalid_input_text(command, "missing required key `" + std::string(kInputKey) + "`"));
  }
  auto input = json::from_nlohmann(arguments.at(kInputKey));
  auto decoded = json::decode_record(input, record_name, fields, json::ArrayForm::kAccepted);
  if (!decoded) return make_error(invalid_input_text(command, decoded.error()));
  return decoded;
}

Result<std::string> as_json(Result<ConnectionStatusV2> status) {
  if (!status) return std::move(status).take_error();
  return to_compact_json(*status);
}

}  // namespace

Result<std::string> CommandTable::invoke(std::string_view command,
                                         const nlohmann::json& arguments) {
  if (command == "bootstrap_status" || command == "get_connection_status") {
    return as_json(probe_agent_status(supervisor_, app_));
  }
  if (command == "start_connection") return as_json(start_worker(supervisor_, app_));
  if (command == "stop_connection") return as_json(disconnect_worker(supervisor_, app_));

  if (command == "set_keep_alive_on_exit") {
    auto fields = decode_input(command, arguments, "KeepAliveInput", kKeepAliveFields);
    if (!fields) return std::move(fields).take_error();
    bool keep_alive = *(*fields)[0].boolean;
    supervisor_.keep_alive_on_exit.store(keep_alive);
    {
      auto status = supervisor_.current_status.lock();
      if (!status.poisoned()) status->keep_alive_on_exit = keep_alive;
    }
    (void)save_prefs(supervisor_);
    return as_json(probe_agent_status(supervisor_, app_));
  }
  if (command == "connect") {
    auto fields = decode_input(command, arguments, "ConnectInput", kConnectFields);
    if (!fields) return std::move(fields).take_error();
    ConnectInput input{*(*fields)[0].string, *(*fields)[1].string, *(*fields)[2].string};
    return as_json(pair_agent(input, supervisor_, app_));
  }
  if (command == "update_root_dir") {
    auto fields = decode_input(command, arguments, "UpdateRootInput", kUpdateRootFields);
    if (!fields) return std::move(fields).take_error();
    return as_json(set_agent_root(UpdateRootInput{*(*fields)[0].string}, supervisor_, app_));
  }
  if (command == "pick_folder") {
    auto folder = picker_.pick_folder();
    if (!folder) return std::string("null");
    return nlohmann::json(to_valid_utf8(*folder)).dump();
  }
  return make_error(unknown_command_text(command));
}

}  // namespace zelvane
