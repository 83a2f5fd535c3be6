/*
 * Keeps the user's desired state and keep-alive flag in a small JSON file. locate_prefs_file puts
 * the path into the supervisor, and load_prefs and save_prefs take it from there through
 * prefs_path; without a path, loading gives nothing and saving writes nothing. Loading runs from
 * file bytes through parse_prefs to a struct. Saving takes its values from the supervisor's live
 * state, not from the caller, so set_desired_state changes that state before it calls save_prefs.
 */
#include "prefs/prefs.hpp"

#include <nlohmann/json.hpp>

#include "files.hpp"
#include "json/record_decoder.hpp"
#include "platform/names.hpp"
#include "platform/paths.hpp"
#include "text.hpp"

namespace zelvane {

namespace {

constexpr const char* kCreateDirectoryFailed = "failed to create prefs directory: ";
constexpr const char* kSerializeFailed = "failed to serialize prefs: ";
constexpr const char* kWriteFailed = "failed to write prefs: ";
// Two short members; a bigger file is not ours and counts as invalid.
constexpr size_t kMaxPrefsBytes = 64 * 1024;

// parse_prefs picks the decoded fields by position, so this order must match its indexes 0 and 1.
constexpr json::FieldSpec kPrefsFields[] = {
    {"desiredState", json::FieldType::kString, true},
    {"keepAliveOnExit", json::FieldType::kBoolean, true},
};

std::string join(const std::string& directory, const std::string& name) {
  return directory + platform::kPathSeparator + name;
}

}  // namespace

std::string locate_prefs_file(AgentSupervisor& supervisor) {
  std::string directory;
  if (auto settings_root = platform::user_config_directory()) {
    directory = join(*settings_root, kApplicationId);
  } else {
    // Without a settings folder the file goes straight into the working directory, with no
    // application subfolder.
    directory = platform::current_directory().value_or(".");
  }
  std::string path = join(directory, kPrefsFileName);
  (void)platform::create_directories(directory);
  *supervisor.prefs_file_path.lock() = path;
  return path;
}

std::optional<std::string> prefs_path(AgentSupervisor& supervisor) {
  // Handing out a copy lets callers do their file work without holding this lock.
  auto path = supervisor.prefs_file_path.lock();
  if (path.poisoned()) return std::nullopt;
  return *path;
}

Result<SupervisorPrefs> parse_prefs(std::string_view text) {
  if (!is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  auto document = json::parse_json(text);
  if (!document) return std::move(document).take_error();
  auto fields =
      json::decode_record(*document, "SupervisorPrefs", kPrefsFields, json::ArrayForm::kAccepted);
  if (!fields) return std::move(fields).take_error();
  return SupervisorPrefs{*(*fields)[0].string, *(*fields)[1].boolean};
}

std::optional<SupervisorPrefs> load_prefs(AgentSupervisor& supervisor) {
  auto path = prefs_path(supervisor);
  if (!path) return std::nullopt;
  auto content = platform::read_small_file(*path, kMaxPrefsBytes, platform::LinkPolicy::kFollow);
  if (!content || !content->has_value()) return std::nullopt;
  auto prefs = parse_prefs(**content);
  if (!prefs) return std::nullopt;
  return *prefs;
}

std::string format_prefs(const SupervisorPrefs& prefs) {
  nlohmann::ordered_json json;
  json["desiredState"] = prefs.desired_state;
  json["keepAliveOnExit"] = prefs.keep_alive_on_exit;
  return json.dump(2);
}

Result<void> save_prefs(AgentSupervisor& supervisor) {
  auto path = prefs_path(supervisor);
  // With no path there is nowhere to save, and that counts as success.
  if (!path) return {};
  SupervisorPrefs prefs;
  {
    // The narrow scope frees the lock before the disk work below.
    auto status = supervisor.current_status.lock();
    if (status.poisoned()) return make_error(kLockPoisoned);
    prefs.desired_state = status->desired;
  }
  prefs.keep_alive_on_exit = supervisor.keep_alive_on_exit.load();

  if (auto parent = platform::parent_directory(*path)) {
    auto created = platform::create_directories(*parent);
    if (!created) return make_error(kCreateDirectoryFailed + created.error());
  }
  std::string text;
  try {
    // dump() throws on text that is not valid UTF-8, and desired_state can hold whatever string a
    // caller passed to set_desired_state.
    text = format_prefs(prefs);
  } catch (const nlohmann::json::exception& failure) {
    return make_error(kSerializeFailed + std::string(failure.what()));
  }
  // Replaced whole, never rewritten in place: a crash mid-save must not leave
  // a half-written file that silently resets the user's choices.
  auto written =
      platform::replace_file_atomically(*path, text, platform::NewFileMode::kUserDefault);
  if (!written) return make_error(kWriteFailed + written.error());
  return {};
}

void set_desired_state(AgentSupervisor& supervisor, std::string_view desired) {
  {
    // This lock must be released before save_prefs runs, since save_prefs takes the same one.
    auto status = supervisor.current_status.lock();
    if (!status.poisoned()) status->desired = std::string(desired);
  }
  (void)save_prefs(supervisor);
}

}  // namespace zelvane
