#include "private_folder.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "os_error.hpp"

namespace zelvane::platform {

namespace {

constexpr int kMaxLinkHops = 40;

Error trouble(const std::string& path, const std::string& what) {
  return make_error(path + " " + what);
}

Error system_trouble(const std::string& path, const char* doing, int code) {
  return trouble(path, std::string(doing) + " (" + os_error_text(code) + ")");
}

// Where every user has a group of their own named after them (umask 002 then makes folders
// group-writable), that group's write permission gives nobody else anything.
bool is_this_users_own_group(gid_t gid) {
  if (gid != ::getegid()) return false;
  const passwd* user = ::getpwuid(::geteuid());
  if (user == nullptr) return false;
  const std::string name = user->pw_name;
  const group* found = ::getgrgid(gid);
  if (found == nullptr || name != found->gr_name) return false;
  for (char** member = found->gr_mem; *member != nullptr; ++member) {
    if (name != *member) return false;
  }
  return true;
}

bool writable_by_others(const struct stat& info) {
  if ((info.st_mode & S_IWOTH) != 0) return true;
  return (info.st_mode & S_IWGRP) != 0 && !is_this_users_own_group(info.st_gid);
}

bool owned_by_user_or_root(const struct stat& info) {
  return info.st_uid == ::geteuid() || info.st_uid == 0;
}

// A folder on the way down may hold the next step only if nobody but this user and root can
// rename that step away and put another in its place.
Result<void> check_folder_above(const std::string& path, const struct stat& info) {
  if (!owned_by_user_or_root(info)) return trouble(path, "belongs to another user");
  // In a sticky folder nobody moves or deletes what is not theirs, and what we step into next is
  // checked to be this user's or root's.
  if (writable_by_others(info) && (info.st_mode & S_ISVTX) == 0) {
    return trouble(path, "is writable by other users");
  }
  return {};
}

std::deque<std::string> components_of(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string parent_of(const std::string& folder) {
  const auto slash = folder.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// Walks `path` from the root as the kernel would, links included, checking every folder a name is
// looked up in and every link on the way; makes the missing folders when `make_missing`.
Result<void> walk_to_private_folder(const std::string& path, bool make_missing) {
  if (path.empty() || path[0] != '/') return trouble(path, "is not an absolute path");
  struct stat info {};
  if (::lstat("/", &info) != 0) return system_trouble("/", "cannot be examined", errno);
  if (auto root = check_folder_above("/", info); !root) return root;

  std::deque<std::string> rest = components_of(path);
  std::string at = "/";  // checked, and free of links
  int hops = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      at = parent_of(at);
      continue;
    }
    const std::string next = at == "/" ? "/" + name : at + "/" + name;
    if (::lstat(next.c_str(), &info) != 0) {
      if (errno != ENOENT || !make_missing) return system_trouble(next, "cannot be used", errno);
      if (::mkdir(next.c_str(), 0700) != 0 && errno != EEXIST) {
        return system_trouble(next, "cannot be made", errno);
      }
      if (::lstat(next.c_str(), &info) != 0) return system_trouble(next, "cannot be used", errno);
    }
    if (S_ISLNK(info.st_mode)) {
      if (rest.empty()) return trouble(next, "is a symbolic link, not a folder");
      if (!owned_by_user_or_root(info)) return trouble(next, "belongs to another user");
      if (++hops > kMaxLinkHops) return system_trouble(next, "cannot be used", ELOOP);
      std::vector<char> target(PATH_MAX + 1);
      const ssize_t length = ::readlink(next.c_str(), target.data(), target.size() - 1);
      if (length <= 0) return system_trouble(next, "cannot be used", length < 0 ? errno : ENOENT);
      const std::string text(target.data(), static_cast<size_t>(length));
      auto spliced = components_of(text);
      rest.insert(rest.begin(), spliced.begin(), spliced.end());
      if (text[0] == '/') at = "/";
      continue;
    }
    if (!S_ISDIR(info.st_mode)) return trouble(next, "is not a folder");
    if (auto above = check_folder_above(next, info); !above) return above;
    at = next;
  }

  // The folder itself: a sticky bit does not help here, as anyone could add files to it.
  if (::lstat(at.c_str(), &info) != 0) return system_trouble(at, "cannot be used", errno);
  if (info.st_uid != ::geteuid()) return trouble(at, "belongs to another user");
  if (writable_by_others(info)) return trouble(at, "is writable by other users");
  return {};
}

}  // namespace

Result<void> create_private_folder(const std::string& path) {
  return walk_to_private_folder(path, true);
}

Result<void> check_private_folder(const std::string& path) {
  return walk_to_private_folder(path, false);
}

Result<void> check_private_file(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return system_trouble(path, "cannot be examined", errno);
  }
  // Left to the reader, which neither follows a link nor waits on a FIFO.
  if (!S_ISREG(info.st_mode)) return {};
  if (info.st_uid != ::geteuid()) return trouble(path, "belongs to another user");
  if (writable_by_others(info)) return trouble(path, "is writable by other users");
  return {};
}

}  // namespace zelvane::platform
