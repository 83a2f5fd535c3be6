// Every call to the agent ends, whatever the agent does, and takes what it
// started with it.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "support/test_support.hpp"

namespace zelvane {
namespace {

using nlohmann::json;
using testing::FakeAgent;
using testing::SupervisorRig;

// The expected messages spell this out as "500 milliseconds", so the two must change together.
constexpr auto kLimit = std::chrono::milliseconds(500);
// 65536 bytes, which the expected message calls "64 KiB".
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
  // The fake agent's record has one JSON object per line, each with the pid of the process that
  // wrote it.
  std::istringstream lines(testing::read_text(agent.dir() + "/invocations.jsonl"));
  for (std::string line; std::getline(lines, line);)
    pids.push_back(json::parse(line)["pid"]);
  for (int pid : pids) {
    // A process may take a moment to disappear, so each pid gets up to 200 checks 10 ms apart,
    // about 2 seconds, before it counts as left over.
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
    // The failure goes to the caller alone; nothing is sent to the application.
    EXPECT_EQ(rig.app.count(), 0u);
  }
  expect_nothing_left(agent);
}

// A complete answer is not enough while the agent stays alive: closing its output and hanging
// still runs into the limit. The reverse holds too: once the agent itself has exited, a child that
// keeps the output open does not hold up the call. The oversized answer is 4 * 64 KiB = 256 KiB,
// well past the limit.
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
  // Far longer than the test should take, so the exit and not the time limit is what ends the
  // call.
  settings.question_limit = std::chrono::minutes(10);
  SupervisorRig rig(testing::fast_settings(), settings);

  // A starting value whose text differs from the expected one, so a probe that never stored its
  // result cannot pass.
  Result<ConnectionStatusV2> probed = make_error("not run");
  std::thread command([&] { probed = rig.supervisor.probe_agent_status(); });
  // The exit must come while the call is running, so wait until the agent has recorded the
  // question.
  while (agent.count("status") == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  rig.supervisor.handle_exit();
  // Joining shows that the call returned, and makes it sound to read the result the other thread
  // wrote.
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
  // The worker and the two further processes the scenario asks for. They are checked to be alive
  // first, or finding them gone later would prove nothing.
  ASSERT_EQ(pids.size(), 3u);
  for (int pid : pids)
    ASSERT_TRUE(testing::process_alive(pid));

  // The loop has to be running before the worker is told to exit, since it is what notices the end
  // and reports the error phase.
  rig.supervisor.start_watch_loop();
  agent.request_worker_exit();
  ASSERT_TRUE(rig.app.wait_for([](const json& s) { return s["phase"] == "error"; },
                               std::chrono::milliseconds(10000)));
  // Once the window says the worker ended, nothing of it still runs.
  for (int pid : pids)
    EXPECT_FALSE(testing::process_alive(pid)) << pid;
}

// AGENT_BINARY_PATH for the length of a test.
class AgentOverride {
 public:
  // The variable belongs to the whole process, so this object must be made before the client looks
  // for its agent and must live until the call is over.
  explicit AgentOverride(const std::string& value) {
    testing::set_environment_variable(kAgentOverrideVariable, value);
  }
  // Also runs when an ASSERT leaves the test early, so the value does not leak into the next test.
  // The variable is removed, not set back to an earlier value.
  ~AgentOverride() { ::unsetenv(kAgentOverrideVariable); }
};

struct UnusableCase {
  const char* name;
  // Makes the thing AGENT_BINARY_PATH names at `path`.
  std::function<void(const std::string& path)> make;
  // What the user is told, "%s" standing for the path if it names it.
  std::string error;
};

class UnusableAgent : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableAgent, IsNamedWithWhatIsWrongWithIt) {
  testing::TempDir dir;
  const std::string path = dir.file("agent");
  GetParam().make(path);
  AgentOverride override_path(path);
  // The empty optional names no agent, which leaves the choice to the override.
  SupervisorRig rig(testing::fast_settings(), std::optional<std::string>{});

