// A link whose other end stops answering (a stopped or hung process) ends on both sides within a
// few ping periods, and links again by itself once that end goes on; a quiet link that answers its
// pings stays up however long it idles.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "link_proof.hpp"

#include "support/paired_agent.hpp"
#include "support/websocket_peer.hpp"

namespace agent_contract {
namespace {

// Both ends ping every second, so an end that stops shows within a few (two unanswered).
const std::vector<std::string> kQuickServicePings = {"--ping-seconds", "1"};
// The agent reads the same from its environment (agent/ping_policy.hpp).
const std::map<std::string, std::string> kQuickAgentPings = {{"ZELVANE_AGENT_PING_SECONDS", "1"}};
// Longer than the service waits for an answer at one ping a second.
constexpr auto kSeveralPeriods = 4s;

ino_t inode_of(const std::filesystem::path& file) {
  struct stat info {};
  return lstat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

class StoppedEnd : public PairedAgentTest {
 protected:
  StoppedEnd() : PairedAgentTest(kQuickServicePings) {}

  bool agent_reports_link_down() {
    auto status = status_json();
    return status["connected"] == false && status["lastError"].is_string();
  }
};

TEST_F(StoppedEnd, AStoppedAgentShowsOfflineAndLinksAgainWhenItGoesOn) {
  auto worker = start_connected_worker(kQuickAgentPings);
  // The status file is rewritten at every change of the link: the same file after several
  // periods means the idle link was never cut.
  const ino_t linked = inode_of(agent.config_dir() / "status.json");
  std::this_thread::sleep_for(kSeveralPeriods);
  EXPECT_EQ(inode_of(agent.config_dir() / "status.json"), linked) << "an idle link was cut";
  EXPECT_TRUE(browser.device_connected());

  worker->signal_group(SIGSTOP);
  EXPECT_TRUE(eventually([&] { return !browser.device_connected(); }));
  EXPECT_EQ(browser.list("").status, 503u) << "the page is told at once, not after a timeout";

  worker->signal_group(SIGCONT);
  EXPECT_TRUE(eventually([&] { return browser.device_connected(); }));
  EXPECT_TRUE(eventually([&] { return status_json().value("connected", false); }))
      << agent.status().out;
}

TEST_F(StoppedEnd, AStoppedServiceShowsAsTheLinkDownAndTheAgentLinksAgainWhenItGoesOn) {
  auto worker = start_connected_worker(kQuickAgentPings);

  service.process().signal_group(SIGSTOP);
  EXPECT_TRUE(eventually([&] { return agent_reports_link_down(); })) << agent.status().out;
  EXPECT_NE(status_json().value("lastError", nlohmann::json()).dump().find("stopped answering"),
            std::string::npos)
      << agent.status().out;

  service.process().signal_group(SIGCONT);
  EXPECT_TRUE(eventually([&] { return status_json().value("connected", false); }))
      << agent.status().out;
  EXPECT_TRUE(browser.device_connected());
}

// The service's end of the rule, against a peer whose every frame the test controls.
class PingedLink : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpReply grant = browser.redeem(browser.new_pair_code(), key.public_hex());
    ASSERT_EQ(grant.status, 200u) << grant.body;
    device_id = grant.json()["deviceId"];
  }

  // A proved link of the device, welcomed.
  std::optional<WebSocketPeer> open_link() {
    auto link = WebSocketPeer::connect_as_agent(service.port(), device_id, key);
    if (!link) return std::nullopt;
    auto welcome = link->receive_text();
    if (!welcome || welcome->find("welcome") == std::string::npos) return std::nullopt;
    return link;
  }

  ServiceProcess service{kQuickServicePings};
  BrowserSession browser{service.base_url()};
  zelvane::wire::SigningKey key = zelvane::wire::SigningKey::generate();
  std::string device_id;
};

TEST_F(PingedLink, StaysWhileItAnswersAndIsLetGoOnceItStops) {
  auto link = open_link();
  ASSERT_TRUE(link.has_value());
  // Waiting for a message answers every ping on the way; none comes.
  EXPECT_FALSE(link->receive_text(kSeveralPeriods).has_value());
  EXPECT_FALSE(link->close_code().has_value()) << "a link that answers was closed";
  EXPECT_TRUE(browser.device_connected());

  // From now on nothing is read, so no ping is answered.
  EXPECT_TRUE(eventually([&] { return !browser.device_connected(); }));
}

// Each link gets a watch of its own. Many links, each taking the last one's place, the last let
// go for its silence: then nothing of them is left in the service, and no watch outlives its link.
TEST_F(PingedLink, ManyLinksLeaveNothingBehind) {
  constexpr int kLinks = 100;
  ASSERT_TRUE(eventually([&] { return browser.session().status == 200u; }));
  const unsigned before = open_descriptors(service.process().pid());

  std::optional<WebSocketPeer> last;
  for (int i = 0; i < kLinks; ++i) {
    auto link = open_link();
    ASSERT_TRUE(link.has_value()) << "link " << i;
    last = std::move(link);
  }
  EXPECT_TRUE(eventually([&] { return !browser.device_connected(); }));
  last.reset();
  // A watch left behind would go off within this, on a link long gone.
  std::this_thread::sleep_for(kSeveralPeriods);

  EXPECT_EQ(browser.session().status, 200u) << "the service must still answer";
  EXPECT_TRUE(eventually([&] { return open_descriptors(service.process().pid()) <= before; }))
      << open_descriptors(service.process().pid()) << " descriptors open, " << before << " before";
}

}  // namespace
}  // namespace agent_contract
