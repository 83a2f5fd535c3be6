#include "sqlite_store.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "link_proof.hpp"
#include "texts.hpp"

namespace zelvane::service {

namespace {

// "ZLVN": marks the file as this service's, so another program's database is never taken for an
// empty one of ours.
constexpr int kApplicationId = 0x5A4C564E;
// At start only, before the main loop runs: a program that holds the file a moment is waited for.
// From then on the service holds the file for its whole life, so nothing can make it wait.
constexpr int kStartBusyTimeoutMs = 2000;

constexpr const char* kSchema = R"sql(
  CREATE TABLE devices (
    device_id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    public_key TEXT NOT NULL UNIQUE,
    paired_at INTEGER NOT NULL
  );
  CREATE TABLE sessions (
    digest TEXT PRIMARY KEY,
    last_seen INTEGER NOT NULL,
    device_id TEXT UNIQUE REFERENCES devices(device_id)
  );
  CREATE INDEX unpaired_sessions_by_age ON sessions(last_seen) WHERE device_id IS NULL;
  CREATE TABLE identity (
    only INTEGER PRIMARY KEY CHECK (only = 1),
    signing_key TEXT NOT NULL
  );
)sql";

// Schema 3: a device paired to a session that has one already waits here for its first proven
// link, and only then takes that device's place (pair_device, confirm_device).
constexpr const char* kPendingDevices = R"sql(
  CREATE TABLE pending_devices (
    session_digest TEXT PRIMARY KEY REFERENCES sessions(digest),
    device_id TEXT NOT NULL UNIQUE REFERENCES devices(device_id)
  );
)sql";

// The first schema that knows devices by their keys: from it on, pairings are kept.
constexpr int kFirstKeyedSchema = 2;

// Schema 1 knew devices by a bearer token and sessions by a cookie, both of which other local
// processes could learn or plant; neither can be carried over. Its pairings are removed (their
// agents say "pair again"), in the same transaction that makes schema 2.
constexpr const char* kDropSchema1 = R"sql(
  DROP INDEX IF EXISTS unpaired_sessions_by_age;
  DROP TABLE sessions;
  DROP TABLE devices;
)sql";

std::string describe(sqlite3* db) {
  return sqlite3_errmsg(db);
}

