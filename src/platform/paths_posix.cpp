#include "platform/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/os_error.hpp"

namespace zelvane::platform {

namespace {

Error errno_error() {
  return make_error(os_error_text(errno));
}

bool is_absolute(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

// Writes all of `bytes`, retrying short writes and interruptions.
bool write_all(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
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

Result<std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error();
  std::string content;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return make_error(os_error_text(code));
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<void> replace_file_atomically(const std::string& path, const std::string& bytes) {
  struct stat existing;
  bool replacing = ::stat(path.c_str(), &existing) == 0;
  if (replacing) {
    // A rename would replace even a file the user made read-only, and root
    // passes every access check, so the file's own write bits decide.
    if ((existing.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) {
      return make_error(os_error_text(EACCES));
    }
  }

  // The temporary file sits in the same folder so the rename cannot cross file
  // systems; creating it with 0666 lets the umask decide a new file's mode.
  static std::atomic<unsigned> counter{0};
  auto folder = parent_directory(path).value_or(".");
  std::string temp_path;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_path = folder + "/.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return errno_error();
  }
  if (fd < 0) return errno_error();

  auto fail = [&](int code) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp_path.c_str());
    return make_error(os_error_text(code));
  };
  if (replacing && ::fchmod(fd, existing.st_mode & 07777) != 0) return fail(errno);
  if (!write_all(fd, bytes)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(temp_path.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

std::optional<std::string> parent_directory(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return path.size() > 1 ? std::optional<std::string>("/") : std::nullopt;
  return path.substr(0, slash);
}

}  // namespace zelvane::platform
