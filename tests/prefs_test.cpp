/*
 * Runs a supervisor on a real FilePrefsStore, in a temporary folder named by XDG_CONFIG_HOME, and
 * looks at the file and the status afterwards. Most tests lay out a file, call
 * reconcile_on_startup, which reads and rewrites it, and then compare the text on disk or the
 * result of a further save. Odd files, links, failed writes and leftovers of earlier saves are
 * covered too. One test does without the fixture, since it changes the environment and the working
 * folder of the whole process.
 */
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "support/test_support.hpp"

namespace zelvane {
namespace {

using testing::FakeAgent;
using testing::read_text;
using testing::RecordingApp;
using testing::SupervisorInternals;
using testing::TempDir;
using testing::write_text;

constexpr const char* kDefaults =
    "{\n  \"desiredState\": \"disconnected\",\n  \"keepAliveOnExit\": true\n}";

// Start-up reconciliation against a real preferences folder, found where the
// application finds it.
class Startup : public ::testing::Test {
 protected:
  // prefs_ is constructed before this runs, so the tests rely on the store finding its folder when
  // it is used, not when it is made.
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    supervisor_ =
        std::make_unique<AgentSupervisor>(agent_client_, prefs_, app_, testing::fast_settings());
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  std::string file() const {
    return config_.file("com.quorlin.zelvane/desktop-supervisor-prefs.json");
  }
  // The folder is made first because before the first start nothing else has made it.
  void store(const std::string& text) {
    std::filesystem::create_directories(config_.file("com.quorlin.zelvane"));
    write_text(file(), text);
  }

  TempDir config_;
  FakeAgent agent_;
  RecordingApp app_;
  ProcessAgentClient agent_client_{testing::fast_agent_settings(FakeAgent::binary())};
  FilePrefsStore prefs_;
  // Declared last so that it is destroyed first, while the client, store and app it was built from
  // still exist.
  std::unique_ptr<AgentSupervisor> supervisor_;
};

TEST_F(Startup, FirstRunWritesTheDefaultsInTheFourLineForm) {
  supervisor_->reconcile_on_startup();
  EXPECT_EQ(read_text(file()), kDefaults);
  EXPECT_EQ(agent_.count("run"), 0u);
}

// `stored` is on disk before the start, and `rewritten` is the exact text expected after it.
struct StoredCase {
  const char* name;
  std::string stored;
  std::string rewritten;
  Connection desired;
  bool keep_alive;
};

// Startup already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class StoredPrefs : public Startup, public ::testing::WithParamInterface<StoredCase> {};

// The count of "run" calls shows that start-up applies a stored wish to be connected without
// starting a worker.
TEST_P(StoredPrefs, AreAppliedAndRewrittenNormalised) {
  store(GetParam().stored);
  supervisor_->reconcile_on_startup();
  EXPECT_EQ(read_text(file()), GetParam().rewritten);
  auto status = *supervisor_->snapshot_status();
  EXPECT_EQ(status.desired, GetParam().desired);
  EXPECT_EQ(status.keep_alive_on_exit, GetParam().keep_alive);
  EXPECT_EQ(agent_.count("run"), 0u);
}

// The first row has its members reversed on one line and comes back as four lines with
// desiredState first. An invalid text is dropped as a whole: in InvalidGivesDefaults the readable
// "connected" does not survive, and the result is disconnected with keep-alive on.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredPrefs,
    ::testing::Values(
        StoredCase{"ConnectedNoWorker", R"({"keepAliveOnExit":false,"desiredState":"connected"})",
                   "{\n  \"desiredState\": \"connected\",\n  \"keepAliveOnExit\": false\n}",
                   Connection::kConnected, false},
        StoredCase{"CapitalisedIsDisconnected",
                   R"({"desiredState":"Connected","keepAliveOnExit":false,"other":1})",
                   "{\n  \"desiredState\": \"disconnected\",\n  \"keepAliveOnExit\": false\n}",
                   Connection::kDisconnected, false},
        StoredCase{"InvalidGivesDefaults", R"({"desiredState":"connected"})", kDefaults,
                   Connection::kDisconnected, true},
        StoredCase{"ArrayBecomesObject", R"(["connected",true])",
                   "{\n  \"desiredState\": \"connected\",\n  \"keepAliveOnExit\": true\n}",
                   Connection::kConnected, true}),
    [](const auto& info) { return std::string(info.param.name); });

// What the user wants and what is there are reported apart: desired stays connected while actual
// is disconnected, and the app hears of exactly one phase.
TEST_F(Startup, StartupProbeReportsDesiredConnectedWithoutWorker) {
  store(R"({"desiredState":"connected","keepAliveOnExit":true})");
  supervisor_->reconcile_on_startup();
  EXPECT_EQ(app_.phases(), std::vector<std::string>{"disconnected"});
  auto status = *supervisor_->snapshot_status();
  EXPECT_EQ(status.desired, Connection::kConnected);
  EXPECT_EQ(status.actual, Connection::kDisconnected);
}

TEST_F(Startup, ReadOnlyFileKeepsItsContentAndTheSaveSaysWhy) {
  supervisor_->reconcile_on_startup();
  chmod(file().c_str(), 0444);
  // Makes the state in memory differ from the file, which still says true, so a save that got
  // through would show in the comparison below.
  SupervisorInternals::set_keep_alive(*supervisor_, false);

  auto saved = SupervisorInternals::save_prefs(*supervisor_);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "failed to write prefs: Permission denied (os error 13)");
  EXPECT_EQ(read_text(file()), kDefaults);
}

