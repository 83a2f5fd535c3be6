/*
 * Answers questions about paths, folders and environment variables through direct system calls,
 * and repairs the per-user folder variables. A failure comes back as the system's error text or as
 * an empty optional. settle_user_folders ties the most together: it tests each variable's folder
 * with unusable_folder, which may create it through create_directories, then keeps, unsets or
 * replaces the variable. Since that changes the environment of the whole process, no other thread
 * may be reading the environment meanwhile.
 */
#include "platform/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "os_error.hpp"
#include "user_folders.hpp"

namespace zelvane::platform {

namespace {

// Reads errno, so it must be called before anything else that could overwrite it.
Error errno_error() {
  return make_error(os_error_text(errno));
}

bool is_absolute(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

constexpr int kMaxLinkHops = 40;

// The first bytes of a file the system runs: its own programs, or a script
// that names its interpreter.
constexpr std::string_view kProgramMagic =
    "\x7f"
    "ELF";
constexpr std::string_view kScriptMagic = "#!";

// Each per-user folder, and the name of its stand-in inside our private folder.
struct StandIn {
  UserFolder folder;
  const char* private_name;
};
constexpr StandIn kStandIns[] = {
    {UserFolder::kConfig, "config"},
    {UserFolder::kCache, "cache"},
    {UserFolder::kData, "data"},
    {UserFolder::kRuntime, "runtime"},
};

// Why `path` cannot hold this user's files, or nothing when it can. A missing
// folder is made when `may_create`; one that must be `private_to_user` (the
// runtime folder) belongs to this user.
std::optional<std::string> unusable_folder(const std::string& path, bool may_create,
                                           bool private_to_user) {
  if (!is_absolute(path)) return "not an absolute path";
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT || !may_create) return os_error_text(errno);
    if (auto made = create_directories(path); !made) return made.error();
    // Looked at again because create_directories accepts EEXIST from mkdir: a link to nothing
    // passes there but still fails here.
    if (::stat(path.c_str(), &info) != 0) return os_error_text(errno);
  }
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  if (private_to_user && info.st_uid != ::geteuid()) return "another user's folder";
  // All three are needed: reading to list the folder, writing to add entries, and execute
  // permission to reach the files inside.
  if (::access(path.c_str(), R_OK | W_OK | X_OK) != 0) return os_error_text(errno);
  return std::nullopt;
}

// A folder only this user can enter, for one run's stand-ins: made under /tmp,
// never one that someone else made or can reach.
Result<std::string> private_base_folder() {
  // The user id in the name lets later runs of the same user find and reuse the folder.
  const std::string uid = std::to_string(::geteuid());
  std::string base = "/tmp/zelvane-" + uid;
  (void)::mkdir(base.c_str(), 0700);
  struct stat info;
  // This check decides, not the mkdir result, since the folder may be left from an earlier run.
  // lstat refuses a symbolic link put in its place. The mask demands no rights for group or
  // others: 0700 passes, 0750 leaves 050 and fails.
  bool ours = ::lstat(base.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
              info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
  if (ours) return base;
  // The fixed name is taken by something unsuitable, so mkdtemp makes a fresh folder with mode
  // 0700 and writes its final name over the X's in place.
  std::string pattern = base + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return errno_error();
  return pattern;
}

}  // namespace

Result<std::string> current_executable_path() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return errno_error();
    // readlink cuts a long path without an error and adds no terminator, so a completely filled
    // buffer may hold a cut path and is doubled for another try.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> current_directory() {
  // With a null buffer the C library allocates one of the right size, which has to be freed here.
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
  // HOME alone, not the password database: without HOME the preferences go to
  // the working folder (locate_prefs_file), as they always have.
  return user_folder(UserFolder::kConfig, home_from_environment());
}

bool path_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Works from the deepest existing ancestor down: for "/a/b/c" with only "/a" present, the
// recursion stops at "/a", then makes "/a/b" and "/a/b/c". Folders made before a failure stay.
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
  // EEXIST is accepted because another process may have made the folder since the stat above.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno_error();
  return {};
}