// One prepared statement; finalised when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(statement_); }

  bool ready() const { return statement_ != nullptr; }
  Statement& bind(int index, const std::string& text) {
    if (statement_ != nullptr) {
      sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
    }
    return *this;
  }
  Statement& bind(int index, std::int64_t number) {
    if (statement_ != nullptr) sqlite3_bind_int64(statement_, index, number);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE, or an error code.
  int step() { return statement_ == nullptr ? SQLITE_ERROR : sqlite3_step(statement_); }
  std::string text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    return bytes == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(bytes),
                             static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }
  bool is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::int64_t number(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteStore final : public Store {
 public:
  SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~SqliteStore() override { sqlite3_close_v2(db_); }

  Result<void> add_session(const std::string& digest, std::int64_t now) override {
    if (auto in_place = check_in_place(); !in_place) return in_place;
    Statement insert(db_, "INSERT OR IGNORE INTO sessions (digest, last_seen) VALUES (?1, ?2)");
    return finish(insert.bind(1, digest).bind(2, now).step());
  }

  Result<std::optional<StoredSession>> find_session(const std::string& digest) override {
    Statement select(
        db_,
        "SELECT sessions.device_id, last_seen, pending_devices.device_id FROM sessions "
        "LEFT JOIN pending_devices ON session_digest = digest WHERE digest = ?1");
    const int step = select.bind(1, digest).step();
    if (step == SQLITE_DONE) return std::optional<StoredSession>{};
    if (step != SQLITE_ROW) return failure();
    StoredSession session;
    if (!select.is_null(0)) session.device_id = select.text(0);
    session.last_seen = select.number(1);
    if (!select.is_null(2)) session.pending_device_id = select.text(2);
    return std::optional<StoredSession>{std::move(session)};
  }

  Result<void> touch_session(const std::string& digest, std::int64_t now) override {
    if (auto in_place = check_in_place(); !in_place) return in_place;
    Statement update(db_, "UPDATE sessions SET last_seen = ?2 WHERE digest = ?1");
    return finish(update.bind(1, digest).bind(2, now).step());
  }

  Result<std::uint64_t> count_unpaired_sessions() override {
    Statement count(db_, "SELECT count(*) FROM sessions WHERE device_id IS NULL");
    if (count.step() != SQLITE_ROW) return failure();
    return static_cast<std::uint64_t>(count.number(0));
  }

  Result<void> remove_oldest_unpaired_session() override {
    if (auto in_place = check_in_place(); !in_place) return in_place;
    Statement remove(db_,
                     "DELETE FROM sessions WHERE digest = (SELECT digest FROM sessions "
                     "WHERE device_id IS NULL ORDER BY last_seen LIMIT 1)");
    return finish(remove.step());
  }

  Result<void> remove_unpaired_sessions_seen_before(std::int64_t moment) override {
    if (auto in_place = check_in_place(); !in_place) return in_place;
    Statement remove(db_, "DELETE FROM sessions WHERE device_id IS NULL AND last_seen < ?1");
    return finish(remove.bind(1, moment).step());
  }

  Result<Pairing> pair_device(const std::string& session_digest, const StoredDevice& device,
                              std::int64_t now) override {
    return in_transaction<Pairing>([&] { return pair_in_transaction(session_digest, device, now); },
                                   [](const Pairing& pairing) { return pairing.session_found; });
  }

  Result<std::optional<std::string>> confirm_device(const std::string& device_id) override {
    // Every proven link asks; only a pending device's first one writes.
    auto session = pending_session_of(device_id);
    if (!session) return std::move(session).take_error();
    if (!session->has_value()) return std::optional<std::string>{};
    const std::string session_digest = **session;
    return in_transaction<std::optional<std::string>>(
        [&] { return confirm_in_transaction(session_digest, device_id); },
        [](const std::optional<std::string>&) { return true; });
  }

  Result<std::optional<StoredDevice>> find_device(const std::string& device_id) override {
    Statement select(db_, "SELECT name, public_key FROM devices WHERE device_id = ?1");
    const int step = select.bind(1, device_id).step();
    if (step == SQLITE_DONE) return std::optional<StoredDevice>{};
    if (step != SQLITE_ROW) return failure();
    return std::optional<StoredDevice>{StoredDevice{device_id, select.text(0), select.text(1)}};
  }

  Result<std::string> signing_key_seed() override {
    Statement select(db_, "SELECT signing_key FROM identity WHERE only = 1");
    if (select.step() != SQLITE_ROW) return failure();
    return select.text(0);
  }

 private:
  // A file deleted or moved away while the service runs would take every later write with it
  // at the next start: from the first sign of it, nothing more is written, and the log says why.
  Result<void> check_in_place() {
    int moved = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
        moved == 0) {
      return {};
    }
    if (!moved_reported_) {
      moved_reported_ = true;
      g_warning("%s", texts::database_moved(path_).c_str());
    }
    return make_error(texts::database_moved(path_));
  }

  Result<Pairing> pair_in_transaction(const std::string& session_digest, const StoredDevice& device,
                                      std::int64_t now) {
    auto session = find_session(session_digest);
    if (!session) return std::move(session).take_error();
    if (!session->has_value()) return Pairing{};
    Pairing pairing{true, (*session)->device_id.has_value(), (*session)->pending_device_id};

    Statement insert(db_,
                     "INSERT INTO devices (device_id, name, public_key, paired_at) "
                     "VALUES (?1, ?2, ?3, ?4)");
    if (auto done = finish(insert.bind(1, device.device_id)
                               .bind(2, device.name)
                               .bind(3, device.public_key)
                               .bind(4, now)
                               .step());
        !done) {
      return std::move(done).take_error();
    }
    if (pairing.pending) {
      Statement wait(db_,
                     "INSERT OR REPLACE INTO pending_devices (session_digest, device_id) "
                     "VALUES (?1, ?2)");
      if (auto done = finish(wait.bind(1, session_digest).bind(2, device.device_id).step());
          !done) {
        return std::move(done).take_error();
      }
    }
    Statement link(db_,
                   pairing.pending
                       ? "UPDATE sessions SET last_seen = ?3 WHERE digest = ?1"
                       : "UPDATE sessions SET device_id = ?2, last_seen = ?3 WHERE digest = ?1");
    if (auto done =
            finish(link.bind(1, session_digest).bind(2, device.device_id).bind(3, now).step());
        !done) {
      return std::move(done).take_error();
    }
    if (pairing.dropped_device) {
      if (auto done = forget_device(*pairing.dropped_device); !done) {
        return std::move(done).take_error();
      }
    }
    return pairing;
  }

  // The session whose pending device `device_id` is, if any.
  Result<std::optional<std::string>> pending_session_of(const std::string& device_id) {
    Statement select(db_, "SELECT session_digest FROM pending_devices WHERE device_id = ?1");
    const int step = select.bind(1, device_id).step();
    if (step == SQLITE_DONE) return std::optional<std::string>{};
    if (step != SQLITE_ROW) return failure();
    return std::optional<std::string>{select.text(0)};
  }

  Result<std::optional<std::string>> confirm_in_transaction(const std::string& session_digest,
                                                            const std::string& device_id) {
    auto session = find_session(session_digest);
    if (!session) return std::move(session).take_error();
    if (!session->has_value()) return std::optional<std::string>{};
    const std::optional<std::string> replaced = (*session)->device_id;
    Statement unwait(db_, "DELETE FROM pending_devices WHERE session_digest = ?1");
    if (auto done = finish(unwait.bind(1, session_digest).step()); !done) {
      return std::move(done).take_error();
    }
    Statement link(db_, "UPDATE sessions SET device_id = ?2 WHERE digest = ?1");
    if (auto done = finish(link.bind(1, session_digest).bind(2, device_id).step()); !done) {
      return std::move(done).take_error();
    }
    if (replaced) {
      if (auto done = forget_device(*replaced); !done) return std::move(done).take_error();
    }
    return replaced;
  }

  Result<void> forget_device(const std::string& device_id) {
    Statement forget(db_, "DELETE FROM devices WHERE device_id = ?1");
    return finish(forget.bind(1, device_id).step());
  }

  // Runs `work` in one write transaction, kept only when it succeeded and `keep` holds for what
  // it answered; anything else is rolled back whole.
  template <class Outcome, class Work, class Keep>
  Result<Outcome> in_transaction(Work work, Keep keep) {
    if (auto in_place = check_in_place(); !in_place) return std::move(in_place).take_error();
    if (auto begun = run("BEGIN IMMEDIATE"); !begun) return std::move(begun).take_error();
    Result<Outcome> outcome = work();
    if (!outcome || !keep(*outcome)) {
      (void)run("ROLLBACK");
      return outcome;
    }
    if (auto committed = run("COMMIT"); !committed) {
      (void)run("ROLLBACK");
      return std::move(committed).take_error();
    }
    return outcome;
  }

  Result<void> run(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string text = message != nullptr ? message : describe(db_);
    sqlite3_free(message);
    return make_error(texts::storage_failed(text));
  }

  Error failure() { return make_error(texts::storage_failed(describe(db_))); }

  Result<void> finish(int step) {
    if (step == SQLITE_DONE || step == SQLITE_ROW) return {};
    return failure();
  }

  sqlite3* db_;
  std::string path_;
  bool moved_reported_ = false;
};

