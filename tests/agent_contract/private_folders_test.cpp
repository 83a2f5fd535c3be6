// The agent's own config folder (this computer's key) and the pairing service's data folder (the
// service's signing key) are never listed or read, wherever they sit in the shared folder and
// however a path reaches them: directly, through a link inside the share, or after a rename.

#include <gtest/gtest.h>

#include "support/paired_agent.hpp"

namespace agent_contract {
namespace {

constexpr const char* kServiceSecret = "the service's signing key";

// Shares what a home folder shared with its hidden files would hold: the agent's config folder in
// .config, the service's data folder in .local/share, named to the agent through a link from
// outside the share, so the path it is given is not the path it finds in the share.
class SharedHome : public PairedAgentTest {
 protected:
  SharedHome() {
    const auto data_home = scratch.make_dir("share/.local/share");
    std::filesystem::create_directory_symlink(data_home, scratch.path() / "data-alias");
    agent = Agent(share / ".config", {{"XDG_DATA_HOME", (scratch.path() / "data-alias").string()}});
  }

  void SetUp() override {
    scratch.write("share/.local/share/zelvane-service/service.db", kServiceSecret);
    PairedAgentTest::SetUp();
    std::filesystem::create_directory_symlink(".config/zelvane-agent", share / "agent-link");
    std::filesystem::create_symlink(".config/zelvane-agent/state.json", share / "key-link");
    std::filesystem::create_symlink(".local/share/zelvane-service/service.db", share / "db-link");
    std::filesystem::create_symlink(".local/../.config/zelvane-agent/state.json",
                                    share / "dotdot-link");
    worker = start_connected_worker();
  }

  // No answer may carry a byte of either secret.
  void expect_no_secret(const HttpReply& reply) const {
    EXPECT_EQ(reply.body.find("deviceKey"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find(kServiceSecret), std::string::npos) << reply.body;
  }

  std::unique_ptr<ChildProcess> worker;
};

enum class Op { list, read };

struct PathCase {
  const char* name;
  Op op;
  std::string path;
};

void PrintTo(const PathCase& c, std::ostream* out) {
  *out << c.name;
}

class ZelvanePaths : public SharedHome, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ZelvanePaths, AreRefused) {
  const PathCase& c = GetParam();
  HttpReply reply = c.op == Op::list ? browser.list(c.path) : browser.download(c.path);
  EXPECT_EQ(reply.status, 403u) << reply.body;
  EXPECT_EQ(reply.json().value("error", ""), "kept_private") << reply.body;
  expect_no_secret(reply);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZelvanePaths,
    ::testing::Values(PathCase{"list_config_folder", Op::list, ".config/zelvane-agent"},
                      PathCase{"read_state_file", Op::read, ".config/zelvane-agent/state.json"},
                      PathCase{"list_data_folder", Op::list, ".local/share/zelvane-service"},
                      PathCase{"read_database", Op::read,
                               ".local/share/zelvane-service/service.db"},
                      PathCase{"list_through_folder_link", Op::list, "agent-link"},
                      PathCase{"read_through_folder_link", Op::read, "agent-link/state.json"},
                      PathCase{"read_link_to_state_file", Op::read, "key-link"},
                      PathCase{"read_link_to_database", Op::read, "db-link"},
                      PathCase{"read_link_stepping_back", Op::read, "dotdot-link"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SharedHome, ListingsLeaveZelvanesFoldersOutAndSaySo) {
  HttpReply config = browser.list(".config");
  ASSERT_EQ(config.status, 200u) << config.body;
  EXPECT_TRUE(config.json()["entries"].empty()) << config.body;
  EXPECT_EQ(config.json()["omitted"], nlohmann::json({{"kept_private", 1}})) << config.body;

  HttpReply top = browser.list("");
  ASSERT_EQ(top.status, 200u) << top.body;
  const auto entries = top.json()["entries"];
  std::vector<std::string> names;
  for (const auto& entry : entries)
    names.push_back(entry["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{".config", ".local", "hello.txt"})) << top.body;
  EXPECT_EQ(top.json()["omitted"], nlohmann::json({{"kept_private", 4}})) << top.body;
}

TEST_F(SharedHome, ARenamedDataFolderIsStillRefused) {
  std::filesystem::rename(share / ".local/share/zelvane-service", share / "renamed");

  HttpReply listing = browser.list("");
  ASSERT_EQ(listing.status, 200u) << listing.body;
  EXPECT_EQ(listing.body.find("\"renamed\""), std::string::npos) << listing.body;
  for (const HttpReply& reply : {browser.list("renamed"), browser.download("renamed/service.db")}) {
    EXPECT_EQ(reply.status, 403u) << reply.body;
    expect_no_secret(reply);
  }
}

// Every lookup walks the path again, holding a descriptor per folder on its way: many of them,
// served and refused, leave none behind.
TEST_F(SharedHome, ManyLookupsThroughLinksLeaveNoDescriptorBehind) {
  constexpr int kRounds = 300;
  const unsigned before = open_descriptors(worker->pid());
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(browser.list("").status, 200u) << "round " << i;
    ASSERT_EQ(browser.download("agent-link/state.json").status, 403u) << "round " << i;
    ASSERT_EQ(browser.list(".local/share").status, 200u) << "round " << i;
  }
  EXPECT_TRUE(eventually([&] { return open_descriptors(worker->pid()) <= before; }))
      << open_descriptors(worker->pid()) << " descriptors open, " << before << " before";
}

}  // namespace
}  // namespace agent_contract
