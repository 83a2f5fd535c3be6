// Browser sessions and pairings over time: a flood of new sessions, pairing another computer from
// a paired session, a restart of the service, and a database the service must not use.

#include <gtest/gtest.h>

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
  RawConnection flood(service.port());
  for (int i = 0; i < kSessionFlood; ++i) {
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

enum class Damage { not_a_database, newer_schema };

struct DatabaseCase {
  const char* name;
  Damage damage;
  const char* says;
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

  RunResult start = service.start_expecting_refusal();
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_TRUE(is_one_sentence(start.err)) << start.err;
  EXPECT_NE(start.err.find(c.says), std::string::npos) << start.err;
  EXPECT_EQ(bytes_of(service.database()), content) << "the file must not be touched";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableDatabase,
    ::testing::Values(DatabaseCase{"not_a_database", Damage::not_a_database, "damaged"},
                      DatabaseCase{"newer_schema", Damage::newer_schema, "newer version"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agent_contract
