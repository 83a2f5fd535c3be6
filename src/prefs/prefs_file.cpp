/*
 * Keeps the two wishes in a JSON file behind FilePrefsStore, with the desired state reduced to
 * connected or not. load() and save() both get the file's place from path(), which settles it once
 * under path_mutex_, and both turn away another user's link before touching the file. load() turns
 * a failure into a log line and an empty result; save() hands it back as an error. parse_prefs and
 * format_prefs hold the text format and touch no files.
 */
#include "prefs/prefs_file.hpp"

#include <nlohmann/json.hpp>

#include "app_identity.hpp"
#include "files.hpp"
#include "json/record_decoder.hpp"
#include "logging/log.hpp"
#include "platform/names.hpp"
#include "platform/paths.hpp"
#include "text.hpp"

namespace zelvane {

namespace {

constexpr const char* kCreateDirectoryFailed = "failed to create prefs directory: ";
constexpr const char* kWriteFailed = "failed to write prefs: ";
constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// Another user's link where the file belongs would have us overwrite
// whatever it names with our rights.
std::string foreign_link_text(const std::string& link) {
  return link + " is a symbolic link that belongs to another user";
}

// The words of "desiredState".
constexpr const char* kConnected = "connected";
constexpr const char* kDisconnected = "disconnected";

// Two short members; a bigger file is not ours and counts as invalid.
constexpr size_t kMaxPrefsBytes = 64 * 1024;

// The order is fixed by parse_prefs, which reads index 0 as a string and index 1 as a boolean.
constexpr json::FieldSpec kPrefsFields[] = {
    {"desiredState", json::FieldType::kString, true},
    {"keepAliveOnExit", json::FieldType::kBoolean, true},
};

std::string join(const std::string& directory, const std::string& name) {
  return directory + platform::kPathSeparator + name;
}

}  // namespace

std::string locate_prefs_file() {
  std::string directory;
  if (auto settings_root = platform::user_config_directory()) {
    directory = join(*settings_root, identity::kApplicationId);
  } else {
    directory = platform::current_directory().value_or(".");
  }
  (void)platform::create_directories(directory);
  return join(directory, kPrefsFileName);
}

Result<SupervisorPrefs> parse_prefs(std::string_view text) {
  if (!is_valid_utf8(text)) return make_error(kNotUtf8);
  auto document = json::parse_json(text);
  if (!document) return std::move(document).take_error();
  auto fields =
      json::decode_record(*document, "SupervisorPrefs", kPrefsFields, json::ArrayForm::kAccepted);
  if (!fields) return std::move(fields).take_error();
  // Any other string counts as not connected rather than as an error: ["Connected", false] gives
  // {false, false}.
  return SupervisorPrefs{*(*fields)[0].string == kConnected, *(*fields)[1].boolean};
}

std::string format_prefs(const SupervisorPrefs& prefs) {
  nlohmann::ordered_json json;
  // An unknown word read from the file is therefore written back as "disconnected" at the next
  // save.
  json["desiredState"] = prefs.desired_connected ? kConnected : kDisconnected;
  json["keepAliveOnExit"] = prefs.keep_alive_on_exit;
  return json.dump(2);
}

FilePrefsStore::FilePrefsStore(std::optional<std::string> path) : path_(std::move(path)) {}

std::string FilePrefsStore::path() {
  std::lock_guard lock(path_mutex_);
  // A path given to the constructor skips this, and the folder creation with it. The mutex keeps
  // two first callers from both locating the file.
  if (!path_) path_ = locate_prefs_file();
  return *path_;
}

std::optional<SupervisorPrefs> FilePrefsStore::load() {
  auto file = path();
  // The read below follows links, so another user's link must be ruled out first.
  if (auto link = platform::link_owned_by_another_user(file)) {
    log::warning("preferences in " + file + " not read (" + foreign_link_text(*link) +
                 "); using defaults");
    return std::nullopt;
  }
  // What a save cut short by a crash left beside the file.
  platform::remove_stale_temporaries(file);
  auto content = platform::read_small_file(file, kMaxPrefsBytes, platform::LinkPolicy::kFollow);
  if (!content) {
    log::warning("preferences in " + file + " not read (" + content.error() + "); using defaults");
    return std::nullopt;
  }
  // A missing file is normal before the first save, hence a debug line where the failed read above
  // gets a warning.
  if (!content->has_value()) {
    log::debug("no preferences in " + file + " yet; using defaults");
    return std::nullopt;
  }
  auto prefs = parse_prefs(**content);
  if (!prefs) {
    log::warning("preferences in " + file + " not valid (" + prefs.error() + "); using defaults");
    return std::nullopt;
  }
  return *prefs;
}

Result<void> FilePrefsStore::save(const SupervisorPrefs& prefs) {
  auto file = path();
  // Checked again for each save: load() may not have run, and a link can appear later.
  if (auto link = platform::link_owned_by_another_user(file)) {
    return make_error(kWriteFailed + foreign_link_text(*link));
  }
  if (auto parent = platform::parent_directory(file)) {
    // locate_prefs_file ignores a failure to create the folder, so it is tried again here and
    // reported.
    auto created = platform::create_directories(*parent);
    if (!created) return make_error(kCreateDirectoryFailed + created.error());
  }
  // Replaced whole, never rewritten in place: a crash mid-save must not leave
  // a half-written file that silently resets the user's choices.
  auto written = platform::replace_file_atomically(file, format_prefs(prefs),
                                                   platform::NewFileMode::kUserDefault);
  if (!written) return make_error(kWriteFailed + written.error());
  return {};
}

}  // namespace zelvane
