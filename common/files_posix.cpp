#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

#include "os_error.hpp"

namespace zelvane::platform {

namespace {

constexpr int kMaxLinkHops = 40;

Error errno_error(int code = errno) {
  return make_error(os_error_text(code));
}

// Owns a file descriptor; closes it when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }
  int get() const { return fd_; }
  // The close's own result: a delayed write error shows up here.
  bool close() {
    bool closed = fd_ < 0 || ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string folder_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary files of `path` are ".<name>.tmp-XXXXXX" beside it.
std::string temporary_prefix(const std::string& path) {
  return "." + name_of(path) + ".tmp-";
}

// The file a chain of symbolic links at `path` finally names, even when it
// does not exist yet; `path` itself when it is no link.
Result<std::string> final_target(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::vector<char> target(PATH_MAX + 1);
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (n < 0) return errno_error();
    std::string next(target.data(), static_cast<size_t>(n));
    path = next.starts_with('/') ? next : folder_of(path) + "/" + next;
  }
  return errno_error(ELOOP);
}

// Why the existing file `path` may not be replaced (an errno value), or 0. A rename would replace
// even a file the user made read-only, and root passes every access check, so the file's own
// write bits decide; a read-only file system says so itself.
int write_refusal(const std::string& path, const struct stat& existing) {
  if ((existing.st_mode & 0222) == 0) return EACCES;
  if (::access(path.c_str(), W_OK) != 0) return errno == EROFS ? EROFS : EACCES;
  return 0;
}

void sync_folder(const std::string& folder) {
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
}

}  // namespace

Result<std::optional<std::string>> read_small_file(const std::string& path, size_t max_bytes,
                                                   LinkPolicy links) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat then refuses it.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == LinkPolicy::kRefuse) flags |= O_NOFOLLOW;
  Descriptor file(::open(path.c_str(), flags));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return errno_error();
  }
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return errno_error();
  if (!S_ISREG(info.st_mode)) return make_error(kNotRegularFile);
  std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<unsigned long long>(info.st_size) > max_bytes) return make_error(too_large);

  std::string content;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error();
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (content.size() > max_bytes) return make_error(too_large);
  }
  return std::optional<std::string>{std::move(content)};
}

Result<void> replace_file_atomically(const std::string& path, std::string_view bytes,
                                     NewFileMode mode) {
  const bool own_file = mode == NewFileMode::kPrivateOwnFile;
  auto target = own_file ? Result<std::string>(path) : final_target(path);
  if (!target) return std::move(target).take_error();

  struct stat existing;
  bool replacing = own_file ? ::lstat(target->c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                            : ::stat(target->c_str(), &existing) == 0;
  if (replacing) {
    if (int refused = write_refusal(*target, existing); refused != 0) return errno_error(refused);
  }

  const std::string folder = folder_of(*target);
  std::string temp = folder + "/" + temporary_prefix(*target) + "XXXXXX";
  // mkostemp creates the file 0600, so a private file is never readable by
  // others, not even for a moment.
  Descriptor file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.get() < 0) return errno_error();

  auto fail = [&](int code) -> Result<void> {
    file.close();
    ::unlink(temp.c_str());
    return errno_error(code);
  };
  mode_t permissions = 0600;
  if (replacing && !own_file) {
    permissions = existing.st_mode & 07777;
  } else if (mode == NewFileMode::kUserDefault) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    permissions = 0666 & ~mask;
  }
  if (::fchmod(file.get(), permissions) != 0) return fail(errno);
  if (!write_all(file.get(), bytes)) return fail(errno);
  if (::fsync(file.get()) != 0) return fail(errno);
  if (!file.close()) return fail(errno);
  if (::rename(temp.c_str(), target->c_str()) != 0) return fail(errno);
  // The rename itself must survive a power cut, or the old content comes back.
  sync_folder(folder);
  return {};
}

struct ReservedReplacement::Held {
  std::string target;
  std::string temp;
  Descriptor file;
  size_t reserved = 0;
  bool done = false;

  ~Held() {
    if (done) return;
    file.close();
    ::unlink(temp.c_str());
  }
};

ReservedReplacement::ReservedReplacement(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ReservedReplacement::ReservedReplacement(ReservedReplacement&&) noexcept = default;
ReservedReplacement& ReservedReplacement::operator=(ReservedReplacement&&) noexcept = default;
ReservedReplacement::~ReservedReplacement() = default;

Result<ReservedReplacement> ReservedReplacement::reserve(const std::string& path, size_t size) {
  struct stat existing;
  if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (int refused = write_refusal(path, existing); refused != 0) return errno_error(refused);
  }
  std::string temp = folder_of(path) + "/" + temporary_prefix(path) + "XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno_error();
  auto held = std::unique_ptr<Held>(new Held{path, temp, Descriptor(fd), size, false});
  // Real bytes, not a hole: a sparse file would take its room only at the commit.
  if (!write_all(fd, std::string(size, '\n')) || ::fsync(fd) != 0) return errno_error();
  return ReservedReplacement(std::move(held));
}

Result<void> ReservedReplacement::commit(std::string_view bytes) {
  Held& held = *held_;
  if (held.done) return errno_error(EINVAL);
  if (bytes.size() > held.reserved) {
    return make_error("larger than the " + std::to_string(held.reserved) + " bytes reserved");
  }
  const int fd = held.file.get();
  if (::lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, bytes) ||
      ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0 ||
      !held.file.close() || ::rename(held.temp.c_str(), held.target.c_str()) != 0) {
    return errno_error();
  }
  held.done = true;
  sync_folder(folder_of(held.target));
  return {};
}

void remove_stale_temporaries(const std::string& path, std::chrono::seconds min_age) {
  auto target = final_target(path);
  if (!target) return;
  const std::string folder = folder_of(*target);
  const std::string prefix = temporary_prefix(*target);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  time_t now = std::time(nullptr);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    struct stat info;
    if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || now - info.st_mtime < min_age.count()) continue;
    (void)::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

}  // namespace zelvane::platform
