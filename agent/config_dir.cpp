#include "config_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "texts.hpp"

namespace zelvane::agent {

namespace {

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  // A service manager may start us without HOME; the password database still knows it.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> agent_config_dir() {
  // By the XDG base directory rules a relative value is invalid and must be ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "zelvane-agent";
  std::filesystem::path home = home_dir();
  if (home.empty()) return make_error(texts::kNoConfigDir);
  return home / ".config" / "zelvane-agent";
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
