#include <gtest/gtest.h>

#include "prefs/prefs.hpp"
#include "supervisor/worker_start.hpp"
#include "supervisor/worker_stop.hpp"
#include "support/test_support.hpp"

namespace zelvane {
namespace {

using testing::FakeAgent;
using testing::RecordingApp;

TEST(ConnectionStatus, InitialRecordHasAllMembersInOrder) {
  AgentSupervisor supervisor;
  EXPECT_EQ(
      to_compact_json(*snapshot_status(supervisor)),
      R"({"phase":"disconnected","desired":"disconnected","actual":"disconnected",)"
      R"("reason":null,"error":null,"configured":false,"rootDir":"","keepAliveOnExit":true})");
}

TEST(ConnectionStatus, TextsAreEscapedAndKeptAsUtf8) {
  ConnectionStatusV2 status;
  status.error = "a \"quote\"\n<b>dossier</b> \xC3\xA9\x01";
  status.root_dir = "C:\\Users";
  auto text = to_compact_json(status);
  EXPECT_NE(text.find(R"("error":"a \"quote\"\n<b>dossier</b> )"
                      "\xC3\xA9"
                      R"(\u0001")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("rootDir":"C:\\Users")"), std::string::npos) << text;
}

TEST(WorkerIsRunning, ForgetsAnEndedWorkerSilently) {
  FakeAgent agent;
  agent.set_scenario({{"run", {{"exitAfterMs", 0}}}});
  AgentSupervisor supervisor;
  EXPECT_EQ(*worker_is_running(supervisor), false);
  auto worker = platform::spawn_worker(FakeAgent::binary(), {"run"});
  ASSERT_TRUE(worker.ok());
  (void)worker->wait();
  *supervisor.worker_process.lock() = std::move(worker.value());

  EXPECT_EQ(*worker_is_running(supervisor), false);
  EXPECT_FALSE(supervisor.worker_process.lock()->has_value());
  EXPECT_EQ(*worker_is_running(supervisor), false);
}

// Each operation meets a poisoned lock with the one text, and leaves the
// status record as it was.
struct PoisonCase {
  const char* name;
  enum Lock { kStatus, kWorker } lock;
  std::function<std::string(AgentSupervisor&, AppHandle&)> run;
};

std::string error_of(const Result<ConnectionStatusV2>& result) {
  return result.ok() ? "ok" : result.error();
}
std::string error_of(const Result<void>& result) {
  return result.ok() ? "ok" : result.error();
}
std::string error_of(const Result<bool>& result) {
  return result.ok() ? "ok" : result.error();
}

class PoisonedLock : public ::testing::TestWithParam<PoisonCase> {};

TEST_P(PoisonedLock, GivesTheLockPoisonedText) {
  FakeAgent agent;
  auto supervisor = testing::supervisor_with_agent(FakeAgent::binary());
  RecordingApp app;
  if (GetParam().lock == PoisonCase::kStatus) {
    testing::poison(supervisor->current_status);
  } else {
    testing::poison(supervisor->worker_process);
  }
  EXPECT_EQ(GetParam().run(*supervisor, app), "agent supervisor lock poisoned");
  EXPECT_EQ(agent.count("run"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PoisonedLock,
    ::testing::Values(
        PoisonCase{"Snapshot", PoisonCase::kStatus,
                   [](AgentSupervisor& s, AppHandle&) { return error_of(snapshot_status(s)); }},
        PoisonCase{"WorkerIsRunning", PoisonCase::kWorker,
                   [](AgentSupervisor& s, AppHandle&) { return error_of(worker_is_running(s)); }},
        PoisonCase{"StopWorker", PoisonCase::kWorker,
                   [](AgentSupervisor& s, AppHandle& a) {
                     return error_of(stop_worker(s, a, "user_disconnect"));
                   }},
        PoisonCase{
            "DisconnectAfterStatus", PoisonCase::kStatus,
            [](AgentSupervisor& s, AppHandle& a) { return error_of(disconnect_worker(s, a)); }},
        PoisonCase{"StartWithWorkerLock", PoisonCase::kWorker,
                   [](AgentSupervisor& s, AppHandle& a) { return error_of(start_worker(s, a)); }},
        PoisonCase{"SavePrefs", PoisonCase::kStatus,
                   [](AgentSupervisor& s, AppHandle&) {
                     *s.prefs_file_path.lock() = "/nonexistent/prefs.json";
                     return error_of(save_prefs(s));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvane
