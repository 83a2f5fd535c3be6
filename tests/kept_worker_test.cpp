// A worker left running by an earlier start is taken over when the agent
// vouches for it and it proves to be ours, whatever the saved wish and after
// an update of the agent's file too; anything else is never touched.

#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace zelvane {
namespace {

using nlohmann::json;
using testing::FakeAgent;
using testing::process_alive;
using testing::SupervisorInternals;
using testing::SupervisorRig;

// What an earlier start left behind, and how the next one sees it.
struct KeptCase {
  const char* name;
  bool reports_worker_pid;
  Connection desired;
  // How the earlier worker was started: leading a session of its own as
  // spawn_worker starts it (here by a shell that then ends, so it is nobody's
  // child here, as after a restart), or under a shell that leads its session.
  bool leads_its_session;
  // The agent's file was replaced by a new copy while the worker ran, as a
  // package update does.
  bool agent_updated;
  bool taken_over;
};

class KeptWorker : public ::testing::TestWithParam<KeptCase> {
 protected:
  void TearDown() override {
    for (int pid : agent_.worker_pids())
      testing::kill_process(pid);
    if (earlier_) (void)earlier_->wait();
  }

  // The agent's file, a copy of the fake one that a test may replace.
  std::string agent_file() const { return bin_.file("agent"); }

  void install_agent() {
    std::filesystem::copy_file(FakeAgent::binary(), bin_.file("agent.new"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(bin_.file("agent.new"), agent_file());
  }

  // The earlier start's worker, connected; its pid.
  int start_earlier_worker() {
    install_agent();
    const std::string agent = agent_file();
    auto worker = GetParam().leads_its_session
                      ? platform::spawn_worker("/bin/sh", {"-c", "setsid \"$0\" run &", agent})
                      : platform::spawn_worker("/bin/sh", {"-c", "\"$0\" run & wait", agent});
    EXPECT_TRUE(worker.ok());
    earlier_ = std::move(worker.value());
    int pid = 0;
    for (int attempt = 0; attempt < 500 && pid == 0; ++attempt) {
      auto text = testing::read_text(agent_.dir() + "/worker.json");
      if (!text.empty() && json::parse(text).value("connected", false))
        pid = json::parse(text)["pid"];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
  }

  FakeAgent agent_;
  testing::TempDir bin_;
  std::optional<platform::ChildProcess> earlier_;
};

TEST_P(KeptWorker, IsTakenOverOnlyWhenItProvesToBeOurs) {
  agent_.set_scenario(
      {{"reportsWorkerPid", GetParam().reports_worker_pid}, {"run", {{"connectAfterMs", 0}}}});
  int kept = start_earlier_worker();
  ASSERT_GT(kept, 0);
  if (GetParam().agent_updated) install_agent();

  // Its link is followed through its status file alone: the periodic check
  // is too far off to matter.
  auto settings = testing::fast_settings();
  settings.link_check_period = std::chrono::minutes(10);
  SupervisorRig rig(settings, agent_file());
  SupervisorInternals::set_desired(rig.supervisor, GetParam().desired);
  auto first = rig.supervisor.probe_agent_status();
  ASSERT_TRUE(first.ok()) << first.error();

  if (GetParam().taken_over) {
    EXPECT_EQ(first->phase, Phase::kConnected);
    // What runs is what the window shows, and what it remembers.
    EXPECT_EQ(first->desired, Connection::kConnected);
    if (GetParam().desired != Connection::kConnected) {
      EXPECT_EQ(rig.saved_desired_state(), "connected");
    }
    EXPECT_EQ(rig.supervisor.worker_id(), kept);
    rig.supervisor.start_watch_loop();
    const size_t asked = agent_.count("status");
    testing::write_text(agent_.dir() + "/link-down", "down");
    ASSERT_TRUE(rig.app.wait_for([](const json& s) { return s["phase"] == "error"; },
                                 std::chrono::seconds(10)));
    EXPECT_EQ(rig.app.statuses().back()["error"], "link down by request");
    EXPECT_EQ(agent_.count("status"), asked);
    // Disconnect stops it like a worker of its own.
    auto stopped = rig.supervisor.disconnect_worker();
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    EXPECT_EQ(stopped->phase, Phase::kDisconnected);
    EXPECT_FALSE(process_alive(kept));
  } else {
    EXPECT_NE(first->phase, Phase::kConnected);
    EXPECT_FALSE(rig.supervisor.worker_id().has_value());
    ASSERT_TRUE(rig.supervisor.disconnect_worker().ok());
    EXPECT_TRUE(process_alive(kept)) << "a worker that was not verified was signalled";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeptWorker,
    ::testing::Values(
        KeptCase{"Ours", true, Connection::kConnected, true, false, true},
        KeptCase{"AfterAnAgentUpdate", true, Connection::kConnected, true, true, true},
        KeptCase{"SavedWishDisconnected", true, Connection::kDisconnected, true, false, true},
        KeptCase{"AgentDeclaresNothing", false, Connection::kConnected, true, false, false},
        KeptCase{"NotLeadingItsSession", true, Connection::kConnected, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeptWorkerIdentity, AProcessRunningAnotherProgramIsNeverTakenOver) {
  FakeAgent agent;
  // The agent names a process that leads its session but is not the agent.
  auto stranger = platform::spawn_worker("/bin/sleep", {"30"});
  ASSERT_TRUE(stranger.ok());
  testing::write_text(agent.dir() + "/worker.json",
                      json{{"pid", stranger->id()}, {"connected", true}}.dump());
  SupervisorRig rig;
  SupervisorInternals::set_desired(rig.supervisor, Connection::kConnected);
  ASSERT_TRUE(rig.supervisor.probe_agent_status().ok());
  EXPECT_FALSE(rig.supervisor.worker_id().has_value());
  ASSERT_TRUE(rig.supervisor.disconnect_worker().ok());
  EXPECT_TRUE(process_alive(stranger->id()));
  stranger->signal_tree(platform::TreeSignal::kForced);
  (void)stranger->wait();
}

}  // namespace
}  // namespace zelvane
