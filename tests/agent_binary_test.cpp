/*
 * Checks how the client finds the agent program on disk, what it reports when no candidate fits,
 * and how the environment override replaces the search. Each test plants shell scripts in a
 * temporary tree and asks one client to resolve the path. A script that is run adds a line to a
 * shared log, so the tests can tell rejected candidates from ones that were never started. Search
 * settings must be changed before the first resolve(), which builds the client from them.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "agent_client/process_agent_client.hpp"
#include "support/test_support.hpp"

namespace zelvane {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The additional key checks that unknown fields do not spoil a match.
constexpr const char* kCompatible = R"({"lifecycleModel":"managed-worker-v1","extra":1})";

// A tree with an application folder (E), a working folder (W) and a
// development tree (R), where tests place scripts that act as agents.
class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value inherited from the shell would take the place of the search and make the results
    // depend on the machine.
    unsetenv(kAgentOverrideVariable);
    settings_.executable_path = dir_.file("app/bin/zelvane");
    settings_.working_directory = dir_.file("work");
    settings_.dev_tree_root = dir_.file("tree");
  }
  void TearDown() override { unsetenv(kAgentOverrideVariable); }

  // An agent script at `relative` that answers capabilities with `output`.
  std::string place_agent(const std::string& relative, const std::string& output,
                          int exit_code = 0) {
    std::string path = dir_.file(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The line is logged before the answer, so a candidate that is then rejected still counts as a
    // run. The output stands in single quotes and goes through '%s', so double quotes, newlines
    // and percent signs arrive unchanged, but it must not contain a single quote.
    write_text(path, "#!/bin/sh\necho \"$0\" >> '" + log() + "'\nprintf '%s' '" + output +
                         "'\nexit " + std::to_string(exit_code) + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string log() const { return dir_.file("capability-runs.log"); }
  // Tests that expect 0 rely on read_text giving an empty text for a log that no script has
  // created.
  size_t capability_runs() const {
    auto text = read_text(log());
    return std::count(text.begin(), text.end(), '\n');
  }
  // One client for the whole test, as the application has one for its run.
  Result<std::string> resolve() {
    // The settings are copied here, so a later change to settings_ does not reach the client.
    // Keeping the client is also what lets the tests see what it remembers between calls.
    if (!client_) {
      AgentClientSettings client_settings;
      client_settings.search = settings_;
      client_ = std::make_unique<ProcessAgentClient>(client_settings);
    }
    return client_->resolve_agent_binary();
  }

  // Declared first so that it is destroyed last: the folder outlives the client.
  TempDir dir_;
  AgentSearch settings_;
  std::unique_ptr<ProcessAgentClient> client_;
};

class EachCandidate : public Resolution, public ::testing::WithParamInterface<const char*> {};

TEST_P(EachCandidate, IsFoundAloneWithOneCapabilityRun) {
  auto placed = place_agent(GetParam(), kCompatible);
  auto result = resolve();
  ASSERT_TRUE(result.ok()) << result.error();
  // Compared as text, so for "app/bin/../agent" the result must keep its ".." and not be
  // normalised.
  EXPECT_EQ(*result, placed);
  EXPECT_EQ(capability_runs(), 1u);
}

// Each place is tried alone, so the table says nothing about order. The paths contain slashes,
// which test names cannot, so the cases go by number, 0 to 8.
INSTANTIATE_TEST_SUITE_P(
    Places, EachCandidate,
    ::testing::Values("app/bin/agent", "app/bin/../agent", "app/bin/resources/agent",
                      "work/dist/agent/linux-x86_64/agent", "work/dist/agent/linux-amd64/agent",
                      "tree/dist/agent/linux-x86_64/agent", "tree/dist/agent/linux-amd64/agent",
                      "work/agent/agent", "tree/agent/agent"));

// Where the search keeps to the executable's folder (the Windows rule), an
// agent planted anywhere else is never run, not even to ask its capabilities.
TEST_F(Resolution, BesideTheExecutableOnlyNeverRunsAnAgentPlantedElsewhere) {
  settings_.beside_executable_only = true;
  for (const char* elsewhere :
       {"app/bin/../agent", "app/bin/resources/agent", "work/dist/agent/linux-x86_64/agent",
        "work/dist/agent/linux-amd64/agent", "tree/dist/agent/linux-x86_64/agent",
        "tree/dist/agent/linux-amd64/agent", "work/agent/agent", "tree/agent/agent"}) {
    place_agent(elsewhere, kCompatible);
  }
  auto result = resolve();
  ASSERT_FALSE(result.ok());
  // All eight planted agents are compatible, so looking at one of them would have shown up as a
  // success or as a logged run.
  EXPECT_EQ(capability_runs(), 0u);

  auto beside = place_agent("app/bin/agent", kCompatible);
  // The eight others are still in place, so a count of 1 afterwards means that only the one beside
  // the executable ran.
  auto found = resolve();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, beside);
  EXPECT_EQ(capability_runs(), 1u);
}

TEST_F(Resolution, NothingFoundNamesTheOverride) {
  auto result = resolve();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "Agent binary not found. Set AGENT_BINARY_PATH or package agent alongside desktop "
            "app.");
}

TEST_F(Resolution, IncompatibleCandidatesAreListedInSearchOrder) {
  auto first = place_agent("app/bin/agent", R"({"lifecycleModel":"managed-worker-v2"})");
  auto second = place_agent("work/agent/agent", "starting up\n{\"lifecycleModel\":null}");
  // The output is compatible, but exit code 3 outweighs it.
  auto third = place_agent("tree/agent/agent", kCompatible, 3);
  auto result = resolve();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "No compatible agent binary found. Incompatible candidates: " + first +
                " (bundled agent lifecycle model mismatch (expected managed-worker-v1)), " +
                second +
                " (failed to parse agent capabilities: expected value at line 1 column 1), " +
                third + " (agent capability check failed)");
}

TEST_F(Resolution, MissingLifecycleModelIsAMismatch) {
  // The key is present but null, and is reported just like a wrong model.
  auto placed = place_agent("app/bin/agent", R"({"lifecycleModel":null,"version":"1"})");
  auto result = resolve();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No compatible agent binary found. Incompatible candidates: " + placed +
                                " (bundled agent lifecycle model mismatch (expected "
                                "managed-worker-v1))");
}

TEST_F(Resolution, LaterCompatibleCandidateWinsSilently) {
  // A rejected candidate does not end the search, and its reason does not appear in the successful
  // result.
  place_agent("app/bin/agent", R"({"lifecycleModel":"other"})");
  auto good = place_agent("work/dist/agent/linux-x86_64/agent", kCompatible);
  auto result = resolve();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, good);
}

TEST_F(Resolution, SuccessIsCachedEvenAfterTheFileGoes) {
  auto placed = place_agent("app/bin/agent", kCompatible);
  ASSERT_TRUE(resolve().ok());
  // With the file gone a new search would find nothing, so the same path and a count still at 1
  // show that the answer was remembered.
  std::filesystem::remove(placed);
  auto again = resolve();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, placed);
  EXPECT_EQ(capability_runs(), 1u);
}

TEST_F(Resolution, FailureIsNotCached) {
  ASSERT_FALSE(resolve().ok());
  auto placed = place_agent("app/bin/agent", kCompatible);
  auto result = resolve();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, placed);
}

struct OverrideCase {
  const char* name;
  std::string value;  // relative to the temporary folder unless absolute or empty
  bool accepted;
  // What the user is told, "%s" standing for the variable's value.
  std::string error = "";
};

class Override : public Resolution, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(Override, IsTakenWithoutAnyCheck) {
  place_agent("app/bin/agent", kCompatible);  // never looked at
  write_text(dir_.file("not-an-agent.txt"), "hello");
  std::filesystem::create_directories(dir_.file("a-folder"));
  // A link may name something that does not exist yet, so the first can be made before the second
  // closes the loop.
  std::filesystem::create_symlink(dir_.file("loop-b"), dir_.file("loop-a"));
  std::filesystem::create_symlink(dir_.file("loop-a"), dir_.file("loop-b"));
  std::string value = GetParam().value;
  // The empty value and the one with a leading space are used as they stand. " agent " must come
  // back in the message with its spaces, which shows that the value is not trimmed.
  if (!value.empty() && value[0] != ' ') value = dir_.file(value);
  setenv(kAgentOverrideVariable, value.c_str(), 1);

  auto result = resolve();
  if (GetParam().accepted) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, value);
  } else {
    ASSERT_FALSE(result.ok());
    std::string expected = GetParam().error;
    if (auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, value);
    EXPECT_EQ(result.error(), expected);
  }
  // A compatible agent sits beside the executable, so 0 runs also shows that a refused override
  // does not fall back to the search.
  EXPECT_EQ(capability_runs(), 0u);
}

// Existence is enough here: a text file and a folder are both accepted, and whether they can run
// only matters once the agent is called.
INSTANTIATE_TEST_SUITE_P(
    Table, Override,
    ::testing::Values(
        OverrideCase{"AnyExistingFile", "not-an-agent.txt", true},
        OverrideCase{"Folder", "a-folder", true},
        OverrideCase{"Empty", "", false, "AGENT_BINARY_PATH is set but file does not exist"},
        OverrideCase{"Missing", "nothing-here", false,
                     "AGENT_BINARY_PATH is set but file does not exist: \"%s\""},
        OverrideCase{"SurroundingSpaces", " agent ", false,
                     "AGENT_BINARY_PATH is set but file does not exist: \"%s\""},
        OverrideCase{"LinkLoop", "loop-a", false,
                     "AGENT_BINARY_PATH is set but \"%s\" is a loop of symbolic links"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Resolution, OverrideThatIsNotUtf8IsIgnored) {
  auto placed = place_agent("app/bin/agent", kCompatible);
  // The bytes 0xFF and 0xFE never occur in UTF-8. Such a value counts as unset, not as a missing
  // file, so the search goes on and finds the placed agent.
  setenv(kAgentOverrideVariable, "/tmp/\xff\xfe", 1);
  auto result = resolve();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, placed);
}

}  // namespace
}  // namespace zelvane
