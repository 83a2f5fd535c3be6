#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "prefs/prefs.hpp"
#include "supervisor/exit_monitor.hpp"
#include "supervisor/worker_start.hpp"
#include "supervisor/worker_stop.hpp"
#include "support/test_support.hpp"

namespace zelvane {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::FakeAgent;
using testing::process_alive;
using testing::RecordingApp;

// A supervisor driving the fake agent, with a preferences file of its own.
class Lifecycle : public ::testing::Test {
 protected:
  explicit Lifecycle(SupervisorSettings settings = testing::fast_settings())
      : supervisor_(testing::supervisor_with_agent(FakeAgent::binary(), std::move(settings))) {
    *supervisor_->prefs_file_path.lock() = prefs_.file("prefs.json");
  }

  void TearDown() override {
    supervisor_->exiting.store(true);
    if (monitor_.joinable()) monitor_.join();
    auto worker = supervisor_->worker_process.lock();
    if (worker->has_value()) {
      (*worker)->signal_tree(platform::TreeSignal::kForced);
      (void)(*worker)->wait();
    }
  }

  void start_monitor() {
    monitor_ = std::jthread([this] { watch_worker_exit(*supervisor_, app_); });
  }
  int worker_pid() {
    auto worker = supervisor_->worker_process.lock();
    return worker->has_value() ? (*worker)->id() : 0;
  }
  std::string saved_desired_state() {
    return parse_prefs(testing::read_text(prefs_.file("prefs.json")))->desired_state;
  }
  json last_event() { return app_.statuses().back(); }

  testing::TempDir prefs_;
  FakeAgent agent_;
  RecordingApp app_;
  std::unique_ptr<AgentSupervisor> supervisor_;
  std::jthread monitor_;
};

TEST_F(Lifecycle, StartWaitsForHealthThenDisconnectStopsTheWorker) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 150}}}});
  auto started = start_worker(*supervisor_, app_);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->phase, "connected");
  EXPECT_EQ(started->actual, "connected");
  auto phases = app_.phases();
  EXPECT_EQ(phases.front(), "disconnected");
  EXPECT_EQ(phases[1], "starting");
  EXPECT_EQ(phases.back(), "connected");
  EXPECT_EQ(last_event(), json::parse(to_compact_json(*started)));
  EXPECT_EQ(saved_desired_state(), "connected");
  int pid = worker_pid();
  ASSERT_TRUE(process_alive(pid));

  size_t before = app_.statuses().size();
  auto stopped = disconnect_worker(*supervisor_, app_);
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(stopped->phase, "disconnected");
  EXPECT_EQ(stopped->desired, "disconnected");
  EXPECT_EQ(stopped->reason, "user_disconnect");
  auto after = app_.phases();
  EXPECT_EQ(std::vector<std::string>(after.begin() + before, after.end()),
            (std::vector<std::string>{"stopping", "disconnected"}));
  EXPECT_FALSE(process_alive(pid));
  EXPECT_EQ(saved_desired_state(), "disconnected");
}

TEST_F(Lifecycle, WorkerThatNeverBecomesHealthyIsStoppedWithTwoEvents) {
  agent_.set_scenario({{"run", json::object()}});
  auto result = start_worker(*supervisor_, app_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->phase, "error");
  EXPECT_EQ(result->reason, "start_failed");
  EXPECT_EQ(result->error, "Agent startup timed out waiting for connection health.");

  auto events = app_.statuses();
  ASSERT_GE(events.size(), 4u);
  const auto& stop = events[events.size() - 2];
  EXPECT_EQ(stop["phase"], "disconnected");
  EXPECT_EQ(stop["reason"], "start_failed");
  EXPECT_TRUE(stop["error"].is_null());
  EXPECT_EQ(events.back(), json::parse(to_compact_json(*result)));
  EXPECT_EQ(worker_pid(), 0);
  for (int pid : agent_.worker_pids())
    EXPECT_FALSE(process_alive(pid));
}

TEST_F(Lifecycle, WorkerThatExitsAtOnceEndsTheStartInError) {
  agent_.set_scenario({{"run", {{"exitAfterMs", 0}, {"workerExitCode", 3}}}});
  auto result = start_worker(*supervisor_, app_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->phase, "error");
  EXPECT_EQ(result->reason, "process_exited");
  EXPECT_EQ(result->error, "Agent worker exited during startup.");
}