// "/a/b" gives "/a" and "/a" gives "/", while "/" and "a" give nothing. A trailing slash counts as
// a separator, so "a/b/" gives "a/b".
std::optional<std::string> parent_directory(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return path.size() > 1 ? std::optional<std::string>("/") : std::nullopt;
  return path.substr(0, slash);
}

ProgramFileProblem program_file_problem(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ELOOP) return ProgramFileProblem::kLinkLoop;
    // ENOTDIR means that a parent in the path is a file, so nothing can exist below it.
    if (errno == ENOENT || errno == ENOTDIR) return ProgramFileProblem::kMissing;
    return ProgramFileProblem::kNone;
  }
  if (S_ISDIR(info.st_mode)) return ProgramFileProblem::kFolder;
  if (!S_ISREG(info.st_mode)) return ProgramFileProblem::kNotAFile;
  if (::access(path.c_str(), X_OK) != 0) return ProgramFileProblem::kNotExecutable;
  // O_NONBLOCK keeps the open from hanging should a FIFO have replaced the file since the stat.
  int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) return ProgramFileProblem::kNone;  // runnable without being readable
  char start[4] = {};
  ssize_t n = ::read(file, start, sizeof start);
  ::close(file);
  // An empty file or a failed read leaves no bytes to match and ends as kNotAProgram.
  std::string_view head(start, n > 0 ? static_cast<size_t>(n) : 0);
  if (head.starts_with(kProgramMagic) || head.starts_with(kScriptMagic)) {
    return ProgramFileProblem::kNone;
  }
  return ProgramFileProblem::kNotAProgram;
}

std::optional<std::string> link_owned_by_another_user(const std::string& path) {
  std::string hop = path;
  for (int count = 0; count < kMaxLinkHops; ++count) {
    struct stat info;
    // The chain ends at the first entry that is missing or not a link.
    if (::lstat(hop.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
    if (info.st_uid != ::geteuid()) return hop;
    std::vector<char> target(PATH_MAX + 1);
    ssize_t n = ::readlink(hop.c_str(), target.data(), target.size() - 1);
    if (n < 0) return std::nullopt;
    std::string next(target.data(), static_cast<size_t>(n));
    // A relative target counts from the folder of its link: "/a/b" pointing to "c" leads to
    // "/a/c", and a bare "b" leads to "./c".
    hop = is_absolute(next) ? next : parent_directory(hop).value_or(".") + "/" + next;
  }
  // A loop: whatever opens the path fails by itself.
  return std::nullopt;
}

std::vector<std::string> settle_user_folders() {
  std::vector<std::string> changes;
  std::optional<Result<std::string>> private_base;
  for (const auto& stand_in_for : kStandIns) {
    const UserFolderNames folder = user_folder_names(stand_in_for.folder);
    auto value = environment_variable(folder.variable);
    // An unset variable already means the default. One set to an empty string goes on and fails as
    // not absolute.
    if (!value) continue;
    const bool has_default = folder.under_home != nullptr;
    // A folder without a default under HOME is not created here and must belong to this user.
    auto why = unusable_folder(*value, has_default, !has_default);
    if (!why) continue;
    std::string change = std::string(folder.variable) + " names \"" + *value +
                         "\", which cannot hold this user's files (" + *why + "): ";
    if (has_default) {
      auto home = home_from_environment();
      std::string usual = home ? *home + "/" + folder.under_home : std::string();
      // This test also creates the default folder when missing, so the variable is dropped only
      // once the default can be used.
      if (home && !unusable_folder(usual, true, false)) {
        ::unsetenv(folder.variable);
        changes.push_back(change + "using " + usual + " instead");
        continue;
      }
    }
    if (!private_base) private_base = private_base_folder();
    std::string stand_in;
    if (*private_base) {
      stand_in = **private_base + "/" + stand_in_for.private_name;
      if (::mkdir(stand_in.c_str(), 0700) != 0 && errno != EEXIST) stand_in.clear();
    }
    if (stand_in.empty()) {
      ::unsetenv(folder.variable);
      changes.push_back(change + "left unset, as no private folder could be made");
    } else {
      ::setenv(folder.variable, stand_in.c_str(), 1);
      changes.push_back(change + "using the private folder " + stand_in + " instead");
    }
  }
  return changes;
}

}  // namespace zelvane::platform
