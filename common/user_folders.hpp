#pragma once

// This user's folders by the XDG base directory rules, worked out the same way
// by the application, the agent and the service. POSIX systems only: Windows
// has known folders instead.

#include <optional>
#include <string>

namespace zelvane {

enum class UserFolder { kConfig, kCache, kData, kRuntime };

// The variable that names `folder` ("XDG_CONFIG_HOME", ...), and its usual
// place under the home folder (".config", ...; nullptr for the runtime folder,
// which has none).
struct UserFolderNames {
  const char* variable;
  const char* under_home;
};
UserFolderNames user_folder_names(UserFolder folder);

// $HOME when it holds an absolute path; nothing otherwise.
std::optional<std::string> home_from_environment();

// home_from_environment(), else this user's entry in the password database: a
// service manager may start a program without HOME. Nothing when neither knows.
std::optional<std::string> home_directory();

// The folder's variable when it holds an absolute path (the XDG rules ignore a
// relative one), else `home` joined with the usual place. Nothing when neither
// applies: no home given, or the runtime folder's variable unset.
std::optional<std::string> user_folder(UserFolder folder, const std::optional<std::string>& home);

}  // namespace zelvane
