#include "shared_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "texts.hpp"

namespace zelvane::agent {

namespace {

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  free(resolved);
  return result;
}

bool is_inside(const std::string& root_real, const std::string& candidate_real) {
  if (candidate_real == root_real) return true;
  const std::string prefix = root_real == "/" ? root_real : root_real + "/";
  return candidate_real.compare(0, prefix.size(), prefix) == 0;
}

// Joins the request path under the root after refusing the lexical escapes; the result may still
// leave the folder through a link, which resolve() catches.
std::variant<std::string, Refusal> join_relative(const std::string& root_real,
                                                 const std::string& relative) {
  if (relative.find('\0') != std::string::npos) {
    return Refusal{RefusalKind::invalid_path, "The path contains a NUL byte."};
  }
  if (!relative.empty() && relative.front() == '/') {
    return Refusal{RefusalKind::invalid_path, "Absolute paths are not allowed."};
  }
  std::string joined = root_real;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    if (part == "..") return Refusal{RefusalKind::invalid_path, "\"..\" is not allowed in paths."};
    if (!part.empty() && part != ".") {
      if (joined.back() != '/') joined += '/';
      joined += part;
    }
    start = end + 1;
  }
  return joined;
}

// Opens a path that realpath() produced, so it holds no links at all. RESOLVE_NO_SYMLINKS makes
// the kernel refuse one swapped in anywhere along it since the check (ELOOP); where openat2 is
// missing, O_NOFOLLOW still guards the last component.
int open_resolved(const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<__u64>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

const Refusal kLinkedOut{RefusalKind::outside_root, "The path leads outside the shared folder."};

struct Resolved {
  std::string root_real;
  std::string path_real;
};

std::variant<Resolved, Refusal> resolve(const std::string& root, const std::string& relative) {
  auto root_real = real_path(root);
  if (!root_real) return Refusal{RefusalKind::no_root, "The shared folder is not available."};
  auto joined = join_relative(*root_real, relative);
  if (auto* refusal = std::get_if<Refusal>(&joined)) return *refusal;
  auto target = real_path(std::get<std::string>(joined));
  if (!target) {
    if (errno == EACCES) return Refusal{RefusalKind::unreadable, "Permission denied."};
    return Refusal{RefusalKind::not_found, "No such file or folder."};
  }
  if (!is_inside(*root_real, *target)) return kLinkedOut;
  return Resolved{*root_real, *target};
}

}  // namespace

const char* refusal_code(RefusalKind kind) {
  switch (kind) {
    case RefusalKind::invalid_path:
      return "invalid_path";
    case RefusalKind::outside_root:
      return "outside_root";
    case RefusalKind::not_found:
      return "not_found";
    case RefusalKind::not_a_folder:
      return "not_a_folder";
    case RefusalKind::not_a_file:
      return "not_a_file";
    case RefusalKind::too_large:
      return "too_large";
    case RefusalKind::unreadable:
      return "unreadable";
    case RefusalKind::no_root:
      return "no_root";
  }
  return "unreadable";
}

Answer<std::vector<FolderEntry>> list_folder(const std::string& root, const std::string& relative) {
  auto resolved = resolve(root, relative);
  if (auto* refusal = std::get_if<Refusal>(&resolved)) return *refusal;
  const auto& [root_real, folder] = std::get<Resolved>(resolved);

  int fd = open_resolved(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    if (errno == ENOTDIR) return Refusal{RefusalKind::not_a_folder, "This is not a folder."};
    if (errno == ELOOP) return kLinkedOut;
    return Refusal{RefusalKind::unreadable, "The folder cannot be read."};
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return Refusal{RefusalKind::unreadable, "The folder cannot be read."};
  }

  std::vector<FolderEntry> entries;
  while (dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      // A link is shown as what it points to, and only when that stays inside the share.
      auto target = real_path(folder + "/" + name);
      if (!target || !is_inside(root_real, *target) || stat(target->c_str(), &info) != 0) continue;
    }
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) continue;
    FolderEntry entry;
    entry.name = std::move(name);
    entry.is_folder = S_ISDIR(info.st_mode);
    entry.size = entry.is_folder ? 0 : static_cast<std::uint64_t>(info.st_size);
    entry.modified_unix = info.st_mtim.tv_sec;
    entries.push_back(std::move(entry));
  }
  closedir(dir);

  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    return a.name < b.name;
  });
  return entries;
}

Answer<std::string> read_file(const std::string& root, const std::string& relative,
                              std::uint64_t limit) {
  auto resolved = resolve(root, relative);
  if (auto* refusal = std::get_if<Refusal>(&resolved)) return *refusal;
  const std::string& file = std::get<Resolved>(resolved).path_real;

  // O_NONBLOCK keeps a fifo swapped in since the check from hanging the worker.
  int fd = open_resolved(file, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return kLinkedOut;
    return Refusal{RefusalKind::unreadable, "The file cannot be read."};
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return Refusal{RefusalKind::not_a_file, "This is not a file."};
  }
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    close(fd);
    return Refusal{RefusalKind::too_large, "The file is too large to relay."};
  }
  std::string content;
  content.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return Refusal{RefusalKind::unreadable, "The file cannot be read."};
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    if (content.size() > limit) {
      close(fd);
      return Refusal{RefusalKind::too_large, "The file is too large to relay."};
    }
  }
  close(fd);
  return content;
}

Result<std::string> check_shareable_folder(const std::string& dir) {
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return make_error(texts::folder_missing(dir));
    return make_error(texts::folder_unreadable(dir));
  }
  if (!S_ISDIR(info.st_mode)) return make_error(texts::not_a_folder(dir));
  DIR* probe = opendir(dir.c_str());
  if (probe == nullptr) return make_error(texts::folder_unreadable(dir));
  closedir(probe);
  auto canonical = real_path(dir);
  if (!canonical) return make_error(texts::folder_unreadable(dir));
  return *canonical;
}

}  // namespace zelvane::agent
