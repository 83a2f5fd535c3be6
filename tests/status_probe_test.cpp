#include <gtest/gtest.h>

#include "agent/status_probe.hpp"
#include "support/test_support.hpp"

namespace zelvane {
namespace {

using nlohmann::json;
using testing::FakeAgent;
using testing::RecordingApp;

struct FailureCase {
  const char* name;
  json status_answer;
  const char* error;
};

class ProbeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ProbeFailure, ChangesNothingAndPublishesNothing) {
  FakeAgent agent;
  agent.set_scenario({{"status", GetParam().status_answer}});
  auto supervisor = testing::supervisor_with_agent(FakeAgent::binary());
  RecordingApp app;
  auto before = *snapshot_status(*supervisor);

  auto result = probe_agent_status(*supervisor, app);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().error);
  EXPECT_EQ(app.count(), 0u);
  EXPECT_EQ(*snapshot_status(*supervisor), before);
}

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
  auto supervisor = testing::supervisor_with_agent(FakeAgent::binary());
  RecordingApp app;
  supervisor->current_status.lock()->desired = "connected";
  *supervisor->worker_process.lock() =
      std::move(platform::spawn_worker(FakeAgent::binary(), {"run"}).value());

  auto result = probe_agent_status(*supervisor, app);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->phase, "unpaired");
  EXPECT_EQ(result->desired, "disconnected");
  EXPECT_EQ(result->root_dir, "");
  EXPECT_TRUE(*worker_is_running(*supervisor));
  ASSERT_EQ(app.statuses().size(), 1u);
  EXPECT_EQ(app.statuses()[0], json::parse(to_compact_json(*result)));

  auto worker = supervisor->worker_process.lock();
  (*worker)->signal_tree(platform::TreeSignal::kForced);
  (void)(*worker)->wait();
}

TEST(Probe, PoisonedStatusLockIsReported) {
  FakeAgent agent;
  auto supervisor = testing::supervisor_with_agent(FakeAgent::binary());
  RecordingApp app;
  testing::poison(supervisor->current_status);
  auto result = probe_agent_status(*supervisor, app);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "agent supervisor lock poisoned");
  EXPECT_EQ(app.count(), 0u);
}

}  // namespace
}  // namespace zelvane
