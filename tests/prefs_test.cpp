#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "main/startup.hpp"
#include "prefs/prefs.hpp"
#include "support/test_support.hpp"

namespace zelvane {
namespace {

using testing::FakeAgent;
using testing::read_text;
using testing::RecordingApp;
using testing::TempDir;
using testing::write_text;

constexpr const char* kDefaults =
    "{\n  \"desiredState\": \"disconnected\",\n  \"keepAliveOnExit\": true\n}";

// Start-up reconciliation against a real preferences folder.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    supervisor_ = testing::supervisor_with_agent(FakeAgent::binary());
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  std::string file() const {
    return config_.file("com.quorlin.zelvane/desktop-supervisor-prefs.json");
  }
  void store(const std::string& text) {
    std::filesystem::create_directories(config_.file("com.quorlin.zelvane"));
    write_text(file(), text);
  }

  TempDir config_;
  FakeAgent agent_;
  RecordingApp app_;
  std::unique_ptr<AgentSupervisor> supervisor_;
};

TEST_F(Startup, FirstRunWritesTheDefaultsInTheFourLineForm) {
  reconcile_on_startup(*supervisor_, app_);
  EXPECT_EQ(read_text(file()), kDefaults);
  EXPECT_EQ(agent_.count("run"), 0u);
}

struct StoredCase {
  const char* name;
  std::string stored;
  std::string rewritten;
  const char* desired;
  bool keep_alive;
};

class StoredPrefs : public Startup, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredPrefs, AreAppliedAndRewrittenNormalised) {
  store(GetParam().stored);
  reconcile_on_startup(*supervisor_, app_);
  EXPECT_EQ(read_text(file()), GetParam().rewritten);
  auto status = *snapshot_status(*supervisor_);
  EXPECT_EQ(status.desired, GetParam().desired);
  EXPECT_EQ(status.keep_alive_on_exit, GetParam().keep_alive);
  EXPECT_EQ(supervisor_->keep_alive_on_exit.load(), GetParam().keep_alive);
  EXPECT_EQ(agent_.count("run"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoredPrefs,
    ::testing::Values(
        StoredCase{"ConnectedNoWorker", R"({"keepAliveOnExit":false,"desiredState":"connected"})",
                   "{\n  \"desiredState\": \"connected\",\n  \"keepAliveOnExit\": false\n}",
                   "connected", false},
        StoredCase{"CapitalisedIsDisconnected",
                   R"({"desiredState":"Connected","keepAliveOnExit":false,"other":1})",
                   "{\n  \"desiredState\": \"disconnected\",\n  \"keepAliveOnExit\": false\n}",
                   "disconnected", false},
        StoredCase{"InvalidGivesDefaults", R"({"desiredState":"connected"})", kDefaults,
                   "disconnected", true},
        StoredCase{"ArrayBecomesObject", R"(["connected",true])",
                   "{\n  \"desiredState\": \"connected\",\n  \"keepAliveOnExit\": true\n}",
                   "connected", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Startup, StartupProbeReportsDesiredConnectedWithoutWorker) {
  store(R"({"desiredState":"connected","keepAliveOnExit":true})");
  reconcile_on_startup(*supervisor_, app_);
  EXPECT_EQ(app_.phases(), std::vector<std::string>{"disconnected"});
  auto status = *snapshot_status(*supervisor_);
  EXPECT_EQ(status.desired, "connected");
  EXPECT_EQ(status.actual, "disconnected");
}

TEST_F(Startup, ReadOnlyFileKeepsItsContentAndTheSaveSaysWhy) {
  reconcile_on_startup(*supervisor_, app_);
  chmod(file().c_str(), 0444);
  supervisor_->keep_alive_on_exit.store(false);

  auto saved = save_prefs(*supervisor_);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "failed to write prefs: Permission denied (os error 13)");
  EXPECT_EQ(read_text(file()), kDefaults);
}

TEST_F(Startup, UnwritableFolderIsReportedBySave) {
  write_text(config_.file("com.quorlin.zelvane"), "a file where the folder belongs");
  reconcile_on_startup(*supervisor_, app_);
  auto saved = save_prefs(*supervisor_);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "failed to create prefs directory: File exists (os error 17)");
}

TEST_F(Startup, SaveLeavesNoTemporaryFilesBehind) {
  reconcile_on_startup(*supervisor_, app_);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(save_prefs(*supervisor_).ok());
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(config_.file("com.quorlin.zelvane"))) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace zelvane
