// The supervisor's decisions about its worker, with the agent, the worker and
// the clock in memory: no process is started, and the full health-wait limit
// passes in no time.

#include <future>

#include <gtest/gtest.h>

#include "supervisor/supervisor_texts.hpp"
#include "support/memory_doubles.hpp"
#include "support/test_support.hpp"

namespace zelvane {
namespace {

using namespace supervisor_texts;
using platform::TreeSignal;
using testing::JumpingClock;
using testing::MemoryAgent;
using testing::MemoryPrefs;
using testing::MemoryWorkerState;
using testing::SilentApp;
using testing::SupervisorInternals;

using Signals = std::vector<TreeSignal>;

// Changes only what the agent answers. The supervisor's own status stays as it is until it asks
// the agent.
void bring_link_up(MemoryAgent& agent) {
  agent.answer.connected = true;
  agent.answer.ws_connected = true;
}

// A supervisor with the application's own settings, on a clock that jumps.
struct MemoryRig {
  // This body runs after all members are built, so the supervisor already exists when spawning is
  // switched on. Tests likewise adjust the agent and the preferences through the rig before they
  // call the supervisor.
  MemoryRig() { agent.spawns_workers = true; }

  MemoryAgent agent;
  MemoryPrefs prefs;
  SilentApp app;
  JumpingClock clock;
  const SupervisorSettings settings{};
  // Declared last because it is built from the members above: they exist before it and outlive it.
  AgentSupervisor supervisor{agent, prefs, app, settings, clock};
};

// What the worker and the status look like after a decision.
struct Outcome {
  Phase phase;
  std::optional<Reason> reason;
  std::optional<std::string> error;
  bool worker_kept;  // still recorded and running
  // Compared as a whole list, so the order and number of signals count, and an empty list means
  // the worker was never signalled.
  Signals signals;
  // Zero unless a case says otherwise; kForced is the outcome that sets it.
  int kills = 0;
};

// Checks one decision from three sides: the status handed in, the supervisor's stored snapshot and
// the worker's own state. The worker state comes from the agent double, so it can still be read
// after the supervisor has dropped its record.
void expect_outcome(MemoryRig& rig, const ConnectionStatusV2& status,
                    const MemoryWorkerState& worker, const Outcome& expected) {
  EXPECT_EQ(to_word(status.phase), to_word(expected.phase));
  EXPECT_EQ(status.reason, expected.reason);
  EXPECT_EQ(status.error, expected.error);
  EXPECT_EQ(*rig.supervisor.snapshot_status(), status);
  // A kept worker must be both recorded under its id and running; one that is not kept must be
  // neither. A worker that was forgotten but still runs, or that ended but is still recorded,
  // fails one of these two checks.
  EXPECT_EQ(rig.supervisor.worker_id() == worker.id, expected.worker_kept);
  EXPECT_EQ(worker.running(), expected.worker_kept);
  EXPECT_EQ(worker.signals, expected.signals);
  EXPECT_EQ(worker.kills, expected.kills);
}

// ---- A start and its wait for the link

// What happens at the wait's first look at the agent.
enum class During { kNothing, kLinkComesUp, kWorkerEnds, kDisconnectArrives, kServiceUnreachable };

constexpr const char* kCannotReachService =
    "Cannot connect to the pairing service at http://127.0.0.1:9.";

struct StartCase {
  const char* name;
  bool worker_already_runs;
  During during;
  // True means the start must use up the whole health-wait limit on the jumping clock, false that
  // it must return earlier.
  bool waits_out_the_limit;
  Outcome outcome;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const StartCase& start, std::ostream* out) {
  *out << start.name;
}

class StartDecision : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartDecision, EndsAsTheWaitTurnsOut) {
  const auto& param = GetParam();
  MemoryRig rig;
  // The reused worker is recorded directly, without a start, so the start under test finds it
  // already there.
  if (param.worker_already_runs) {
    SupervisorInternals::set_desired(rig.supervisor, Connection::kConnected);
    SupervisorInternals::record_worker(
        rig.supervisor, std::make_unique<testing::MemoryWorker>(rig.agent.new_worker()));
  }
  // Ask 1 is the start's own probe, before any worker is started.
  rig.agent.on_status = [&](int ask) {
    // The event happens once, at ask 2, but what it changes lasts: a link brought up or an error
    // text set here also holds for the later asks.
    if (ask != 2) return;
    switch (param.during) {
      case During::kNothing:
        break;
      case During::kLinkComesUp:
        bring_link_up(rig.agent);
        break;
      case During::kWorkerEnds:
        rig.agent.workers.front()->end({.code = 1});
        break;
      case During::kDisconnectArrives:
        rig.supervisor.interrupt_start();
        break;
      case During::kServiceUnreachable:
        // The link flags stay down, so this text does not end the wait; it is added to the timeout
        // message when the limit passes.
        rig.agent.answer.last_error = kCannotReachService;
        break;
    }
  };

