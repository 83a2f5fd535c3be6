#include <gtest/gtest.h>

#include "agent/status_fold.hpp"

namespace zelvane {
namespace {

struct FoldCase {
  const char* name;
  // before
  const char* desired;
  const char* phase;
  std::optional<std::string> error;
  // agent answer and worker
  AgentStatusResult answer;
  bool worker_alive;
  // after
  const char* expected_phase;
  const char* expected_desired;
  const char* expected_actual;
  std::optional<std::string> expected_reason;
  std::optional<std::string> expected_error;
};

AgentStatusResult configured(std::optional<bool> ws, std::optional<bool> connected = {},
                             std::optional<std::string> last_error = {}) {
  return {true, connected, ws, last_error, "/share"};
}
const AgentStatusResult kUnconfigured{};
const std::optional<std::string> kOldReason = "process_exited";
const std::optional<std::string> kOldError = "old error";

class Fold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(Fold, FollowsTheTable) {
  const auto& c = GetParam();
  ConnectionStatusV2 status;
  status.desired = c.desired;
  status.phase = c.phase;
  status.reason = kOldReason;
  status.error = c.error;
  status.keep_alive_on_exit = true;

  fold_agent_status(status, c.answer, c.worker_alive, false);

  EXPECT_EQ(status.phase, c.expected_phase);
  EXPECT_EQ(status.desired, c.expected_desired);
  EXPECT_EQ(status.actual, c.expected_actual);
  EXPECT_EQ(status.reason, c.expected_reason);
  EXPECT_EQ(status.error, c.expected_error);
  EXPECT_EQ(status.configured, c.answer.configured);
  EXPECT_EQ(status.root_dir, c.answer.root_dir.value_or(""));
  EXPECT_FALSE(status.keep_alive_on_exit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Fold,
    ::testing::Values(
        FoldCase{"UnpairedWhileWorkerRuns", "connected", "connected", kOldError, kUnconfigured,
                 true, "unpaired", "disconnected", "disconnected", kOldReason, kOldError},
        FoldCase{"HealthyClearsReasonAndError",
                 "connected",
                 "starting",
                 kOldError,
                 configured(true),
                 true,
                 "connected",
                 "connected",
                 "connected",
                 {},
                 {}},
        FoldCase{"WsConnectedWinsOverConnected",
                 "connected",
                 "starting",
                 {},
                 configured(false, true),
                 true,
                 "starting",
                 "connected",
                 "disconnected",
                 kOldReason,
                 {}},
        FoldCase{"ConnectedCountsWhenWsAbsent",
                 "connected",
                 "starting",
                 {},
                 configured({}, true),
                 true,
                 "connected",
                 "connected",
                 "connected",
                 {},
                 {}},
        FoldCase{"NoLinkFieldsMeansDown",
                 "connected",
                 "disconnected",
                 {},
                 configured({}),
                 true,
                 "starting",
                 "connected",
                 "disconnected",
                 kOldReason,
                 {}},
        FoldCase{"ErrorKeptWhileStarting", "connected", "error", kOldError, configured(false), true,
                 "error", "connected", "disconnected", kOldReason, kOldError},
        FoldCase{"NoWorkerWhileWanted",
                 "connected",
                 "starting",
                 {},
                 configured(true),
                 false,
                 "disconnected",
                 "connected",
                 "disconnected",
                 kOldReason,
                 {}},
        FoldCase{"ErrorKeptWithoutWorker", "connected", "error", kOldError, configured(true), false,
                 "error", "connected", "disconnected", kOldReason, kOldError},
        FoldCase{"AgentErrorReplacesErrorUntrimmed", "connected", "error", kOldError,
                 configured(false, {}, std::string("  link lost  ")), false, "error", "connected",
                 "disconnected", kOldReason, std::string("  link lost  ")},
        FoldCase{"BlankAgentErrorKeepsOldError", "connected", "error", kOldError,
                 configured(false, {}, std::string(" \t ")), false, "error", "connected",
                 "disconnected", kOldReason, kOldError},
        FoldCase{"AgentErrorIgnoredOutsideErrorPhase",
                 "connected",
                 "starting",
                 {},
                 configured(false, {}, std::string("link lost")),
                 true,
                 "starting",
                 "connected",
                 "disconnected",
                 kOldReason,
                 {}},
        FoldCase{"StoppingWhileUnwantedWorkerRuns",
                 "disconnected",
                 "connected",
                 {},
                 configured(true, true),
                 true,
                 "stopping",
                 "disconnected",
                 "connected",
                 kOldReason,
                 {}},
        FoldCase{"DisconnectedWhenUnwantedAndNoWorker", "disconnected", "error", kOldError,
                 configured(true), false, "disconnected", "disconnected", "disconnected",
                 kOldReason, kOldError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fold, AnswerWithoutFolderGivesEmptyRootDir) {
  ConnectionStatusV2 status;
  status.root_dir = "/before";
  fold_agent_status(status, AgentStatusResult{true, {}, {}, {}, std::nullopt}, false, true);
  EXPECT_EQ(status.root_dir, "");
}

}  // namespace
}  // namespace zelvane