// The single integer a PRAGMA answers with, or an error.
Result<std::int64_t> pragma_number(sqlite3* db, const char* pragma) {
  Statement statement(db, pragma);
  if (statement.step() != SQLITE_ROW) return make_error(describe(db));
  return statement.number(0);
}

Result<void> check_integrity(sqlite3* db) {
  Statement check(db, "PRAGMA quick_check");
  std::vector<std::string> problems;
  int step = SQLITE_ROW;
  while ((step = check.step()) == SQLITE_ROW) {
    if (check.text(0) != "ok") problems.push_back(check.text(0));
  }
  if (step != SQLITE_DONE) return make_error(describe(db));
  if (!problems.empty()) return make_error(problems.front());
  return {};
}

// Runs `sql`; on failure rolls back whatever transaction it left open and answers SQLite's words.
Result<void> run_or_roll_back(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message != nullptr ? message : describe(db);
  sqlite3_free(message);
  (void)sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return make_error(std::move(text));
}

// The current schema (from nothing, or over schema 1), the service's signing key with it, in one
// transaction.
Result<void> create_schema(sqlite3* db, bool over_schema1) {
  const std::string script = std::string("BEGIN;") + (over_schema1 ? kDropSchema1 : "") + kSchema +
                             kPendingDevices +
                             "PRAGMA application_id = " + std::to_string(kApplicationId) +
                             "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
  if (auto created = run_or_roll_back(db, script.c_str()); !created) return created;
  Statement insert(db, "INSERT INTO identity (only, signing_key) VALUES (1, ?1)");
  if (insert.bind(1, wire::SigningKey::generate().seed_hex()).step() != SQLITE_DONE) {
    std::string text = describe(db);
    (void)sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return make_error(std::move(text));
  }
  return run_or_roll_back(db, "COMMIT");
}

// Schema 2 to 3 in one transaction: every pairing is kept, none is pending.
Result<void> add_pending_devices(sqlite3* db) {
  const std::string script = std::string("BEGIN;") + kPendingDevices +
                             "PRAGMA user_version = " + std::to_string(kSchemaVersion) +
                             "; COMMIT;";
  return run_or_roll_back(db, script.c_str());
}

// The sentence for a failure of SQLite on `db` while the file at `path` was being checked: only
// what SQLite calls corruption is "damaged"; a file that cannot be written, or that another
// program holds, is said to be just that.
std::string refusal_for(sqlite3* db, const std::string& path, const std::string& reason) {
  switch (sqlite3_errcode(db) & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return texts::database_damaged(path, reason);
    case SQLITE_READONLY:
      return texts::database_read_only(path);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return texts::database_in_use(path);
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return texts::database_not_permitted(path, reason);
    default:
      return texts::database_unusable(path, reason);
  }
}

int count_devices(sqlite3* db) {
  Statement count(db, "SELECT count(*) FROM devices");
  return count.step() == SQLITE_ROW ? static_cast<int>(count.number(0)) : 0;
}

// Everything that decides whether the file may be used is read before anything is written.
Result<void> prepare(sqlite3* db, const std::string& path) {
  sqlite3_busy_timeout(db, kStartBusyTimeoutMs);
  // Held for the service's whole life from its first write on: no other program can take the
  // write lock and make every write of the service wait on it.
  if (sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return make_error(refusal_for(db, path, describe(db)));
  }
  auto application = pragma_number(db, "PRAGMA application_id");
  if (!application) return make_error(refusal_for(db, path, application.error()));
  auto version = pragma_number(db, "PRAGMA user_version");
  if (!version) return make_error(refusal_for(db, path, version.error()));
  auto tables = pragma_number(db, "SELECT count(*) FROM sqlite_master");
  if (!tables) return make_error(refusal_for(db, path, tables.error()));
  const bool empty = *application == 0 && *version == 0 && *tables == 0;
  if (!empty && *application != kApplicationId) return make_error(texts::database_foreign(path));
  if (*version > kSchemaVersion) {
    return make_error(texts::database_newer(path, static_cast<int>(*version), kSchemaVersion));
  }
  if (auto intact = check_integrity(db); !intact) {
    return make_error(refusal_for(db, path, intact.error()));
  }
  char* message = nullptr;
  // FULL: a pairing the browser was told about survives a power cut.
  if (sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", nullptr, nullptr,
                   &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : describe(db);
    sqlite3_free(message);
    return make_error(refusal_for(db, path, text));
  }
  if (empty || *version < kFirstKeyedSchema) {
    const int earlier_devices = empty ? 0 : count_devices(db);
    if (auto created = create_schema(db, !empty); !created) {
      return make_error(refusal_for(db, path, created.error()));
    }
    if (earlier_devices > 0)
      g_message("%s", texts::earlier_pairings_removed(earlier_devices).c_str());
  } else if (*version < kSchemaVersion) {
    if (auto moved = add_pending_devices(db); !moved) {
      return make_error(refusal_for(db, path, moved.error()));
    }
  } else if (sqlite3_exec(db, "BEGIN IMMEDIATE; COMMIT;", nullptr, nullptr, &message) !=
             SQLITE_OK) {
    std::string text = message != nullptr ? message : describe(db);
    sqlite3_free(message);
    return make_error(refusal_for(db, path, text));
  }
  // The service now holds the file; nothing ever makes its main loop wait.
  sqlite3_busy_timeout(db, 0);
  return {};
}

// The file is created private to the user before SQLite opens it; its journal files take the
// same permissions. A file that exists must be one this user may read and write: a file without
// write permission is read-only even for root, whom no permission stops.
Result<void> check_or_create_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno != EEXIST) return make_error(texts::database_unusable(path, std::strerror(errno)));
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0) {
    return make_error(texts::database_read_only(path));
  }
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    if (errno == EROFS) return make_error(texts::database_read_only(path));
    return make_error(texts::database_not_permitted(path, std::strerror(errno)));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Store>> open_sqlite_store(const std::string& path) {
  const bool in_memory = path == ":memory:";
  if (!in_memory) {
    if (auto checked = check_or_create_file(path); !checked) return std::move(checked).take_error();
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string reason = db != nullptr ? describe(db) : "out of memory";
    sqlite3_close_v2(db);
    return make_error(texts::database_unusable(path, reason));
  }
  if (auto prepared = prepare(db, path); !prepared) {
    sqlite3_close_v2(db);
    return std::move(prepared).take_error();
  }
  return std::unique_ptr<Store>(new SqliteStore(db, path));
}

}  // namespace zelvane::service
