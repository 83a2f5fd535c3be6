// What the window says stays true, and what it offers never makes things
// worse, when the worker, the agent's file, the shared folder or the link
// fail under it.

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "supervisor/supervisor_texts.hpp"
#include "support/test_support.hpp"

namespace zelvane {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::FakeAgent;
using testing::process_alive;
using testing::SupervisorRig;

constexpr milliseconds kEventLimit{10000};

bool is_error(const json& status) {
  return status["phase"] == "error";
}

// Who notices first that the worker ended.
enum class Noticer { kExitMonitor, kStatusProbe, kLinkCheck };

struct EndCase {
  const char* name;
  Noticer noticer;
};

class WorkerEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(WorkerEnd, IsReportedAsACrashWhoeverNoticesIt) {
  FakeAgent agent;
  agent.set_scenario(
      {{"run", {{"connectAfterMs", 0}, {"exitOnRequest", true}, {"workerExitCode", 3}}}});
  SupervisorRig rig;
  ASSERT_EQ(rig.supervisor.start_worker()->phase, Phase::kConnected);
  int pid = rig.supervisor.worker_id().value_or(0);
  agent.request_worker_exit();
  for (int attempt = 0; attempt < 1000 && process_alive(pid); ++attempt)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_FALSE(process_alive(pid));
  size_t from = rig.app.count();

