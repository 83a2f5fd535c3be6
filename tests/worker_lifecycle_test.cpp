#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace zelvane {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::FakeAgent;
using testing::process_alive;
using testing::SupervisorInternals;

// A supervisor driving the fake agent, with a preferences file of its own.
class Lifecycle : public ::testing::Test {
 protected:
  // Derived fixtures pass other settings here, because the supervisor is built with them inside
  // rig_ and the tests need their durations in place from the start.
  explicit Lifecycle(SupervisorSettings settings = testing::fast_settings()) : rig_(settings) {}

  void start_monitor() { supervisor_.start_watch_loop(); }
  // Gives 0 when the supervisor holds no worker, so tests can compare against 0 instead of
  // unpacking an optional.
  int worker_pid() { return supervisor_.worker_id().value_or(0); }
  std::string saved_desired_state() { return rig_.saved_desired_state(); }
  // Needs at least one recorded status, since back() on an empty list is undefined.
  json last_event() { return app_.statuses().back(); }

  // Declared ahead of rig_, so it is constructed before the supervisor and destroyed after it. The
  // two references below point into rig_ and add no ownership.
  FakeAgent agent_;
  testing::SupervisorRig rig_;
  AgentSupervisor& supervisor_ = rig_.supervisor;
  testing::RecordingApp& app_ = rig_.app;
};

TEST_F(Lifecycle, StartWaitsForHealthThenDisconnectStopsTheWorker) {
  // The 150 ms delay keeps the worker unconnected at first, so a connected result means that the
  // start waited for it.
  agent_.set_scenario({{"run", {{"connectAfterMs", 150}}}});
  auto started = supervisor_.start_worker();
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->phase, Phase::kConnected);
  EXPECT_EQ(started->actual, Connection::kConnected);
  auto phases = app_.phases();
  EXPECT_EQ(phases.front(), "disconnected");
  EXPECT_EQ(phases[1], "starting");
  EXPECT_EQ(phases.back(), "connected");
  // The caller and the window must be told the same thing: the returned status, turned into JSON,
  // equals the last one published.
  EXPECT_EQ(last_event(), json::parse(to_compact_json(*started)));
  EXPECT_EQ(saved_desired_state(), "connected");
  // Kept in a variable so the same process can still be looked up once the supervisor has stopped
  // it.
  int pid = worker_pid();
  ASSERT_TRUE(process_alive(pid));

  // Marks where the events of the start end. The slice taken from this index below then holds just
  // what the disconnect published: "stopping", then "disconnected".
  size_t before = app_.statuses().size();
  auto stopped = supervisor_.disconnect_worker();
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(stopped->phase, Phase::kDisconnected);
  EXPECT_EQ(stopped->desired, Connection::kDisconnected);
  EXPECT_EQ(stopped->reason, Reason::kUserDisconnect);
  auto after = app_.phases();
  EXPECT_EQ(std::vector<std::string>(after.begin() + before, after.end()),
            (std::vector<std::string>{"stopping", "disconnected"}));
  EXPECT_FALSE(process_alive(pid));
  // It ended because it was asked to, not because it was forced.
  EXPECT_TRUE(std::filesystem::exists(agent_.dir() + "/stopped-on-request"));
  EXPECT_EQ(saved_desired_state(), "disconnected");
}

TEST_F(Lifecycle, AFolderNameOutsideTheCodePageReachesTheAgentIntact) {
  // Non-ASCII characters are written as UTF-8 bytes, so the literal does not depend on how the
  // compiler reads the source. A hex escape runs on for as long as hex digits follow, so a letter
  // from a to f placed directly after one would change the byte.
  const std::string folder = "C:\\Users\\J\xC3\xB6rg\\\xE6\x97\xA5\xE6\x9C\xAC";
  ASSERT_TRUE(rig_.agent.set_root(folder).ok());
  auto status = rig_.agent.status();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->root_dir, folder);
  // The round trip above could pass if two wrong conversions cancelled out, so the argument is
  // also checked as the agent received it: the command comes first and the folder last.
  for (const auto& args : agent_.invocations()) {
    if (args.front() == "set-root") {
      EXPECT_EQ(args.back(), folder);
    }
  }
}

