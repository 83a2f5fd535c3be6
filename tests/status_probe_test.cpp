/*
 * Runs the supervisor's status probe against a scripted agent and checks both the result it
 * returns and what reaches the application. A table of bad answers must each give an exact error
 * text, publish nothing and leave the status snapshot as it was. A separate case lets the probe
 * succeed while a worker is recorded, and expects a single published status that matches the
 * returned one.
 */
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace zelvane {
namespace {

using nlohmann::json;
using testing::FakeAgent;
using testing::SupervisorInternals;
using testing::SupervisorRig;

struct FailureCase {
  const char* name;
  json status_answer;
  const char* error;
};

class ProbeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ProbeFailure, ChangesNothingAndPublishesNothing) {
  FakeAgent agent;
  agent.set_scenario({{"status", GetParam().status_answer}});
  SupervisorRig rig;
  auto before = *rig.supervisor.snapshot_status();

  auto result = rig.supervisor.probe_agent_status();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().error);
  EXPECT_EQ(rig.app.count(), 0u);
  EXPECT_EQ(*rig.supervisor.snapshot_status(), before);
}

// In StderrPreferred the stderr text wins over stdout and loses its surrounding blanks. Column 18
// is the closing brace of the 18-character answer in MissingConfigured.
INSTANTIATE_TEST_SUITE_P(
    Table, ProbeFailure,
    ::testing::Values(
        FailureCase{"SilentFailure", {{"exitCode", 1}}, "agent status check failed: unknown error"},
        FailureCase{"StderrPreferred",
                    {{"exitCode", 3}, {"stdout", "out text"}, {"stderr", "  broken \n"}},
                    "agent status check failed: broken"},
        FailureCase{"EmptyAnswer",
                    {{"exitCode", 0}},
                    "failed to parse agent status: EOF while parsing a value at line 1 column 0"},
        FailureCase{"MissingConfigured",
                    {{"stdout", "{\"connected\":true}"}},
                    "failed to parse agent status: missing field `configured` at line 1 column "
                    "18"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Probe, NotConfiguredExitWithWorkerRunningLeavesItRunning) {
  FakeAgent agent;
  agent.set_scenario({{"configured", false}, {"run", json::object()}});
  SupervisorRig rig;
  // Starting from a wish to be connected shows that the probe itself turns it to disconnected.
  SupervisorInternals::set_desired(rig.supervisor, Connection::kConnected);
  SupervisorInternals::record_worker(
      rig.supervisor, std::move(platform::spawn_worker(FakeAgent::binary(), {"run"}).value()));

  auto result = rig.supervisor.probe_agent_status();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->phase, Phase::kUnpaired);
  EXPECT_EQ(result->desired, Connection::kDisconnected);
  EXPECT_EQ(result->root_dir, "");
  EXPECT_TRUE(*rig.supervisor.worker_is_running());
  ASSERT_EQ(rig.app.statuses().size(), 1u);
  // Both sides are compared as parsed JSON, so key order does not matter.
  EXPECT_EQ(rig.app.statuses()[0], json::parse(to_compact_json(*result)));
}

}  // namespace
}  // namespace zelvane
