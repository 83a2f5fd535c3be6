#include "data_dir.hpp"

#include "private_folder.hpp"
#include "program_folders.hpp"
#include "texts.hpp"

namespace zelvane::service {

namespace {

constexpr const char* kDatabaseName = "service.db";
// SQLite replays what it finds in the write-ahead log, so it is judged like the database.
constexpr const char* kJournalSuffixes[] = {"", "-wal", "-shm"};

}  // namespace

Result<std::string> database_path() {
  const auto found = service_data_folder();
  if (!found) return make_error(texts::kNoDataDir);
  const std::string& folder = *found;
  if (auto made = platform::create_private_folder(folder); !made) {
    return make_error(texts::database_not_private(made.error()));
  }
  const std::string database = folder + "/" + kDatabaseName;
  for (const char* suffix : kJournalSuffixes) {
    if (auto own = platform::check_private_file(database + suffix); !own) {
      return make_error(texts::database_not_private(own.error()));
    }
  }
  return database;
}

}  // namespace zelvane::service