TEST_F(Lifecycle, WorkerThatNeverBecomesHealthyIsStoppedWithTwoEvents) {
  // An empty plan has no connectAfterMs, so the worker runs but never reports a connection. The
  // timeout still comes back as an ok result, with the failure told by its phase, reason and
  // error.
  agent_.set_scenario({{"run", json::object()}});
  auto result = supervisor_.start_worker();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->phase, Phase::kError);
  EXPECT_EQ(result->reason, Reason::kStartFailed);
  EXPECT_EQ(result->error, "Agent startup timed out waiting for connection health.");

  auto events = app_.statuses();
  ASSERT_GE(events.size(), 4u);
  // The stop is published first, with the reason but no error text, and the error status follows
  // as the last event. The size check above keeps this index in range.
  const auto& stop = events[events.size() - 2];
  EXPECT_EQ(stop["phase"], "disconnected");
  EXPECT_EQ(stop["reason"], "start_failed");
  EXPECT_TRUE(stop["error"].is_null());
  EXPECT_EQ(events.back(), json::parse(to_compact_json(*result)));
  EXPECT_EQ(worker_pid(), 0);
  // The supervisor has already let go of its worker, so the pids come from the agent's side to
  // show that nothing was left running.
  for (int pid : agent_.worker_pids())
    EXPECT_FALSE(process_alive(pid));
}

TEST_F(Lifecycle, WorkerThatExitsAtOnceEndsTheStartInError) {
  // The worker ends at once with code 3. During startup the error text does not carry the code,
  // unlike the monitor's message for a worker that was already connected.
  agent_.set_scenario({{"run", {{"exitAfterMs", 0}, {"workerExitCode", 3}}}});
  auto result = supervisor_.start_worker();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->phase, Phase::kError);
  EXPECT_EQ(result->reason, Reason::kProcessExited);
  EXPECT_EQ(result->error, "Agent worker exited during startup.");
}

TEST_F(Lifecycle, NoPairingStartsNothingButTheFileKeepsTheWish) {
  agent_.set_scenario({{"configured", false}});
  auto result = supervisor_.start_worker();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->phase, Phase::kUnpaired);
  EXPECT_EQ(result->desired, Connection::kDisconnected);
  EXPECT_EQ(result->reason, Reason::kPairFailed);
  EXPECT_EQ(result->error, "No valid pairing found. Pair this device first.");
  // The start publishes "unpaired" twice and never reaches "starting", which fits the agent not
  // being asked to run.
  EXPECT_EQ(app_.phases(), (std::vector<std::string>{"unpaired", "unpaired"}));
  EXPECT_EQ(agent_.count("run"), 0u);
  // The two records differ on purpose here: the returned status says disconnected, while the saved
  // wish stays connected.
  EXPECT_EQ(saved_desired_state(), "connected");
}

TEST_F(Lifecycle, SecondStartReusesTheRunningWorker) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  ASSERT_TRUE(supervisor_.start_worker().ok());
  int pid = worker_pid();
  size_t before = app_.statuses().size();

  auto again = supervisor_.start_worker();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->phase, Phase::kConnected);
  EXPECT_EQ(agent_.count("run"), 1u);
  EXPECT_EQ(worker_pid(), pid);
  // A repeated start may publish statuses, but none from this index on may say "starting", since
  // no new worker is being brought up.
  for (size_t i = before; i < app_.statuses().size(); ++i) {
    EXPECT_NE(app_.statuses()[i]["phase"], "starting");
  }
}

TEST_F(Lifecycle, AgentGoneAfterItsStatusAnswerCannotBeSpawned) {
  if (!testing::posix_system()) GTEST_SKIP() << "the stand-in agent is a shell script";
  // An agent that answers the status probe and then disappears.
  testing::TempDir dir;
  std::string agent = dir.file("agent");
  // The script deletes itself before it answers, so the file is gone by the time the supervisor
  // has read the reply. The shell can still finish, because it holds the script open.
  testing::write_text(agent, "#!/bin/sh\nrm -f \"$0\"\necho '{\"configured\":true}'\n");
  std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
  // A second rig is needed because the fixture's own rig drives a different agent.
  testing::SupervisorRig rig(testing::fast_settings(), agent);

  auto result = rig.supervisor.start_worker();
  ASSERT_FALSE(result.ok());
  // A failed spawn is an error result, unlike a worker that fails after it was created, which
  // gives an ok result with an error phase. The wish to be connected survives it, both in memory
  // and in the file.
  EXPECT_EQ(result.error(), "failed to spawn agent worker: " + agent + " does not exist");
  EXPECT_EQ(rig.supervisor.snapshot_status()->desired, Connection::kConnected);
  EXPECT_EQ(rig.saved_desired_state(), "connected");
}

// A worker that ends by itself, as the exit monitor tells it.
struct MonitorCase {
  // Becomes the last part of the test's name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* name;
  json run;  // the worker's plan; it ends once asked to
  // When false, the desired state is switched to disconnected behind the supervisor's back,
  // without a disconnect that would stop the worker.
  bool wanted;
  bool posix_only;
  const char* phase;
  const char* reason;
  const char* error;  // nullptr: none
  bool error_exact;   // else the error starts with it
};

