/*
 * Checks how an agent's answer and the presence of its worker are folded into a connection status
 * record, which the call changes in place. Each case fills a record with a known earlier state,
 * folds once and compares what is left, so both changed and kept fields show. A first table covers
 * the agent's answer alone, a second adds a fault found with the worker, and a last test covers
 * the folder path. Both tables build their answers with the same helper, so a change to it moves
 * the meaning of the rows in each.
 */
#include <gtest/gtest.h>

#include "supervisor/status_fold.hpp"

namespace zelvane {
namespace {

struct FoldCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // or underscores.
  const char* name;
  // before
  Connection desired;
  // The phase before the fold is an input, not just something to overwrite: a link that is down
  // leaves kStarting alone but turns kConnected into kError.
  Phase phase;
  std::optional<std::string> error;
  // agent answer and worker
  AgentStatusResult answer;
  // Without a worker the link counts as down, whatever the answer claims: `configured(true)` with
  // false here still expects an actual state of kDisconnected.
  bool worker_alive;
  // after
  Phase expected_phase;
  // Differs from the desired state before only in the unpaired row, where the wish to be connected
  // is dropped as well.
  Connection expected_desired;
  Connection expected_actual;
  // The old reason survives every outcome but kConnected, which clears it together with the error.
  std::optional<Reason> expected_reason;
  // Empty means that no error may remain, so an error that is kept has to be written out in the
  // row.
  std::optional<std::string> expected_error;
};

// Builds the answer of a paired agent sharing /share. An argument left out or given as `{}` means
// the agent did not say, which is not the same as false. The returned list is filled by position
// and has `connected` before `ws`, the reverse of the parameters; both have the same type, so a
// swap would compile and quietly change the rows.
AgentStatusResult configured(std::optional<bool> ws, std::optional<bool> connected = {},
                             std::optional<std::string> last_error = {},
                             std::optional<std::string> root_error = {}) {
  return {true, connected, ws, last_error, "/share", std::nullopt, root_error};
}
const std::string kFolderGone = "The folder /share does not exist.";
// All members at their defaults: the answer of an agent with no pairing, for which the fold gives
// kUnpaired even while a worker runs.
const AgentStatusResult kUnconfigured{};
// Planted in the record before the fold, so a row that expects it says the reason was left
// untouched. It is an optional so that it can stand where other rows have `{}`.
const std::optional<Reason> kOldReason = Reason::kProcessExited;
const std::optional<std::string> kOldError = "old error";

class Fold : public ::testing::TestWithParam<FoldCase> {};

// The expectations do not stop at the first mismatch, so a failing row shows all the fields that
// went wrong at once.
TEST_P(Fold, FollowsTheTable) {
  const auto& c = GetParam();
  ConnectionStatusV2 status;
  status.desired = c.desired;
  status.phase = c.phase;
  status.reason = kOldReason;
  status.error = c.error;
  status.keep_alive_on_exit = false;

  // No fourth argument here: these rows are folded with no fault reported about the worker.
  fold_agent_status(status, c.answer, c.worker_alive);

  EXPECT_EQ(status.phase, c.expected_phase);
  EXPECT_EQ(status.desired, c.expected_desired);
  EXPECT_EQ(status.actual, c.expected_actual);
  EXPECT_EQ(status.reason, c.expected_reason);
  EXPECT_EQ(status.error, c.expected_error);
  // This and the folder path are taken from the answer in every row, whatever the phase, so the
  // table has no columns for them.
  EXPECT_EQ(status.configured, c.answer.configured);
  EXPECT_EQ(status.root_dir, c.answer.root_dir.value_or(""));
  EXPECT_FALSE(status.keep_alive_on_exit);  // the record's own; the agent has no say
}

// For a wanted worker that runs, `ws` decides the link and `connected` is asked only when `ws` is
// absent: false with true is down, absent with true is up. A link that is down stays kStarting
// during a start; from kConnected or kDisconnected it becomes kError, with the agent's words or,
// lacking them, a fixed sentence. A missing folder is an error only while the link is up and the
// worker runs, and leaves the actual state connected. A blank agent error does not replace the old
// one.
INSTANTIATE_TEST_SUITE_P(
    Table, Fold,
    ::testing::Values(
        FoldCase{"UnpairedWhileWorkerRuns", Connection::kConnected, Phase::kConnected, kOldError,
                 kUnconfigured, true, Phase::kUnpaired, Connection::kDisconnected,
                 Connection::kDisconnected, kOldReason, kOldError},
        FoldCase{"HealthyClearsReasonAndError",
                 Connection::kConnected,
                 Phase::kStarting,
                 kOldError,
                 configured(true),
                 true,
                 Phase::kConnected,
                 Connection::kConnected,
                 Connection::kConnected,
                 {},
                 {}},
        FoldCase{"WsConnectedWinsOverConnected",
                 Connection::kConnected,
                 Phase::kStarting,
                 {},
                 configured(false, true),
                 true,
                 Phase::kStarting,
                 Connection::kConnected,
                 Connection::kDisconnected,
                 kOldReason,
                 {}},
        FoldCase{"ConnectedCountsWhenWsAbsent",
                 Connection::kConnected,
                 Phase::kStarting,
                 {},
                 configured({}, true),
                 true,
                 Phase::kConnected,
                 Connection::kConnected,
                 Connection::kConnected,
                 {},
                 {}},
        FoldCase{"NoLinkFieldsMeansDown",
                 Connection::kConnected,
                 Phase::kStarting,
                 {},
                 configured({}),
                 true,
                 Phase::kStarting,
                 Connection::kConnected,
                 Connection::kDisconnected,
                 kOldReason,
                 {}},
        FoldCase{"KeptWorkerFoundDuringAnOutageShowsTheAgentsWords",
                 Connection::kConnected,
                 Phase::kDisconnected,
                 {},
                 configured(false, false, std::string("Cannot connect to the pairing service")),
                 true,
                 Phase::kError,
                 Connection::kConnected,
                 Connection::kDisconnected,
                 kOldReason,
                 std::string("Cannot connect to the pairing service")},
        FoldCase{"KeptWorkerFoundWithoutItsLinkOrAWordIsNotStarting",
                 Connection::kConnected,
                 Phase::kDisconnected,
                 {},
                 configured({}),
                 true,
                 Phase::kError,
                 Connection::kConnected,
                 Connection::kDisconnected,
                 kOldReason,
                 std::string("The connection to the pairing service was lost.")},
        FoldCase{"ErrorKeptWhileStarting", Connection::kConnected, Phase::kError, kOldError,
                 configured(false), true, Phase::kError, Connection::kConnected,
                 Connection::kDisconnected, kOldReason, kOldError},
        FoldCase{"NoWorkerWhileWanted",
                 Connection::kConnected,
                 Phase::kStarting,
                 {},
                 configured(true),
                 false,
                 Phase::kDisconnected,
                 Connection::kConnected,
                 Connection::kDisconnected,
                 kOldReason,
                 {}},
        FoldCase{"ErrorKeptWithoutWorker", Connection::kConnected, Phase::kError, kOldError,
                 configured(true), false, Phase::kError, Connection::kConnected,
                 Connection::kDisconnected, kOldReason, kOldError},
        FoldCase{"AgentErrorReplacesErrorUntrimmed", Connection::kConnected, Phase::kError,
                 kOldError, configured(false, {}, std::string("  link lost  ")), false,
                 Phase::kError, Connection::kConnected, Connection::kDisconnected, kOldReason,
                 std::string("  link lost  ")},
        FoldCase{"BlankAgentErrorKeepsOldError", Connection::kConnected, Phase::kError, kOldError,
                 configured(false, {}, std::string(" \t ")), false, Phase::kError,
                 Connection::kConnected, Connection::kDisconnected, kOldReason, kOldError},
        FoldCase{"AgentErrorIgnoredOutsideErrorPhase",
                 Connection::kConnected,
                 Phase::kStarting,
                 {},
                 configured(false, {}, std::string("link lost")),
                 true,
                 Phase::kStarting,
                 Connection::kConnected,
                 Connection::kDisconnected,
                 kOldReason,
                 {}},
        FoldCase{"LinkLostWhileConnectedIsAnErrorInTheAgentsWords",
                 Connection::kConnected,
                 Phase::kConnected,
                 {},
                 configured(false, {}, std::string("service gone")),
                 true,
                 Phase::kError,
                 Connection::kConnected,
                 Connection::kDisconnected,
                 kOldReason,
                 std::string("service gone")},
        FoldCase{"LinkLostWithoutAWordHasOneOfOurs",
                 Connection::kConnected,
                 Phase::kConnected,
                 {},
                 configured(false),
                 true,
                 Phase::kError,
                 Connection::kConnected,
                 Connection::kDisconnected,
                 kOldReason,
                 std::string("The connection to the pairing service was lost.")},
        FoldCase{"LinkBackAfterALossIsHealthyAgain",
                 Connection::kConnected,
                 Phase::kError,
                 std::string("service gone"),
                 configured(true),
                 true,
                 Phase::kConnected,
                 Connection::kConnected,
                 Connection::kConnected,
                 {},
                 {}},
        FoldCase{"FolderGoneWhileConnectedIsAnErrorInTheAgentsWords",
                 Connection::kConnected,
                 Phase::kConnected,
                 {},
                 configured(true, {}, {}, kFolderGone),
                 true,
                 Phase::kError,
                 Connection::kConnected,
                 Connection::kConnected,
                 kOldReason,
                 kFolderGone},
        FoldCase{"FolderGoneAndLinkDownShowsTheLink",
                 Connection::kConnected,
                 Phase::kConnected,
                 {},
                 configured(false, {}, std::string("service gone"), kFolderGone),
                 true,
                 Phase::kError,
                 Connection::kConnected,
                 Connection::kDisconnected,
                 kOldReason,
                 std::string("service gone")},
        FoldCase{"FolderBackIsHealthyAgain",
                 Connection::kConnected,
                 Phase::kError,
                 kFolderGone,
                 configured(true),
                 true,
                 Phase::kConnected,
                 Connection::kConnected,
                 Connection::kConnected,
                 {},
                 {}},
        FoldCase{"FolderGoneWithoutWorkerIsNoError",
                 Connection::kConnected,
                 Phase::kDisconnected,
                 {},
                 configured(true, {}, {}, kFolderGone),
                 false,
                 Phase::kDisconnected,
                 Connection::kConnected,
                 Connection::kDisconnected,
                 kOldReason,
                 {}},
        FoldCase{"StoppingWhileUnwantedWorkerRuns",
                 Connection::kDisconnected,
                 Phase::kConnected,
                 {},
                 configured(true, true),
                 true,
                 Phase::kStopping,
                 Connection::kDisconnected,
                 Connection::kConnected,
                 kOldReason,
                 {}},
        FoldCase{"DisconnectedWhenUnwantedAndNoWorker", Connection::kDisconnected, Phase::kError,
                 kOldError, configured(true), false, Phase::kDisconnected,
                 Connection::kDisconnected, Connection::kDisconnected, kOldReason, kOldError}),
    [](const auto& info) { return std::string(info.param.name); });

struct TroubleCase {
  const char* name;
  Connection desired;
  Phase phase;
  // Handed to the helper as `ws`, so false is a link reported down, not one left unmentioned.
  bool link_up;
  bool worker_alive;
  Phase expected_phase;
  // False says only that the error must not be the trouble text; what else it may hold is not
  // checked.
  bool shows_trouble;
};

class WorkerTrouble : public ::testing::TestWithParam<TroubleCase> {};

// What the supervisor found wrong with the worker outweighs what the agent
// last said, but never takes a start's wait or a stop from them.
TEST_P(WorkerTrouble, OutweighsTheAgentsLastWord) {
  const auto& c = GetParam();
  const std::string trouble = "The agent is paused.";
  ConnectionStatusV2 status;
  status.desired = c.desired;
  status.phase = c.phase;
  // The error before the fold is left at its default, so the trouble text can only have come from
  // the last argument.
  fold_agent_status(status, configured(c.link_up), c.worker_alive, trouble);
  EXPECT_EQ(status.phase, c.expected_phase);
  // An empty optional is unequal to any string, so a record without an error counts as not showing
  // the trouble.
  EXPECT_EQ(status.error == trouble, c.shows_trouble);
  if (c.shows_trouble) {
    // A worker in trouble is not counted as connected even when the agent reports its link up,
    // unlike a missing folder, which leaves the actual state alone.
    EXPECT_EQ(status.actual, Connection::kDisconnected);
  }
}

// In the first row the link is up and the worker runs, which by itself would give kConnected; the
// trouble turns it into kError. During a start, during a stop and with no worker the phase comes
// out as it would without trouble: kStarting, kStopping and kDisconnected.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkerTrouble,
    ::testing::Values(TroubleCase{"ConnectedLinkIsNotVouchedFor", Connection::kConnected,
                                  Phase::kConnected, true, true, Phase::kError, true},
                      TroubleCase{"LinkDownShowsTheTrouble", Connection::kConnected, Phase::kError,
                                  false, true, Phase::kError, true},
                      TroubleCase{"AStartsWaitKeepsItsPhase", Connection::kConnected,
                                  Phase::kStarting, false, true, Phase::kStarting, false},
                      TroubleCase{"AnUnwantedWorkerIsStopping", Connection::kDisconnected,
                                  Phase::kStopping, true, true, Phase::kStopping, false},
                      TroubleCase{"NoWorkerNoTrouble", Connection::kConnected, Phase::kConnected,
                                  true, false, Phase::kDisconnected, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The table's cases are registered under the prefix Table, so this plain test can use the name
// Fold without clashing with the fixture.
TEST(Fold, AnswerWithoutFolderGivesEmptyRootDir) {
  ConnectionStatusV2 status;
  // A path from before is set so that a fold which merely skipped an absent folder would be
  // caught: the old path must be emptied, not kept.
  status.root_dir = "/before";
  AgentStatusResult answer;
  answer.configured = true;
  fold_agent_status(status, answer, false);
  EXPECT_EQ(status.root_dir, "");
}

}  // namespace
}  // namespace zelvane
