// Every call to the agent ends, whatever the agent does, and takes what it
// started with it.

#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace zelvane {
namespace {

using nlohmann::json;
using testing::FakeAgent;
using testing::SupervisorRig;

constexpr auto kLimit = std::chrono::milliseconds(500);
constexpr size_t kMaxBytes = 64 * 1024;

AgentClientSettings tight_limits() {
  auto settings = testing::fast_agent_settings(FakeAgent::binary());
  settings.question_limit = kLimit;
  settings.change_limit = kLimit;
  settings.max_answer_bytes = kMaxBytes;
  return settings;
}

// Every process the fake agent started for these invocations has ended.
void expect_nothing_left(const FakeAgent& agent) {
  std::vector<int> pids;
  std::istringstream lines(testing::read_text(agent.dir() + "/invocations.jsonl"));
  for (std::string line; std::getline(lines, line);)
    pids.push_back(json::parse(line)["pid"]);
  for (int pid : pids) {
    for (int attempt = 0; attempt < 200 && testing::process_alive(pid); ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(testing::process_alive(pid)) << "agent process " << pid << " outlived its call";
  }
}

struct CallCase {
  const char* name;
  json scenario;
  const char* error;  // nullptr: the probe succeeds
};

class HostileAgent : public ::testing::TestWithParam<CallCase> {};

TEST_P(HostileAgent, CallEndsWithAClearSentenceAndLeavesNothing) {
  FakeAgent agent;
  agent.set_scenario(GetParam().scenario);
  SupervisorRig rig(testing::fast_settings(), tight_limits());

  auto probed = rig.supervisor.probe_agent_status();
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(probed.ok()) << probed.error();
  } else {
    ASSERT_FALSE(probed.ok());
    EXPECT_EQ(probed.error(), GetParam().error);
    EXPECT_EQ(rig.app.count(), 0u);
  }
  expect_nothing_left(agent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileAgent,
    ::testing::Values(
        CallCase{"NeverAnswers",
                 {{"status", {{"stdout", ""}, {"then", "hang"}}}},
                 "The agent did not answer within 500 milliseconds."},
        CallCase{"ClosesItsOutputAndStays",
                 {{"status", {{"stdout", "{\"configured\":true}"}, {"then", "closeAndHang"}}}},
                 "The agent did not answer within 500 milliseconds."},
        CallCase{"LeavesAChildHoldingItsOutput",
                 {{"status", {{"stdout", "{\"configured\":true}"}, {"then", "leaveChild"}}}},
                 nullptr},
        CallCase{"AnswersFarTooMuch",
                 {{"rootDirBytes", 4 * kMaxBytes}},
                 "The agent's answer was larger than 64 KiB."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgentCalls, ACallInFlightEndsWhenTheApplicationExits) {
  FakeAgent agent;
  agent.set_scenario({{"status", {{"stdout", ""}, {"then", "hang"}}}});
  auto settings = tight_limits();
  settings.question_limit = std::chrono::minutes(10);
  SupervisorRig rig(testing::fast_settings(), settings);

  Result<ConnectionStatusV2> probed = make_error("not run");
  std::thread command([&] { probed = rig.supervisor.probe_agent_status(); });
  while (agent.count("status") == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  rig.supervisor.handle_exit();
  command.join();

  ASSERT_FALSE(probed.ok());
  EXPECT_EQ(probed.error(), "Zelvane is closing, so the agent was stopped.");
  expect_nothing_left(agent);
}

TEST(AgentCalls, ACrashedWorkerTakesEverythingItStartedWithIt) {
  FakeAgent agent;
  agent.set_scenario({{"run",
                       {{"connectAfterMs", 0},
                        {"grandchild", true},
                        {"sessionGrandchild", true},
                        {"exitOnRequest", true},
                        {"workerExitCode", 3}}}});
  SupervisorRig rig;
  ASSERT_EQ(rig.supervisor.start_worker()->phase, Phase::kConnected);
  auto pids = agent.worker_pids();
  ASSERT_EQ(pids.size(), 3u);
  for (int pid : pids)
    ASSERT_TRUE(testing::process_alive(pid));

  rig.supervisor.start_exit_monitor();
  agent.request_worker_exit();
  ASSERT_TRUE(rig.app.wait_for([](const json& s) { return s["phase"] == "error"; },
                               std::chrono::milliseconds(10000)));
  if (!testing::process_trees_can_be_signalled()) {
    for (int pid : pids)
      testing::kill_process(pid);
    GTEST_SKIP() << "this system cannot end a process tree";
  }
  // Once the window says the worker ended, nothing of it still runs.
  for (int pid : pids)
    EXPECT_FALSE(testing::process_alive(pid)) << pid;
}

}  // namespace
}  // namespace zelvane