// Takes WithParamInterface rather than TestWithParam, because Lifecycle already derives from
// ::testing::Test and a second copy of that base would be ambiguous.
class MonitorReports : public Lifecycle, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(MonitorReports, TheWorkersOwnEnd) {
  const auto& param = GetParam();
  if (param.posix_only && !testing::posix_system())
    GTEST_SKIP() << "only POSIX processes end by signals";
  // A copy, since the table row is const and each run adds its own keys to the plan.
  json run = param.run;
  run["connectAfterMs"] = 0;
  run["exitOnRequest"] = true;
  agent_.set_scenario({{"run", run}});
  auto started = supervisor_.start_worker();
  ASSERT_EQ(started->phase, Phase::kConnected) << app_.statuses().back();
  // Must come after the start, which itself sets the desired state to connected, and before the
  // worker is told to end, so that the monitor judges the end by this value.
  if (!param.wanted) SupervisorInternals::set_desired(supervisor_, Connection::kDisconnected);
  start_monitor();
  agent_.request_worker_exit();
  ASSERT_TRUE(app_.wait_for(
      [&](const json& s) { return s["phase"] == param.phase && s["reason"] == param.reason; },
      milliseconds(10000)));
  auto ended = last_event();
  EXPECT_EQ(ended["actual"], "disconnected");
  if (!param.error) {
    EXPECT_TRUE(ended["error"].is_null());
  } else if (param.error_exact) {
    EXPECT_EQ(ended["error"], param.error);
  } else {
    // With position 0, rfind can match only at the very beginning, so a result of 0 means the
    // error starts with the expected text. A message that goes on after "signal: 11 (SIGSEGV)"
    // still passes.
    EXPECT_EQ(ended["error"].get<std::string>().rfind(param.error, 0), 0u) << ended["error"];
  }
  EXPECT_EQ(worker_pid(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MonitorReports,
    ::testing::Values(MonitorCase{"ACrashWhileWanted",
                                  {{"workerExitCode", 3}},
                                  true,
                                  false,
                                  "error",
                                  "process_exited",
                                  "Agent worker exited unexpectedly: exit code: 3",
                                  true},
                      MonitorCase{"TheSignalThatKilledTheWorker",
                                  {{"crashSignal", 11}},
                                  true,
                                  true,
                                  "error",
                                  "process_exited",
                                  "Agent worker exited unexpectedly: signal: 11 (SIGSEGV)",
                                  false},
                      MonitorCase{"AnUnwantedEndAsADisconnect", json::object(), false, false,
                                  "disconnected", "user_disconnect", nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, StopsBySupervisorAreNeverReportedAsCrashes) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  // Started before the first round, so the loop is running during each start and stop and has the
  // chance to mistake a requested end for a crash.
  start_monitor();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(supervisor_.start_worker().ok());
    ASSERT_TRUE(supervisor_.disconnect_worker().ok());
  }
  // Gives the loop three more periods, so that a late report would already be in the list when it
  // is checked.
  std::this_thread::sleep_for(testing::fast_settings().orphan_collection_period * 3);
  for (const auto& status : app_.statuses())
    EXPECT_NE(status["phase"], "error") << status;
}

TEST_F(Lifecycle, StopEndsTheWholeProcessGroup) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}, {"grandchild", true}}}});
  ASSERT_TRUE(supervisor_.start_worker().ok());
  auto pids = agent_.worker_pids();
  // The first pid is the worker and the second is the process it started. Both must be known
  // before the stop, to be looked up afterwards.
  ASSERT_EQ(pids.size(), 2u);
  ASSERT_TRUE(process_alive(pids[1]));
  ASSERT_TRUE(supervisor_.disconnect_worker().ok());
  EXPECT_FALSE(process_alive(pids[0]));
  EXPECT_FALSE(process_alive(pids[1]));
}

TEST_F(Lifecycle, StartWhileClosingCreatesNoWorker) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  // Sets just the flag, without running the exit itself. The start must then fail before the agent
  // is asked to run a worker.
  SupervisorInternals::set_exiting(supervisor_);
  auto result = supervisor_.start_worker();
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(agent_.count("run"), 0u);
}

// How a link's changes reach the window: from the worker's status file, with
// the periodic check too far off to matter, or, from an agent that keeps no
// such file, through that check.
struct LinkCase {
  const char* name;
  bool keeps_status_file;
  milliseconds link_check_period;
};

