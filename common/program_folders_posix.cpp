/*
 * Appends each program's folder name to a base folder looked up from the user's home directory,
 * and gives nothing when user_folder finds no base.
 */
#include "program_folders.hpp"

#include "user_folders.hpp"

namespace zelvane {

namespace {

std::optional<std::string> folder_in(UserFolder base, const char* name) {
  auto folder = user_folder(base, home_directory());
  if (!folder) return std::nullopt;
  return *folder + "/" + name;
}

}  // namespace

std::optional<std::string> agent_config_folder() {
  return folder_in(UserFolder::kConfig, "zelvane-agent");
}

std::optional<std::string> service_data_folder() {
  return folder_in(UserFolder::kData, "zelvane-service");
}

}  // namespace zelvane
