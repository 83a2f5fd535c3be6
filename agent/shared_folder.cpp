/*
 * Lists folders and opens files beneath one shared folder, held by descriptor so that lookups
 * start from that very folder. list_folder() and open_file() take the same path: clean the
 * request, check that the root is available, open beneath it, then walk the route again to see
 * whether it passes through a private folder. The two lookups must end at the same device and
 * inode, or the request is refused. SharedRoot fixes the folder's identity the first time it opens
 * it and accepts no other at that path afterwards.
 */
#include "shared_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>

#include "texts.hpp"
#include "wire_protocol.hpp"

namespace zelvane::agent {

namespace {

// openat2 fails with EAGAIN when a rename raced the lookup; a retry normally succeeds.
constexpr int kLookupAttempts = 4;
// Links one lookup follows before it is a loop, as the kernel counts them.
constexpr int kMaxLinksFollowed = 40;

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  free(resolved);
  return result;
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Filled by position: size, modification time, change time, device, inode. The order must follow
// that of FileSnapshot's members.
FileSnapshot snapshot_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim), static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

// Where openat2 is missing (kernels before 5.6, or filtered by a sandbox), the path is walked one
// component at a time without following any link: safe, only links inside the share stop working.
int open_by_steps(int root_fd, const std::string& relative, int flags) {
  // A duplicate, because the loop closes `dir` after each step and the root's own handle must stay
  // open.
  int dir = fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  if (dir < 0 || relative.empty()) {
    if (dir >= 0) close(dir);
    return openat(root_fd, ".", flags | O_CLOEXEC);
  }
  size_t start = 0;
  for (;;) {
    size_t end = relative.find('/', start);
    // For "a/b/c", "a" and "b" are opened as O_PATH folders, which serve only as starting points,
    // and "c" with the caller's flags. On the last part `end` is npos, so substr takes the rest.
    const std::string part = relative.substr(start, end == std::string::npos ? end : end - start);
    const bool last = end == std::string::npos;
    int next = openat(
        dir, part.c_str(),
        last ? flags | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close() may overwrite errno, and the callers read it to choose the refusal.
    const int saved = errno;
    close(dir);
    errno = saved;
    if (next < 0 || last) return next;
    dir = next;
    start = end + 1;
  }
}

// Opens `relative` (already cleaned) beneath the root handle. The kernel refuses any step of the
// lookup, links included, that would leave the folder (EXDEV), and /proc's magic links.
int open_beneath(int root_fd, const std::string& relative, int flags) {
  open_how how{};
  how.flags = static_cast<__u64>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // openat2 refuses an empty path with ENOENT; "." stands for the root itself.
  const char* path = relative.empty() ? "." : relative.c_str();
  for (int attempt = 0; attempt < kLookupAttempts; ++attempt) {
    long fd = syscall(SYS_openat2, root_fd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EAGAIN || errno == EINTR) continue;
    if (errno == ENOSYS || errno == EPERM) return open_by_steps(root_fd, relative, flags);
    return -1;
  }
  // Reached when each attempt was interrupted or raced; errno still holds EAGAIN or EINTR, which
  // lookup_refusal() turns into its `other` kind.
  return -1;
}

const Refusal kLinkedOut{RefusalKind::outside_root, "The path leads outside the shared folder."};
const Refusal kNoRoot{RefusalKind::no_root, "The shared folder is not available."};
const Refusal kKeptPrivate{RefusalKind::kept_private,
                           "This folder holds Zelvane's own keys; it is never shared."};
const Refusal kMovedMeanwhile{RefusalKind::unreadable, "The path cannot be opened."};

// Turns the errno of a failed open_beneath() into an answer, so nothing that could change errno
// may run in between. `other` is the kind for errors not named here, such as ENOTDIR.
Refusal lookup_refusal(int error, RefusalKind other) {
  switch (error) {
    case EXDEV:
    case ELOOP:
      return kLinkedOut;
    case ENOENT:
      return {RefusalKind::not_found, "No such file or folder."};
    case EACCES:
    case EPERM:
      return {RefusalKind::unreadable, "Permission denied."};
    default:
      return {other, "The path cannot be opened."};
  }
}

// An empty folder means the root: join("", "a") is "a", not "/a", which would be an absolute path.
std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Keeps empty parts: "a//b" gives "a", "", "b", and "" gives one empty part. follow_route() skips
// them.
std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// What `relative` (cleaned) names beneath the root, found the way open_beneath's lookup goes (links
// followed while they stay inside, absolute ones never) but one step at a time, the kernel never
// following a link itself: so every folder the lookup passes through is seen, those a link leads
// through included, and a private one refuses the path. Only ever run after open_beneath found the
// same path, so its other refusals mean that something moved in between. Holds one descriptor at
// a time, whatever the depth.
Answer<struct stat> follow_route(int root_fd, const PrivateFolders& kept_out,
                                 const std::string& relative) {
  int folder = -1;  // the folder reached, when not the root; owned
  // Folders between the root and the current one. It is what stops a ".." in a link from climbing
  // above the root, since the plain openat() calls below have no such limit.
  std::size_t depth = 0;
  struct CloseAtEnd {
    int& fd;
    ~CloseAtEnd() {
      if (fd >= 0) close(fd);
    }
  } close_at_end{folder};
  // Takes ownership of `next` and closes the folder left behind. enter(-1) goes back to the root
  // without closing root_fd, which belongs to the caller.
  auto enter = [&](int next) {
    if (folder >= 0) close(folder);
    folder = next;
  };
  auto current = [&] { return folder >= 0 ? folder : root_fd; };

  struct stat info {};
  if (fstat(root_fd, &info) != 0) return kMovedMeanwhile;
  // The shared folder may itself be a private one, and the loop below checks only folders it
  // enters from here.
  if (kept_out.holds(identity_of(info))) return kKeptPrivate;
  std::deque<std::string> steps = components(relative);
  int links = 0;
  while (!steps.empty()) {
    const std::string step = std::move(steps.front());
    steps.pop_front();
    if (step.empty() || step == ".") continue;
    // `info` describes the last thing reached. If that is a file and a step is still left, as in
    // "a.txt/b", the path no longer matches what was opened before.
    if (!S_ISDIR(info.st_mode)) return kMovedMeanwhile;
    if (step == "..") {
      if (depth == 0) return kLinkedOut;
      --depth;
      if (depth == 0) {
        enter(-1);
      } else {
        const int parent = openat(current(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) return kMovedMeanwhile;
        enter(parent);
      }
      if (fstat(current(), &info) != 0) return kMovedMeanwhile;
      continue;
    }
    // O_PATH with O_NOFOLLOW opens a link itself rather than its target, so the same descriptor
    // serves for the type check and for reading the link.
    const int next = openat(current(), step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 || fstat(next, &info) != 0) {
      if (next >= 0) close(next);
      return kMovedMeanwhile;
    }
    if (S_ISLNK(info.st_mode)) {
      char target[4096];
      const ssize_t length = readlinkat(next, "", target, sizeof target);
      close(next);
      // readlinkat writes no terminating NUL and cuts a long target silently, so a result that
      // fills the whole buffer counts as possibly cut and is refused.
      if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return kMovedMeanwhile;
      if (target[0] == '/' || ++links > kMaxLinksFollowed) return kLinkedOut;
      auto spliced = components(std::string(target, static_cast<size_t>(length)));
      // The target's parts go before the steps still to come. With "x" left over, a link to "../b"
      // makes the list "..", "b", "x", taken from the folder the link lies in.
      steps.insert(steps.begin(), spliced.begin(), spliced.end());
      // The link's folder is where its target is looked up from.
      if (fstat(current(), &info) != 0) return kMovedMeanwhile;
      continue;
    }
    // A file is not entered: `folder` stays at its parent while `info` keeps the file's details,
    // which are the result if no step follows.
    if (!S_ISDIR(info.st_mode)) {
      close(next);
      continue;
    }
    enter(next);
    ++depth;
    // Checked on each entry, not just at the end, so a path that only passes through a private
    // folder is refused too. close_at_end releases the descriptor.
    if (kept_out.holds(identity_of(info))) return kKeptPrivate;
  }
  return info;
}

// Whether `route` is the object `opened` is: a lookup through a private folder, or a path that
// changed between the two lookups, is refused.
std::optional<Refusal> route_refusal(const Answer<struct stat>& route, const struct stat& opened) {
  if (auto* refusal = std::get_if<Refusal>(&route)) {
    // Only the private refusal is passed on as it is. The first lookup had succeeded, so any other
    // failure of the second means the path changed.
    return refusal->kind == RefusalKind::kept_private ? *refusal : kMovedMeanwhile;
  }
  if (identity_of(std::get<struct stat>(route)) != identity_of(opened)) return kMovedMeanwhile;
  return std::nullopt;
}

}  // namespace

const char* refusal_code(RefusalKind kind) {
  switch (kind) {
    case RefusalKind::invalid_path:
      return wire::kInvalidPath;
    case RefusalKind::outside_root:
      return wire::kOutsideRoot;
    case RefusalKind::not_found:
      return wire::kNotFound;
    case RefusalKind::not_a_folder:
      return wire::kNotAFolder;
    case RefusalKind::not_a_file:
      return wire::kNotAFile;
    case RefusalKind::unreadable:
      return wire::kUnreadable;
    case RefusalKind::no_root:
      return wire::kNoRoot;
    case RefusalKind::root_changed:
      return wire::kRootChanged;
    case RefusalKind::bad_range:
      return wire::kBadRange;
    case RefusalKind::kept_private:
      return wire::kKeptPrivate;
  }
  // The switch has no default, so a compiler can warn when a new kind lacks its case; this line
  // covers values outside the enum.
  return wire::kUnreadable;
}

// Brings a requested path to one plain form: "a//./b/" becomes "a/b", and "" or "." becomes "",
// the root. A ".." is refused, not resolved, because behind a link it would not simply cancel the
// part before it.
Answer<std::string> clean_relative_path(const std::string& relative) {
  // The system calls take C strings and would stop at the NUL, opening a shorter path than the one
  // checked.
  if (relative.find('\0') != std::string::npos) {
    return Refusal{RefusalKind::invalid_path, "The path contains a NUL byte."};
  }
  if (!relative.empty() && relative.front() == '/') {
    return Refusal{RefusalKind::invalid_path, "Absolute paths are not allowed."};
  }
  std::string clean;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    if (part == "..") return Refusal{RefusalKind::invalid_path, "\"..\" is not allowed in paths."};
    if (!part.empty() && part != ".") clean = join(clean, part);
    start = end + 1;
  }
  return clean;
}

Result<ChosenFolder> check_shareable_folder(const std::string& dir) {
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return make_error(texts::folder_missing(dir));
    return make_error(texts::folder_unreadable(dir));
  }
  if (!S_ISDIR(info.st_mode)) return make_error(texts::not_a_folder(dir));
  // stat() needs no read permission on the folder itself, so opening it is what shows that it can
  // be listed. The identity returned is that of this opened folder, not of the earlier stat().
  DIR* probe = opendir(dir.c_str());
  if (probe == nullptr) return make_error(texts::folder_unreadable(dir));
  struct stat opened {};
  const bool same = fstat(dirfd(probe), &opened) == 0;
  closedir(probe);
  auto canonical = real_path(dir);
  if (!same || !canonical) return make_error(texts::folder_unreadable(dir));
  return ChosenFolder{*canonical, identity_of(opened)};
}

