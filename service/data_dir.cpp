#include "data_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "texts.hpp"

namespace zelvane::service {

namespace {

constexpr const char* kFolderName = "zelvane-service";
constexpr const char* kDatabaseName = "service.db";

std::string data_home() {
  // By the XDG base directory rules a relative value is invalid and must be ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::string(entry->pw_dir) + "/.local/share";
  }
  return {};
}

}  // namespace

Result<std::string> database_path() {
  const std::string base = data_home();
  if (base.empty()) return make_error(texts::kNoDataDir);
  const std::string folder = base + "/" + kFolderName;
  // Parents are made as the user's umask allows; the service's own folder is private.
  std::string built;
  for (size_t start = 1; start <= folder.size();) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    built = folder.substr(0, end);
    const mode_t mode = end == folder.size() ? 0700 : 0777;
    if (mkdir(built.c_str(), mode) != 0 && errno != EEXIST) {
      return make_error(texts::database_unusable(folder, std::strerror(errno)));
    }
    start = end + 1;
  }
  return folder + "/" + kDatabaseName;
}

}  // namespace zelvane::service
