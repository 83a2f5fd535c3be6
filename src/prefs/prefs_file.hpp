#pragma once

// The preferences file "desktop-supervisor-prefs.json": its place, its exact
// text, and the store that keeps the wishes in it.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "prefs/prefs_store.hpp"
#include "result.hpp"

namespace zelvane {

inline constexpr const char* kPrefsFileName = "desktop-supervisor-prefs.json";

// Where the file lives: the user's settings folder joined with the application
// id, else the working directory, else ".". Creates the folder (a failure is
// left for the save to report).
std::string locate_prefs_file();

// Reads prefs from file content (object or two-element array form, strict).
// "desiredState" means connected only when it is exactly "connected".
Result<SupervisorPrefs> parse_prefs(std::string_view text);

// The exact four-line text written to the file, no trailing line break.
std::string format_prefs(const SupervisorPrefs& prefs);

class FilePrefsStore : public PrefsStore {
 public:
  // `path`: the file to use (tests); otherwise it is located on first use.
  explicit FilePrefsStore(std::optional<std::string> path = std::nullopt);

  // Nothing when the file is absent, unreadable, not UTF-8 or not valid. A
  // symbolic link is followed only when it belongs to this user, as the
  // kernel's protected-symlinks rule has it; another user's is never read.
  std::optional<SupervisorPrefs> load() override;

  // Replaces the file whole, never through another user's link. Error:
  // "failed to create prefs directory: …" or "failed to write prefs: …".
  Result<void> save(const SupervisorPrefs& prefs) override;

  // The file's path, located now if it was not yet.
  std::string path();

 private:
  std::mutex path_mutex_;  // never held together with another lock
  std::optional<std::string> path_;
};

}  // namespace zelvane
