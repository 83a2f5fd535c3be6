#include "user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zelvane {

namespace {

bool is_absolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

}  // namespace

UserFolderNames user_folder_names(UserFolder folder) {
  switch (folder) {
    case UserFolder::kConfig:
      return {"XDG_CONFIG_HOME", ".config"};
    case UserFolder::kCache:
      return {"XDG_CACHE_HOME", ".cache"};
    case UserFolder::kData:
      return {"XDG_DATA_HOME", ".local/share"};
    case UserFolder::kRuntime:
      break;
  }
  return {"XDG_RUNTIME_DIR", nullptr};
}

std::optional<std::string> home_from_environment() {
  const char* home = std::getenv("HOME");
  if (!is_absolute(home)) return std::nullopt;
  return std::string(home);
}

std::optional<std::string> home_directory() {
  if (auto home = home_from_environment()) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && is_absolute(entry->pw_dir))
    return std::string(entry->pw_dir);
  return std::nullopt;
}

std::optional<std::string> user_folder(UserFolder folder, const std::optional<std::string>& home) {
  const UserFolderNames names = user_folder_names(folder);
  if (const char* value = std::getenv(names.variable); is_absolute(value))
    return std::string(value);
  if (!home || names.under_home == nullptr) return std::nullopt;
  return *home + "/" + names.under_home;
}

}  // namespace zelvane