  auto probed = rig.supervisor.probe_agent_status();
  ASSERT_FALSE(probed.ok());
  std::string expected = GetParam().error;
  // Only the first "%s" is replaced; the message for the killed agent has none and stays as it is.
  if (auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
  EXPECT_EQ(probed.error(), expected);
}

void script(const std::string& path, const std::string& text, int mode) {
  testing::write_text(path, text);
  ::chmod(path.c_str(), mode);
}

// The start of each message shows how far the call got. The link loop is refused while the path is
// resolved, the cases with "failed to check agent status" could not be started, and "agent status
// check failed" means the agent ran and ended badly. The script without "#!" has its execute bits,
// so the missing first line is the only thing wrong with it.
INSTANTIATE_TEST_SUITE_P(
    Table, UnusableAgent,
    ::testing::Values(
        UnusableCase{"Folder", [](const std::string& p) { std::filesystem::create_directory(p); },
                     "failed to check agent status: %s (AGENT_BINARY_PATH) is a folder, not a "
                     "program"},
        UnusableCase{"Fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0700); },
                     "failed to check agent status: %s (AGENT_BINARY_PATH) is not a regular file"},
        UnusableCase{"ScriptWithoutInterpreter",
                     [](const std::string& p) { script(p, "echo '{}'\n", 0755); },
                     "failed to check agent status: %s (AGENT_BINARY_PATH) is not a program this "
                     "system can run (a script needs a first line starting with \"#!\")"},
        UnusableCase{"NotExecutable", [](const std::string& p) { script(p, "#!/bin/sh\n", 0644); },
                     "failed to check agent status: %s (AGENT_BINARY_PATH) is not executable"},
        UnusableCase{"LinkLoop",
                     [](const std::string& p) {
                       std::filesystem::create_symlink(p + "-2", p);
                       std::filesystem::create_symlink(p, p + "-2");
                     },
                     "AGENT_BINARY_PATH is set but \"%s\" is a loop of symbolic links"},
        UnusableCase{"KilledBySignal",
                     [](const std::string& p) { script(p, "#!/bin/sh\nkill -9 $$\n", 0755); },
                     "agent status check failed: the agent was ended by signal 9 (SIGKILL)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps every line written to the log.
class LogLines : public log::Sink {
 public:
  // There is one sink at a time, and the destructor clears it without restoring an earlier one, so
  // two of these must not overlap.
  LogLines() { log::set_sink(this); }
  ~LogLines() override { log::set_sink(nullptr); }
  void write(log::Level, std::string_view message) override {
    std::lock_guard lock(mutex_);
    // The view is copied into a string of its own because the text need not outlast the call.
    lines_.emplace_back(message);
  }
  // Counts lines, not occurrences: a line that holds the text twice adds 1.
  size_t containing(const std::string& text) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& line : lines_)
      n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(AgentTexts, AreCutForTheWindowAndKeptWholeInTheLog) {
  const std::string huge(1000 * 1000, 'x');
  // The ellipsis comes on top of the limit, so the shown text is kShownAgentTextBytes plus its 3
  // UTF-8 bytes.
  const std::string shown = std::string(kShownAgentTextBytes, 'x') + "\u2026";
  FakeAgent agent;
  SupervisorRig rig;
  LogLines log_lines;

  agent.set_scenario({{"status", {{"exitCode", 1}, {"stderr", huge}}}});
  auto failed = rig.supervisor.probe_agent_status();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "agent status check failed: " + shown);

  // The same long text now arrives inside a successful answer, as its last error.
  agent.set_scenario(
      {{"status", {{"stdout", json{{"configured", true}, {"lastError", huge}}.dump()}}}});
  for (int call = 0; call < 3; ++call) {
    auto answer = rig.agent.status();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->last_error, shown);
  }
  // Once per text, not once per question.
  EXPECT_EQ(log_lines.containing(huge), 2u);
}

TEST(AgentTexts, AreNeverCutInsideACharacter) {
  // Two-byte characters across the limit.
  std::string text;
  while (text.size() < kShownAgentTextBytes + 10)
    text += "\xC3\xA9";
  auto cut = shown_agent_text(text);
  // The characters start at even offsets here, so a cut exactly at the limit falls between two of
  // them.
  EXPECT_EQ(cut, text.substr(0, kShownAgentTextBytes) + "\u2026");
  EXPECT_EQ(shown_agent_text("short"), "short");
  // The leading "x" moves each character to an odd offset, so one now straddles the limit and the
  // cut steps back a byte. With a limit of 8, that would keep "x" and three characters, 7 bytes,
  // and add 3 for the ellipsis.
  EXPECT_EQ(shown_agent_text("x" + text).size(), kShownAgentTextBytes - 1 + 3);
}

// A question asked while the same one is running joins it: an agent that
// hangs costs the window one wait, not one per asker.
TEST(StatusQuestion, ACallArrivingMeanwhileJoinsTheOneRunning) {
  FakeAgent agent;
  agent.set_scenario(
      {{"status", {{"stdout", R"({"configured":true,"rootDir":"/joined"})"}, {"delayMs", 1500}}}});
  ProcessAgentClient client(testing::fast_agent_settings(FakeAgent::binary()));
  ASSERT_TRUE(client.capabilities().ok());

  // Without std::launch::async the call could be put off until get(), and the two questions would
  // never overlap.
  auto first = std::async(std::launch::async, [&] { return client.status(); });
  // Waits up to about 5 seconds for the first question to reach the agent. Its answer takes 1500
  // ms, which leaves time for the second to arrive while it runs.
  for (int attempt = 0; attempt < 500 && agent.count("status") == 0; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(agent.count("status"), 1);
  auto second = client.status();
  auto first_answer = first.get();

  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_TRUE(first_answer.ok()) << first_answer.error();
  EXPECT_EQ(second->root_dir, "/joined");
  EXPECT_EQ(first_answer->root_dir, "/joined");
  // Both callers have their answer, yet the agent was started only once.
  EXPECT_EQ(agent.count("status"), 1);
  // Once it has answered, the next question is a new one.
  ASSERT_TRUE(client.status().ok());
  // The count goes up to 2 because only a running question is shared; a finished answer is not
  // kept for later callers.
  EXPECT_EQ(agent.count("status"), 2);
}

}  // namespace
}  // namespace zelvane
