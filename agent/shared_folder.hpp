#pragma once

// Read-only access to the shared folder. Paths from the network are relative, '/'-separated, and
// are judged against real paths: nothing outside the folder is ever listed or read, whether the
// way out is "..", an absolute path or a symbolic link.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "result.hpp"

namespace zelvane::agent {

enum class RefusalKind {
  invalid_path,  // absolute, "..", or a NUL byte: refused before touching the disk
  outside_root,  // resolves (through a link) outside the shared folder
  not_found,
  not_a_folder,
  not_a_file,
  too_large,
  unreadable,
  no_root,  // the shared folder itself is gone
};

struct Refusal {
  RefusalKind kind;
  std::string message;
};

// The code sent over the wire for a refusal ("outside_root", ...).
const char* refusal_code(RefusalKind kind);

template <class T>
using Answer = std::variant<T, Refusal>;

struct FolderEntry {
  std::string name;
  bool is_folder = false;
  std::uint64_t size = 0;          // files only
  std::int64_t modified_unix = 0;  // seconds
};

// Entries of the folder `relative` inside `root`, folders first, then by name. Links that lead
// outside the shared folder, dangling links and special files are left out.
Answer<std::vector<FolderEntry>> list_folder(const std::string& root, const std::string& relative);

// The content of the regular file `relative` inside `root`, refused above `limit` bytes.
Answer<std::string> read_file(const std::string& root, const std::string& relative,
                              std::uint64_t limit);

// Checks that `dir` is an existing, readable folder; returns its canonical absolute path or the
// sentence that says what is wrong.
Result<std::string> check_shareable_folder(const std::string& dir);

}  // namespace zelvane::agent