TEST_F(Startup, UnwritableFolderIsReportedBySave) {
  // A plain file under the folder's name makes creating the folder fail with error 17. Start-up
  // still has to return; the save is what reports the reason.
  write_text(config_.file("com.quorlin.zelvane"), "a file where the folder belongs");
  supervisor_->reconcile_on_startup();
  auto saved = SupervisorInternals::save_prefs(*supervisor_);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "failed to create prefs directory: File exists (os error 17)");
}

// `make` gets the path of the preferences file, whose folder exists by then, and puts something
// unusual there.
struct OddFileCase {
  const char* name;
  std::function<void(const std::string& file)> make;
};

class OddPrefsFile : public Startup, public ::testing::WithParamInterface<OddFileCase> {};

TEST_P(OddPrefsFile, MeansDefaultsAndNeverBlocksTheStart) {
  std::filesystem::create_directories(config_.file("com.quorlin.zelvane"));
  GetParam().make(file());
  supervisor_->reconcile_on_startup();
  auto status = *supervisor_->snapshot_status();
  EXPECT_EQ(status.desired, Connection::kDisconnected);
  EXPECT_TRUE(status.keep_alive_on_exit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OddPrefsFile,
    ::testing::Values(
        // Opening a FIFO for reading would wait for a writer for ever.
        OddFileCase{"Fifo", [](const std::string& file) { mkfifo(file.c_str(), 0600); }},
        OddFileCase{"FarTooLarge",
                    [](const std::string& file) {
                      // Apart from its size this is a valid text: 102400 spaces in an unknown
                      // member, which the reader would otherwise ignore. Its values are the
                      // opposite of the defaults, so reading it in spite of its size would fail
                      // both expectations.
                      write_text(file, R"({"desiredState":"connected","keepAliveOnExit":false,)"
                                       R"("padding":")" +
                                           std::string(100 * 1024, ' ') + R"("})");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A save that renamed a new file over the link would leave a plain file here and the old text in
// dotfiles, so both the link and its target are checked.
TEST_F(Startup, ALinkedFileIsReadAndWrittenThroughItsLink) {
  std::filesystem::create_directories(config_.file("com.quorlin.zelvane"));
  std::filesystem::create_directories(config_.file("dotfiles"));
  write_text(config_.file("dotfiles/zelvane.json"),
             R"({"desiredState":"connected","keepAliveOnExit":false})");
  std::filesystem::create_symlink(config_.file("dotfiles/zelvane.json"), file());

  supervisor_->reconcile_on_startup();
  EXPECT_EQ(supervisor_->snapshot_status()->desired, Connection::kConnected);
  // The stored value is false, so the true found in the target afterwards can only come from a
  // save made after start-up read the file.
  ASSERT_TRUE(supervisor_->set_keep_alive_on_exit(true).ok());

  EXPECT_TRUE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(read_text(config_.file("dotfiles/zelvane.json")),
            "{\n  \"desiredState\": \"connected\",\n  \"keepAliveOnExit\": true\n}");
}

// With neither HOME nor XDG_CONFIG_HOME the file lives in the working folder,
// where another user may have planted a link to a file of ours.
TEST(PrefsLink, AnotherUsersLinkIsNeitherReadNorWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link that another user owns";
  TempDir folder;
  const std::string victim = folder.file("victim.json");
  const std::string victim_text = R"({"desiredState":"connected","keepAliveOnExit":false})";
  write_text(victim, victim_text);
  const std::string link = folder.file("desktop-supervisor-prefs.json");
  std::filesystem::create_symlink(victim, link);
  // lchown changes the owner of the link itself; chown would follow it and give away the victim
  // file instead.
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);

  // The working folder and the environment belong to the whole process. Results are therefore kept
  // in variables, and everything is put back before the first expectation, so that a failed
  // assertion can't leave later tests in a folder that is about to be deleted.
  const auto previous_folder = std::filesystem::current_path();
  std::optional<std::string> home = platform::environment_variable("HOME");
  std::optional<std::string> config = platform::environment_variable("XDG_CONFIG_HOME");
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::current_path(folder.path());
  FilePrefsStore prefs;
  const std::string located = prefs.path();
  auto loaded = prefs.load();
  // Saves the defaults, which differ from the victim's text in both values, so a write through the
  // link would be noticed.
  auto saved = prefs.save(SupervisorPrefs{});
  std::filesystem::current_path(previous_folder);
  if (home) setenv("HOME", home->c_str(), 1);
  if (config) setenv("XDG_CONFIG_HOME", config->c_str(), 1);

  // Both sides are made canonical because the path of the temporary folder may itself go through a
  // link.
  EXPECT_EQ(std::filesystem::canonical(platform::parent_directory(located).value()),
            std::filesystem::canonical(folder.path()));
  EXPECT_FALSE(loaded.has_value());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "failed to write prefs: " + located +
                               " is a symbolic link that belongs to another user");
  EXPECT_EQ(read_text(victim), victim_text);
}

TEST_F(Startup, LeftoversOfASaveCutShortAreRemoved) {
  std::filesystem::create_directories(config_.file("com.quorlin.zelvane"));
  std::string leftover = config_.file("com.quorlin.zelvane/.desktop-supervisor-prefs.json.tmp-X1");
  write_text(leftover, "{\"desiredState\":");
  // Dates the leftover an hour back; utimes takes the access time first and then the modification
  // time. The test speaks for old leftovers and says nothing about one made a moment ago.
  timeval an_hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  utimes(leftover.c_str(), an_hour_ago);

  supervisor_->reconcile_on_startup();
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

TEST_F(Startup, SaveLeavesNoTemporaryFilesBehind) {
  supervisor_->reconcile_on_startup();
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(SupervisorInternals::save_prefs(*supervisor_).ok());
  // The iterator leaves out just "." and "..", so hidden names count as well. That matters because
  // the temporary files of a save begin with a dot; the one entry allowed is the preferences file.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(config_.file("com.quorlin.zelvane"))) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace zelvane
