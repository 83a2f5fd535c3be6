/*
 * Turns a command name and its JSON arguments into one call on the supervisor or the folder
 * picker, and the outcome into JSON text. invoke looks the name up in handlers_; a handler that
 * needs input first decodes the "input" member into a typed value, and a decoding error returns
 * before the supervisor is called. Connection statuses go back through as_json. announce bypasses
 * the table and only interrupts a waiting start, so the command itself still has to be invoked.
 */
#include "commands/command_table.hpp"

#include "json/record_decoder.hpp"
#include "text.hpp"

namespace zelvane {

namespace {

using json::FieldSpec;
using json::FieldType;

constexpr const char* kInputKey = "input";
// The page's Disconnect.
constexpr std::string_view kStopCommand = "stop_connection";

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
  // Arguments that are not an object, null included, get the same error as an object without the
  // key. For connect it reads: invalid args `input` for command `connect`: missing required key
  // `input`.
  if (!arguments.is_object() || !arguments.contains(kInputKey)) {
    return make_error(
        invalid_input_text(command, "missing required key `" + std::string(kInputKey) + "`"));
  }
  auto input = json::from_nlohmann(arguments.at(kInputKey));
  if (!input) return make_error(invalid_input_text(command, input.error()));
  auto decoded = json::decode_record(*input, record_name, fields, json::ArrayForm::kAccepted);
  if (!decoded) return make_error(invalid_input_text(command, decoded.error()));
  return decoded;
}

// The inputs, one decoder each.

constexpr FieldSpec kConnectFields[] = {
    {"apiBaseUrl", FieldType::kString, true},
    {"pairCode", FieldType::kString, true},
    {"rootDir", FieldType::kString, true},
};
Result<ConnectInput> decode_connect_input(const nlohmann::json& arguments) {
  auto fields = decode_input("connect", arguments, "ConnectInput", kConnectFields);
  if (!fields) return std::move(fields).take_error();
  // Values are picked by their position in kConnectFields: 0 is apiBaseUrl, 1 pairCode, 2 rootDir.
  // The table and these indexes must change together, and the dereferences need each field to have
  // been filled by the decoder.
  return ConnectInput{*(*fields)[0].string, *(*fields)[1].string, *(*fields)[2].string};
}

constexpr FieldSpec kKeepAliveFields[] = {
    {"keepAliveOnExit", FieldType::kBoolean, true},
};
Result<bool> decode_keep_alive_input(const nlohmann::json& arguments) {
  auto fields =
      decode_input("set_keep_alive_on_exit", arguments, "KeepAliveInput", kKeepAliveFields);
  if (!fields) return std::move(fields).take_error();
  return *(*fields)[0].boolean;
}

constexpr FieldSpec kUpdateRootFields[] = {
    {"rootDir", FieldType::kString, true},
};
Result<UpdateRootInput> decode_update_root_input(const nlohmann::json& arguments) {
  auto fields = decode_input("update_root_dir", arguments, "UpdateRootInput", kUpdateRootFields);
  if (!fields) return std::move(fields).take_error();
  return UpdateRootInput{*(*fields)[0].string};
}

// Lets a handler pass on a supervisor call in one expression: an error goes through unchanged, a
// status becomes compact JSON.
Result<std::string> as_json(Result<ConnectionStatusV2> status) {
  if (!status) return std::move(status).take_error();
  return to_compact_json(*status);
}

}  // namespace

// The handlers capture this, so those in a copied table would still call through the original
// object. The supervisor and picker are held by reference and must outlive the table.
CommandTable::CommandTable(AgentSupervisor& supervisor, FolderPicker& picker)
    : supervisor_(supervisor),
      picker_(picker),
      handlers_{
          {"bootstrap_status",
           [this](const nlohmann::json&) { return as_json(supervisor_.probe_agent_status()); }},
          {"get_connection_status",
           [this](const nlohmann::json&) { return as_json(supervisor_.probe_agent_status()); }},
          {"start_connection",
           [this](const nlohmann::json&) { return as_json(supervisor_.start_worker()); }},
          {std::string(kStopCommand),
           [this](const nlohmann::json&) { return as_json(supervisor_.disconnect_worker()); }},
          {"set_keep_alive_on_exit",
           [this](const nlohmann::json& arguments) -> Result<std::string> {
             auto keep_alive = decode_keep_alive_input(arguments);
             // Tests whether decoding succeeded, not the flag itself, so an input of false still
             // reaches set_keep_alive_on_exit.
             if (!keep_alive) return std::move(keep_alive).take_error();
             return as_json(supervisor_.set_keep_alive_on_exit(*keep_alive));
           }},
          {"connect",
           [this](const nlohmann::json& arguments) -> Result<std::string> {
             auto input = decode_connect_input(arguments);
             if (!input) return std::move(input).take_error();
             return as_json(supervisor_.pair_agent(*input));
           }},
          {"update_root_dir",
           [this](const nlohmann::json& arguments) -> Result<std::string> {
             auto input = decode_update_root_input(arguments);
             if (!input) return std::move(input).take_error();
             return as_json(supervisor_.set_agent_root(*input));
           }},
          {"pick_folder",
           [this](const nlohmann::json&) -> Result<std::string> {
             auto folder = picker_.pick_folder();
             // A cancelled picker is a successful answer: the page receives JSON null, not a
             // rejected request.
             if (!folder) return std::string("null");
             // dump throws on invalid UTF-8, and a folder name may hold arbitrary bytes, so the
             // text is made valid first. The result is a quoted JSON string: the folder /home/a is
             // sent with its quotes.
             return nlohmann::json(to_valid_utf8(*folder)).dump();
           }},
      } {}

void CommandTable::announce(std::string_view command) {
  if (command == kStopCommand) supervisor_.interrupt_start();
}

Result<std::string> CommandTable::invoke(std::string_view command,
                                         const nlohmann::json& arguments) {
  // std::less<> in the map type allows the lookup by string_view without building a std::string.
  // Names must match exactly, case included.
  auto handler = handlers_.find(command);
  if (handler == handlers_.end()) return make_error(unknown_command_text(command));
  return handler->second(arguments);
}

}  // namespace zelvane