TEST_F(Lifecycle, NoPairingStartsNothingButTheFileKeepsTheWish) {
  agent_.set_scenario({{"configured", false}});
  auto result = start_worker(*supervisor_, app_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->phase, "unpaired");
  EXPECT_EQ(result->desired, "disconnected");
  EXPECT_EQ(result->reason, "pair_failed");
  EXPECT_EQ(result->error, "No valid pairing found. Pair this device first.");
  EXPECT_EQ(app_.phases(), (std::vector<std::string>{"unpaired", "unpaired"}));
  EXPECT_EQ(agent_.count("run"), 0u);
  EXPECT_EQ(saved_desired_state(), "connected");
}

TEST_F(Lifecycle, SecondStartReusesTheRunningWorker) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  ASSERT_TRUE(start_worker(*supervisor_, app_).ok());
  int pid = worker_pid();
  size_t before = app_.statuses().size();

  auto again = start_worker(*supervisor_, app_);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->phase, "connected");
  EXPECT_EQ(agent_.count("run"), 1u);
  EXPECT_EQ(worker_pid(), pid);
  for (size_t i = before; i < app_.statuses().size(); ++i) {
    EXPECT_NE(app_.statuses()[i]["phase"], "starting");
  }
}

TEST_F(Lifecycle, AgentGoneAfterItsStatusAnswerCannotBeSpawned) {
  // An agent that answers the status probe and then disappears.
  testing::TempDir dir;
  std::string agent = dir.file("agent");
  testing::write_text(agent, "#!/bin/sh\nrm -f \"$0\"\necho '{\"configured\":true}'\n");
  std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
  *supervisor_->agent_path.lock() = agent;

  auto result = start_worker(*supervisor_, app_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "failed to spawn agent worker: No such file or directory (os error 2)");
  EXPECT_EQ(snapshot_status(*supervisor_)->desired, "connected");
  EXPECT_EQ(saved_desired_state(), "connected");
}

TEST_F(Lifecycle, MonitorReportsACrashWhileWanted) {
  agent_.set_scenario(
      {{"run", {{"connectAfterMs", 0}, {"exitOnRequest", true}, {"workerExitCode", 3}}}});
  auto started = start_worker(*supervisor_, app_);
  ASSERT_EQ(started->phase, "connected") << app_.statuses().back();
  start_monitor();
  agent_.request_worker_exit();
  ASSERT_TRUE(
      app_.wait_for([](const json& s) { return s["phase"] == "error"; }, milliseconds(10000)));
  auto crash = last_event();
  EXPECT_EQ(crash["actual"], "disconnected");
  EXPECT_EQ(crash["reason"], "process_exited");
  EXPECT_EQ(crash["error"], "Agent worker exited unexpectedly: exit code: 3");
  EXPECT_EQ(worker_pid(), 0);
}

TEST_F(Lifecycle, MonitorNamesTheSignalThatKilledTheWorker) {
  agent_.set_scenario(
      {{"run", {{"connectAfterMs", 0}, {"exitOnRequest", true}, {"crashSignal", 11}}}});
  ASSERT_TRUE(start_worker(*supervisor_, app_).ok());
  start_monitor();
  agent_.request_worker_exit();
  ASSERT_TRUE(
      app_.wait_for([](const json& s) { return s["phase"] == "error"; }, milliseconds(10000)));
  EXPECT_EQ(last_event()["error"].get<std::string>().rfind(
                "Agent worker exited unexpectedly: signal: 11 (SIGSEGV)", 0),
            0u);
}

TEST_F(Lifecycle, MonitorReportsAnUnwantedWorkerEndingAsADisconnect) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}, {"exitOnRequest", true}}}});
  ASSERT_TRUE(start_worker(*supervisor_, app_).ok());
  supervisor_->current_status.lock()->desired = "disconnected";
  start_monitor();
  agent_.request_worker_exit();
  ASSERT_TRUE(app_.wait_for([](const json& s) { return s["reason"] == "user_disconnect"; },
                            milliseconds(10000)));
  EXPECT_EQ(last_event()["phase"], "disconnected");
  EXPECT_TRUE(last_event()["error"].is_null());
}

TEST_F(Lifecycle, StopsBySupervisorAreNeverReportedAsCrashes) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  start_monitor();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(start_worker(*supervisor_, app_).ok());
    ASSERT_TRUE(disconnect_worker(*supervisor_, app_).ok());
  }
  std::this_thread::sleep_for(supervisor_->settings.monitor_period * 3);
  for (const auto& status : app_.statuses())
    EXPECT_NE(status["phase"], "error") << status;
}

