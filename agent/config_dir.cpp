/*
 * Finds the agent's folder and turns refusals by the platform's privacy checks into the user's
 * sentences. Writers call prepare_config_dir, which may create the folder; readers call
 * check_config_dir, which does not.
 */
#include "config_dir.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "private_folder.hpp"
#include "program_folders.hpp"
#include "texts.hpp"

namespace zelvane::agent {

Result<std::filesystem::path> agent_config_dir() {
  auto folder = agent_config_folder();
  if (!folder) return make_error(texts::kNoConfigDir);
  return std::filesystem::path(*folder);
}

Result<void> prepare_config_dir(const std::filesystem::path& dir) {
  auto made = platform::create_private_folder(dir.string());
  if (!made) return make_error(texts::files_not_private(made.error()));
  return {};
}

Result<void> check_config_dir(const std::filesystem::path& dir) {
  struct stat info {};
  // lstat does not follow links, so a dangling link here counts as present and goes on to the
  // check instead of passing as a missing folder.
  if (lstat(dir.c_str(), &info) != 0 && errno == ENOENT) return {};
  auto checked = platform::check_private_folder(dir.string());
  if (!checked) return make_error(texts::files_not_private(checked.error()));
  return {};
}

}  // namespace zelvane::agent
