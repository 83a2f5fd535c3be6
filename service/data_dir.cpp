#include "data_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "program_folders.hpp"
#include "texts.hpp"

namespace zelvane::service {

namespace {

constexpr const char* kDatabaseName = "service.db";

}  // namespace

Result<std::string> database_path() {
  const auto found = service_data_folder();
  if (!found) return make_error(texts::kNoDataDir);
  const std::string& folder = *found;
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
