// Each side against a hostile other: a paired agent that sends what no agent should, and a
// service that does. Neither may crash, hang, or pass the garbage on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "support/paired_agent.hpp"
#include "support/raw_connection.hpp"
#include "support/websocket_peer.hpp"

namespace agent_contract {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
// Deeper than any tree builder survives on a thread's stack.
constexpr std::size_t kDeepNesting = 100000;

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

class HostileAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpReply grant = browser.redeem(browser.new_pair_code(), key.public_hex());
    ASSERT_EQ(grant.status, 200u) << grant.body;
    device_id = grant.json()["deviceId"];
    link = WebSocketPeer::connect_as_agent(service.port(), device_id, key);
    ASSERT_TRUE(link.has_value());
    auto welcome = link->receive_text();
    ASSERT_TRUE(welcome && welcome->find("welcome") != std::string::npos);
  }

  // Asks for the listing as the page does, byte by byte, so the test can answer as the agent.
  RawConnection ask_listing() {
    RawConnection connection(service.port());
    connection.send(request_head(
        "GET", "/api/v1/session/files?path=", browser.session_header()));
    return connection;
  }

  // The id of the request the service relays next.
  std::string next_request_id() {
    auto request = link->receive_text();
    std::smatch id;
    static const std::regex kId(R"("id":(\d+))");
    if (!request || !std::regex_search(*request, id, kId)) return "";
    return id[1];
  }

  ServiceProcess service;
  BrowserSession browser{service.base_url()};
  zelvane::wire::SigningKey key = zelvane::wire::SigningKey::generate();
  std::string device_id;
  std::optional<WebSocketPeer> link;
};

TEST_F(HostileAgent, ItsRootNameIsCutToAFileNameAndAnOversizedMessageEndsItsLink) {
  const std::string long_name(1 << 20, 'n');
  ASSERT_TRUE(link->send_text(R"({"type":"hello","rootName":")" + long_name + R"("})"));
  EXPECT_TRUE(eventually([&] {
    auto name = browser.session().json()["device"]["rootName"];
    return name.is_string() && !name.get<std::string>().empty();
  }));
  EXPECT_LE(browser.session().json()["device"]["rootName"].get<std::string>().size(),
            kMaxNameBytes);

  const std::string huge_name(20 << 20, 'n');
  link->send_text(R"({"type":"root","rootName":")" + huge_name + R"("})");
  EXPECT_FALSE(link->receive_text().has_value()) << "the service must close the link";
  EXPECT_TRUE(eventually([&] { return !browser.device_connected(); }));
  EXPECT_EQ(browser.session().status, 200u);
}

TEST_F(HostileAgent, AnAnswerNestedTooDeepIsIgnoredAndAJunkListingIsCleanedUp) {
  RawConnection page = ask_listing();
  const std::string id = next_request_id();
  ASSERT_FALSE(id.empty());

  ASSERT_TRUE(link->send_text(R"({"type":"response","id":)" + id + R"(,"ok":true,"entries":)" +
                              nested(kDeepNesting) + "}"));
  ASSERT_TRUE(link->send_text(R"({"type":"response","id":)" + id + R"(,"ok":true,"entries":[)" +
                              R"({"name":"../up","type":"file"},{"name":"a/b","type":"file"},)" +
                              R"({"name":")" + std::string(300, 'x') + R"(","type":"file"},)" +
                              R"({"name":"socket","type":"socket"},7,)" +
                              R"({"name":"kept.txt","type":"file","size":3,"modified":1},)" +
                              R"({"name":"kept-folder","type":"folder"}]})"));

  auto answer = page.read_response();
  ASSERT_TRUE(answer.has_value()) << "the service must survive and answer";
  EXPECT_EQ(answer->status, 200u) << answer->body;
  auto entries = nlohmann::json::parse(answer->body)["entries"];
  ASSERT_EQ(entries.size(), 2u) << entries;
  EXPECT_EQ(entries[0]["name"], "kept.txt");
  EXPECT_EQ(entries[1]["name"], "kept-folder");
}

TEST(HostileService, ARequestIdNestedDeepIsIgnoredAndTheNextRequestAnswered) {
  ScratchDir scratch;
  Listener fake_service;
  const auto share = scratch.make_dir("share");
  scratch.write("share/hello.txt", "hello\n");
  Agent agent(scratch.path() / "config");
  // A service that holds the key the agent pinned, but sends what no service should.
  const auto service_key = zelvane::wire::SigningKey::generate();
  std::filesystem::create_directories(agent.config_dir());
  std::ofstream(agent.state_file()) << nlohmann::json{
      {"format", 2},
      {"apiBase", "http://127.0.0.1:" + std::to_string(fake_service.port)},
      {"deviceId", "dev_test"},
      {"deviceKey", zelvane::wire::SigningKey::generate().seed_hex()},
      {"serviceKey", service_key.public_hex()},
      {"rootDir", share.string()}}.dump();
  chmod(agent.state_file().c_str(), 0600);
  auto worker = agent.start_worker();

  auto link = WebSocketPeer::accept_agent(fake_service.fd, service_key);
  ASSERT_TRUE(link.has_value());
  auto proof = link->receive_text();
  ASSERT_TRUE(proof && proof->find(R"("type":"proof")") != std::string::npos);
  ASSERT_TRUE(link->send_text(R"({"type":"welcome","deviceId":"dev_test"})"));
  auto hello = link->receive_text();
  ASSERT_TRUE(hello && hello->find("hello") != std::string::npos);

  ASSERT_TRUE(
      link->send_text(R"({"type":"request","id":)" + nested(60000) + R"(,"op":"list","path":""})"));
  ASSERT_TRUE(link->send_text(R"({"type":"request","id":2,"op":"list","path":""})"));

  auto answer = link->receive_text();
  ASSERT_TRUE(answer.has_value()) << "the agent must survive and answer";
  EXPECT_NE(answer->find(R"("id":2)"), std::string::npos) << *answer;
  EXPECT_NE(answer->find("hello.txt"), std::string::npos) << *answer;
}

}  // namespace
}  // namespace agent_contract
