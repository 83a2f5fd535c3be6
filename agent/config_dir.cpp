#include "config_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "program_folders.hpp"
#include "texts.hpp"

namespace zelvane::agent {

Result<std::filesystem::path> agent_config_dir() {
  auto folder = agent_config_folder();
  if (!folder) return make_error(texts::kNoConfigDir);
  return std::filesystem::path(*folder);
}

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return make_error(texts::cannot_save(dir.string(), std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace zelvane::agent