  auto started = rig.supervisor.start_worker();
  // A start that ends in the error phase still returns an ok result; the failure is told by the
  // status inside it.
  ASSERT_TRUE(started.ok()) << started.error();
  // One worker in every case: a fresh start spawns exactly one, and a start that finds a worker
  // running must not add a second.
  ASSERT_EQ(rig.agent.workers.size(), 1u);
  expect_outcome(rig, *started, *rig.agent.workers.front(), param.outcome);
  if (param.waits_out_the_limit) {
    // Equality is possible because the clock jumps instead of sleeping: the wait must end exactly
    // at the limit, neither short of it nor past it.
    EXPECT_EQ(rig.clock.elapsed(), rig.settings.health_wait_limit);
  } else {
    EXPECT_LT(rig.clock.elapsed(), rig.settings.health_wait_limit);
  }
}

// Who started the worker decides what a timeout does. With the link down throughout, a worker
// spawned by this start gets one gentle signal and the status gives kStartFailed, while a reused
// worker gets no signal, stays recorded and the status shows kLinkDown without a reason. An
// interrupted start also leaves its worker running, with the phase still kStarting, for the
// disconnect to deal with.
INSTANTIATE_TEST_SUITE_P(
    Table, StartDecision,
    ::testing::Values(StartCase{"LinkComesUp",
                                false,
                                During::kLinkComesUp,
                                false,
                                {Phase::kConnected, std::nullopt, std::nullopt, true, {}}},
                      StartCase{"LinkNeverComesUpSoItsWorkerIsStopped",
                                false,
                                During::kNothing,
                                true,
                                {Phase::kError, Reason::kStartFailed, kStartupTimedOut, false,
                                 Signals{TreeSignal::kGentle}}},
                      StartCase{"TimedOutStartSaysWhatTheAgentSaid",
                                false,
                                During::kServiceUnreachable,
                                true,
                                {Phase::kError, Reason::kStartFailed,
                                 std::string(kStartupTimedOut) + " " + kCannotReachService, false,
                                 Signals{TreeSignal::kGentle}}},
                      StartCase{"ReusedWorkerIsLeftToBringItsLinkBack",
                                true,
                                During::kNothing,
                                true,
                                {Phase::kError, std::nullopt, kLinkDown, true, {}}},
                      StartCase{
                          "WorkerEndsDuringTheWait",
                          false,
                          During::kWorkerEnds,
                          false,
                          {Phase::kError, Reason::kProcessExited, kExitedDuringStartup, false, {}}},
                      StartCase{"DisconnectLeavesTheWorkerToIt",
                                false,
                                During::kDisconnectArrives,
                                false,
                                {Phase::kStarting, std::nullopt, std::nullopt, true, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A worker kept from an earlier run

TEST(KeptWorker, FoundDuringAnOutageShowsTheOutageNotAStart) {
  MemoryRig rig;
  rig.agent.adopts_workers = true;
  rig.agent.answer.worker_pid = 4242;
  rig.agent.answer.last_error = kCannotReachService;
  // The stored wishes ask for a connection and for a worker that outlives the application. They
  // must be in place before reconcile_on_startup, which is the call under test.
  rig.prefs.stored = SupervisorPrefs{.desired_connected = true, .keep_alive_on_exit = true};

  rig.supervisor.reconcile_on_startup();

  auto status = *rig.supervisor.snapshot_status();
  EXPECT_EQ(rig.supervisor.worker_id(), 4242);
  EXPECT_EQ(to_word(status.phase), "error");
  EXPECT_EQ(status.actual, Connection::kDisconnected);
  // The agent's own words are shown as they are, with no startup timeout text in front.
  EXPECT_EQ(status.error, kCannotReachService);
}

TEST(KeptWorker, IsCheckedWithoutTheWorkerLockHeld) {
  MemoryRig rig;
  rig.agent.adopts_workers = true;
  rig.agent.answer.worker_pid = 4242;
  rig.prefs.stored = SupervisorPrefs{.desired_connected = true, .keep_alive_on_exit = true};
  // Finding the agent's file takes the client's own lock, which is never
  // held with the worker lock: another thread can reach the record meanwhile.
  bool record_reachable = false;
  // The lookup runs on a second thread because the question is whether others can reach the record
  // during adoption. The flag starts false, so it also shows that this callback ran at all.
  rig.agent.on_adopt = [&] {
    auto reach = std::async(std::launch::async, [&] { return rig.supervisor.worker_id(); });
    record_reachable = reach.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  };

  rig.supervisor.reconcile_on_startup();

  EXPECT_TRUE(record_reachable);
  EXPECT_EQ(rig.supervisor.worker_id(), 4242);
}

// ---- A connected worker's end

enum class Then { kWorkerEndsByItself, kApplicationExits, kUserDisconnects };

struct EndCase {
  const char* name;
  // Applied after the worker has connected, so a case can pair a running worker with a wish to be
  // disconnected.
  Connection desired;
  bool keep_alive;
  bool worker_obeys_gentle;
  Then then;
  Outcome outcome;
};

void PrintTo(const EndCase& end, std::ostream* out) {
  *out << end.name;
}

class EndDecision : public ::testing::TestWithParam<EndCase> {};

// Each case first reaches a connected state by the normal start, then overwrites the two wishes,
// and only then lets the worker end, the application exit or the user disconnect.
TEST_P(EndDecision, FollowsTheWishes) {
  const auto& param = GetParam();
  MemoryRig rig;
  rig.agent.workers_obey_gentle = param.worker_obeys_gentle;
  // The link is up before the start, so the start ends connected, as the assertion below requires.
  bring_link_up(rig.agent);
  auto started = rig.supervisor.start_worker();
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_EQ(started->phase, Phase::kConnected);
  SupervisorInternals::set_desired(rig.supervisor, param.desired);
  SupervisorInternals::set_keep_alive(rig.supervisor, param.keep_alive);
  auto& worker = *rig.agent.workers.front();

  switch (param.then) {
    case Then::kWorkerEndsByItself:
      worker.end({.code = 3});
      // No watch loop runs in this rig, so the end is noticed only through this explicit check.
      rig.supervisor.check_worker_exit();
      break;
    case Then::kApplicationExits:
      rig.supervisor.handle_exit();
      break;
    case Then::kUserDisconnects:
      ASSERT_TRUE(rig.supervisor.disconnect_worker().ok());
      break;
  }
  expect_outcome(rig, *rig.supervisor.snapshot_status(), worker, param.outcome);
}

const Outcome kStoppedGently{Phase::kDisconnected, Reason::kUserDisconnect, std::nullopt, false,
                             Signals{TreeSignal::kGentle}};
// The gentle request comes first and the forced signal follows when it is ignored; the last value
// is the single kill expected besides the two signals.
const Outcome kForced{Phase::kDisconnected,
                      Reason::kUserDisconnect,
                      std::nullopt,
                      false,
                      Signals{TreeSignal::kGentle, TreeSignal::kForced},
                      1};

// The wish decides how an end is told: exit code 3 while connected is wanted gives an error ending
// in "exit code: 3", while the same end when it is not wanted counts as a user disconnect without
// an error. On application exit the worker survives only if it is wanted and keep-alive is set;
// either one missing stops it. Keep-alive does not hold back a user's disconnect, as the last case
// shows.
INSTANTIATE_TEST_SUITE_P(
    Table, EndDecision,
    ::testing::Values(
        EndCase{"EndWhileWantedIsACrash",
                Connection::kConnected,
                true,
                true,
                Then::kWorkerEndsByItself,
                {Phase::kError,
                 Reason::kProcessExited,
                 std::string(kExitedUnexpectedly) + "exit code: 3",
                 false,
                 {}}},
        EndCase{"EndWhileNotWantedIsADisconnect",
                Connection::kDisconnected,
                true,
                true,
                Then::kWorkerEndsByItself,
                {Phase::kDisconnected, Reason::kUserDisconnect, std::nullopt, false, {}}},
        EndCase{"ExitKeepsAWantedWorkerWithKeepAlive",
                Connection::kConnected,
                true,
                true,
                Then::kApplicationExits,
                {Phase::kConnected, std::nullopt, std::nullopt, true, {}}},
        EndCase{"ExitStopsItWithoutKeepAlive", Connection::kConnected, false, true,
                Then::kApplicationExits, kStoppedGently},
        EndCase{"ExitStopsAnUnwantedWorker", Connection::kDisconnected, true, true,
                Then::kApplicationExits, kStoppedGently},
        EndCase{"ExitForcesAWorkerThatIgnoresTheRequest", Connection::kConnected, false, false,
                Then::kApplicationExits, kForced},
        EndCase{"DisconnectForcesAWorkerThatIgnoresTheRequest", Connection::kConnected, true, false,
                Then::kUserDisconnects, kForced}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvane
