// Browser sessions and pairings over time: a flood of new sessions, pairing another computer from
// a paired session, a restart of the service, and a database the service must not use.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "support/one_sentence.hpp"
#include "support/paired_agent.hpp"
#include "support/raw_connection.hpp"

namespace agent_contract {
namespace {

// More new sessions than one client may open in a burst (20).
constexpr int kSessionFlood = 100;

std::string json_post(const std::string& target, const std::string& body) {
  return request_head("POST", target,
                      "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n") +
         body;
}

using Sessions = PairedAgentTest;

TEST_F(Sessions, AFloodOfNewSessionsIsSlowedAndNeverPushesOutAPairedOne) {
  auto worker = start_connected_worker();

  int refused = 0;
  for (int i = 0; i < kSessionFlood; ++i) {
    RawConnection flood(service.port());
    ASSERT_TRUE(flood.send(json_post("/api/v1/session/pair-code", "{}")));
    auto answer = flood.read_response();
    ASSERT_TRUE(answer.has_value());
    if (answer->status == 429) ++refused;
  }
  EXPECT_GT(refused, 0);

  auto session = browser.session().json();
  EXPECT_TRUE(session["device"].is_object()) << session;
  EXPECT_EQ(browser.list("").status, 200u);
}

// The computer paired in the first one's place takes it at its first link, not before: until
// then the first one serves, and from then on it is refused.
TEST_F(Sessions, APairedSessionCanPairAnotherComputerWhichTakesOverAtItsFirstLink) {
  auto worker = start_connected_worker();
  const std::string first_device = browser.session().json()["device"]["deviceId"];

  HttpReply offer = browser.post_pair_code();
  ASSERT_EQ(offer.status, 201u) << offer.body;
  Agent other(scratch.path() / "other-config");
  const auto other_share = scratch.make_dir("other-share");
  std::ofstream(other_share / "from-the-other.txt") << "2\n";
  RunResult paired = other.pair(service.base_url(), offer.json()["code"], other_share);
  ASSERT_EQ(paired.exit_code, 0) << paired.err;

  auto waiting = browser.session().json();
  EXPECT_EQ(waiting["device"]["deviceId"], first_device) << waiting;
  ASSERT_TRUE(waiting["pendingDevice"].is_object()) << waiting;
  const std::string other_device = waiting["pendingDevice"]["deviceId"];
  EXPECT_NE(browser.list("").body.find("hello.txt"), std::string::npos);

  auto other_worker = other.start_worker();
  EXPECT_TRUE(eventually([&] {
    auto device = browser.session().json()["device"];
    return device.is_object() && device["deviceId"] == other_device && device["connected"] == true;
  })) << browser.session().body;
  EXPECT_TRUE(browser.session().json()["pendingDevice"].is_null()) << browser.session().body;
  EXPECT_NE(browser.list("").body.find("from-the-other.txt"), std::string::npos);
  auto forgotten = [&] {
    auto status = status_json();
    return status["lastError"].is_string() &&
           status["lastError"].get<std::string>().find("no longer knows") != std::string::npos;
  };
  EXPECT_TRUE(eventually(forgotten)) << agent.status().out;

  // A new worker of the first computer is refused at the door.
  worker.reset();
  auto again = agent.start_worker();
  EXPECT_TRUE(eventually([&] { return status_json().contains("workerPid") && forgotten(); }))
      << agent.status().out;
  EXPECT_FALSE(status_json().value("wsConnected", true));
}

// A code used by a computer that never saved its pairing (its agent died before it could, say)
// must not cost the session the computer that works: that one serves, also after a restart.
TEST_F(Sessions, ARedemptionNeverPutToUseLeavesTheWorkingComputerServing) {
  auto worker = start_connected_worker();
  const std::string first_device = browser.session().json()["device"]["deviceId"];

  HttpReply redeemed = browser.redeem(browser.new_pair_code(), std::string(64, 'b'));
  ASSERT_EQ(redeemed.status, 200u) << redeemed.body;

  auto session = browser.session().json();
  EXPECT_EQ(session["device"]["deviceId"], first_device) << session;
  EXPECT_EQ(session["device"]["connected"], true) << session;
  EXPECT_EQ(session["pendingDevice"]["deviceId"], redeemed.json()["deviceId"]) << session;
  HttpReply listing = browser.list("");
  EXPECT_EQ(listing.status, 200u) << listing.body;
  EXPECT_NE(listing.body.find("hello.txt"), std::string::npos) << listing.body;

  service.restart();
  EXPECT_TRUE(eventually([&] { return browser.device_connected(); }, 30s))
      << browser.session().body;
  EXPECT_EQ(browser.list("").status, 200u);
  EXPECT_EQ(browser.session().json()["pendingDevice"]["deviceId"], redeemed.json()["deviceId"]);
}

TEST_F(Sessions, ARestartKeepsEveryPairingAndBrowserSession) {
  auto worker = start_connected_worker();

  service.restart();

  EXPECT_TRUE(eventually([&] { return browser.device_connected(); }, 30s))
      << browser.session().body;
  HttpReply listing = browser.list("");
  EXPECT_EQ(listing.status, 200u);
  EXPECT_NE(listing.body.find("hello.txt"), std::string::npos) << listing.body;
}

// A download link carries the session's file ticket, and a browser's Resume asks for the rest at
// the same address, whenever that is: a restart in between changes nothing, but a ticket opens
// nothing once its session is gone, and nothing at all once altered.
TEST_F(Sessions, AFileTicketOutlivesARestartButNotItsSession) {
  auto worker = start_connected_worker();
  HttpReply listing = browser.list("");
  ASSERT_EQ(listing.status, 200u) << listing.body;
  const std::string ticket = listing.json().value("fileTicket", "");
  ASSERT_FALSE(ticket.empty()) << listing.body;
  std::string altered = ticket;
  altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';
  const auto resume = [&](const std::string& with_ticket) {
    RawConnection connection(service.port());
    connection.send(request_head("GET", "/api/v1/session/file?path=hello.txt&ticket=" + with_ticket,
                                 "Range: bytes=2-\r\n"));
    return connection.read_response();
  };

  service.restart();
  ASSERT_TRUE(eventually([&] { return browser.device_connected(); }, 30s))
      << browser.session().body;
  auto resumed = resume(ticket);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(resumed->status, 206u) << resumed->body;
  EXPECT_EQ(resumed->body, "llo\n");
  auto forged = resume(altered);
  ASSERT_TRUE(forged.has_value());
  EXPECT_EQ(forged->status, 401u) << forged->body;

  service.stop();
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(service.database().c_str(), &database), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(database, "DELETE FROM sessions", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(database);
  service.start_again();
  auto orphaned = resume(ticket);
  ASSERT_TRUE(orphaned.has_value());
  EXPECT_EQ(orphaned->status, 401u) << orphaned->body;
}

enum class Damage { not_a_database, newer_schema, read_only };

struct DatabaseCase {
  const char* name;
  Damage damage;
  const char* says;
  const char* never_says;  // advice that would lose every pairing for nothing
};

// Parameters print as their names, not as bytes.
void PrintTo(const DatabaseCase& c, std::ostream* out) {
  *out << c.name;
}

class UnusableDatabase : public ::testing::TestWithParam<DatabaseCase> {};

std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_P(UnusableDatabase, IsRefusedWithOneSentenceAndLeftAsItIs) {
  const DatabaseCase& c = GetParam();
  ServiceProcess service;
  BrowserSession(service.base_url()).new_pair_code();  // something worth keeping
  service.process().signal_group(SIGTERM);
  ASSERT_TRUE(service.process().wait_exit(kPatience).has_value());

  std::string content = bytes_of(service.database());
  ASSERT_GE(content.size(), 100u) << "a SQLite file starts with a 100-byte header";
  if (c.damage == Damage::not_a_database) content.replace(0, 16, "not a database!!");
  // PRAGMA user_version is the big-endian number at offset 60 of the header.
  if (c.damage == Damage::newer_schema) content.replace(60, 4, std::string("\0\0\0\x63", 4));
  std::ofstream(service.database(), std::ios::binary | std::ios::trunc) << content;
  // No write permission: read-only even for root, whom no permission stops.
  if (c.damage == Damage::read_only) {
    std::filesystem::permissions(service.database(), std::filesystem::perms(0444));
  }

  RunResult start = service.start_expecting_refusal();
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_TRUE(is_one_sentence(start.err)) << start.err;
  EXPECT_NE(start.err.find(c.says), std::string::npos) << start.err;
  EXPECT_EQ(start.err.find(c.never_says), std::string::npos) << start.err;
  EXPECT_EQ(bytes_of(service.database()), content) << "the file must not be touched";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableDatabase,
    ::testing::Values(DatabaseCase{"not_a_database", Damage::not_a_database, "damaged", "newer"},
                      DatabaseCase{"newer_schema", Damage::newer_schema, "newer version",
                                   "damaged"},
                      DatabaseCase{"read_only", Damage::read_only, "read-only", "damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Exposed {
  folder_of_another_user,
  folder_writable_by_others,
  data_home_writable_by_others,
  database_of_another_user,
  database_writable_by_others,
  journal_of_another_user,
};

struct ExposedCase {
  const char* name;
  Exposed exposed;
  const char* wrong;  // relative to the data home ("": the data home itself)
  const char* what;
};

// Parameters print as their names, not as bytes.
void PrintTo(const ExposedCase& c, std::ostream* out) {
  *out << c.name;
}

class ExposedDatabase : public ::testing::TestWithParam<ExposedCase> {};

// Whoever else can change the database, its folder or a folder above could plant their own
// signing key in it, and pose as this service to its agents: the service refuses to start, says
// what is wrong in one sentence naming the path, and touches nothing.
TEST_P(ExposedDatabase, IsRefusedWithOneSentenceAndLeftAsItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make files that another user owns";
  const ExposedCase& c = GetParam();
  ServiceProcess service;
  BrowserSession(service.base_url()).new_pair_code();
  service.stop();
  const auto folder = service.database().parent_path();
  const auto home = folder.parent_path();
  const auto journal = folder / "service.db-wal";
  std::ofstream(journal) << "";
  ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
  switch (c.exposed) {
    case Exposed::folder_of_another_user:
      ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
      break;
    case Exposed::folder_writable_by_others:
      ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
      break;
    case Exposed::data_home_writable_by_others:
      ASSERT_EQ(chmod(home.c_str(), 0777), 0);
      break;
    case Exposed::database_of_another_user:
      ASSERT_EQ(chown(service.database().c_str(), 65534, 65534), 0);
      break;
    case Exposed::database_writable_by_others:
      ASSERT_EQ(chmod(service.database().c_str(), 0666), 0);
      break;
    case Exposed::journal_of_another_user:
      ASSERT_EQ(chown(journal.c_str(), 65534, 65534), 0);
      break;
  }
  const std::string content = bytes_of(service.database());

  RunResult start = service.start_expecting_refusal();

  EXPECT_EQ(start.exit_code, 1);
  EXPECT_TRUE(is_one_sentence(start.err)) << start.err;
  const std::string wrong = *c.wrong == '\0' ? home.string() : (home / c.wrong).string();
  EXPECT_NE(start.err.find(wrong + " " + c.what), std::string::npos) << start.err;
  EXPECT_EQ(bytes_of(service.database()), content) << "the file must not be touched";
  EXPECT_EQ(bytes_of(journal), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExposedDatabase,
    ::testing::Values(ExposedCase{"folder_of_another_user", Exposed::folder_of_another_user,
                                  "zelvane-service", "belongs to another user"},
                      ExposedCase{"folder_writable_by_others", Exposed::folder_writable_by_others,
                                  "zelvane-service", "is writable by other users"},
                      ExposedCase{"data_home_writable_by_others",
                                  Exposed::data_home_writable_by_others, "",
                                  "is writable by other users"},
                      ExposedCase{"database_of_another_user", Exposed::database_of_another_user,
                                  "zelvane-service/service.db", "belongs to another user"},
                      ExposedCase{"database_writable_by_others",
                                  Exposed::database_writable_by_others,
                                  "zelvane-service/service.db", "is writable by other users"},
                      ExposedCase{"journal_of_another_user", Exposed::journal_of_another_user,
                                  "zelvane-service/service.db-wal", "belongs to another user"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program holding the database's lock would make every write of the service wait on it,
// and the whole service with it: the service holds the file from its start on, and a start while
// another program holds it is refused with one sentence.
TEST(Database, IsHeldByTheServiceAloneForItsWholeLife) {
  ServiceProcess service;
  BrowserSession(service.base_url()).new_pair_code();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(service.database().c_str(), &other), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
      << "another program took the lock from the running service";
  EXPECT_EQ(BrowserSession(service.base_url()).post_pair_code().status, 201u);

  service.process().signal_group(SIGTERM);
  ASSERT_TRUE(service.process().wait_exit(kPatience).has_value());
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  RunResult start = service.start_expecting_refusal();
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_TRUE(is_one_sentence(start.err)) << start.err;
  EXPECT_NE(start.err.find("another program"), std::string::npos) << start.err;
  sqlite3_close(other);
}

// Pairings written to a file that is no longer there would be gone at the next start; from the
// moment the file is gone the service says so instead of accepting them.
TEST(Database, DeletedWhileTheServiceRunsTakesNoMorePairings) {
  ServiceProcess service;
  BrowserSession(service.base_url()).new_pair_code();
  std::filesystem::remove(service.database());

  HttpReply refused = BrowserSession(service.base_url()).post_pair_code();
  EXPECT_EQ(refused.status, 500u) << refused.body;
  EXPECT_EQ(refused.json().value("error", ""), "storage_failed") << refused.body;
}

// Pairings of schema 1 proved themselves with a token any program on the service's port could
// collect: the service starts, moves the file to the current schema and leaves none of them.
TEST(Database, OfTheEarlierSchemaIsMovedOnWithoutItsPairings) {
  ServiceProcess service;
  service.process().signal_group(SIGTERM);
  ASSERT_TRUE(service.process().wait_exit(kPatience).has_value());
  std::filesystem::remove(service.database());
  sqlite3* earlier = nullptr;
  ASSERT_EQ(sqlite3_open(service.database().c_str(), &earlier), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(earlier, R"sql(
      CREATE TABLE devices (device_id TEXT PRIMARY KEY, name TEXT NOT NULL,
                            token_digest TEXT NOT NULL UNIQUE, paired_at INTEGER NOT NULL);
      CREATE TABLE sessions (digest TEXT PRIMARY KEY, last_seen INTEGER NOT NULL,
                             device_id TEXT UNIQUE REFERENCES devices(device_id));
      INSERT INTO devices VALUES ('dev_old', 'old laptop', 'digest', 1);
      INSERT INTO sessions VALUES ('session-digest', 1, 'dev_old');
      PRAGMA application_id = 1514952270; PRAGMA user_version = 1;)sql",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(earlier);

  service.restart();
  BrowserSession browser(service.base_url());
  EXPECT_FALSE(browser.new_pair_code().empty());
  service.process().signal_group(SIGTERM);
  ASSERT_TRUE(service.process().wait_exit(kPatience).has_value());

  sqlite3* moved = nullptr;
  ASSERT_EQ(sqlite3_open(service.database().c_str(), &moved), SQLITE_OK);
  auto number = [&](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(moved, sql, -1, &statement, nullptr);
    const auto value =
        sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    return value;
  };
  EXPECT_EQ(number("PRAGMA user_version"), 3);
  EXPECT_EQ(number("SELECT count(*) FROM devices"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM sessions WHERE device_id IS NOT NULL"), 0);
  sqlite3_close(moved);
}

sqlite3_int64 number_in(const std::filesystem::path& database, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_int64 value = -1;
  if (sqlite3_open(database.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// A file written before a new device waited for its first link (schema 2) is moved on in one
// step, every pairing kept.
TEST_F(Sessions, AFileOfSchemaTwoIsMovedOnWithEveryPairingKept) {
  auto worker = start_connected_worker();
  service.stop();
  sqlite3* earlier = nullptr;
  ASSERT_EQ(sqlite3_open(service.database().c_str(), &earlier), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(earlier, "DROP TABLE pending_devices; PRAGMA user_version = 2;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(earlier);

  service.start_again();
  EXPECT_TRUE(eventually([&] { return browser.device_connected(); }, 30s))
      << browser.session().body;
  EXPECT_NE(browser.list("").body.find("hello.txt"), std::string::npos);
  service.stop();
  EXPECT_EQ(number_in(service.database(), "PRAGMA user_version"), 3);
  EXPECT_EQ(number_in(service.database(), "SELECT count(*) FROM pending_devices"), 0);
  EXPECT_EQ(number_in(service.database(), "SELECT count(*) FROM devices"), 1);
}

enum class Trouble { file_size_limit, full_file_system, read_only_file_system };

struct TroubleCase {
  const char* name;
  Trouble trouble;
  const char* says;
};

// Parameters print as their names, not as bytes.
void PrintTo(const TroubleCase& c, std::ostream* out) {
  *out << c.name;
}

class RepairOnATroubledDisk : public PairedAgentTest,
                              public ::testing::WithParamInterface<TroubleCase> {
 protected:
  // `agent pair` with `code` for this computer, its folder unable to take the new pairing; nullopt
  // when this system cannot set that up.
  std::optional<RunResult> pair_in_trouble(const std::string& code) {
    const std::vector<std::string> pair = {AGENT_PATH,    "pair", "--api-base", service.base_url(),
                                           "--pair-code", code,   "--root-dir", share.string()};
    if (GetParam().trouble == Trouble::file_size_limit) {
      // Writes past the limit fail with EFBIG instead of ending the program.
      IgnoredSignal file_too_large(SIGXFSZ);
      std::vector<std::string> limited = {"/usr/bin/prlimit", "--fsize=16", "--"};
      limited.insert(limited.end(), pair.begin(), pair.end());
      return run_to_end(limited, agent.environment());
    }
    // A copy of this computer's folder on a file system of its own, in a mount namespace of its
    // own: full, or read-only.
    const auto hold = scratch.make_dir("hold");
    const std::string trouble =
        GetParam().trouble == Trouble::full_file_system
            ? "{ dd if=/dev/zero of=\"$0/filler\" bs=4096 2>/dev/null; true; }"
            : "mount -o remount,ro \"$0\"";
    const std::string script =
        "mount -t tmpfs -o size=16k,mode=0700 zelvane-test \"$0\" || exit 99; "
        "cp -a \"$1\" \"$0/zelvane-agent\" && " +
        trouble + " && shift && exec \"$@\"";
    std::vector<std::string> namespaced = {
        "/usr/bin/unshare",         "--mount", "/bin/sh", "-c", script, hold.string(),
        agent.config_dir().string()};
    namespaced.insert(namespaced.end(), pair.begin(), pair.end());
    RunResult run = run_to_end(namespaced, {{"XDG_CONFIG_HOME", hold.string()}});
    if (run.exit_code == 99 || run.err.find("unshare") != std::string::npos) return std::nullopt;
    return run;
  }
};

// A new pairing this computer could not have saved must not cost it the one that works: the
// agent finds out before it spends the code, and the service keeps the old device until the new
// one links anyway.
TEST_P(RepairOnATroubledDisk, FailsBeforeTheCodeIsSpentAndTheOldPairingServesOn) {
  auto worker = start_connected_worker();
  const std::string before = bytes_of(agent.state_file());
  const std::string code = browser.new_pair_code();

  auto pair = pair_in_trouble(code);
  if (!pair) GTEST_SKIP() << "this system does not let a test mount a file system of its own";

  EXPECT_EQ(pair->exit_code, 1);
  EXPECT_TRUE(is_one_sentence(pair->err)) << pair->err;
  EXPECT_NE(pair->err.find("cannot save"), std::string::npos) << pair->err;
  EXPECT_NE(pair->err.find(GetParam().says), std::string::npos) << pair->err;
  EXPECT_EQ(bytes_of(agent.state_file()), before);
  EXPECT_TRUE(browser.session().json()["pendingDevice"].is_null()) << browser.session().body;
  HttpReply listing = browser.list("");
  EXPECT_EQ(listing.status, 200u) << listing.body;
  EXPECT_NE(listing.body.find("hello.txt"), std::string::npos) << listing.body;

  Agent other(scratch.path() / "other-config");
  RunResult paired = other.pair(service.base_url(), code, scratch.make_dir("other-share"));
  EXPECT_EQ(paired.exit_code, 0) << "the code is still good: " << paired.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairOnATroubledDisk,
    ::testing::Values(TroubleCase{"file_size_limit", Trouble::file_size_limit, "File too large"},
                      TroubleCase{"full_file_system", Trouble::full_file_system,
                                  "No space left on device"},
                      TroubleCase{"read_only_file_system", Trouble::read_only_file_system,
                                  "Read-only file system"}),
    [](const auto& info) { return std::string(info.param.name); });

// "Pair another computer", then Cancel: the code on screen must not pair anything later.
TEST_F(Sessions, ACodeWithdrawnByCancelPairsNothing) {
  auto worker = start_connected_worker();
  const std::string first_device = browser.session().json()["device"]["deviceId"];
  const std::string code = browser.new_pair_code();

  EXPECT_EQ(browser.cancel_pair_code().status, 204u);

  Agent other(scratch.path() / "other-config");
  RunResult paired = other.pair(service.base_url(), code, scratch.make_dir("other-share"));
  EXPECT_EQ(paired.exit_code, 1);
  EXPECT_NE(paired.err.find("not valid"), std::string::npos) << paired.err;
  auto session = browser.session().json();
  EXPECT_EQ(session["device"]["deviceId"], first_device) << session;
  EXPECT_TRUE(session["pairCode"].is_null()) << session;
}

}  // namespace
}  // namespace agent_contract
