#pragma once

// Read-only access to the shared folder. The worker opens the folder once and resolves every
// request beneath that handle, so renaming the folder away and putting something else (a link,
// another folder) at its path changes nothing: the kernel keeps every step of a lookup, links
// included, inside the folder the handle names. Nothing outside it is ever listed or read, whether
// the way out is "..", an absolute path or a symbolic link.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "folder_identity.hpp"
#include "private_folders.hpp"
#include "result.hpp"

namespace zelvane::agent {

enum class RefusalKind {
  invalid_path,  // absolute, "..", or a NUL byte: refused before touching the disk
  outside_root,  // resolves (through a link) outside the shared folder
  not_found,
  not_a_folder,
  not_a_file,
  unreadable,
  no_root,       // the shared folder is gone, or its path now names something else
  root_changed,  // the request was made for a folder that is no longer the shared one
  bad_range,     // the requested byte range lies outside the file
  kept_private,  // the lookup passes through one of the private folders (private_folders.hpp)
};

struct Refusal {
  RefusalKind kind;
  std::string message;
};

// The code sent over the wire for a refusal ("outside_root", ...).
const char* refusal_code(RefusalKind kind);

template <class T>
using Answer = std::variant<T, Refusal>;

struct ChosenFolder {
  std::string path;  // canonical, absolute
  FolderIdentity identity;
};

// Checks that `dir` is an existing, readable folder; returns its canonical absolute path and
// identity, or the sentence that says what is wrong.
Result<ChosenFolder> check_shareable_folder(const std::string& dir);

class SharedRoot {
 public:
  // Opens the folder at `path` once. When `expected` is given, a folder of another identity is
  // not taken: the root then stays unavailable until the chosen folder is back at its path.
  SharedRoot(std::string path, std::optional<FolderIdentity> expected);
  SharedRoot(SharedRoot&& other) noexcept;
  SharedRoot& operator=(SharedRoot&& other) noexcept;
  SharedRoot(const SharedRoot&) = delete;
  SharedRoot& operator=(const SharedRoot&) = delete;
  ~SharedRoot();

  const std::string& path() const { return path_; }
  // The folder's own name, as the browser shows it.
  std::string name() const;
  // A short token that differs between folders (and stays the same for one folder), so the
  // browser can tell that the share changed; empty while no folder is held.
  const std::string& id() const { return id_; }

  // Whether requests can be answered now: the folder was opened, still exists, and its path
  // still names it. A folder that went missing is opened again once it is back (never another
  // one). Returns the same value until something changes on disk.
  bool check_available();

  // The handle every request is resolved beneath, or -1.
  int handle() const { return fd_; }

 private:
  void try_open();
  void close_handle();

  std::string path_;
  std::optional<FolderIdentity> expected_;
  int fd_ = -1;
  FolderIdentity held_;
  std::string id_;
};

struct FolderEntry {
  std::string name;  // the bytes the folder holds, UTF-8 or not
  bool is_folder = false;
  std::uint64_t size = 0;          // files only
  std::int64_t modified_unix = 0;  // seconds
};

struct Listing {
  std::vector<FolderEntry> entries;  // folders first, then by name
  bool truncated = false;            // the folder holds more than wire::kMaxListingEntries
  // Entries that cannot be offered, counted by reason (wire::kOmitted...).
  std::map<std::string, std::uint64_t> omitted;
};

// The entries of the folder `relative` beneath the root. Links that lead outside the shared
// folder or nowhere, special files and the private folders are left out, and counted.
Answer<Listing> list_folder(SharedRoot& root, const PrivateFolders& kept_out,
                            const std::string& relative);

// A regular file beneath the root, open for reading, and what it was when opened: a read that
// finds it different fails rather than mixing two versions.
struct FileSnapshot {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileSnapshot&) const = default;
  // A strong validator for Range and If-Range: the same while the file's content is the same.
  std::string etag() const;
};

// Owns the descriptor; move-only.
class OpenFile {
 public:
  OpenFile(int fd, FileSnapshot snapshot) : fd_(fd), snapshot_(snapshot) {}
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  const FileSnapshot& snapshot() const { return snapshot_; }
  // Whether the file is still as it was when opened.
  bool unchanged() const;

 private:
  int fd_ = -1;
  FileSnapshot snapshot_;
};

// Opens the regular file `relative` beneath the root for reading, without blocking on a FIFO. A
// path whose lookup passes through a private folder, through a link or not, is refused.
Answer<OpenFile> open_file(SharedRoot& root, const PrivateFolders& kept_out,
                           const std::string& relative);

// Checks a request path before it touches the disk: refused when absolute, with a ".." component
// or a NUL byte. The rest, without empty and "." components, joined with '/'; "" for the root.
Answer<std::string> clean_relative_path(const std::string& relative);

}  // namespace zelvane::agent