SupervisorSettings with_link_check_period(milliseconds period) {
  auto settings = testing::fast_settings();
  settings.link_check_period = period;
  return settings;
}

class LinkChanges : public Lifecycle, public ::testing::WithParamInterface<LinkCase> {
 protected:
  // GetParam() is static and its value is set before the fixture is constructed, so it can be used
  // here to choose the settings for the base class.
  LinkChanges() : Lifecycle(with_link_check_period(GetParam().link_check_period)) {}
};

TEST_P(LinkChanges, AreShownEachTime) {
  agent_.set_scenario(
      {{"keepsStatusFile", GetParam().keeps_status_file}, {"run", {{"connectAfterMs", 0}}}});
  supervisor_.start_watch_loop();
  ASSERT_EQ(supervisor_.start_worker()->phase, Phase::kConnected);
  // Read after the start, which asks for the status itself, so that later growth can come only
  // from checks on the running link.
  const size_t asked = agent_.count("status");

  // Taken before the file is written, so the wait looks at events from this point on and cannot
  // miss one that is published quickly.
  const size_t before_link_down = app_.count();
  testing::write_text(agent_.dir() + "/link-down", "down");
  ASSERT_TRUE(app_.wait_for([](const json& s) { return s["phase"] == "error"; },
                            milliseconds(10000), before_link_down));
  EXPECT_EQ(last_event()["error"], "link down by request") << json(app_.statuses()).dump();
  EXPECT_EQ(last_event()["actual"], "disconnected");

  std::filesystem::remove(agent_.dir() + "/link-down");
  ASSERT_TRUE(app_.wait_for([](const json& s) { return s["error"].is_null(); }, milliseconds(10000),
                            app_.count()));
  EXPECT_EQ(last_event()["phase"], "connected");

  // Nothing changes, so nothing more is published.
  size_t published = app_.statuses().size();
  // For the row with a 100 ms check period this covers about four checks, so an unchanged answer
  // must not be published again.
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(app_.statuses().size(), published);
  // The file tells without a process being started for it.
  if (GetParam().keeps_status_file) {
    EXPECT_EQ(agent_.count("status"), asked);
  } else {
    EXPECT_GT(agent_.count("status"), asked);
  }
}

// The first row's period of 600000 ms is ten minutes, far beyond the 10 second waits, so a change
// seen in time cannot have come from the periodic check. The second row has no file to read and
// relies on a check each 100 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkChanges,
    ::testing::Values(LinkCase{"FromTheStatusFile", true, milliseconds(600000)},
                      LinkCase{"ByAskingAnAgentWithoutOne", false, milliseconds(100)}),
    [](const auto& info) { return std::string(info.param.name); });

SupervisorSettings with_health_polls_far_apart() {
  auto settings = testing::fast_settings();
  // The pause of 600 seconds is ten times the 60 second wait limit, so a second poll cannot fall
  // within the wait. The link check is set just as far off, to rule it out as well.
  settings.health_poll_pause = milliseconds(600000);
  settings.health_wait_limit = milliseconds(60000);
  settings.link_check_period = milliseconds(600000);
  return settings;
}

class HealthWaitOnNews : public Lifecycle {
 protected:
  HealthWaitOnNews() : Lifecycle(with_health_polls_far_apart()) {}
};

// The agent is asked before its link is up, and not again before the wait's
// limit, where the start would fail: only the status file can tell it.
TEST_F(HealthWaitOnNews, EndsWhenTheStatusFileTellsOfTheLink) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 300}}}});
  // Has to run first, because start_worker blocks until its wait is over and the test could not
  // start the loop in the meantime.
  supervisor_.start_watch_loop();
  auto started = supervisor_.start_worker();
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->phase, Phase::kConnected);
}

struct RaceCase {
  const char* name;
  Connection desired;
  bool keep_alive;
  bool worker_kept;
};

class ExitRacingAStart : public Lifecycle, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(ExitRacingAStart, WorkerCreatedDuringExitFollowsTheExitPolicy) {
  agent_.set_scenario({{"run", json::object()}});
  SupervisorInternals::set_desired(supervisor_, GetParam().desired);
  SupervisorInternals::set_keep_alive(supervisor_, GetParam().keep_alive);
  // Spawned directly, since start_worker refuses once an exit has begun. Setting the flag between
  // this and the recording below imitates an exit that arrives just after the process was created.
  auto worker = platform::spawn_worker(FakeAgent::binary(), {"run"});
  ASSERT_TRUE(worker.ok());
  // Read before the worker is moved into the supervisor below.
  int pid = worker->id();
  SupervisorInternals::set_exiting(supervisor_);

