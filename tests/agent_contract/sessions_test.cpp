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

TEST_F(Sessions, APairedSessionCanPairAnotherComputerInstead) {
  auto worker = start_connected_worker();
  const std::string first_device = browser.session().json()["device"]["deviceId"];

  HttpReply offer = browser.post_pair_code();
  ASSERT_EQ(offer.status, 201u) << offer.body;
  Agent other(scratch.path() / "other-config");
  RunResult paired =
      other.pair(service.base_url(), offer.json()["code"], scratch.make_dir("other-share"));
  ASSERT_EQ(paired.exit_code, 0) << paired.err;

  auto device = browser.session().json()["device"];
  ASSERT_TRUE(device.is_object());
  EXPECT_NE(device["deviceId"], first_device);
  EXPECT_TRUE(eventually([&] {
    auto status = status_json();
    return status["lastError"].is_string() &&
           status["lastError"].get<std::string>().find("no longer knows") != std::string::npos;
  })) << agent.status().out;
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
// collect: the service starts, moves the file to schema 2 and leaves none of them.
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
  EXPECT_EQ(number("PRAGMA user_version"), 2);
  EXPECT_EQ(number("SELECT count(*) FROM devices"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM sessions WHERE device_id IS NOT NULL"), 0);
  sqlite3_close(moved);
}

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
