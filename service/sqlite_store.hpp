#pragma once

// The Store in one SQLite file (WAL journal, schema version in PRAGMA user_version). A file that is
// damaged, not this service's, or written by a newer version is refused and left exactly as it is.

#include <memory>
#include <string>

#include "result.hpp"
#include "store.hpp"

namespace zelvane::service {

// The schema this build reads and writes.
inline constexpr int kSchemaVersion = 3;

// Opens (or creates, private to the user) the database at `path`; ":memory:" for one that lives
// in memory only. The error is the sentence to print before refusing to start.
Result<std::unique_ptr<Store>> open_sqlite_store(const std::string& path);

}  // namespace zelvane::service