// Succeeds even when the folder cannot be opened: fd_ then stays -1, and check_available() tries
// again at each call.
SharedRoot::SharedRoot(std::string path, std::optional<FolderIdentity> expected)
    : path_(std::move(path)), expected_(expected) {
  try_open();
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
SharedRoot::SharedRoot(SharedRoot&& other) noexcept
    : path_(std::move(other.path_)),
      expected_(other.expected_),
      fd_(std::exchange(other.fd_, -1)),
      held_(other.held_),
      id_(std::move(other.id_)) {}

SharedRoot& SharedRoot::operator=(SharedRoot&& other) noexcept {
  if (this != &other) {
    close_handle();
    path_ = std::move(other.path_);
    expected_ = other.expected_;
    fd_ = std::exchange(other.fd_, -1);
    held_ = other.held_;
    id_ = std::move(other.id_);
  }
  return *this;
}

SharedRoot::~SharedRoot() {
  close_handle();
}

std::string SharedRoot::name() const {
  auto slash = path_.find_last_of('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

void SharedRoot::close_handle() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void SharedRoot::try_open() {
  int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  // Without `expected_` any folder at the path is taken; with it, another folder put at the same
  // path is closed again and the root stays unavailable.
  if (fstat(fd, &info) != 0 || (expected_ && identity_of(info) != *expected_)) {
    close(fd);
    return;
  }
  fd_ = fd;
  held_ = identity_of(info);
  // The first folder taken is the only one ever taken again.
  expected_ = held_;
  char text[64];
  // Device 0x801 and inode 0x2a give "801:2a". The id is the first 16 hex digits of its SHA-256,
  // so it stays the same across restarts while the folder keeps both numbers.
  std::snprintf(text, sizeof text, "%" PRIx64 ":%" PRIx64, held_.device, held_.inode);
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text, -1);
  // Not a secret, only a name for this folder: 64 bits tell folders apart.
  id_.assign(digest, 16);
  g_free(digest);
}

// Call before using handle(): it reopens a missing root and drops a deleted one. When the path is
// gone or leads to another folder it returns false but keeps the handle, so moving the folder back
// makes it available again.
bool SharedRoot::check_available() {
  if (fd_ < 0) try_open();
  if (fd_ < 0) return false;
  struct stat held {};
  if (fstat(fd_, &held) != 0 || held.st_nlink == 0) {
    // Deleted: no folder will ever have its identity again.
    close_handle();
    return false;
  }
  struct stat at_path {};
  return stat(path_.c_str(), &at_path) == 0 && identity_of(at_path) == held_;
}

Answer<Listing> list_folder(SharedRoot& root, const PrivateFolders& kept_out,
                            const std::string& relative) {
  auto cleaned = clean_relative_path(relative);
  if (auto* refusal = std::get_if<Refusal>(&cleaned)) return *refusal;
  const std::string& folder = std::get<std::string>(cleaned);
  if (!root.check_available()) return kNoRoot;

  int fd = open_beneath(root.handle(), folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    if (errno == ENOTDIR) return Refusal{RefusalKind::not_a_folder, "This is not a folder."};
    return lookup_refusal(errno, RefusalKind::unreadable);
  }
  struct stat opened {};
  // Starts as a refusal, so a failed fstat() refuses the listing too.
  std::optional<Refusal> refused = kMovedMeanwhile;
  if (fstat(fd, &opened) == 0) {
    refused = route_refusal(follow_route(root.handle(), kept_out, folder), opened);
  }
  // On success the DIR owns `fd`, which stays usable for fstatat() until closedir() closes it.
  // When refused, or when fdopendir() fails, it is still ours to close.
  DIR* dir = refused ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return refused.value_or(Refusal{RefusalKind::unreadable, "The folder cannot be read."});
  }

  Listing listing;
  auto omit = [&listing](const char* reason) { ++listing.omitted[reason]; };
  while (dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    // Tested only once a further name has turned up, so a folder with exactly kMaxListingEntries
    // entries is not marked as truncated. Names left out do not count towards the limit.
    if (listing.entries.size() >= wire::kMaxListingEntries) {
      listing.truncated = true;
      break;
    }
    if (name.size() > wire::kMaxNameBytes) {
      omit(wire::kOmittedNameTooLong);
      continue;
    }
    struct stat info {};
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since it was read: nothing to offer, nothing left out.
      if (errno != ENOENT) omit(wire::kUnreadable);
      continue;
    }
    const std::string path = join(folder, name);
    if (S_ISLNK(info.st_mode)) {
      // A link is shown as what it points to, and only when that stays inside the share.
      int target = open_beneath(root.handle(), path, O_PATH);
      if (target < 0) {
        // A target outside the share, a missing target and other failures are counted under
        // separate reasons.
        const Refusal why = lookup_refusal(errno, RefusalKind::unreadable);
        omit(why.kind == RefusalKind::outside_root ? wire::kOutsideRoot
             : why.kind == RefusalKind::not_found  ? wire::kOmittedBrokenLink
                                                   : wire::kUnreadable);
        continue;
      }
      // Overwrites the link's details with the target's, so the entry has the link's name but the
      // type, size and time of what it points to.
      const bool known = fstat(target, &info) == 0;
      close(target);
      if (!known) {
        omit(wire::kUnreadable);
        continue;
      }
      if (auto refusal = route_refusal(follow_route(root.handle(), kept_out, path), info)) {
        omit(refusal->kind == RefusalKind::kept_private ? wire::kKeptPrivate : wire::kUnreadable);
        continue;
      }
    } else if (S_ISDIR(info.st_mode) && kept_out.holds(identity_of(info))) {
      // One check is enough for a real folder: the route to the folder being listed was already
      // checked above, and this is one step further.
      omit(wire::kKeptPrivate);
      continue;
    }
    // Runs after links are resolved, so a link to a FIFO, socket or device is left out just like
    // the thing itself.
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
      omit(wire::kOmittedSpecialFile);
      continue;
    }
    FolderEntry entry;
    entry.name = std::move(name);
    entry.is_folder = S_ISDIR(info.st_mode);
    entry.size = entry.is_folder ? 0 : static_cast<std::uint64_t>(info.st_size);
    entry.modified_unix = info.st_mtim.tv_sec;
    listing.entries.push_back(std::move(entry));
  }
  closedir(dir);

  // Folders first, then names by byte value, so "B" comes before "a". A truncated listing holds
  // the names readdir() gave first, not the first ones in this order.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) {
              if (a.is_folder != b.is_folder) return a.is_folder;
              return a.name < b.name;
            });
  return listing;
}