  switch (GetParam().noticer) {
    case Noticer::kExitMonitor:
      rig.supervisor.start_watch_loop();
      break;
    case Noticer::kStatusProbe:
      ASSERT_TRUE(rig.supervisor.probe_agent_status().ok());
      break;
    case Noticer::kLinkCheck:
      rig.supervisor.check_link_health();
      break;
  }
  ASSERT_TRUE(rig.app.wait_for(is_error, kEventLimit, from)) << rig.app.statuses().back();
  auto crash = rig.app.statuses().back();
  EXPECT_EQ(crash["reason"], "process_exited");
  EXPECT_EQ(crash["error"], "Agent worker exited unexpectedly: exit code: 3");
  EXPECT_EQ(crash["actual"], "disconnected");
  EXPECT_FALSE(rig.supervisor.worker_id().has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, WorkerEnd,
                         ::testing::Values(EndCase{"ExitMonitor", Noticer::kExitMonitor},
                                           EndCase{"StatusProbe", Noticer::kStatusProbe},
                                           EndCase{"LinkCheck", Noticer::kLinkCheck}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinkOutage, ConnectLeavesTheRunningWorkerToReconnect) {
  FakeAgent agent;
  agent.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  SupervisorRig rig;
  ASSERT_EQ(rig.supervisor.start_worker()->phase, Phase::kConnected);
  int pid = rig.supervisor.worker_id().value_or(0);
  testing::write_text(agent.dir() + "/link-down", "down");
  ASSERT_EQ(rig.supervisor.probe_agent_status()->phase, Phase::kError);
  size_t from = rig.app.statuses().size();

  // The user presses the Connect the error offered.
  auto again = rig.supervisor.start_worker();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->phase, Phase::kError);
  EXPECT_EQ(again->error, "link down by request");
  EXPECT_EQ(rig.supervisor.worker_id(), pid);
  EXPECT_TRUE(process_alive(pid));
  EXPECT_EQ(agent.count("run"), 1u);
  auto events = rig.app.statuses();
  for (size_t i = from; i < events.size(); ++i)
    EXPECT_NE(events[i]["reason"], "start_failed") << events[i];

  // The link comes back by itself.
  std::filesystem::remove(agent.dir() + "/link-down");
  EXPECT_EQ(rig.supervisor.probe_agent_status()->phase, Phase::kConnected);
}

class NoPicker : public FolderPicker {
 public:
  std::optional<std::string> pick_folder() override { return std::nullopt; }
};

TEST(HealthWait, DisconnectEndsItAtOnceAndStopsTheWorker) {
  FakeAgent agent;
  agent.set_scenario({{"run", json::object()}});  // never connects
  auto settings = testing::fast_settings();
  settings.health_wait_limit = std::chrono::seconds(60);
  SupervisorRig rig(settings);
  NoPicker picker;
  CommandTable table(rig.supervisor, picker);

  auto start = std::async(std::launch::async, [&] { return table.invoke("start_connection", {}); });
  ASSERT_TRUE(
      rig.app.wait_for([](const json& s) { return s["phase"] == "starting"; }, kEventLimit));
  int pid = rig.supervisor.worker_id().value_or(0);

  // The Disconnect arrives while the start still waits.
  table.announce("stop_connection");
  ASSERT_EQ(start.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the start went on waiting for health";
  ASSERT_TRUE(start.get().ok());
  auto stopped = table.invoke("stop_connection", {});
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(json::parse(*stopped)["phase"], "disconnected");
  EXPECT_FALSE(process_alive(pid));

  // The next start waits again.
  agent.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  EXPECT_EQ(json::parse(*table.invoke("start_connection", {}))["phase"], "connected");
}

// The agent's file, as a copy a test may break.
class AgentFile {
 public:
  AgentFile() { install(); }
  std::string path() const { return dir_.file("agent"); }
  void install() {
    std::filesystem::copy_file(FakeAgent::binary(), dir_.file("agent.new"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(dir_.file("agent.new"), path());
  }

 private:
  testing::TempDir dir_;
};

struct BrokenAgentCase {
  const char* name;
  std::function<void(const std::string& agent)> break_it;
  const char* error_after_path;  // the error is "failed to check agent status: PATH" and this
};

class BrokenAgent : public ::testing::TestWithParam<BrokenAgentCase> {};

TEST_P(BrokenAgent, IsShownByTheLinkCheckAndMendedWhenItIsBack) {
  FakeAgent agent;
  // The link is checked by running the agent only where no status file
  // speaks for the worker.
  agent.set_scenario({{"keepsStatusFile", false}, {"run", {{"connectAfterMs", 0}}}});
  AgentFile file;
  SupervisorRig rig(testing::fast_settings(), file.path());
  ASSERT_EQ(rig.supervisor.start_worker()->phase, Phase::kConnected);
  rig.supervisor.start_watch_loop();

  GetParam().break_it(file.path());
  ASSERT_TRUE(rig.app.wait_for(is_error, kEventLimit));
  EXPECT_EQ(rig.app.statuses().back()["error"],
            "failed to check agent status: " + file.path() + GetParam().error_after_path);
  EXPECT_TRUE(rig.supervisor.worker_id().has_value());

  // Counted from before the mend: the next pass may show it before the wait begins.
  size_t from = rig.app.count();
  file.install();
  EXPECT_TRUE(
      rig.app.wait_for([](const json& s) { return s["phase"] == "connected"; }, kEventLimit, from));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenAgent,
    ::testing::Values(
        BrokenAgentCase{"Deleted", [](const std::string& agent) { std::filesystem::remove(agent); },
                        " does not exist"},
        BrokenAgentCase{"NotExecutable",
                        [](const std::string& agent) { ::chmod(agent.c_str(), 0644); },
                        " is not executable"},
        BrokenAgentCase{"SwappedForAText",
                        [](const std::string& agent) {
                          testing::write_text(agent + ".new", "not a program\n");
                          ::chmod((agent + ".new").c_str(), 0755);
                          std::filesystem::rename(agent + ".new", agent);
                        },
                        " is not a program this system can run (a script needs a first line "
                        "starting with \"#!\")"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FolderCase {
  const char* name;
  bool agent_declares_it;
};

class SharedFolderGone : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SharedFolderGone, IsAnErrorInTheAgentsWordsOnlyFromAnAgentThatDeclaresIt) {
  FakeAgent agent;
  agent.set_scenario(
      {{"reportsRootError", GetParam().agent_declares_it}, {"run", {{"connectAfterMs", 0}}}});
  SupervisorRig rig;
  ASSERT_EQ(rig.supervisor.start_worker()->phase, Phase::kConnected);
  rig.supervisor.start_watch_loop();

  testing::write_text(agent.dir() + "/root-error", "The folder /shared does not exist.");
  if (GetParam().agent_declares_it) {
    ASSERT_TRUE(rig.app.wait_for(is_error, kEventLimit));
    EXPECT_EQ(rig.app.statuses().back()["error"], "The folder /shared does not exist.");
    EXPECT_TRUE(rig.supervisor.worker_id().has_value());
    std::filesystem::remove(agent.dir() + "/root-error");
    size_t from = rig.app.count();
    EXPECT_TRUE(rig.app.wait_for([](const json& s) { return s["phase"] == "connected"; },
                                 kEventLimit, from));
  } else {
    // Several link checks later, nothing has changed.
    size_t asked = agent.count("status");
    for (int attempt = 0; attempt < 1000 && agent.count("status") < asked + 3; ++attempt)
      std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(rig.supervisor.probe_agent_status()->phase, Phase::kConnected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SharedFolderGone,
                         ::testing::Values(FolderCase{"Declared", true},
                                           FolderCase{"NotDeclared", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SharedFolderGone, AStartSaysSoWithoutWaitingOutTheLimit) {
  FakeAgent agent;
  agent.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  testing::write_text(agent.dir() + "/root-error", "The folder /shared cannot be read.");
  auto settings = testing::fast_settings();
  settings.health_wait_limit = std::chrono::seconds(60);
  SupervisorRig rig(settings);

  auto start = std::async(std::launch::async, [&] { return rig.supervisor.start_worker(); });
  ASSERT_EQ(start.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto started = start.get();
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->phase, Phase::kError);
  EXPECT_EQ(started->error, "The folder /shared cannot be read.");
  // It serves again by itself once the folder is back.
  EXPECT_TRUE(rig.supervisor.worker_id().has_value());
}

// A worker held still by the system shares nothing: the window says so
// within a few collection periods, and shows the truth again once it goes on.
TEST(PausedWorker, IsShownPausedThenAsItIsOnceItContinues) {
  FakeAgent agent;
  agent.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  SupervisorRig rig;
  ASSERT_EQ(rig.supervisor.start_worker()->phase, Phase::kConnected);
  rig.supervisor.start_watch_loop();
  const int pid = *rig.supervisor.worker_id();

  if (!testing::pause_process(pid)) GTEST_SKIP() << "this system cannot hold a process still";
  const bool shown = rig.app.wait_for(is_error, kEventLimit);
  size_t from = rig.app.count();
  testing::continue_process(pid);
  ASSERT_TRUE(shown);
  EXPECT_EQ(rig.app.statuses().back()["error"], supervisor_texts::kWorkerPaused);
  EXPECT_EQ(rig.app.statuses().back()["actual"], "disconnected");

  EXPECT_TRUE(
      rig.app.wait_for([](const json& s) { return s["phase"] == "connected"; }, kEventLimit, from));
  EXPECT_EQ(rig.supervisor.worker_id(), pid);
}

// A paused worker still honours Disconnect: the gentle request lets it go on
// to hear it, so it is not forced after the grace.
TEST(PausedWorker, StopsGentlyOnDisconnect) {
  FakeAgent agent;
  agent.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  auto settings = testing::fast_settings();
  settings.stop_grace = std::chrono::seconds(30);
  SupervisorRig rig(settings);
  ASSERT_EQ(rig.supervisor.start_worker()->phase, Phase::kConnected);
  const int pid = *rig.supervisor.worker_id();
  if (!testing::pause_process(pid)) GTEST_SKIP() << "this system cannot hold a process still";

  auto stop = std::async(std::launch::async, [&] { return rig.supervisor.disconnect_worker(); });
  // Well inside the grace: the request was honoured, not waited out.
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto stopped = stop.get();
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(stopped->phase, Phase::kDisconnected);
  EXPECT_FALSE(process_alive(pid));
}

// A worker that cannot write its status file (a full disk) stops vouching
// for it; once the file has aged past its beats the window stops claiming the
// link it last read, and shows the truth again once the worker can write.
TEST(SilentWorker, IsNotBelievedPastItsBeatsAndIsAgainOnceItReports) {
  FakeAgent agent;
  agent.set_scenario({{"statusBeat", 1}, {"run", {{"connectAfterMs", 0}}}});
  SupervisorRig rig;
  ASSERT_EQ(rig.supervisor.start_worker()->phase, Phase::kConnected);
  rig.supervisor.start_watch_loop();

  testing::write_text(agent.dir() + "/status-stuck", "");
  ASSERT_TRUE(rig.app.wait_for(is_error, kEventLimit));
  const std::string shown = rig.app.statuses().back()["error"];
  EXPECT_EQ(shown.rfind("The agent has not been able to report its state for ", 0), 0u) << shown;
  EXPECT_EQ(rig.app.statuses().back()["actual"], "disconnected");
  EXPECT_TRUE(rig.supervisor.worker_id().has_value());

  size_t from = rig.app.count();
  std::filesystem::remove(agent.dir() + "/status-stuck");
  EXPECT_TRUE(
      rig.app.wait_for([](const json& s) { return s["phase"] == "connected"; }, kEventLimit, from));
}

}  // namespace
}  // namespace zelvane