  auto recorded =
      SupervisorInternals::record_started_worker(supervisor_, std::move(worker.value()));
  // The three checks go together: a kept worker is accepted, held by the supervisor and alive,
  // while a refused one gives an error, is not held and has been ended.
  EXPECT_EQ(recorded.ok(), GetParam().worker_kept);
  EXPECT_EQ(worker_pid() == pid, GetParam().worker_kept);
  EXPECT_EQ(process_alive(pid), GetParam().worker_kept);
}

// The worker survives only if it is both wanted and meant to be kept alive. Each of the other rows
// takes away one of the two conditions.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitRacingAStart,
    ::testing::Values(RaceCase{"KeptAlive", Connection::kConnected, true, true},
                      RaceCase{"NoKeepAlive", Connection::kConnected, false, false},
                      RaceCase{"NotWanted", Connection::kDisconnected, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExitCase {
  const char* name;
  Connection desired;
  bool keep_alive;
  bool worker_left_running;
};

class ExitPolicy : public Lifecycle, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitPolicy, DecidesTheWorkersFate) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  ASSERT_TRUE(supervisor_.start_worker().ok());
  int pid = worker_pid();
  // Set after the start, which would otherwise overwrite the desired state with connected.
  SupervisorInternals::set_desired(supervisor_, GetParam().desired);
  SupervisorInternals::set_keep_alive(supervisor_, GetParam().keep_alive);
  size_t before = app_.statuses().size();

  supervisor_.handle_exit();

  EXPECT_TRUE(SupervisorInternals::exiting(supervisor_));
  EXPECT_EQ(process_alive(pid), GetParam().worker_left_running);
  auto events = app_.statuses();
  // Leaving the worker running publishes nothing, as its state has not changed. Stopping it
  // publishes a single "disconnected" with no "stopping" before it, unlike a disconnect by the
  // user.
  if (GetParam().worker_left_running) {
    EXPECT_EQ(events.size(), before);
  } else {
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back()["phase"], "disconnected");
    EXPECT_EQ(events.back()["reason"], "user_disconnect");
    // The exit does not change the wish: for WantedWithoutKeepAlive the phase is "disconnected"
    // while desired still says connected.
    EXPECT_EQ(events.back()["desired"], to_word(GetParam().desired));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitPolicy,
    ::testing::Values(ExitCase{"WantedWithKeepAlive", Connection::kConnected, true, true},
                      ExitCase{"WantedWithoutKeepAlive", Connection::kConnected, false, false},
                      ExitCase{"NotWanted", Connection::kDisconnected, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, ExitWithoutWorkerStillMarksDisconnected) {
  SupervisorInternals::set_keep_alive(supervisor_, false);
  supervisor_.handle_exit();
  // One status is published even though there was nothing to stop, and the agent is not called at
  // all.
  EXPECT_EQ(app_.phases(), std::vector<std::string>{"disconnected"});
  EXPECT_EQ(agent_.invocations().size(), 0u);
}

// The real durations: a worker that ignores the polite request is forced
// down after the full grace period.
class LifecycleWithRealDurations : public Lifecycle {
 protected:
  // Default settings take the place of the shortened test durations, so this fixture's test takes
  // several seconds.
  LifecycleWithRealDurations() : Lifecycle(SupervisorSettings{}) {}
};

TEST_F(LifecycleWithRealDurations, WorkerIgnoringTerminationIsForcedAfterGrace) {
  agent_.set_scenario(
      {{"run", {{"connectAfterMs", 0}, {"ignoreTerm", true}, {"grandchild", true}}}});
  ASSERT_TRUE(supervisor_.start_worker().ok());
  int pid = worker_pid();
  auto pids = agent_.worker_pids();
  ASSERT_EQ(pids.size(), 2u);
  // Only the disconnect is timed, with a clock that does not jump when the system time is changed.
  auto began = steady_clock::now();
  auto stopped = supervisor_.disconnect_worker();
  auto took = steady_clock::now() - began;
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(stopped->phase, Phase::kDisconnected);
  EXPECT_EQ(stopped->reason, Reason::kUserDisconnect);
  EXPECT_FALSE(process_alive(pid));
  EXPECT_FALSE(process_alive(pids[1]));  // what it started goes with it
  // The agent leaves this file when it ends on request, so its absence shows that the worker was
  // forced.
  EXPECT_FALSE(std::filesystem::exists(agent_.dir() + "/stopped-on-request"));
  // Only a lower bound: forcing the worker down too early fails the test, while a slow machine
  // does not.
  EXPECT_GE(took, std::chrono::seconds(4));
}

}  // namespace
}  // namespace zelvane
