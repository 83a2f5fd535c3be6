/*
 * Checks the exact JSON text made from a connection status, and what the supervisor does when the
 * worker it has recorded turns out to have ended. The text tests compare whole strings or
 * fragments, so the order of members matters as well as their values. The worker test starts a
 * real fake agent process and puts it into the supervisor through SupervisorInternals.
 */
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace zelvane {
namespace {

using testing::FakeAgent;
using testing::SupervisorInternals;
using testing::SupervisorRig;

TEST(ConnectionStatus, InitialRecordHasAllMembersInOrder) {
  SupervisorRig rig;
  EXPECT_EQ(
      to_compact_json(*rig.supervisor.snapshot_status()),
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

TEST(ConnectionStatus, EveryValueHasItsWord) {
  ConnectionStatusV2 status;
  status.phase = Phase::kUnpaired;
  status.desired = Connection::kConnected;
  status.reason = Reason::kStartFailed;
  EXPECT_EQ(to_compact_json(status),
            R"({"phase":"unpaired","desired":"connected","actual":"disconnected",)"
            R"("reason":"start_failed","error":null,"configured":false,"rootDir":"",)"
            R"("keepAliveOnExit":true})");
  EXPECT_EQ(to_word(Phase::kStopping), "stopping");
  EXPECT_EQ(to_word(Reason::kPairFailed), "pair_failed");
  EXPECT_EQ(to_word(Reason::kProcessExited), "process_exited");
}

TEST(WorkerIsRunning, ReportsAnEndedWorkerOnce) {
  FakeAgent agent;
  agent.set_scenario({{"run", {{"exitAfterMs", 0}}}});
  SupervisorRig rig;
  EXPECT_EQ(*rig.supervisor.worker_is_running(), false);
  auto worker = platform::spawn_worker(FakeAgent::binary(), {"run"});
  ASSERT_TRUE(worker.ok());
  (void)worker->wait();
  // The worker has already been waited for, so the supervisor receives one that is certainly over
  // and the next question does not depend on timing.
  SupervisorInternals::record_worker(rig.supervisor, std::move(worker.value()));

  // This first question finds the end, empties the record and emits the status; the repeat below
  // must add no second event.
  EXPECT_EQ(*rig.supervisor.worker_is_running(), false);
  EXPECT_FALSE(rig.supervisor.worker_id().has_value());
  EXPECT_EQ(*rig.supervisor.worker_is_running(), false);
  // Not wanted, so a disconnect, told once like the exit monitor tells it.
  ASSERT_EQ(rig.app.statuses().size(), 1u);
  EXPECT_EQ(rig.app.statuses()[0]["phase"], "disconnected");
  EXPECT_EQ(rig.app.statuses()[0]["reason"], "user_disconnect");
}

}  // namespace
}  // namespace zelvane
