// The agent's one-shot subcommands that need no service: what the application reads first.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/one_sentence.hpp"
#include "support/service_process.hpp"

namespace agent_contract {
namespace {

TEST(OneShot, CapabilitiesDeclareTheManagedWorkerLifecycle) {
  ScratchDir scratch;
  RunResult run = Agent(scratch.path()).run({"capabilities", "--json"});

  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto answer = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << run.out;
  EXPECT_EQ(answer["lifecycleModel"], "managed-worker-v1");
  EXPECT_EQ(answer["reportsWorkerPid"], true);
  EXPECT_EQ(answer["reportsRootError"], true);
  // Where a running worker keeps its status, in the agent's own folder.
  ASSERT_TRUE(answer["statusFile"].is_string()) << run.out;
  EXPECT_TRUE(answer["statusFile"].get<std::string>().ends_with("/zelvane-agent/status.json"));
  // And how often the worker vouches for that file while its answer stays the same.
  EXPECT_EQ(answer["statusBeat"], 2);
  ASSERT_TRUE(answer["version"].is_string());
  EXPECT_FALSE(answer["version"].get<std::string>().empty());
}

TEST(OneShot, StatusBeforePairingExitsTwo) {
  ScratchDir scratch;
  EXPECT_EQ(Agent(scratch.path()).status().exit_code, 2);
}

TEST(OneShot, RunBeforePairingFailsAtOnce) {
  ScratchDir scratch;
  RunResult run = Agent(scratch.path()).run({"run"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(is_one_sentence(run.err)) << run.err;
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

// Parameters print as their names, not as bytes.
void PrintTo(const UsageCase& c, std::ostream* out) {
  *out << c.name;
}

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, ExitOneWithOneSentence) {
  ScratchDir scratch;
  RunResult run = Agent(scratch.path()).run(GetParam().args);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(is_one_sentence(run.err)) << run.err;
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(UsageCase{"unknown_command", {"frobnicate"}},
                      UsageCase{"pair_without_code",
                                {"pair", "--api-base", "http://127.0.0.1:1", "--root-dir", "/"}},
                      UsageCase{"pair_option_without_value", {"pair", "--api-base"}},
                      UsageCase{"set_root_without_folder", {"set-root"}},
                      UsageCase{"status_with_unknown_option", {"status", "--yaml"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agent_contract