TEST_F(Lifecycle, StopEndsTheWholeProcessGroup) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}, {"grandchild", true}}}});
  ASSERT_TRUE(start_worker(*supervisor_, app_).ok());
  auto pids = agent_.worker_pids();
  ASSERT_EQ(pids.size(), 2u);
  ASSERT_TRUE(process_alive(pids[1]));
  ASSERT_TRUE(disconnect_worker(*supervisor_, app_).ok());
  for (int pid : pids)
    EXPECT_FALSE(process_alive(pid)) << pid;
}

TEST_F(Lifecycle, StartWhileClosingCreatesNoWorker) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  supervisor_->exiting.store(true);
  auto result = start_worker(*supervisor_, app_);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(agent_.count("run"), 0u);
}

struct RaceCase {
  const char* name;
  const char* desired;
  bool keep_alive;
  bool worker_kept;
};

class ExitRacingAStart : public Lifecycle, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(ExitRacingAStart, WorkerCreatedDuringExitFollowsTheExitPolicy) {
  agent_.set_scenario({{"run", json::object()}});
  supervisor_->current_status.lock()->desired = GetParam().desired;
  supervisor_->keep_alive_on_exit.store(GetParam().keep_alive);
  auto worker = platform::spawn_worker(FakeAgent::binary(), {"run"});
  ASSERT_TRUE(worker.ok());
  int pid = worker->id();
  supervisor_->exiting.store(true);

  auto recorded = record_started_worker(*supervisor_, app_, std::move(worker.value()));
  EXPECT_EQ(recorded.ok(), GetParam().worker_kept);
  EXPECT_EQ(worker_pid() == pid, GetParam().worker_kept);
  EXPECT_EQ(process_alive(pid), GetParam().worker_kept);
}

INSTANTIATE_TEST_SUITE_P(Table, ExitRacingAStart,
                         ::testing::Values(RaceCase{"KeptAlive", "connected", true, true},
                                           RaceCase{"NoKeepAlive", "connected", false, false},
                                           RaceCase{"NotWanted", "disconnected", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExitCase {
  const char* name;
  const char* desired;
  bool keep_alive;
  bool poison_status;
  bool worker_left_running;
};

class ExitPolicy : public Lifecycle, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitPolicy, DecidesTheWorkersFate) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  ASSERT_TRUE(start_worker(*supervisor_, app_).ok());
  int pid = worker_pid();
  supervisor_->current_status.lock()->desired = GetParam().desired;
  supervisor_->keep_alive_on_exit.store(GetParam().keep_alive);
  if (GetParam().poison_status) testing::poison(supervisor_->current_status);
  size_t before = app_.statuses().size();

  handle_exit(*supervisor_, app_);

  EXPECT_TRUE(supervisor_->exiting.load());
  EXPECT_EQ(process_alive(pid), GetParam().worker_left_running);
  auto events = app_.statuses();
  if (GetParam().worker_left_running || GetParam().poison_status) {
    EXPECT_EQ(events.size(), before);
  } else {
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back()["phase"], "disconnected");
    EXPECT_EQ(events.back()["reason"], "user_disconnect");
    EXPECT_EQ(events.back()["desired"], GetParam().desired);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitPolicy,
    ::testing::Values(ExitCase{"WantedWithKeepAlive", "connected", true, false, true},
                      ExitCase{"WantedWithoutKeepAlive", "connected", false, false, false},
                      ExitCase{"NotWanted", "disconnected", true, false, false},
                      ExitCase{"UnreadableStatus", "connected", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, ExitWithoutWorkerStillMarksDisconnected) {
  supervisor_->keep_alive_on_exit.store(false);
  handle_exit(*supervisor_, app_);
  EXPECT_EQ(app_.phases(), std::vector<std::string>{"disconnected"});
  EXPECT_EQ(agent_.invocations().size(), 0u);
}

// The real durations: a worker that ignores the polite request is forced
// down after the full grace period.
class LifecycleWithRealDurations : public Lifecycle {
 protected:
  LifecycleWithRealDurations() : Lifecycle(SupervisorSettings{}) {}
};

TEST_F(LifecycleWithRealDurations, WorkerIgnoringTerminationIsForcedAfterGrace) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}, {"ignoreTerm", true}}}});
  ASSERT_TRUE(start_worker(*supervisor_, app_).ok());
  int pid = worker_pid();
  auto began = steady_clock::now();
  auto stopped = disconnect_worker(*supervisor_, app_);
  auto took = steady_clock::now() - began;
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(stopped->phase, "disconnected");
  EXPECT_EQ(stopped->reason, "user_disconnect");
  EXPECT_FALSE(process_alive(pid));
  EXPECT_GE(took, std::chrono::seconds(4));
}

}  // namespace
}  // namespace zelvane
