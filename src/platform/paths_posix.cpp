#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "os_error.hpp"

namespace zelvane::platform {

namespace {

Error errno_error() {
  return make_error(os_error_text(errno));
}

bool is_absolute(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

}  // namespace

Result<std::string> current_executable_path() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return errno_error();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> current_directory() {
  char* path = ::getcwd(nullptr, 0);
  if (path == nullptr) return std::nullopt;
  std::string result(path);
  std::free(path);
  return result;
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> user_config_directory() {
  if (auto xdg = environment_variable("XDG_CONFIG_HOME"); xdg && is_absolute(*xdg)) return xdg;
  if (auto home = environment_variable("HOME"); home && is_absolute(*home)) {
    return *home + "/.config";
  }
  return std::nullopt;
}

bool path_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

Result<void> create_directories(const std::string& path) {
  if (path.empty()) return {};
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return make_error(os_error_text(EEXIST));
  }
  if (auto parent = parent_directory(path); parent && *parent != path) {
    if (auto made = create_directories(*parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno_error();
  return {};
}

std::optional<std::string> parent_directory(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return path.size() > 1 ? std::optional<std::string>("/") : std::nullopt;
  return path.substr(0, slash);
}

}  // namespace zelvane::platform
