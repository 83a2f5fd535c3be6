/*
 * Turns the page's JSON text into typed requests, and answers and events into JSON text, keeping
 * no state between calls. parse_bridge_request sorts a message by its kind but leaves dialog
 * options unchecked; folder_dialog_title checks them afterwards. answer_message repeats the
 * request's id so that the page can match the two.
 */
#include "shell/bridge_messages.hpp"

#include "json_depth.hpp"

namespace zelvane::shell {

namespace {

constexpr const char* kTooDeep = "the request nests values too deep";
constexpr const char* kOptionsNotObject = "dialog options must be an object";
constexpr const char* kOnlyFolders = "only folder dialogs are available: `directory` must be true";
constexpr const char* kOnlyOneFolder = "only one folder can be chosen: `multiple` must be false";
constexpr const char* kTitleNotText = "dialog `title` must be a string";

std::string unsupported_option_text(const std::string& key) {
  return "unsupported dialog option `" + key + "`";
}

// Any byte the core hands over travels: invalid UTF-8 is replaced rather
// than thrown about.
std::string message_text(const nlohmann::json& message) {
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<BridgeRequest> parse_bridge_request(std::string_view text) {
  // Values nested too deep are left out as they are read (the reader itself
  // does not recurse; copying and converting a value would).
  bool too_deep = false;
  // Returning false drops the value. The flag records that, since the request would otherwise look
  // whole with parts missing.
  auto keep_shallow = [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth <= kMaxJsonDepth) return true;
    too_deep = true;
    return false;
  };
  // The final false turns exceptions off: malformed text gives a discarded value, which fails the
  // is_object test.
  auto message = nlohmann::json::parse(text, keep_shallow, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_string() ||
      !message.contains("kind") || !message["kind"].is_string()) {
    return std::nullopt;
  }
  auto id = message["id"].get<std::string>();
  // Comes after the id test, since a refusal needs an id to answer to.
  if (too_deep) return RefusedRequest{id, kTooDeep};
  const auto& kind = message["kind"].get_ref<const std::string&>();
  if (kind == "invoke" && message.contains("command") && message["command"].is_string()) {
    return InvokeRequest{id, message["command"].get<std::string>(),
                         message.value("args", nlohmann::json::object())};
  }
  if (kind == "dialog")
    return DialogRequest{id, message.value("options", nlohmann::json::object())};
  return std::nullopt;
}

Result<std::string> folder_dialog_title(const nlohmann::json& options) {
  if (!options.is_object()) return make_error(kOptionsNotObject);
  std::string title;
  bool folder_dialog = false;
  for (const auto& [key, value] : options.items()) {
    if (key == "directory") {
      // Only a JSON true counts; 1 or "true" leaves the request refused.
      folder_dialog = value == true;
    } else if (key == "multiple") {
      if (value != false) return make_error(kOnlyOneFolder);
    } else if (key == "title") {
      if (!value.is_string()) return make_error(kTitleNotText);
      title = value.get<std::string>();
    } else {
      return make_error(unsupported_option_text(key));
    }
  }
  // Tested after the loop, so a bad option is reported ahead of a missing `directory`:
  // {"multiple": true} gives the kOnlyOneFolder text.
  if (!folder_dialog) return make_error(kOnlyFolders);
  return title;
}

std::string answer_message(const std::string& id, const Result<std::string>& outcome) {
  // The outcome's JSON text travels as a string inside the message: id "7" with outcome null gives
  // {"id":"7","kind":"answer","ok":true,"value":"null"}.
  nlohmann::json message = {{"kind", "answer"}, {"id", id}, {"ok", outcome.ok()}};
  if (outcome)
    message["value"] = *outcome;
  else
    message["error"] = outcome.error();
  return message_text(message);
}

std::string event_message(std::string_view event, const std::string& json_payload) {
  return message_text(
      {{"kind", "event"}, {"event", std::string(event)}, {"payload", json_payload}});
}

}  // namespace zelvane::shell