// Inode, size and modification time in hex: 42, 4096 and 255 give "2a-1000-ff". answer_read()
// compares it with "ifRange" to decide whether a range still applies.
std::string FileSnapshot::etag() const {
  char text[80];
  std::snprintf(text, sizeof text, "%" PRIx64 "-%" PRIx64 "-%" PRIx64, inode, size,
                static_cast<std::uint64_t>(modified_ns));
  return text;
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), snapshot_(other.snapshot_) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    snapshot_ = other.snapshot_;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) close(fd_);
}

// Asks the open descriptor, not the path, so it notices changes to this file but not another file
// put in its place. A moved-from object gives false.
bool OpenFile::unchanged() const {
  struct stat info {};
  return fd_ >= 0 && fstat(fd_, &info) == 0 && snapshot_of(info) == snapshot_;
}

Answer<OpenFile> open_file(SharedRoot& root, const PrivateFolders& kept_out,
                           const std::string& relative) {
  auto cleaned = clean_relative_path(relative);
  if (auto* refusal = std::get_if<Refusal>(&cleaned)) return *refusal;
  const std::string& file = std::get<std::string>(cleaned);
  if (!root.check_available()) return kNoRoot;

  // Looked at first without opening it, so a device node in the share is never opened.
  int probe = open_beneath(root.handle(), file, O_PATH);
  if (probe < 0) return lookup_refusal(errno, RefusalKind::unreadable);
  struct stat seen {};
  const bool regular = fstat(probe, &seen) == 0 && S_ISREG(seen.st_mode);
  close(probe);
  if (!regular) return Refusal{RefusalKind::not_a_file, "This is not a file."};
  if (auto refusal = route_refusal(follow_route(root.handle(), kept_out, file), seen)) {
    return *refusal;
  }

  // O_NONBLOCK: a FIFO swapped in since the look must not hang the worker.
  int fd = open_beneath(root.handle(), file, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return lookup_refusal(errno, RefusalKind::unreadable);
  struct stat info {};
  // The path was looked up anew, so the file now open must be the one whose type and route were
  // checked; otherwise a swap in between would go unnoticed.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_ino != seen.st_ino ||
      info.st_dev != seen.st_dev) {
    close(fd);
    return Refusal{RefusalKind::not_a_file, "This is not a file."};
  }
  // The snapshot comes from the descriptor that will be read, not from the earlier probe, and
  // OpenFile closes that descriptor from here on.
  return OpenFile(fd, snapshot_of(info));
}

}  // namespace zelvane::agent
